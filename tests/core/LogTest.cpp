/*
 * Drives the log through its public calls and judges it by the bytes it leaves in Log.txt in the
 * working directory. A test writes a few texts, reads the file back and compares it after cutting
 * off the byte order mark and the time stamps, which vary from run to run. The log is state shared
 * by the whole process: whether it is open, its tab level and the last error outlive a test. The
 * fixture therefore closes the log and unwinds the tabs first, and tests that need a second file
 * close it again in between.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>

#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "core/VnLog.h"

namespace {

// A fresh Log.txt for each test: the first write after LogClose re-creates it.
class LogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LogClose();
    while (LogGetTabLevel() > 0) LogUnindent();
  }
  void TearDown() override { LogClose(); }

  // Cuts three bytes without looking at them, so a file lacking the mark loses real text; a file
  // shorter than that comes back whole.
  static std::string Body() {
    std::vector<unsigned char> bytes = ReadFileBytes("Log.txt");
    std::string text(bytes.begin(), bytes.end());
    return text.size() >= 3 ? text.substr(3) : text;
  }
  // Drops the leading "N:" stamp of the file's first line.
  static std::string BodyWithoutFirstStamp() {
    // Cuts at the first colon, so "12:x\r\n" gives "x\r\n". Stamps of later lines stay in the
    // result.
    std::string body = Body();
    size_t colon = body.find(':');
    return colon == std::string::npos ? body : body.substr(colon + 1);
  }
  // Everything after the first line, less the stamp of the line after it.
  static std::string BodyAfterFirstLine() {
    // "5:opened\r\n7:\t\tA\r\n" becomes "\t\tA\r\n": the tabs follow the stamp, so they survive
    // the cut.
    std::string body = Body();
    size_t end = body.find("\r\n");
    if (end == std::string::npos) return "";
    body = body.substr(end + 2);
    size_t colon = body.find(':');
    return colon == std::string::npos ? body : body.substr(colon + 1);
  }
};

TEST_F(LogTest, FirstWriteReplacesOldFileAndStartsWithByteOrderMark) {
  FILE* old = fopen("Log.txt", "wb");
  ASSERT_NE(old, nullptr);
  fputs("old content that must go", old);
  fclose(old);

  LogText(u"x\n");
  std::vector<unsigned char> bytes = ReadFileBytes("Log.txt");
  ASSERT_GE(bytes.size(), 3u);
  EXPECT_EQ(bytes[0], 0xEF);
  EXPECT_EQ(bytes[1], 0xBB);
  EXPECT_EQ(bytes[2], 0xBF);
  EXPECT_EQ(Body().find("old"), std::string::npos);
  EXPECT_EQ(BodyWithoutFirstStamp(), "x\r\n");
}

TEST_F(LogTest, LineFormatting) {
  struct Case {
    const char* name;
    // Written in consecutive calls. A piece without a line feed leaves the line open, so the next
    // piece gets neither stamp nor tabs.
    std::vector<const char16_t*> texts;
    int tabs;
    const char* expected;  // file body after the first line's stamp
  } cases[] = {
      {"stamp and tabs", {u"A\n"}, 2, "\t\tA\r\n"},
      {"open line continues", {u"ＣＯＭの初期化... ", u"成功\n"}, 1, "\tＣＯＭの初期化... 成功\r\n"},
      {"conversion stops at the first CR LF", {u"a\nb\r\nc\n"}, 0, "a\r\nb\r\nc\n"},
      {"line feed at the start is converted", {u"\n"}, 0, "\r\n"},
      {"UTF-8 output", {u"日本語\n"}, 0, "日本語\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogClose();
    LogText(u"opened\n");  // opening resets the tab level
    // Has to come after the opening write, or the tabs would be lost before the text under test.
    for (int i = 0; i < c.tabs; ++i) LogIndent();
    for (const char16_t* t : c.texts) EXPECT_EQ(LogText(t), 0);
    while (LogGetTabLevel() > 0) LogUnindent();
    EXPECT_EQ(BodyAfterFirstLine(), c.expected);
  }
}

TEST_F(LogTest, FreshLinesAreStampedWithElapsedMilliseconds) {
  LogText(u"one\n");
  LogText(u"two\n");
  std::vector<std::string> lines = ReadLogLines();
  ASSERT_EQ(lines.size(), 2u);
  for (const std::string& line : lines) {
    size_t colon = line.find(':');
    ASSERT_NE(colon, std::string::npos);
    // An empty stamp would let the digit loop below pass without checking anything.
    ASSERT_GT(colon, 0u);
    // The cast matters because isdigit is undefined for negative char values.
    for (size_t i = 0; i < colon; ++i) EXPECT_TRUE(isdigit(static_cast<unsigned char>(line[i]))) << line;
  }
  EXPECT_EQ(StripLogStamp(lines[0]), "one");
  EXPECT_EQ(StripLogStamp(lines[1]), "two");
}

TEST_F(LogTest, OpeningResetsTheTabLevel) {
  // Raised while the log is closed; the write below opens it, so no tab precedes "top".
  LogIndent();
  LogText(u"top\n");
  EXPECT_EQ(BodyWithoutFirstStamp(), "top\r\n");
}

TEST_F(LogTest, UnindentStopsAtZero) {
  LogUnindent();
  EXPECT_EQ(LogGetTabLevel(), 0);
  // One up and two down: the level goes 1, 0, 0 instead of ending at -1.
  LogIndent();
  LogUnindent();
  LogUnindent();
  EXPECT_EQ(LogGetTabLevel(), 0);
}

TEST_F(LogTest, FormatAppendsLineFeedOnlyWhileItFits) {
  std::u16string full(1023, u'x');
  LogFormat(u"%s", full.c_str());  // fills all 1023 units: no line feed
  // The line is still open, so "tail" joins it without a stamp of its own and supplies the line
  // end.
  LogText(u"tail\n");
  std::string body = BodyWithoutFirstStamp();
  EXPECT_EQ(body, std::string(1023, 'x') + "tail\r\n");

  LogClose();
  LogFormat(u"%d-%s", 42, u"z");
  EXPECT_EQ(BodyWithoutFirstStamp(), "42-z\r\n");
}

TEST_F(LogTest, ErrorEntriesReturnMinusOneAndRecordLastError) {
  EXPECT_EQ(LogErrorText(0x1010003, u"window failed\n"), -1);
  EXPECT_EQ(GetLastErrorCode(), 0x1010003);
  EXPECT_EQ(std::u16string(GetLastErrorText()), u"window failed\n");
  // The recorded text includes the line feed that formatting appends, while the file's CR LF
  // conversion does not show in it.
  EXPECT_EQ(LogErrorFormat(0x1010004, u"threads %d", 7), -1);
  EXPECT_EQ(GetLastErrorCode(), 0x1010004);
  EXPECT_EQ(std::u16string(GetLastErrorText()), u"threads 7\n");
  // A plain call leaves the last error alone.
  EXPECT_EQ(LogText(u"fine\n"), 0);
  EXPECT_EQ(GetLastErrorCode(), 0x1010004);
}

TEST_F(LogTest, NarrowAndFormattedEntryPoints) {
  LogSjisText("\x82\xA0\n");  // Shift-JIS hiragana a
  // Neither this format nor the next ends in a line feed, yet three separate lines are expected.
  LogSjisFormat("%d:%s", 5, "\x82\xA2");
  LogPrint(u"%s=%d", u"k", 3);
  std::vector<std::string> lines = ReadLogLines();
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(StripLogStamp(lines[0]), "あ");
  EXPECT_EQ(StripLogStamp(lines[1]), "5:い");
  EXPECT_EQ(StripLogStamp(lines[2]), "k=3");
}

TEST_F(LogTest, LongTextsTakeTheHeapPath) {
  // One UTF-16 unit but two UTF-8 bytes per letter: 5001 units in, 10,002 bytes out with the CR
  // LF.
  std::u16string longText(5000, u'é');
  longText += u"\n";
  EXPECT_EQ(LogText(longText.c_str()), 0);
  std::string expected;
  for (int i = 0; i < 5000; ++i) expected += "é";
  expected += "\r\n";
  EXPECT_EQ(BodyWithoutFirstStamp(), expected);
}

TEST_F(LogTest, ThreadsNeverInterleaveWithinACall) {
  constexpr int kThreads = 4, kLines = 200;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is captured by value because the loop changes it while earlier threads may still be
    // starting.
    threads.emplace_back([t] {
      std::u16string line(40, static_cast<char16_t>(u'a' + t));
      line += u"\n";
      for (int i = 0; i < kLines; ++i) LogText(line.c_str());
    });
  }
  for (std::thread& th : threads) th.join();
  std::vector<std::string> lines = ReadLogLines();
  // 4 * 200 = 800. A lost or merged line changes this count; the checks below catch letters of two
  // threads mixed in one line.
  ASSERT_EQ(lines.size(), static_cast<size_t>(kThreads * kLines));
  for (const std::string& line : lines) {
    std::string text = StripLogStamp(line);
    ASSERT_EQ(text.size(), 40u) << line;
    EXPECT_EQ(text, std::string(40, text[0]));
  }
}

// What takes the log's name after its first write; none of it may receive
// a line, and the log does not make itself a new file.
TEST_F(LogTest, AppendsGoOnlyToTheFileCreatedAtTheFirstWrite) {
  struct Case {
    const char* name;
    // ASSERT_* can only be used in functions returning void, which these lambdas are.
    void (*swap)();  // replaces Log.txt; "victim.txt" holds "keep"
    bool logNameExists;
  };
  const Case cases[] = {
      {"a link to another file", [] { ASSERT_EQ(std::remove("Log.txt"), 0); ASSERT_EQ(symlink("victim.txt", "Log.txt"), 0); }, true},
      {"a hard link of another file", [] { ASSERT_EQ(std::remove("Log.txt"), 0); ASSERT_EQ(link("victim.txt", "Log.txt"), 0); }, true},
      {"another file renamed over it", [] {
         FILE* f = fopen("other.txt", "wb");
         ASSERT_NE(f, nullptr);
         fputs("keep", f);
         fclose(f);
         ASSERT_EQ(std::rename("other.txt", "Log.txt"), 0);
       }, true},
      {"nothing", [] { ASSERT_EQ(std::remove("Log.txt"), 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogClose();
    FILE* victim = fopen("victim.txt", "wb");
    ASSERT_NE(victim, nullptr);
    fputs("keep", victim);
    fclose(victim);

    LogText(u"first\n");
    // Shows that the log was really writing here before the swap; otherwise the missing "second"
    // below would prove nothing.
    ASSERT_NE(Body().find("first"), std::string::npos);
    c.swap();
    LogText(u"second\n");
    // A further write, to show that the log stays away from the name after the first one that met
    // the swap.
    LogText(u"third\n");

    const std::vector<unsigned char> kept = ReadFileBytes("victim.txt");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
    if (c.logNameExists) {
      // Body() reduces "keep" to "p", but a line appended behind it would still be found.
      EXPECT_EQ(Body().find("second"), std::string::npos);
    } else {
      EXPECT_NE(access("Log.txt", F_OK), 0);
    }
    // Removes the name itself, not a link's target. In the last case there is nothing to remove,
    // so the result is ignored.
    std::remove("Log.txt");
    std::remove("victim.txt");
  }
}

TEST_F(LogTest, ALinkInTheLogsPlaceBeforeTheFirstWriteIsReplacedNotFollowed) {
  FILE* victim = fopen("victim.txt", "wb");
  ASSERT_NE(victim, nullptr);
  fputs("keep", victim);
  fclose(victim);
  // Closing the log leaves an earlier test's file on disk, and symlink fails if the name exists.
  std::remove("Log.txt");
  ASSERT_EQ(symlink("victim.txt", "Log.txt"), 0);

  LogText(u"mine\n");
  LogText(u"also mine\n");
  const std::vector<unsigned char> kept = ReadFileBytes("victim.txt");
  EXPECT_EQ(std::string(kept.begin(), kept.end()), "keep");
  // The second write has to land in the new file too, so the log must recognise the file it put in
  // the link's place.
  EXPECT_NE(Body().find("also mine"), std::string::npos);
  std::remove("victim.txt");
}

}  // namespace

namespace {

// A held log keeps its lines until it is released: kept, the file is made
// then with every line in order; dropped, a file already there stays as it
// is and later lines go nowhere; closing a held log writes it out.
TEST_F(LogTest, AHeldLogWritesOnlyWhenReleasedToKeep) {
  // Without this, a file from an earlier test would defeat the check that holding creates none.
  std::remove("Log.txt");
  ASSERT_EQ(LogHoldFile(), 0);
  LogText(u"first\n");
  LogText(u"second\n");
  EXPECT_NE(access("Log.txt", F_OK), 0);
  LogReleaseFile(1);
  LogText(u"third\n");
  std::string body = Body();
  EXPECT_NE(body.find(":first\r\n"), std::string::npos);
  EXPECT_LT(body.find(":first"), body.find(":second"));
  EXPECT_LT(body.find(":second"), body.find(":third"));
  EXPECT_EQ(LogHoldFile(), -1);  // too late once the log is open
  LogClose();

  { std::FILE* f = std::fopen("Log.txt", "wb"); std::fputs("another run's log", f); std::fclose(f); }
  ASSERT_EQ(LogHoldFile(), 0);
  LogText(u"refused\n");
  LogReleaseFile(0);
  LogText(u"after the refusal\n");
  LogClose();
  // Read raw, since this file has no byte order mark and Body() would cut off "ano".
  std::vector<unsigned char> bytes = ReadFileBytes("Log.txt");
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "another run's log");

  // Closing also ends the refusal, so the log can be held and written again.
  ASSERT_EQ(LogHoldFile(), 0);
  LogText(u"held at close\n");
  LogClose();
  EXPECT_NE(Body().find(":held at close\r\n"), std::string::npos);
}

}  // namespace

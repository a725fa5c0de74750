#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "Vantle.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "system/VnSystem.h"

namespace {

// Index of the first line at or after `from` whose text contains `needle`.
int FindLine(const std::vector<std::string>& lines, const std::string& needle, int from = 0) {
  for (int i = from; i < static_cast<int>(lines.size()); ++i) {
    if (lines[i].find(needle) != std::string::npos) return i;
  }
  return -1;
}

TEST(StartupTest, StartAndEndWriteTheReportInStageOrder) {
  ASSERT_EQ(StartLibrary(), 0);
  EXPECT_EQ(Library.started, 1);
  EXPECT_EQ(Library.starting, 0);
  EXPECT_GT(SystemInfo.processorCount, 0);
  EXPECT_EQ(SystemInfo.osCode, 268);
  ASSERT_EQ(EndLibrary(), 0);
  EXPECT_EQ(Library.started, 0);

  std::vector<std::string> lines = ReadLogLines();
  const char* order[] = {
      "Vantleライブラリの初期化処理開始",
      "システムの情報を出力します",
      "Vantleライブラリ Ver",
      "論理プロセッサの数 : ",
      "ＯＳ  ",
      "ＣＰＵベンダ：",
      "ＣＯＭの初期化... 成功",
      "Vantleライブラリの初期化処理終了",
      "ＣＯＭを終了... 完了",
      "Alloc memory dump",
      "Total size:",
  };
  int at = 0;
  for (const char* text : order) {
    int found = FindLine(lines, text, at);
    EXPECT_GE(found, 0) << "missing or out of order: " << text;
    if (found >= 0) at = found;
  }
  // The report is indented under the start-up line, its items once more.
  int report = FindLine(lines, "システムの情報を出力します");
  int processors = FindLine(lines, "論理プロセッサの数");
  ASSERT_GE(report, 0);
  ASSERT_GE(processors, 0);
  EXPECT_EQ(StripLogStamp(lines[report]).rfind("\tシステム", 0), 0u);
  EXPECT_EQ(StripLogStamp(lines[processors]).rfind("\t\t論理", 0), 0u);
  // The OS line names the real system.
  int os = FindLine(lines, "ＯＳ  ");
  EXPECT_NE(lines[os].find("Linux"), std::string::npos) << lines[os];
  // Nothing leaked: the totals line shows no live block of the library.
  int totals = FindLine(lines, "Total size:");
  EXPECT_NE(lines[totals].find("Alloc num:0"), std::string::npos) << lines[totals];
}

TEST(StartupTest, SecondStartAndUnstartedEndDoNothing) {
  // Not started: returns at once and writes nothing.
  LogClose();
  std::remove("Log.txt");
  EXPECT_EQ(EndLibrary(), 0);
  EXPECT_TRUE(ReadFileBytes("Log.txt").empty());

  ASSERT_EQ(StartLibrary(), 0);
  std::vector<unsigned char> before = ReadFileBytes("Log.txt");
  EXPECT_EQ(StartLibrary(), 0);
  EXPECT_EQ(ReadFileBytes("Log.txt"), before);
  EXPECT_EQ(EndLibrary(), 0);
}

TEST(StartupTest, AFullCycleCanRunAgainWithAFreshLog) {
  ASSERT_EQ(StartLibrary(), 0);
  ASSERT_EQ(EndLibrary(), 0);
  ASSERT_EQ(StartLibrary(), 0);
  ASSERT_EQ(EndLibrary(), 0);
  std::vector<std::string> lines = ReadLogLines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& l) { return l.find("初期化処理開始") != std::string::npos; }),
            1);
  EXPECT_EQ(TrackedCount(), 0);
}

TEST(StartupTest, SineTableCoversOneTurn) {
  ASSERT_EQ(StartLibrary(), 0);
  EXPECT_FLOAT_EQ(SineTable[0], 0.0f);
  EXPECT_FLOAT_EQ(SineTable[16384], 1.0f);
  EXPECT_NEAR(SineTable[32768], 0.0f, 1e-6);
  EXPECT_FLOAT_EQ(SineTable[49152], -1.0f);
  EXPECT_EQ(EndLibrary(), 0);
}

}  // namespace

namespace {

TEST(StartupDeathTest, FatalErrorLogsShutsDownAndExitsWithMinusOne) {
  EXPECT_EXIT(
      {
        StartLibrary();
        FatalErrorFormat(u"致命的なエラー %d", 7);
      },
      ::testing::ExitedWithCode(255), "");
  std::vector<std::string> lines = ReadLogLines();
  int fatal = FindLine(lines, "致命的なエラー 7");
  ASSERT_GE(fatal, 0);
  // The shutdown ran after the text: the memory report follows it.
  EXPECT_GT(FindLine(lines, "Alloc memory dump", fatal), fatal);
  EXPECT_GT(FindLine(lines, "ＣＯＭを終了... 完了", fatal), fatal);
}

}  // namespace

namespace {

// A 24-bit desktop cannot be drawn into from a window: start-up stops at the
// colour-depth check with its two lines. Runs in a fresh process, because the
// desktop is read when the first window call chooses the display.
TEST(StartupDeathTest, TwentyFourBitDesktopInWindowModeFailsStartUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        setenv("VN_DISPLAY", "headless", 1);
        setenv("VN_HEADLESS_DESKTOP", "1920x1080@60,dpi=96,bits=24,taskbar=bottom:40", 1);
        setenv("XDG_RUNTIME_DIR", TestRuntimeDirectory().c_str(), 1);
        ChangeWindowMode(1);
        int result = StartLibrary();
        int starting = Library.starting;
        EndLibrary();
        std::exit(result == -1 && starting == 0 && GetLastErrorCode() == 0x1010001 ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  std::vector<std::string> lines = ReadLogLines();
  int refused = FindLine(lines, "Vantleライブラリは２４ビットカラーモードに対応していません");
  ASSERT_GE(refused, 0);
  EXPECT_GT(FindLine(lines, "Vantleライブラリの初期化処理失敗", refused), refused);
  EXPECT_EQ(FindLine(lines, "Vantleライブラリの初期化処理終了"), -1);
}

}  // namespace

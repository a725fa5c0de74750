// vnarc's failures: a clear message on stderr, a non-zero exit (2 for a
// wrong command line, 1 for what went wrong), never a crash, never a
// Log.txt left in the user's folder.
#include <gtest/gtest.h>

#include "VnarcTestSupport.h"

namespace {

using namespace vnarc_test;

// Runs the tool as a separate process on wrong command lines, unusable inputs and corrupted
// archives, and checks the exit status and stderr text of the runs. SetUp gives each case a folder
// named after it, with a two-file source tree and an archive packed from it, whose bytes stay in
// memory as raw material for truncated and damaged copies. The cases start the tool through Run,
// which works in a separate subfolder so that a stray log shows up at once. Paths handed to the
// tool go through P, since a bare relative one would be looked up in that subfolder.
class VnarcErrorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(TestDirectory()) / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_ / "work");
    WriteFile(dir_ / "src" / "a.txt", TextBytes(5000, 1));
    WriteFile(dir_ / "src" / "sub" / "b.bin", RandomBytes(3000, 2));
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no case goes on without
    // good.vna.
    ASSERT_EQ(RunVnarc({"pack", (dir_ / "src").string(), (dir_ / "good.vna").string()}).status, 0);
    std::string s = Slurp((dir_ / "good.vna").string());
    good_ = Bytes(s.begin(), s.end());
  }
  // Runs in an empty folder of its own, which must stay free of Log.txt.
  RunResult Run(const std::vector<std::string>& args) {
    RunResult r = RunVnarc(args, (dir_ / "work").string());
    // EXPECT and not ASSERT: the ASSERT macros return without a value, which a function returning
    // RunResult cannot compile.
    EXPECT_FALSE(fs::exists(dir_ / "work" / "Log.txt"));
    return r;
  }
  std::string P(const std::string& relative) const { return (dir_ / relative).string(); }

  fs::path dir_;
  Bytes good_;
};

TEST_F(VnarcErrorTest, WrongCommandLinesExplainThemselves) {
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::string src = P("src"), out = P("o.vna");
  // 256 and -1 lie just outside the two ends of the range, and 12x starts with a valid number, so
  // the whole argument has to be a number.
  const Case cases[] = {
      {{}, "no command"},
      {{"frobnicate"}, "unknown command"},
      {{"pack", src}, "pack takes DIR and OUT.vna"},
      {{"pack", src, out, "extra"}, "pack takes DIR and OUT.vna"},
      {{"pack", src, out, "--huffman-kb"}, "--huffman-kb needs a value"},
      {{"pack", src, out, "--huffman-kb", "256"}, "0 to 255"},
      {{"pack", src, out, "--huffman-kb", "-1"}, "0 to 255"},
      {{"pack", src, out, "--huffman-kb", "12x"}, "0 to 255"},
      {{"pack", src, out, "--charcode", "1234"}, "--charcode takes"},
      {{"pack", src, out, "--charcode", "32765"}, "--charcode takes"},
      {{"pack", src, out, "--key"}, "--key needs a value"},
      {{"pack", src, out, "--fast"}, "unknown option --fast"},
      {{"list"}, "list takes ARCHIVE"},
      {{"list", P("good.vna"), "--no-compress"}, "only pack takes coding options"},
      {{"extract", P("good.vna")}, "extract takes ARCHIVE and DIR"},
      {{"cat", P("good.vna")}, "cat takes ARCHIVE and PATH"},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, 2) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("usage:"), std::string::npos) << r.err;
  }
  // The pack rows that name an output share this path, so one check shows that none of them began
  // writing before the command line was rejected.
  EXPECT_FALSE(fs::exists(out));
}

TEST_F(VnarcErrorTest, FailuresExplainThemselves) {
  WriteFile(dir_ / "not-an-archive.vna", RandomBytes(500, 3));
  WriteFile(dir_ / "truncated.vna", Bytes(good_.begin(), good_.begin() + static_cast<long>(good_.size() / 2)));
  // Code 932 is Shift-JIS, which has no Hangul. One byte of content is enough because only the
  // name matters here.
  WriteFile(dir_ / "korean" / "한국어.txt", Bytes{'k'});
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  // The archive does hold a folder sub, so the two cat rows asking for it check that a directory
  // is refused like a missing name.
  const Case cases[] = {
      {{"pack", P("missing"), P("o.vna")}, "is not a directory"},
      {{"pack", P("src/a.txt"), P("o.vna")}, "is not a directory"},
      {{"pack", P("src"), P("no/such/folder/o.vna")}, "cannot create"},
      {{"pack", P("korean"), P("k.vna"), "--charcode", "932"}, "cannot be written in character code 932"},
      {{"list", P("missing.vna")}, "no such file"},
      {{"list", P("src")}, "no such file"},
      {{"list", P("not-an-archive.vna")}, "not a readable version-8 archive"},
      {{"list", P("truncated.vna")}, "not a readable version-8 archive"},
      {{"extract", P("truncated.vna"), P("x")}, "not a readable version-8 archive"},
      {{"cat", P("good.vna"), "missing.txt"}, "is not a file of"},
      {{"cat", P("good.vna"), "sub"}, "is not a file of"},
      {{"cat", P("good.vna"), "sub/"}, "is not a file of"},
      {{"extract", P("good.vna"), P("src/a.txt")}, "cannot create"},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    ASSERT_TRUE(r.exited) << c.message;
    EXPECT_EQ(r.status, 1) << c.message;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << "wanted \"" << c.message << "\", got " << r.err;
  }
  // The same folder packs fine with a code that holds the name.
  RunResult r = Run({"pack", P("korean"), P("k.vna"), "--charcode", "65001"});
  EXPECT_EQ(r.status, 0) << r.err;
}

// Damaged archives never crash the tool: each run ends with 0 or 1.
TEST_F(VnarcErrorTest, DamagedArchivesNeverCrashTheTool) {
  std::mt19937 rng(5);
  int failures = 0;
  for (int round = 0; round < 40; ++round) {
    Bytes damaged = good_;
    // The mask runs from 1 to 255 and is never 0, so each hit changes the byte it lands on.
    for (int k = 0; k < 3; ++k) damaged[rng() % damaged.size()] ^= static_cast<unsigned char>(1 + rng() % 255);
    WriteFile(dir_ / "damaged.vna", damaged);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"list", P("damaged.vna")},
          std::vector<std::string>{"extract", P("damaged.vna"), P("damaged-out")},
          std::vector<std::string>{"cat", P("damaged.vna"), "a.txt"}}) {
      RunResult r = Run(args);
      ASSERT_TRUE(r.exited) << "round " << round << ": " << args[0];
      // Damage need not be noticed, so 0 is accepted; 2 would mean that the command line itself
      // was wrong.
      ASSERT_TRUE(r.status == 0 || r.status == 1) << r.status;
      if (r.status == 1) {
        ++failures;
        EXPECT_NE(r.err.find("vnarc: "), std::string::npos);
      }
    }
  }
  // Of the 120 runs (40 rounds of three commands) at least one has to fail, or the loop would say
  // nothing about the error path.
  EXPECT_GT(failures, 0);
}

}  // namespace

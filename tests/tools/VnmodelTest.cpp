// vnmodel as a user runs it: info prints the counts and bounds of a model,
// convert writes an MV1 file that tells the same and converts again to the
// same bytes, and bad input fails with the library's reason on stderr.
#include <gtest/gtest.h>

#include "VnarcTestSupport.h"

namespace {

using namespace vnarc_test;

RunResult RunVnmodel(const std::vector<std::string>& args) { return RunTool(VN_VNMODEL_PATH, args); }

std::string Source(const std::string& relative) { return std::string(VN_SOURCE_DIR) + "/" + relative; }

// Every model file of the project: the test application's and the fuzz seeds.
std::vector<std::string> ProjectModels() {
  std::vector<std::string> out;
  for (const char* folder : {"app/assets", "tests/fuzz/corpus/mqo_load"})
    for (const auto& entry : fs::directory_iterator(Source(folder))) {
      const std::string ext = entry.path().extension().string();
      if (ext == ".mqo" || ext == ".mqoz") out.push_back(entry.path().string());
    }
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Vnmodel, InfoPrintsCountsAndBindPoseBounds) {
  // The panel (one quad, double-sided) over a box of six quads; the loader
  // adds "NoMaterial" to the file's two materials.
  const RunResult r = RunVnmodel({"info", Source("app/assets/AlphaTest.mqo")});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out,
            "frames 2\nmeshes 2\nmaterials 3\ntextures 1\ntriangles 16\nvertices 32\n"
            "bounds -120 20 -60 120 180 60\n");
}

TEST(Vnmodel, ConvertedModelsTellTheSameAndConvertAgainToTheSameBytes) {
  const std::vector<std::string> models = ProjectModels();
  ASSERT_GE(models.size(), 4u);
  for (const std::string& model : models) {
    SCOPED_TRACE(model);
    const std::string once = TestDirectory() + "/once.mv1", twice = TestDirectory() + "/twice.mv1";
    RunResult r = RunVnmodel({"convert", model, once});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(Slurp(once).substr(0, 4), "MV11");
    const RunResult source = RunVnmodel({"info", model}), converted = RunVnmodel({"info", once});
    EXPECT_EQ(source.status, 0);
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.out, source.out);
    r = RunVnmodel({"convert", once, twice, "--chain-depth", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = RunVnmodel({"convert", twice, once});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string again = Slurp(once);
    ASSERT_EQ(RunVnmodel({"convert", model, twice}).status, 0);
    EXPECT_EQ(again, Slurp(twice));
  }
}

TEST(Vnmodel, BadInputFailsWithTheLibrarysReason) {
  const std::string good = TestDirectory() + "/good.mv1";
  ASSERT_EQ(RunVnmodel({"convert", Source("app/assets/AlphaTest.mqo"), good}).status, 0);
  const std::string bytes = Slurp(good);
  WriteFile(TestDirectory() + "/cut.mv1", Bytes(bytes.begin(), bytes.begin() + static_cast<long>(bytes.size() / 2)));
  std::string forged = bytes;
  forged[9] = static_cast<char>(forged[9] ^ 0x40);  // the LZ header's total size
  WriteFile(TestDirectory() + "/forged.mv1", Bytes(forged.begin(), forged.end()));
  WriteFile(TestDirectory() + "/text.mqo", TextBytes(300, 7));
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string reason;  // on stderr
  } cases[] = {
      {{"info", TestDirectory() + "/absent.mqo"}, 1, "Model File Open Error : "},
      {{"info", TestDirectory() + "/cut.mv1"}, 1, "MV1 LoadModel Error : "},
      {{"convert", TestDirectory() + "/forged.mv1", TestDirectory() + "/out.mv1"}, 1, "MV1 LoadModel Error : "},
      {{"info", TestDirectory() + "/text.mqo"}, 1, "cannot load"},
      {{"info"}, 2, "usage: vnmodel"},
      {{"convert", good}, 2, "usage: vnmodel"},
      {{"info", good, "--chain-depth", "0"}, 2, "--chain-depth takes 1-4096"},
      {{"pack", good}, 2, "unknown command"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const RunResult r = RunVnmodel(c.args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  EXPECT_FALSE(fs::exists(TestDirectory() + "/out.mv1"));
}

TEST(Vnmodel, HelpListsEveryOptionWithItsDefault) {
  const RunResult r = RunVnmodel({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* text : {"convert IN OUT.mv1", "info FILE", "--chain-depth N", "(default 32)", "--help"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

}  // namespace

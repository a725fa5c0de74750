// vnmodel as a user runs it: info prints the counts and bounds of a model
// (triangles as Assimp counts them, a skinned X file's bounds where its bones
// put the skin), convert writes an MV1 file that tells the same and converts
// again to the same bytes, and bad input fails with the library's reason on
// stderr.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <regex>

#include "VnarcTestSupport.h"

namespace {

using namespace vnarc_test;

RunResult RunVnmodel(const std::vector<std::string>& args) { return RunTool(VN_VNMODEL_PATH, args); }

std::string Source(const std::string& relative) { return std::string(VN_SOURCE_DIR) + "/" + relative; }

// Every model file of the project: the test application's and the fuzz seeds.
std::vector<std::string> ProjectModels() {
  std::vector<std::string> out;
  // extension() yields only the last suffix, so "skinned.bin32.x" counts as ".x" and the binary
  // forms are picked up too.
  for (const char* folder : {"app/assets", "tests/fuzz/corpus/mqo_load", "tests/model/data/x"})
    for (const auto& entry : fs::directory_iterator(Source(folder))) {
      const std::string ext = entry.path().extension().string();
      if (ext == ".mqo" || ext == ".mqoz" || ext == ".x") out.push_back(entry.path().string());
    }
  // Directory iteration has no defined order; sorting keeps runs and their traces comparable.
  std::sort(out.begin(), out.end());
  return out;
}

TEST(Vnmodel, InfoPrintsCountsAndBindPoseBounds) {
  // The panel (one quad, double-sided) over a box of six quads; the loader
  // adds "NoMaterial" to the file's two materials.
  const RunResult r = RunVnmodel({"info", Source("app/assets/AlphaTest.mqo")});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 0) << r.err;
  // The panel's quad is 2 triangles, counted for both sides 4, and the box's six quads give 12: 16
  // in all. At four vertices a quad that is 8 + 24 = 32.
  EXPECT_EQ(r.out,
            "frames 2\nmeshes 2\nmaterials 3\ntextures 1\ntriangles 16\nvertices 32\n"
            "bounds -120 20 -60 120 180 60\n");
}

// The value of `key` in info's output, as numbers.
std::vector<double> InfoValues(const std::string& out, const std::string& key) {
  // Stays empty when the key is absent, so callers compare the whole vector or check its size
  // before indexing.
  std::vector<double> values;
  std::istringstream lines(out);
  // rfind from position 0 tests only the start of the line, and the added space stops a key from
  // matching a longer word that begins with it.
  for (std::string line; std::getline(lines, line);)
    if (line.rfind(key + " ", 0) == 0) {
      std::istringstream fields(line.substr(key.size()));
      for (double v; fields >> v;) values.push_back(v);
    }
  return values;
}

std::vector<std::string> XFiles() {
  std::vector<std::string> out;
  for (const char* model : {"frames", "skinned", "poly40"})
    for (const char* form : {".x", ".bin32.x", ".bin64.x"}) out.push_back(Source("tests/model/data/x/") + model + form);
  return out;
}

TEST(Vnmodel, XFileTrianglesAreAssimpsFaces) {
  if (std::system("command -v assimp > /dev/null 2>&1") != 0) GTEST_SKIP() << "the assimp tool (assimp-utils) is not installed";
  for (const std::string& file : XFiles()) {
    SCOPED_TRACE(file);
    const RunResult info = RunVnmodel({"info", file});
    ASSERT_EQ(info.status, 0) << info.err;
    // env finds assimp on the PATH, the same lookup the check above relies on.
    const RunResult assimp = RunTool("/usr/bin/env", {"assimp", "info", file});
    ASSERT_EQ(assimp.status, 0) << assimp.err;
    std::smatch faces;
    ASSERT_TRUE(std::regex_search(assimp.out, faces, std::regex("Faces: +([0-9]+)")));
    // Comparing whole vectors also fails when the triangles line is missing or holds more than one
    // number.
    EXPECT_EQ(InfoValues(info.out, "triangles"), std::vector<double>{std::stod(faces[1])});
  }
}

// Row-vector 4x4 matrices, as the X file stores them.
using M4 = std::array<double, 16>;
// With row vectors the left factor acts first: Multiply(local, parent) takes a point through
// local, then parent. The translation sits in elements 12-14.
M4 Multiply(const M4& a, const M4& b) {
  M4 r{};
  for (int i = 0; i < 4; i++)
    for (int j = 0; j < 4; j++)
      for (int k = 0; k < 4; k++) r[4 * i + j] += a[4 * i + k] * b[4 * k + j];
  return r;
}

// The bind pose of a text X file with one skinned mesh, from its own numbers:
// each vertex is the weighted sum of vertex x offset x bone world, the bone
// worlds chained from the frames' matrices; unweighted vertices take the
// mesh frame's world. Returns the bounds X0 Y0 Z0 X1 Y1 Z1.
std::vector<double> XBindPoseBounds(const std::string& text) {
  std::vector<std::string> tokens;
  // Commas, semicolons and other punctuation match nothing and vanish, so number lists become
  // plain runs of tokens.
  const std::regex token("\\{|\\}|\"[^\"]*\"|[A-Za-z_][A-Za-z0-9_]*|-?[0-9.]+(?:[eE][-+]?[0-9]+)?");
  // Comments go first, or a word such as Mesh inside one would be taken for a block.
  const std::string code = std::regex_replace(text, std::regex("//[^\n]*"), "");
  for (auto it = std::sregex_iterator(code.begin(), code.end(), token); it != std::sregex_iterator(); ++it)
    tokens.push_back(it->str());
  const M4 identity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
  std::map<std::string, M4> worlds;
  std::vector<std::pair<std::string, M4>> frames;  // open frames, innermost last
  // Tells a closing brace whether it ends a frame. Each brace that the main loop sees closing
  // needs its entry here; blocks consumed whole below push none.
  std::vector<bool> opensFrame;                     // per open brace
  std::vector<std::array<double, 3>> positions;
  M4 meshWorld = identity;
  std::vector<std::array<double, 3>> skinned;
  std::vector<double> weightSum;
  size_t i = 0;
  // Each call consumes one token, so the reads below must follow the file's order exactly.
  auto number = [&] { return std::stod(tokens[i++]); };
  while (i < tokens.size()) {
    const std::string t = tokens[i++];
    if (t == "Frame") {
      const std::string name = tokens[i++];
      i++;  // {
      opensFrame.push_back(true);
      // Until its matrix is read, a frame has its parent's world, which is also the right result
      // for a frame without a matrix.
      frames.push_back({name, frames.empty() ? identity : frames.back().second});
      worlds[name] = frames.back().second;
    } else if (t == "FrameTransformMatrix") {
      i++;
      M4 local;
      for (double& v : local) v = number();
      // The frame itself is already last in the list, so its parent is the one before it.
      const M4 parent = frames.size() > 1 ? frames[frames.size() - 2].second : identity;
      frames.back().second = Multiply(local, parent);
      worlds[frames.back().first] = frames.back().second;
      i++;  // }
    } else if (t == "Mesh") {
      // The opening brace is skipped next, whether or not a name came before it.
      if (tokens[i] != "{") i++;  // a named mesh
      i++;
      // The mesh's closing brace is met by the main loop; false keeps it from popping the
      // enclosing frame.
      opensFrame.push_back(false);
      positions.resize(static_cast<size_t>(number()));
      for (auto& p : positions)
        for (double& v : p) v = number();
      // Taken at this point of the text, so the frame's matrix has to stand before the mesh.
      meshWorld = frames.empty() ? identity : frames.back().second;
      skinned.assign(positions.size(), {0, 0, 0});
      weightSum.assign(positions.size(), 0);
    } else if (t == "SkinWeights") {
      i++;
      // The bone name is a quoted string; the quotes are cut off to match the frame names.
      const std::string bone = tokens[i].substr(1, tokens[i].size() - 2);
      i++;
      const size_t count = static_cast<size_t>(number());
      std::vector<size_t> indices(count);
      std::vector<double> weights(count);
      for (size_t& v : indices) v = static_cast<size_t>(number());
      for (double& w : weights) w = number();
      M4 offset;
      for (double& v : offset) v = number();
      // The offset takes a mesh vertex into the bone's space, then the bone's world places it.
      // at() throws if the bone's frame has not been read yet, so frames must come before the skin
      // weights.
      const M4 toWorld = Multiply(offset, worlds.at(bone));
      for (size_t k = 0; k < count; k++) {
        const auto& p = positions.at(indices[k]);
        // Each SkinWeights block adds one bone's share; a vertex is complete only after all blocks
        // are read. The translation is weighted along with the rest.
        for (int c = 0; c < 3; c++)
          skinned[indices[k]][c] += weights[k] * (p[0] * toWorld[c] + p[1] * toWorld[4 + c] + p[2] * toWorld[8 + c] + toWorld[12 + c]);
        weightSum[indices[k]] += weights[k];
      }
      i++;  // }
    } else if (t == "{") {
      opensFrame.push_back(false);
    } else if (t == "}") {
      if (!opensFrame.empty() && opensFrame.back()) frames.pop_back();
      if (!opensFrame.empty()) opensFrame.pop_back();
    }
  }
  // Starts inside out, so the first vertex sets all six values.
  std::vector<double> bounds = {1e30, 1e30, 1e30, -1e30, -1e30, -1e30};
  for (size_t v = 0; v < positions.size(); v++) {
    std::array<double, 3> at = skinned[v];
    // A vertex that no bone moves would otherwise stay at the origin and could stretch the bounds.
    if (weightSum[v] == 0) {
      const auto& p = positions[v];
      for (int c = 0; c < 3; c++) at[c] = p[0] * meshWorld[c] + p[1] * meshWorld[4 + c] + p[2] * meshWorld[8 + c] + meshWorld[12 + c];
    }
    for (int c = 0; c < 3; c++) {
      bounds[c] = std::min(bounds[c], at[c]);
      bounds[3 + c] = std::max(bounds[3 + c], at[c]);
    }
  }
  return bounds;
}

TEST(Vnmodel, SkinnedXFileBoundsAreItsBindPose) {
  // The text form gives the reference for the binary forms as well. Elements 4 and 1 are the
  // largest and smallest Y, so the check below tests the reference itself before it is used.
  const std::vector<double> expected = XBindPoseBounds(Slurp(Source("tests/model/data/x/skinned.x")));
  // Ten bones of one unit each carry the eleven rows of the strip.
  EXPECT_NEAR(expected[4] - expected[1], 10, 1e-4);
  for (const char* form : {".x", ".bin32.x", ".bin64.x"}) {
    SCOPED_TRACE(form);
    const RunResult info = RunVnmodel({"info", Source("tests/model/data/x/skinned") + form});
    ASSERT_EQ(info.status, 0) << info.err;
    const std::vector<double> bounds = InfoValues(info.out, "bounds");
    // Stops here on a missing or short line, since the loop reads six elements.
    ASSERT_EQ(bounds.size(), 6u);
    for (int k = 0; k < 6; k++) EXPECT_NEAR(bounds[k], expected[k], 1e-4) << k;
  }
}

TEST(Vnmodel, ConvertedModelsTellTheSameAndConvertAgainToTheSameBytes) {
  const std::vector<std::string> models = ProjectModels();
  // Keeps the test from passing with hardly any models when a folder is empty.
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
    // Recompresses with a shorter search, so the next step starts from an MV1 file packed with
    // other settings.
    r = RunVnmodel({"convert", once, twice, "--chain-depth", "4"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Back to the default depth, overwriting the first result. It must run before twice.mv1 is
    // replaced by a direct conversion of the source; equal bytes then show that two passes through
    // MV1 changed nothing.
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
  // After the four-byte tag the total size takes bytes 8-11, so this bit changes it by 0x4000, or
  // 16384.
  forged[9] = static_cast<char>(forged[9] ^ 0x40);  // the LZ header's total size
  WriteFile(TestDirectory() + "/forged.mv1", Bytes(forged.begin(), forged.end()));
  WriteFile(TestDirectory() + "/text.mqo", TextBytes(300, 7));
  struct Case {
    std::vector<std::string> args;
    // 1 when a model cannot be loaded, 2 when the command line itself is wrong.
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
    // The bare "info" case has no second argument to show.
    SCOPED_TRACE(c.args[0] + (c.args.size() > 1 ? " " + c.args[1] : ""));
    const RunResult r = RunVnmodel(c.args);
    ASSERT_TRUE(r.exited);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.err.find(c.reason), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
  }
  // The forged model's conversion must fail without leaving an output file.
  EXPECT_FALSE(fs::exists(TestDirectory() + "/out.mv1"));
}

TEST(Vnmodel, HelpListsEveryOptionWithItsDefault) {
  // Help that was asked for goes to stdout with status 0, unlike the usage text of a wrong command
  // line, which goes to stderr with status 2.
  const RunResult r = RunVnmodel({"--help"});
  EXPECT_EQ(r.status, 0);
  for (const char* text : {"convert IN OUT.mv1", "info FILE", "--chain-depth N", "(default 32)", "--help"})
    EXPECT_NE(r.out.find(text), std::string::npos) << text;
}

}  // namespace

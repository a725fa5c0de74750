// vnpack: the listing of the packages the library embeds, and a build that
// stops at a shader that does not compile.
#include <gtest/gtest.h>

#include "VnarcTestSupport.h"

namespace vnarc_test {
namespace {

TEST(Vnpack, ListsThePresentAndAbsentEntriesOfEachPackage) {
  const RunResult r = RunTool(VN_VNPACK_PATH, {"list"});
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.status, 0) << r.err;
  // A selection of the listing's lines in their printed order, not the whole of it. The "named"
  // line is cut short, so the rest of that line is not checked.
  const char* expected[] = {
      "base: 259 entries, 259 present, 0 absent\n",
      "  group 0, standard vertex shaders (8): 8 present [0-7], 0 absent [none]\n",
      "  group 2, fixed-function pixel shaders with texture (224): 224 present [0-223], 0 absent [none]\n",
      "filter: 512 entries, 0 present, 512 absent\n",
      "named: archive of ",
      "3D: 2822 entries, 0 present, 2822 absent\n",
      "  group 1, pixel shaders (2352): 0 present [none], 2352 absent [0-2351]\n",
      "model: 2476 entries, 502 present, 1974 absent\n",
      "  group 2, model vertex shaders, per-pixel path (pass, vertex kind, normal map) (192): 16 present [0-15], 176 "
      "absent [16-191]\n",
      "  group 10, model vertex shaders, vertex lighting (vertex kind, lights, specular) (960): 160 present [0-159], "
      "800 absent [160-959]\n",
      "  group 15, model pixel shaders, per-pixel path (family, lights, specular, normal map, alpha test) (320): 320 "
      "present [0-319], 0 absent [none]\n",
  };
  size_t at = 0;
  for (const char* line : expected) {
    // Each search starts where the last line was found: other lines may stand between, but an
    // expected line that comes too early counts as missing.
    at = r.out.find(line, at);
    ASSERT_NE(at, std::string::npos) << "missing or out of order: " << line << "\n" << r.out;
  }
}

TEST(Vnpack, ABuildStopsAtAShaderThatDoesNotCompileAndSaysWhy) {
  const fs::path shaders = fs::path(TestDirectory()) / "broken-shaders";
  fs::create_directories(shaders / "base");
  // The statement lacks its semicolon, a syntax error whatever value LAYOUT has.
  const std::string broken = "#version 450\nvoid main() { gl_Position = vec4(LAYOUT) }\n";
  WriteFile(shaders / "base" / "Standard.vert", Bytes(broken.begin(), broken.end()));
  const RunResult r = RunTool(VN_VNPACK_PATH, {"build", "--vnsh", VN_VNSH_PATH, "--glslang", VN_GLSLANG_PATH,
                                               "--shaders", shaders.string(), "--out",
                                               (fs::path(TestDirectory()) / "out").string(), "--jobs", "1"});
  ASSERT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  // The message must name the shader and the macro value of the variant that failed, so that the
  // failure can be traced to one compile.
  EXPECT_NE(r.err.find("base/Standard.vert ( LAYOUT=0 ) did not compile"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("ERROR"), std::string::npos) << r.err;  // glslang's own message
  // A failed build must not leave a generated source that a later step could compile.
  EXPECT_FALSE(fs::exists(fs::path(TestDirectory()) / "out" / "VnShaderPackages.cpp"));
}

}  // namespace
}  // namespace vnarc_test

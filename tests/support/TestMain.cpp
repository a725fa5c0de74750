// Every test process runs in a fresh directory of its own, so that the
// Log.txt and the files one test writes never meet another test's, also
// when ctest runs test cases in parallel.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace {
std::string g_testDirectory;
std::string g_runtimeDirectory;
}

const std::string& TestDirectory() { return g_testDirectory; }
const std::string& TestRuntimeDirectory() { return g_runtimeDirectory; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Death tests re-run the binary (from the original directory); only the
  // first process makes the folder, the re-run goes back into it.
  std::string base = std::filesystem::current_path().string();
  bool owner = false;
  if (const char* inherited = getenv("VN_TEST_DIR")) {
    if (chdir(inherited) == 0) g_testDirectory = inherited;
  } else {
    std::string pattern = base + "/t-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr && chdir(pattern.c_str()) == 0) {
      g_testDirectory = pattern;
      owner = true;
      setenv("VN_TEST_DIR", pattern.c_str(), 1);
    }
  }
  if (g_testDirectory.empty()) g_testDirectory = base;
  // The headless second-instance lock lives in the runtime folder: a
  // private one keeps parallel test processes from seeing each other.
  g_runtimeDirectory = g_testDirectory + "/runtime";
  mkdir(g_runtimeDirectory.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", g_runtimeDirectory.c_str(), 1);
  int result = RUN_ALL_TESTS();
  if (result == 0 && owner) {
    std::error_code ec;
    std::filesystem::current_path(base, ec);
    std::filesystem::remove_all(g_testDirectory, ec);
  }
  return result;
}

// Every test process runs in a fresh directory of its own, so that the
// Log.txt and the files one test writes never meet another test's, also
// when ctest runs test cases in parallel.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestSupport.h"

namespace {
std::string g_testDirectory;
}

const std::string& TestDirectory() { return g_testDirectory; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Death tests re-run the binary; only the first process makes the folder.
  std::string base = std::filesystem::current_path().string();
  std::string pattern = base + "/t-XXXXXX";
  if (getenv("VN_TEST_KEEP_CWD") == nullptr) {
    if (mkdtemp(pattern.data()) != nullptr && chdir(pattern.c_str()) == 0) {
      g_testDirectory = pattern;
      setenv("VN_TEST_KEEP_CWD", "1", 1);
    }
  }
  if (g_testDirectory.empty()) g_testDirectory = base;
  int result = RUN_ALL_TESTS();
  if (result == 0 && g_testDirectory != base) {
    std::error_code ec;
    std::filesystem::current_path(base, ec);
    std::filesystem::remove_all(g_testDirectory, ec);
  }
  return result;
}

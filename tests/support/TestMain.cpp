// Every test process runs in a fresh directory of its own, so that the
// Log.txt and the files one test writes never meet another test's, also
// when ctest runs test cases in parallel.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "TestSupport.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VN_TEST_LEAK_CHECK 1
#endif
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define VN_TEST_SANITIZED 1
#endif
#endif

#ifdef VN_TEST_LEAK_CHECK
// Mesa keeps a few blocks of its own after the last eglTerminate; they are
// the driver's, named here by its modules.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:swrast_dri.so\nleak:libEGL_mesa.so\nleak:libglapi.so\nleak:libLLVM-15.so\n";
}
#endif

namespace {
std::string g_testDirectory;

// The driver stays mapped when the last display is terminated, so that the
// sanitizers' reports and suppressions can still name its frames.
void KeepDriverMapped() {
#ifdef VN_TEST_SANITIZED
  dlopen("/usr/lib/x86_64-linux-gnu/dri/swrast_dri.so", RTLD_NOW | RTLD_GLOBAL | RTLD_NODELETE);
#endif
}
std::string g_runtimeDirectory;
}

const std::string& TestDirectory() { return g_testDirectory; }
const std::string& TestRuntimeDirectory() { return g_runtimeDirectory; }

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  KeepDriverMapped();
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

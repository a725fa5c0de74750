// StartLibrary and EndLibrary again and again in one process: whatever the
// start-up created (the graphics driver's threads and files, the EGL
// display, the library's blocks) is given back, headless and on X11 alike.
#include <gtest/gtest.h>

#include <thread>
#include <win32_native.h>

#include <dirent.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "Vantle.h"
#include "WindowTestSupport.h"
#include "core/VnMemory.h"

namespace {

int EntriesIn(const char* folder) {
  DIR* dir = opendir(folder);
  if (dir == nullptr) return -1;
  int count = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  closedir(dir);
  return count - (std::string(folder) == "/proc/self/fd" ? 1 : 0);  // the listing's own descriptor
}

long ResidentKiB() {
  FILE* file = std::fopen("/proc/self/statm", "r");
  if (file == nullptr) return -1;
  long pages = 0, resident = 0;
  const int read = std::fscanf(file, "%ld %ld", &pages, &resident);
  std::fclose(file);
  return read == 2 ? resident * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define VN_TEST_TSAN 1
#endif
#endif
#if defined(__SANITIZE_THREAD__) || defined(VN_TEST_TSAN)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

// Waits (at most a second) until the thread count holds still: a thread
// that has just been joined may still be listed for a moment.
void SettleThreads() {
  int last = EntriesIn("/proc/self/task"), steady = 0;
  for (int i = 0; i < 200 && steady < 3; ++i) {
    usleep(5000);
    const int now = EntriesIn("/proc/self/task");
    steady = now == last ? steady + 1 : 0;
    last = now;
  }
}

struct Footprint {
  int threads = EntriesIn("/proc/self/task");
  int descriptors = EntriesIn("/proc/self/fd");
  long residentKiB = ResidentKiB();
  size_t heapBytes = mallinfo2().uordblks;  // in use on the main heap
};

class RestartResourcesTest : public wintest::WindowLayerTest {
 protected:
  void SetUp() override {
    wintest::WindowLayerTest::SetUp();
    UseSmallWindow();
  }
  static void UseSmallWindow() {
    SetScreenMode(640, 480, 32, 60);
    ChangeWindowMode(1);
  }

  // Fifty start/end cycles. After the first the threads and descriptors
  // are back where they were before the library ever started. Memory is
  // measured over the last forty: the driver's threads leave their malloc
  // arenas to the process, which fill up over the first cycles and are then
  // reused (an address sanitizer's quarantine grows instead, so it is not
  // measured there).
  void CycleFiftyTimes() {
    // A sanitizer runtime starts its helper thread at the first thread
    // creation: one made and joined here keeps it out of the counts.
    std::thread([] {}).join();
    SettleThreads();
    const Footprint before;
    ASSERT_EQ(StartLibrary(), 0);
    const Footprint running;
    ASSERT_EQ(EndLibrary(), 0);
    const Footprint ended;
    EXPECT_GT(running.threads, before.threads) << "the driver starts no thread: the test sees nothing";
    EXPECT_EQ(ended.threads, before.threads) << "threads left after EndLibrary";
    // ThreadSanitizer starts its symbolizer, two pipes, at the first report
    // it checks against its suppressions: the count is flat from there on.
    const int baseDescriptors = kThreadSanitizer ? ended.descriptors : before.descriptors;
    if (!kThreadSanitizer) {
      EXPECT_EQ(ended.descriptors, before.descriptors) << "descriptors left after EndLibrary";
    }
    Footprint settled;
    for (int cycle = 1; cycle < 50; ++cycle) {
      ASSERT_EQ(StartLibrary(), 0) << "cycle " << cycle;
      ASSERT_EQ(EndLibrary(), 0) << "cycle " << cycle;
      ASSERT_EQ(TrackedCount(), 0) << "cycle " << cycle;
      if (cycle == 10) settled = Footprint();
    }
    const Footprint after;
    EXPECT_EQ(after.threads, before.threads);
    EXPECT_EQ(after.descriptors, baseDescriptors);
    // (ThreadSanitizer's shadow memory grows with every address touched.)
    if (!TrackedBlocksAreSystemBlocks() && !kThreadSanitizer) {
      EXPECT_LT(after.residentKiB - settled.residentKiB, 16 * 1024) << "resident memory grows over the cycles";
      EXPECT_LT(static_cast<long>(after.heapBytes) - static_cast<long>(settled.heapBytes), 64 * 1024)
          << "the heap grows over the cycles";
    }
  }
};

TEST_F(RestartResourcesTest, HeadlessCyclesGiveEverythingBack) {
  ASSERT_EQ(VnWin32DisplayBackend(), VnDisplayBackend::Headless);
  CycleFiftyTimes();
}

TEST_F(RestartResourcesTest, X11CyclesGiveEverythingBack) {
  wintest::XvfbServer server;
  bool absent = false;
  std::string why;
  if (!server.Start(&absent, &why, "1280x1024x24")) {
    if (absent) GTEST_SKIP() << why;
    FAIL() << why;
  }
  wintest::SetEnv("DISPLAY", server.Display().c_str());
  wintest::SetEnv("VN_DISPLAY", "x11");
  wintest::ResetWindowLayer();
  UseSmallWindow();
  ASSERT_EQ(VnWin32DisplayBackend(), VnDisplayBackend::X11);  // the connection is open before the count
  CycleFiftyTimes();
  wintest::ResetWindowLayer();
}

}  // namespace

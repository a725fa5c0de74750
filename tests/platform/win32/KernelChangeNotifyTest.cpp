// Directory change notifications: which changes signal a handle (seen by the
// very next check, no waiting), the signalled state until
// FindNextChangeNotification, the directory itself going away, handles of
// one directory kept apart, the descriptors released; and
// WaitForMultipleObjects over notifications and events.
#include <gtest/gtest.h>
#include <windows.h>
#include <win32_native.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "KernelTestSupport.h"
#include "TestSupport.h"

namespace {

namespace fs = std::filesystem;
using vn_test::ScratchDir;


// Opens change notifications on scratch directories, changes the file system and reads the result
// mostly with waits of 0 ms, which report the state without blocking. A handle sees only changes
// made after it was opened, and once signalled it stays so until FindNextChangeNotification rearms
// it, so the order of opening, changing, checking and rearming matters in these tests. The last
// two tests pass notification handles and events to WaitForMultipleObjects, first polling, then
// blocking while other threads make the change. The watch count, the descriptor count and the
// handle limit belong to the process and must be left as they were found.
HANDLE Watch(const ScratchDir& dir, DWORD filter) {
  return FindFirstChangeNotificationW(reinterpret_cast<LPCWSTR>(dir.win().c_str()), FALSE, filter);
}

// Creating, removing and renaming of files and directories; writing to an existing file is not
// part of it.
constexpr DWORD kNames = FILE_NOTIFY_CHANGE_FILE_NAME | FILE_NOTIFY_CHANGE_DIR_NAME;

TEST(ChangeNotifications, EachChangeSignalsTheNextCheck) {
  struct Case {
    const char* what;
    DWORD filter;
    // The first runs before the handle is opened and prepares the directory, the second runs while
    // it is watched and is the change under test.
    std::function<void(const ScratchDir&)> before, change;
    bool signals;
  };
  auto none = [](const ScratchDir&) {};
  auto withFile = [](const ScratchDir& d) { d.write("a.vna", "x"); };
  auto withSub = [](const ScratchDir& d) { fs::create_directory(d.at("sub")); };
  // The name filters tell files and directories apart, so a new directory does not signal a handle
  // that asked for file names. Appending to a file signals only the last-write filter. Watch
  // passes FALSE for the subtree, which is why a file created inside "sub" goes unnoticed.
  const Case cases[] = {
      {"file created", kNames, none, [](const ScratchDir& d) { d.write("a.vna", "x"); }, true},
      {"file removed", kNames, withFile, [](const ScratchDir& d) { fs::remove(d.at("a.vna")); }, true},
      {"file renamed", kNames, withFile, [](const ScratchDir& d) { fs::rename(d.at("a.vna"), d.at("b.vna")); }, true},
      {"directory created", kNames, none, [](const ScratchDir& d) { fs::create_directory(d.at("sub")); }, true},
      {"directory removed", kNames, withSub, [](const ScratchDir& d) { fs::remove(d.at("sub")); }, true},
      {"directory renamed", kNames, withSub, [](const ScratchDir& d) { fs::rename(d.at("sub"), d.at("bus")); },
       true},
      {"directory created, files asked for", FILE_NOTIFY_CHANGE_FILE_NAME, none,
       [](const ScratchDir& d) { fs::create_directory(d.at("sub")); }, false},
      {"file created, directories asked for", FILE_NOTIFY_CHANGE_DIR_NAME, none,
       [](const ScratchDir& d) { d.write("a.vna", "x"); }, false},
      {"file written, names asked for", kNames, withFile,
       [](const ScratchDir& d) { std::ofstream(d.at("a.vna"), std::ios::app) << "more"; }, false},
      {"file written, last write asked for", FILE_NOTIFY_CHANGE_LAST_WRITE, withFile,
       [](const ScratchDir& d) { std::ofstream(d.at("a.vna"), std::ios::app) << "more"; }, true},
      {"file created in a subdirectory", kNames, withSub, [](const ScratchDir& d) { d.write("sub/a.vna", "x"); },
       false},
      {"nothing", kNames, none, none, false},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case, so that names left by one case cannot collide with those of
    // the next.
    ScratchDir dir;
    c.before(dir);
    HANDLE h = Watch(dir, c.filter);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.what;
    // Shows that the preparation did not signal the handle; otherwise the check after the change
    // would prove nothing.
    EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT) << c.what;
    c.change(dir);
    // With a timeout of 0 the change must already be visible to this call; there is no time for it
    // to arrive later.
    EXPECT_EQ(WaitForSingleObject(h, 0), c.signals ? WAIT_OBJECT_0 : WAIT_TIMEOUT) << c.what;
    EXPECT_TRUE(FindCloseChangeNotification(h)) << c.what;
  }
}

TEST(ChangeNotifications, SignalledUntilFindNextWhichRearms) {
  ScratchDir dir;
  HANDLE h = Watch(dir, kNames);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  dir.write("one", "1");
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(h, 10), WAIT_OBJECT_0);  // a wait does not reset it
  // Rearming clears the state because nothing has changed since the signal.
  ASSERT_TRUE(FindNextChangeNotification(h));
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  dir.write("two", "2");
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  // A change while signalled is recorded: the next FindNext signals at once.
  dir.write("three", "3");
  ASSERT_TRUE(FindNextChangeNotification(h));
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_OBJECT_0);
  // The rearm before this one used up the recorded change, so now nothing is pending and the
  // handle goes quiet.
  ASSERT_TRUE(FindNextChangeNotification(h));
  EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(FindCloseChangeNotification(h));
}

TEST(ChangeNotifications, TheDirectoryItselfMovedOrRemoved) {
  ScratchDir parent;
  fs::create_directory(parent.at("moved"));
  fs::create_directory(parent.at("removed"));
  // Both handles watch the subdirectories themselves, not their parent, so what follows happens to
  // the watched directory and not to an entry in it.
  HANDLE moved = FindFirstChangeNotificationW(reinterpret_cast<LPCWSTR>(parent.win("moved").c_str()), FALSE, kNames);
  HANDLE removed =
      FindFirstChangeNotificationW(reinterpret_cast<LPCWSTR>(parent.win("removed").c_str()), FALSE, kNames);
  ASSERT_NE(moved, INVALID_HANDLE_VALUE);
  ASSERT_NE(removed, INVALID_HANDLE_VALUE);
  fs::rename(parent.at("moved"), parent.at("elsewhere"));
  fs::remove(parent.at("removed"));
  EXPECT_EQ(WaitForSingleObject(moved, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(removed, 0), WAIT_OBJECT_0);
  // A removed directory reports nothing more: it stays signalled.
  EXPECT_FALSE(FindNextChangeNotification(removed));
  EXPECT_EQ(WaitForSingleObject(removed, 0), WAIT_OBJECT_0);
  // A moved one is still watched where it went.
  ASSERT_TRUE(FindNextChangeNotification(moved));
  EXPECT_EQ(WaitForSingleObject(moved, 0), WAIT_TIMEOUT);
  // Written through the new name: the watch follows the directory, not the path it was opened
  // with.
  parent.write("elsewhere/new", "x");
  EXPECT_EQ(WaitForSingleObject(moved, 0), WAIT_OBJECT_0);
  EXPECT_TRUE(FindCloseChangeNotification(moved));
  // CloseHandle is accepted for a notification handle as well.
  EXPECT_TRUE(CloseHandle(removed));
}

// Two handles of one directory share inotify's watch but not their state;
// closing every handle gives the watch and the descriptors back.
TEST(ChangeNotifications, HandlesOfOneDirectoryKeepTheirOwnStateAndCloseReleases) {
  // Taken before the directory and the handles exist. The end of the test compares with these
  // values and not with 0, as the process may already hold other descriptors and watches.
  const int descriptors = OpenDescriptorCount();
  const int watched = VnWin32WatchedDirectoryCount();
  {
    ScratchDir dir;
    HANDLE a = Watch(dir, kNames);
    dir.write("before-b", "x");  // queued before b exists: not b's
    HANDLE b = Watch(dir, kNames);
    ASSERT_NE(a, INVALID_HANDLE_VALUE);
    ASSERT_NE(b, INVALID_HANDLE_VALUE);
    // Two handles add one watched directory, not two.
    EXPECT_EQ(VnWin32WatchedDirectoryCount(), watched + 1);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
    ASSERT_TRUE(FindNextChangeNotification(a));
    dir.write("both", "x");
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    // Only a is rearmed; b keeps the signal from the same change, as the two checks below show.
    ASSERT_TRUE(FindNextChangeNotification(a));
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(FindCloseChangeNotification(b));
    // A closed handle makes the wait fail; it does not just time out.
    EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_FAILED);
    // Closing b must not take the shared watch from a, which was rearmed and quiet before this
    // change.
    dir.write("only-a", "x");
    EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
    EXPECT_EQ(VnWin32WatchedDirectoryCount(), watched + 1);
    EXPECT_TRUE(FindCloseChangeNotification(a));
  }
  // The watch goes away with the last handle of the directory, and the descriptors return to their
  // starting number.
  EXPECT_EQ(VnWin32WatchedDirectoryCount(), watched);
  EXPECT_EQ(OpenDescriptorCount(), descriptors);
}

TEST(ChangeNotifications, RefusedRequests) {
  ScratchDir dir;
  dir.write("file", "x");
  struct Case {
    std::u16string path;
    BOOL subtree;
    DWORD filter;
    DWORD error;
  };
  // A missing last component gives "file not found", a missing parent "path not found", and an
  // existing file where a directory is needed ERROR_DIRECTORY. Watching a subtree and an empty
  // filter are refused even for a good directory.
  const Case cases[] = {
      {dir.win("missing"), FALSE, kNames, ERROR_FILE_NOT_FOUND},
      {dir.win("missing\\deeper"), FALSE, kNames, ERROR_PATH_NOT_FOUND},
      {dir.win("file"), FALSE, kNames, ERROR_DIRECTORY},
      {dir.win(), TRUE, kNames, ERROR_NOT_SUPPORTED},
      {dir.win(), FALSE, 0, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    // Clears the code left by the previous case, so that the check below sees what this call has
    // set.
    SetLastError(0);
    EXPECT_EQ(FindFirstChangeNotificationW(reinterpret_cast<LPCWSTR>(c.path.c_str()), c.subtree, c.filter),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error) << vn_test::narrow(c.path);
  }
  // At the watch limit, as when the system's inotify watches are used up.
  VnWin32LimitChangeNotifications(1);
  // Takes the single place the limit allows. The second request names the same directory and is
  // still refused, so sharing a watch does not get round the limit.
  HANDLE first = Watch(dir, kNames);
  EXPECT_NE(first, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Watch(dir, kNames), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_OPEN_FILES);
  // Lifts the limit while the first handle is still open; under a limit of 1 the next request
  // would be refused. Later tests in this process need it lifted too.
  VnWin32LimitChangeNotifications(-1);
  HANDLE second = Watch(dir, kNames);
  EXPECT_NE(second, INVALID_HANDLE_VALUE);
  FindCloseChangeNotification(first);
  FindCloseChangeNotification(second);
}

TEST(WaitForMultiple, AnyGivesTheLowestSignalledAllTakesThemTogether) {
  ScratchDir a, b;
  HANDLE notifications[2] = {Watch(a, kNames), Watch(b, kNames)};
  EXPECT_EQ(WaitForMultipleObjects(2, notifications, FALSE, 0), WAIT_TIMEOUT);
  b.write("x", "x");
  EXPECT_EQ(WaitForMultipleObjects(2, notifications, FALSE, 0), WAIT_OBJECT_0 + 1);
  a.write("x", "x");
  // Both are signalled now and the lower index wins, although b changed first.
  EXPECT_EQ(WaitForMultipleObjects(2, notifications, FALSE, 0), WAIT_OBJECT_0);
  // The waits before did not reset the notifications, so waiting for all succeeds at once.
  EXPECT_EQ(WaitForMultipleObjects(2, notifications, TRUE, 0), WAIT_OBJECT_0);

  // Wait for all: an automatic-reset event is only taken with the others.
  HANDLE automatic = CreateEventW(nullptr, FALSE, TRUE, nullptr);
  // Manual reset and not set, while the automatic one starts set: together they make a wait for
  // all that is only half fulfilled.
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE events[2] = {automatic, manual};
  EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);  // still set, taken here
  SetEvent(automatic);
  SetEvent(manual);
  EXPECT_EQ(WaitForMultipleObjects(2, events, TRUE, 0), WAIT_OBJECT_0);
  // The successful wait for all has reset the automatic event. The manual one stays set, so the
  // next wait for any answers index 1.
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForMultipleObjects(2, events, FALSE, 0), WAIT_OBJECT_0 + 1);

  // The same handle twice is refused when waiting for all, even though it is signalled.
  HANDLE twice[2] = {manual, manual};
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // The first handle is signalled, yet the invalid second one makes the whole call fail.
  HANDLE stale[2] = {manual, reinterpret_cast<HANDLE>(0x1234)};
  EXPECT_EQ(WaitForMultipleObjects(2, stale, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(WaitForMultipleObjects(0, events, FALSE, 0), WAIT_FAILED);
  for (HANDLE h : notifications) FindCloseChangeNotification(h);
  CloseHandle(automatic);
  CloseHandle(manual);
}

// Blocking waits wake for a change or an event made on another thread, and
// time out when nothing comes.
TEST(WaitForMultiple, BlockingWaitsWakeAndTimeOut) {
  ScratchDir a, b;
  HANDLE notifications[2] = {Watch(a, kNames), Watch(b, kNames)};
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE mixed[2] = {event, notifications[0]};

  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(WaitForMultipleObjects(2, notifications, FALSE, 30), WAIT_TIMEOUT);
  // The start was taken before the call, so the elapsed time covers the full timeout; only
  // returning too early fails.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
  EXPECT_EQ(WaitForSingleObject(notifications[0], 20), WAIT_TIMEOUT);

  // The delay gives the main thread time to block first. If it is late, the result is the same,
  // because the signal stays until a rearm.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    b.write("late", "x");
  });
  EXPECT_EQ(WaitForMultipleObjects(2, notifications, FALSE, 10000), WAIT_OBJECT_0 + 1);
  writer.join();

  // Two threads wait on the same directory: both wake.
  std::thread second([&] { EXPECT_EQ(WaitForSingleObject(notifications[0], 10000), WAIT_OBJECT_0); });
  std::thread changer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    a.write("late", "x");
  });
  // A wait does not use up the signal, so one change can release both waiting threads.
  EXPECT_EQ(WaitForSingleObject(notifications[0], 10000), WAIT_OBJECT_0);
  // Joined before the rearm below, which could otherwise clear the signal while this thread was
  // still waiting for it.
  second.join();
  changer.join();
  // Without the rearm the mixed wait would return index 1 at once, for the old change, instead of
  // blocking until the event is set.
  ASSERT_TRUE(FindNextChangeNotification(notifications[0]));

  std::thread setter([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    SetEvent(event);
  });
  EXPECT_EQ(WaitForMultipleObjects(2, mixed, FALSE, 10000), WAIT_OBJECT_0);
  setter.join();
  for (HANDLE h : notifications) FindCloseChangeNotification(h);
  CloseHandle(event);
}

}  // namespace

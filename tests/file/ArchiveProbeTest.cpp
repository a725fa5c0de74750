// The memory of archive probes: a plain open remembers that no archive
// stands beside a directory, and forgets it when the directory changes, so
// an archive that appears after a remembered miss is found by the very next
// open. Directories are kept by change notifications; where none can be
// had, by their write times.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <win32_native.h>

#include <functional>

#include "ArchiveTestSupport.h"

namespace {

using namespace archive_test;
namespace fs = std::filesystem;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

vnarc::TreeNode OneFile(const std::string& name, const std::string& text) {
  std::vector<vnarc::TreeNode> root;
  root.push_back(FileNode(name, Text(text)));
  return DirNode("", std::move(root));
}

// Sets a directory's write time to seconds + nanoseconds since 1970.
void SetWriteTime(const std::string& path, time_t seconds, long nanoseconds) {
  struct timespec times[2];
  times[0].tv_sec = seconds;
  times[0].tv_nsec = nanoseconds;
  times[1] = times[0];
  ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct timespec WriteTime(const std::string& path) {
  struct stat st;
  EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
  return st.st_mtim;
}


class ArchiveProbeTest : public ArchiveTest {
 protected:
  void TearDown() override {
    VnWin32LimitChangeNotifications(-1);
    ArchiveTest::TearDown();
  }
  std::string Read(const std::string& relative, int* kind = nullptr) {
    Bytes bytes;
    if (!ReadThroughTable(Win(relative), &bytes, kind)) return "(none)";
    return std::string(bytes.begin(), bytes.end());
  }
  // Every directory above the file aged by an hour, so their listings stand.
  void AgeDirectories(const std::string& folder = "game/data") {
    const time_t past = time(nullptr) - 3600;
    for (fs::path p = Posix(folder); p.string().size() > 1; p = p.parent_path()) {
      if (p.string().size() <= TestDirectory().size()) break;
      SetWriteTime(p.string(), past, 250000000);
    }
    SetWriteTime(TestDirectory(), past, 250000000);
  }
};

// Each change at a probed level, made just before the next open (no waiting:
// the notification is queued before the changing call returns).
TEST_F(ArchiveProbeTest, EachChangeIsSeenByTheNextOpen) {
  struct Case {
    const char* what;
    std::function<void()> before, change;
    const char* expect;
  };
  // The file read is game/data/sub/model.txt: the probed levels are the
  // folders holding game.VNA, data.VNA and sub.VNA.
  auto subArchive = [](const std::string& at) { PackTo(at, OneFile("model.txt", "archived")); };
  const Case cases[] = {
      {"archive created", [] {},
       [&] { subArchive(Posix("game/data/SUB.VNA")); }, "archived"},
      {"archive created two levels up", [] {},
       [&] {
         std::vector<vnarc::TreeNode> sub;
         sub.push_back(FileNode("model.txt", Text("outer")));
         std::vector<vnarc::TreeNode> data;
         data.push_back(DirNode("sub", std::move(sub)));
         std::vector<vnarc::TreeNode> root;
         root.push_back(DirNode("data", std::move(data)));
         PackTo(Posix("game.vna"), DirNode("", std::move(root)));
       },
       "outer"},
      {"archive renamed into place", [&] { subArchive(Posix("game/data/STAGED.VNA")); },
       [&] { fs::rename(Posix("game/data/STAGED.VNA"), Posix("game/data/Sub.vna")); },
       "archived"},
      {"directory renamed into place",
       [&] { subArchive(Posix("game/staged/SUB.VNA")); },
       [&] {
         fs::rename(Posix("game/data"), Posix("game/old"));
         fs::rename(Posix("game/staged"), Posix("game/data"));
       },
       "archived"},
      // The levels below are watched on their own directories; the change
      // is one level higher, so they must go with it.
      {"directory two levels up replaced",
       [&] {
         subArchive(Posix("game2/data/SUB.VNA"));
         WriteBytes(Posix("game2/data/sub/model.txt"), Text("other plain"));
       },
       [&] {
         fs::rename(Posix("game"), Posix("game-old"));
         fs::rename(Posix("game2"), Posix("game"));
       },
       "archived"},
      {"directory removed and made again",
       [] {},
       [&] {
         fs::remove_all(Posix("game/data"));
         subArchive(Posix("game/data/SUB.VNA"));
       },
       "archived"},
  };
  for (const Case& c : cases) {
    TermArchiveModule();
    fs::remove_all(Posix(""));
    fs::create_directories(Posix(""));
    WriteBytes(Posix("game/data/sub/model.txt"), Text("plain"));
    c.before();
    EXPECT_EQ(Read("game/data/sub/model.txt"), "plain") << c.what;
    EXPECT_GT(ArchiveProbeWatchedDirectories(), 3) << c.what;
    c.change();
    EXPECT_EQ(Read("game/data/sub/model.txt"), c.expect) << c.what;
  }
}

// While nothing changes, the remembered listings are trusted: no directory
// is listed again. (A test runner's folders above may change meanwhile, so
// one quiet pair of opens out of a few is asked for.)
TEST_F(ArchiveProbeTest, UnchangedDirectoriesAreNotListedAgain) {
  WriteBytes(Posix("game/data/model.txt"), Text("plain"));
  EXPECT_EQ(Read("game/data/model.txt"), "plain");
  bool quiet = false;
  for (int attempt = 0; attempt < 5 && !quiet; ++attempt) {
    const int before = ArchiveProbeListings();
    EXPECT_EQ(Read("game/data/model.txt"), "plain");
    EXPECT_EQ(Read("game/data/model.txt"), "plain");
    quiet = ArchiveProbeListings() == before;
  }
  EXPECT_TRUE(quiet);
  // A name created or removed in a probed directory makes it listed again,
  // here to find no archive that stands for data.
  const std::function<void()> changes[] = {
      [&] { WriteBytes(Posix("game/notes.txt"), Text("x")); },
      [&] { WriteBytes(Posix("game/DATA.VNA"), Text("not an archive")); },
      [&] { fs::remove(Posix("game/DATA.VNA")); },
  };
  for (const auto& change : changes) {
    const int before = ArchiveProbeListings();
    change();
    EXPECT_EQ(Read("game/data/model.txt"), "plain");
    EXPECT_GT(ArchiveProbeListings(), before);
  }
}

// Without notifications (the watch limit reached) each directory is kept by
// its write time: while the time stands the remembered listing is trusted.
TEST_F(ArchiveProbeTest, WithoutNotificationsTheWriteTimeDecides) {
  VnWin32LimitChangeNotifications(0);
  WriteBytes(Posix("game/data/model.txt"), Text("plain"));
  AgeDirectories();
  int kind = -2;
  EXPECT_EQ(Read("game/data/model.txt", &kind), "plain");
  EXPECT_EQ(kind, 0);
  EXPECT_EQ(ArchiveProbeWatchedDirectories(), 0);
  // An archive slipped in under the old time is not looked for.
  const struct timespec aged = WriteTime(Posix("game"));
  PackTo(Posix("game/DATA.VNA"), OneFile("model.txt", "archived"));
  SetWriteTime(Posix("game"), aged.tv_sec, aged.tv_nsec);
  EXPECT_EQ(Read("game/data/model.txt"), "plain");

  // Any change of the directory's write time makes it listed again.
  SetWriteTime(Posix("game"), aged.tv_sec, aged.tv_nsec + 1000);
  EXPECT_EQ(Read("game/data/model.txt", &kind), "archived");
  EXPECT_EQ(kind, 1);
}

// A directory whose notification cannot be made falls back alone; the
// levels with notifications keep theirs.
TEST_F(ArchiveProbeTest, WhereNotificationsRunOutTheRestFallBack) {
  WriteBytes(Posix("game/data/model.txt"), Text("plain"));
  EXPECT_EQ(Read("game/data/model.txt"), "plain");
  const int levels = ArchiveProbeWatchedDirectories();
  ASSERT_GE(levels, 2);
  TermArchiveModule();
  VnWin32LimitChangeNotifications(VnWin32WatchedDirectoryCount() + levels - 1);
  EXPECT_EQ(Read("game/data/model.txt"), "plain");
  EXPECT_EQ(ArchiveProbeWatchedDirectories(), levels - 1);
  // The innermost level is the one without: a new archive there is found
  // by its write time.
  PackTo(Posix("game/DATA.VNA"), OneFile("model.txt", "archived"));
  SetWriteTime(Posix("game"), time(nullptr) - 100, 0);
  EXPECT_EQ(Read("game/data/model.txt"), "archived");
}

TEST_F(ArchiveProbeTest, AnArchiveHigherUpAppearingAfterAMissIsFound) {
  WriteBytes(Posix("game/data/model.txt"), Text("plain"));
  AgeDirectories();
  EXPECT_EQ(Read("game/data/model.txt"), "plain");
  // A lower-case archive for the outer folder: the outermost archive wins.
  std::vector<vnarc::TreeNode> data;
  data.push_back(FileNode("model.txt", Text("outer")));
  std::vector<vnarc::TreeNode> root;
  root.push_back(DirNode("data", std::move(data)));
  PackTo(Posix("game.vna"), DirNode("", std::move(root)));
  EXPECT_EQ(Read("GAME/data/model.txt"), "outer");
}

// A change within the file system's time step leaves the write time as it
// was: a listing made that close to the write time is not trusted.
TEST_F(ArchiveProbeTest, AChangeThatKeepsTheWriteTimeIsFoundWhileTheTimeIsNew) {
  WriteBytes(Posix("game/data/model.txt"), Text("plain"));
  const struct timespec before = WriteTime(Posix("game"));
  EXPECT_EQ(Read("game/data/model.txt"), "plain");
  PackTo(Posix("game/DATA.VNA"), OneFile("model.txt", "archived"));
  SetWriteTime(Posix("game"), before.tv_sec, before.tv_nsec);
  EXPECT_EQ(Read("game/data/model.txt"), "archived");
}

// Names are compared without regard to case; letters beyond ASCII follow the
// file system's own case table, which the remembered listing never rules out.
TEST_F(ArchiveProbeTest, ArchiveNamesBeyondAsciiMatchWithoutRegardToCase) {
  struct Case {
    const char* onDisk;
    const char* folder;
  };
  const Case cases[] = {{"Änderung.VNA", "änderung"}, {"データ.vna", "データ"}, {"Data.Vna", "DATA"}};
  for (const Case& c : cases) {
    WriteBytes(Posix(std::string(c.folder) + "/model.txt"), Text("plain"));
    AgeDirectories(c.folder);
    EXPECT_EQ(Read(std::string(c.folder) + "/model.txt"), "plain") << c.onDisk;
    PackTo(Posix(c.onDisk), OneFile("model.txt", c.onDisk));
    EXPECT_EQ(Read(std::string(c.folder) + "/model.txt"), c.onDisk);
    fs::remove(Posix(c.onDisk));
    TermArchiveModule();
  }
}

// A path with more levels than there are slots pushes its own levels out:
// a change at a level no longer watched is still seen by the next open.
TEST_F(ArchiveProbeTest, APathDeeperThanTheSlotsIsProbedEveryTime) {
  std::string path;
  for (int i = 0; i < 20; ++i) path += "l" + std::to_string(i) + "/";
  WriteBytes(Posix(path + "model.txt"), Text("plain"));
  EXPECT_EQ(Read(path + "model.txt"), "plain");
  EXPECT_EQ(Read(path + "model.txt"), "plain");
  // An archive standing for l17, in l16: a level in the middle of the path.
  vnarc::TreeNode inner = OneFile("model.txt", "archived");
  for (int i = 19; i >= 18; --i) {
    std::vector<vnarc::TreeNode> children = std::move(inner.children);
    inner = DirNode("", {});
    inner.children.push_back(DirNode("l" + std::to_string(i), std::move(children)));
  }
  std::string l16;
  for (int i = 0; i <= 16; ++i) l16 += "l" + std::to_string(i) + "/";
  PackTo(Posix(l16 + "L17.VNA"), inner);
  EXPECT_EQ(Read(path + "model.txt"), "archived");
}

// The notifications are given back when the archive layer ends, also across
// library start-ups and shutdowns: no descriptor or watch is left behind.
class ArchiveProbeLibraryTest : public ArchiveProbeTest {
 protected:
  static void SetUpTestSuite() { setenv("VN_DISPLAY", "headless", 1); }
};

TEST_F(ArchiveProbeLibraryTest, NothingIsLeftAfterShutdown) {
  WriteBytes(Posix("game/data/model.txt"), Text("plain"));
  LogText(u"");  // the log opens in the test directory
  // Warm up once: the first start-up opens what stays for the process.
  ASSERT_EQ(StartLibrary(), 0);
  EXPECT_EQ(Read("game/data/model.txt"), "plain");
  EndLibrary();
  const int descriptors = OpenDescriptorCount();
  const int watched = VnWin32WatchedDirectoryCount();
  EXPECT_EQ(watched, 0);
  for (int cycle = 0; cycle < 3; ++cycle) {
    ASSERT_EQ(StartLibrary(), 0);
    EXPECT_EQ(Read("game/data/model.txt"), "plain");
    EXPECT_EQ(Read("game/data/sub/other.txt"), "(none)");
    EXPECT_GT(ArchiveProbeWatchedDirectories(), 2);
    EXPECT_GT(VnWin32WatchedDirectoryCount(), 2);
    EndLibrary();
    EXPECT_EQ(VnWin32WatchedDirectoryCount(), 0) << cycle;
    EXPECT_EQ(OpenDescriptorCount(), descriptors) << cycle;
  }
}

// Entries that give way to others take their notifications with them.
TEST_F(ArchiveProbeTest, ForgottenDirectoriesGiveTheirWatchesBack) {
  for (int i = 0; i < 24; ++i) {
    const std::string file = "dir" + std::to_string(i) + "/inner/model.txt";
    WriteBytes(Posix(file), Text("plain"));
    EXPECT_EQ(Read(file), "plain");
    EXPECT_LE(ArchiveProbeWatchedDirectories(), 16);
    EXPECT_EQ(VnWin32WatchedDirectoryCount(), ArchiveProbeWatchedDirectories());
  }
  TermArchiveModule();
  EXPECT_EQ(VnWin32WatchedDirectoryCount(), 0);
}

}  // namespace

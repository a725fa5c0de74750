// The memory of archive probes: a plain open remembers that no archive
// stands beside a directory, and forgets it when the directory changes, so
// an archive that appears after a remembered miss is found.
#include <fcntl.h>
#include <sys/stat.h>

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

TEST_F(ArchiveProbeTest, AnArchiveAppearingAfterAMissIsFound) {
  WriteBytes(Posix("game/data/model.txt"), Text("plain"));
  AgeDirectories();
  int kind = -2;
  EXPECT_EQ(Read("game/data/model.txt", &kind), "plain");
  EXPECT_EQ(kind, 0);
  // While the write time stands, the remembered listing is trusted: an
  // archive slipped in under the old time is not looked for.
  const struct timespec aged = WriteTime(Posix("game"));
  PackTo(Posix("game/DATA.VNA"), OneFile("model.txt", "archived"));
  SetWriteTime(Posix("game"), aged.tv_sec, aged.tv_nsec);
  EXPECT_EQ(Read("game/data/model.txt"), "plain");

  // Any change of the directory's write time makes it listed again.
  SetWriteTime(Posix("game"), aged.tv_sec, aged.tv_nsec + 1000);
  EXPECT_EQ(Read("game/data/model.txt", &kind), "archived");
  EXPECT_EQ(kind, 1);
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

}  // namespace

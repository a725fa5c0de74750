// vnarc against hostile archives and trees: extract never writes outside
// its target nor through what is already there, pack does not follow links
// unless asked, list prints names safely and walks any depth.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "ArchiveWriter.h"
#include "VnarcTestSupport.h"

namespace {

using namespace vnarc_test;

// Confronts the tool with targets, archives and source trees that could lead it outside its
// folder, past a limit or into endless work, and checks that it refuses with a message naming the
// cause or copes with the input. Each case starts from an emptied folder of its own, writes a
// source tree there and packs it with the tool. Two cases make their archive differently: one
// patches the bytes of a packed file, the other builds the image in memory with BuildArchive. The
// result is judged by exit status, by stderr and by what is on disk afterwards.
class VnarcSafetyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::path(TestDirectory()) / ("Safety_" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
    // Links left by an earlier run have to go first, because create_symlink throws when its path
    // already exists.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  std::string P(const std::string& relative) const { return (dir_ / relative).string(); }
  // Packs src (stored, unscrambled, so that records can be patched).
  void PackPlain(const std::string& src, const std::string& out) {
    RunResult r = RunVnarc({"pack", P(src), P(out), "--no-compress", "--no-scramble"});
    // ASSERT leaves only this helper: the test is marked as failed, but the caller goes on.
    ASSERT_EQ(r.status, 0) << r.err;
  }

  fs::path dir_;
};

TEST_F(VnarcSafetyTest, ExtractNeverWritesThroughWhatIsInTheTarget) {
  WriteFile(dir_ / "src" / "a.txt", TextBytes(500, 1));
  WriteFile(dir_ / "src" / "sub" / "b.txt", TextBytes(500, 2));
  PackPlain("src", "a.vna");
  const Bytes victim = {'k', 'e', 'e', 'p'};
  // `plant` puts an obstacle into the empty target before the extraction, and `entry` is the name
  // the refusal must give. For the directory link that is the folder sub itself, not the file
  // below it.
  struct Case {
    const char* name;
    std::function<void(const fs::path& target)> plant;
    const char* entry;
  };
  const Case cases[] = {
      {"file link", [&](const fs::path& t) { fs::create_symlink(dir_ / "outside" / "victim", t / "a.txt"); }, "a.txt"},
      {"directory link", [&](const fs::path& t) { fs::create_directory_symlink(dir_ / "outside", t / "sub"); }, "sub"},
      {"plain file", [&](const fs::path& t) { WriteFile(t / "a.txt", {'o', 'l', 'd'}); }, "a.txt"},
      {"dangling link", [&](const fs::path& t) { fs::create_symlink(dir_ / "outside" / "new", t / "a.txt"); }, "a.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both folders are rebuilt for each row so that one obstacle cannot affect the next.
    // remove_all deletes a link itself and leaves what it points to alone.
    fs::remove_all(dir_ / "outside");
    fs::remove_all(dir_ / "target");
    WriteFile(dir_ / "outside" / "victim", victim);
    fs::create_directories(dir_ / "target");
    c.plant(dir_ / "target");
    RunResult r = RunVnarc({"extract", P("a.vna"), P("target")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(std::string("cannot extract ") + c.entry), std::string::npos) << r.err;
    std::string kept = Slurp(P("outside/victim"));
    EXPECT_EQ(Bytes(kept.begin(), kept.end()), victim);
    // Following the link at sub would put b.txt here.
    EXPECT_FALSE(fs::exists(dir_ / "outside" / "b.txt"));
    // Opening the dangling link for writing would create this file, although nothing was there to
    // overwrite.
    EXPECT_FALSE(fs::exists(dir_ / "outside" / "new"));
  }
  // Into an empty target everything comes out.
  fs::remove_all(dir_ / "target");
  ASSERT_EQ(RunVnarc({"extract", P("a.vna"), P("target")}).status, 0);
  EXPECT_EQ(Snapshot(dir_ / "target"), Snapshot(dir_ / "src"));
}

// Two entries "a" in one directory (the second file renamed in place): the
// second would silently replace the first.
TEST_F(VnarcSafetyTest, ExtractRefusesTwoEntriesOfOneName) {
  WriteFile(dir_ / "src" / "a", TextBytes(100, 3));
  WriteFile(dir_ / "src" / "b", TextBytes(100, 4));
  PackPlain("src", "dup.vna");
  std::string image = Slurp(P("dup.vna"));
  // The length is given because the strings contain zero bytes, at which a plain conversion would
  // stop. The literal is split before the capital letter since A and B are hex digits and would be
  // read as part of the \x00 escape.
  const std::string b("\x01\x00\x42\x00" "B\0\0\0b\0\0\0", 12), a("\x01\x00\x41\x00" "A\0\0\0a\0\0\0", 12);
  size_t at = image.find(b);
  ASSERT_NE(at, std::string::npos);
  // Both patterns are 12 bytes long, so nothing after them moves and the offsets in the archive
  // stay valid.
  image.replace(at, b.size(), a);
  WriteFile(dir_ / "dup.vna", Bytes(image.begin(), image.end()));
  RunResult r = RunVnarc({"extract", P("dup.vna"), P("target")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("\"a\" twice"), std::string::npos) << r.err;
  EXPECT_EQ(RunVnarc({"list", P("dup.vna")}).status, 1);
}

// A file that codes to almost nothing stands for the output limit being
// reached; the entry that passes it is named and not written.
TEST_F(VnarcSafetyTest, ExtractStopsAtTheOutputLimit) {
  WriteFile(dir_ / "src" / "a.txt", TextBytes(1000, 5));
  // 3 << 20 is 3145728 bytes. With the 1000 of a.txt the tree comes to 3146728, which is exactly
  // the limit that must still succeed further down.
  WriteFile(dir_ / "src" / "zeros.bin", Bytes(3 << 20, 0));
  ASSERT_EQ(RunVnarc({"pack", P("src"), P("z.vna")}).status, 0);
  // The archive is far smaller than the limit of 1000000 used next, so a refusal there can only
  // come from counting the bytes written out.
  ASSERT_LT(fs::file_size(dir_ / "z.vna"), 100000u);
  RunResult r = RunVnarc({"extract", P("z.vna"), P("small"), "--max-bytes", "1000000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("cannot extract zeros.bin"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("--max-bytes"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir_ / "small" / "zeros.bin"));
  EXPECT_EQ(RunVnarc({"extract", P("z.vna"), P("big"), "--max-bytes", "3146728"}).status, 0);
  // A value that is no number, or the option on a command other than extract, counts as a wrong
  // command line and gives 2, not 1.
  EXPECT_EQ(RunVnarc({"extract", P("z.vna"), P("x"), "--max-bytes", "lots"}).status, 2);
  EXPECT_EQ(RunVnarc({"list", P("z.vna"), "--max-bytes", "5"}).status, 2);
}

TEST_F(VnarcSafetyTest, PackSkipsLinksUnlessToldToFollowThem) {
  WriteFile(dir_ / "src" / "real.txt", TextBytes(300, 6));
  WriteFile(dir_ / "elsewhere" / "inner.txt", TextBytes(300, 7));
  fs::create_symlink(dir_ / "src" / "real.txt", dir_ / "src" / "file-link");
  fs::create_directory_symlink(dir_ / "elsewhere", dir_ / "src" / "dir-link");
  // Skipped links are reported on stderr but are no failure, so the status stays 0.
  RunResult r = RunVnarc({"pack", P("src"), P("skip.vna")});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("skipped the symbolic link " + P("src/file-link")), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("skipped the symbolic link " + P("src/dir-link")), std::string::npos) << r.err;
  // Both link names contain "link" and real.txt does not, so one search covers the two.
  EXPECT_EQ(RunVnarc({"list", P("skip.vna")}).out.find("link"), std::string::npos);

  r = RunVnarc({"pack", P("src"), P("follow.vna"), "--follow-links"});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_EQ(RunVnarc({"extract", P("follow.vna"), P("out")}).status, 0);
  EXPECT_EQ(Slurp(P("out/file-link")), Slurp(P("src/real.txt")));
  EXPECT_EQ(Slurp(P("out/dir-link/inner.txt")), Slurp(P("elsewhere/inner.txt")));
  // The contents were packed in place of the link, so a regular file comes out.
  EXPECT_FALSE(fs::is_symlink(dir_ / "out" / "file-link"));

  // A link back into its own ancestry would never end.
  fs::create_directory_symlink(dir_ / "src", dir_ / "src" / "dir-link-loop");
  // The looping link points at src, the folder it lies in. It is added only now because the
  // successful pack with --follow-links above would have failed on it.
  r = RunVnarc({"pack", P("src"), P("loop.vna"), "--follow-links"});
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("leads back into its own folder"), std::string::npos) << r.err;
}

TEST_F(VnarcSafetyTest, ListEscapesControlCharacters) {
  WriteFile(dir_ / "src" / "bad\nname", Bytes{'1'});
  WriteFile(dir_ / "src" / "\x1b[31mred", Bytes{'2'});
  ASSERT_EQ(RunVnarc({"pack", P("src"), P("c.vna")}).status, 0);
  RunResult r = RunVnarc({"list", P("c.vna")});
  ASSERT_EQ(r.status, 0) << r.err;
  // The newline in the search text shows that the escaped name ends its line.
  EXPECT_NE(r.out.find("bad\\x0Aname\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\\x1B[31mred\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x1b'), std::string::npos);
  // Two entries must give two lines; a raw newline in the first name would make a third.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2);
}

// 20,000 folders, one in the other: a recursive walk ran out of stack.
TEST_F(VnarcSafetyTest, ListWalksAnyDepth) {
  // The tree is built in memory because a path of 20000 nested "d/" has 40000 characters, far
  // beyond the 4096 that Linux accepts in one path.
  constexpr int kDepth = 20000;
  vnarc::TreeNode node;
  node.name = "d";
  node.directory = true;
  // Works from the innermost folder outwards: each pass wraps the chain so far in one more folder,
  // and 19999 passes on top of the first node give 20000. Moving matters, as a copy would
  // duplicate the whole chain in each pass.
  for (int i = 1; i < kDepth; ++i) {
    vnarc::TreeNode outer;
    outer.name = "d";
    outer.directory = true;
    outer.children.push_back(std::move(node));
    node = std::move(outer);
  }
  vnarc::TreeNode root;
  root.directory = true;
  root.children.push_back(std::move(node));
  std::vector<uint8_t> image;
  std::string error;
  ASSERT_TRUE(vnarc::BuildArchive(root, vnarc::PackOptions{}, &image, &error)) << error;
  // Unwinding 20,000 nested nodes is this test's own recursion: keep it short.
  while (!root.children.empty()) {
    // `inner` keeps the deeper levels alive while the list that held them is replaced. Each pass
    // frees one level, so the destructors never nest deeply.
    vnarc::TreeNode inner = std::move(root.children.back());
    root.children = std::move(inner.children);
  }
  WriteFile(dir_ / "deep.vna", Bytes(image.begin(), image.end()));
  RunResult r = RunVnarc({"list", P("deep.vna")});
  ASSERT_TRUE(r.exited);
  ASSERT_EQ(r.status, 0) << r.err;
  // One line for each folder; the root itself has no name and is not listed.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), kDepth);
  // Deeper than any path the library can open: refused, by name.
  r = RunVnarc({"extract", P("deep.vna"), P("out")});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("the path is too long"), std::string::npos) << r.err;
}

}  // namespace

// Image graphs from files, from an archive standing in for their folder
// and from memory, and the failures they answer with.
#include <filesystem>
#include <fstream>

#include "ArchiveWriter.h"
#include "Draw2DTestSupport.h"
#include "TestSupport.h"

namespace draw2dtest {
namespace {

// A 3 x 2 PNG with alpha that ImageMagick writes: red, half-transparent
// green, blue / white, black, transparent.
void WritePng(const std::string& path) {
  // The canvas starts transparent and pixel (2, 1) isn't drawn, which makes it the transparent
  // one. The PNG32 prefix keeps the alpha channel in the file.
  const std::string command = "convert -size 3x2 xc:none -fill red -draw 'point 0,0' -fill 'rgba(0,255,0,0.5)' "
                              "-draw 'point 1,0' -fill blue -draw 'point 2,0' -fill white -draw 'point 0,1' "
                              "-fill black -draw 'point 1,1' PNG32:" + path;
  // A failed ASSERT leaves this helper but not the test that called it, which carries on without
  // the file.
  ASSERT_EQ(std::system(command.c_str()), 0);
}

// Draws the 3 x 2 picture at (1, 1) of the selected target, so texel (0, 0) is read at pixel (1,
// 1). Alpha blending stays on afterwards; the next MakeTarget sets it back to none.
void ExpectThePicture(Draw2DTest& test, int graph) {
  int w = 0, h = 0;
  ASSERT_EQ(QueryGraphSize(graph, &w, &h), 0);
  EXPECT_EQ(w, 3);
  EXPECT_EQ(h, 2);
  SetBlendMode(VN_BLEND_ALPHA, 255);
  ASSERT_EQ(DrawImage(1, 1, graph, 1), 0);
}

TEST_F(Draw2DTest, AnImageLoadsFromAFileFromItsFoldersArchiveAndFromMemory) {
  std::filesystem::create_directory("pics");
  WritePng("pics/a.png");
  // The bytes and the plain file have to be read while the folder exists. It is then packed and
  // removed, so the last load can find pics/a.png only in pics.vna.
  const std::vector<unsigned char> bytes = ReadFileBytes("pics/a.png");
  const int fromFile = LoadImageGraph("pics/a.png");
  ASSERT_NE(fromFile, -1);
  const int fromMemory = LoadImageGraphFromMemory(bytes.data(), static_cast<int64_t>(bytes.size()));
  ASSERT_NE(fromMemory, -1);
  std::string error;
  ASSERT_TRUE(vnarc::PackDirectory("pics", "pics.vna", vnarc::PackOptions{}, &error)) << error;
  std::filesystem::remove_all("pics");
  const int fromArchive = LoadImageGraphW(u"pics/a.png");
  ASSERT_NE(fromArchive, -1);

  for (int graph : {fromFile, fromMemory, fromArchive}) {
    const int target = MakeTarget(5, 4, {0, 0, 0, 255});
    ExpectThePicture(*this, graph);
    const Image image = ReadTarget(target);
    EXPECT_TRUE(NearRgba(image.At(1, 1), {255, 0, 0, 255}, 0));
    // 255 x 0.5 over black gives 128, with 1 allowed for rounding.
    EXPECT_TRUE(NearRgba(image.At(2, 1), {0, 128, 0, 255}, 1));  // green over black at half alpha
    EXPECT_TRUE(NearRgba(image.At(3, 1), {0, 0, 255, 255}, 0));
    EXPECT_TRUE(NearRgba(image.At(1, 2), {255, 255, 255, 255}, 0));
    EXPECT_TRUE(NearRgba(image.At(3, 2), {0, 0, 0, 255}, 0));  // transparent
    EXPECT_TRUE(NearRgba(image.At(4, 3), {0, 0, 0, 255}, 0));
  }
}

TEST_F(Draw2DTest, ABrokenOrMissingImageAnswersMinusOneWithTheLoadErrorLine) {
  WritePng("whole.png");
  std::vector<unsigned char> bytes = ReadFileBytes("whole.png");
  bytes.resize(bytes.size() / 2);
  {
    // The inner scope closes the stream, so the truncated file is fully written before it is
    // loaded.
    std::ofstream out("truncated.png", std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }
  // Marks the end of the log so far; only lines written after this point are searched for the two
  // error messages.
  const size_t mark = ReadLogLines().size();
  EXPECT_EQ(LoadImageGraph("truncated.png"), -1);
  EXPECT_EQ(LoadImageGraph("missing.png"), -1);
  EXPECT_EQ(LoadImageGraphFromMemory(bytes.data(), static_cast<int64_t>(bytes.size())), -1);
  EXPECT_EQ(LoadImageGraphFromMemory(nullptr, 10), -1);
  std::vector<std::string> lines;
  for (size_t i = mark; i < ReadLogLines().size(); ++i) lines.push_back(StripLogStamp(ReadLogLines()[i], false));
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "Image File Load Error : truncated.png") != lines.end());
  EXPECT_TRUE(std::find(lines.begin(), lines.end(), "Image File Load Error : missing.png") != lines.end());
  // The program goes on: a good image still loads.
  EXPECT_NE(LoadImageGraph("whole.png"), -1);
}

}  // namespace
}  // namespace draw2dtest

// Image files inside an archive load through the file layer like plain ones.
#include "ArchiveWriter.h"
#include "ImageTestSupport.h"
#include "TestSupport.h"

namespace {

TEST(ImageArchive, AnImageInsideAnArchiveLoads) {
  const int width = 13, height = 8;
  ASSERT_TRUE(imagetest::MagickWrite(imagetest::Pattern(width, height, true), width, height, "", "PNG32:pic.png"));
  vnarc::TreeNode picture;
  picture.name = "pic.png";
  picture.data = imagetest::ReadBytes("pic.png");
  vnarc::TreeNode root;
  root.directory = true;
  root.children.push_back(picture);
  std::vector<uint8_t> archive;
  std::string error;
  ASSERT_TRUE(vnarc::BuildArchive(root, vnarc::PackOptions{}, &archive, &error)) << error;
  imagetest::WriteBytes("IMAGES.VNA", archive);

  // Only the archive holds it: "images" is no folder.
  std::string path = "Z:" + TestDirectory() + "/images/pic.png";
  for (char& c : path) c = c == '/' ? '\\' : c;
  int w, h;
  const std::vector<uint8_t> reference = imagetest::MagickPixels("pic.png", &w, &h);
  BaseImage image{};
  ASSERT_EQ(LoadBaseImage(imagetest::Wide(path).c_str(), nullptr, 0, 0, &image), 0);
  EXPECT_EQ(imagetest::MaxFlattenedDifference(image, reference), 0);
  ReleaseBaseImage(&image);
}

}  // namespace

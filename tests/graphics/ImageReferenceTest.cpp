// Files written by ImageMagick (and libtiff's and libjpeg's tools) decode to
// the pixels ImageMagick itself reads from them: every format and the
// variants an application meets, through the file layer and from memory.
#include "ImageTestSupport.h"

namespace {

using imagetest::MagickPixels;
using imagetest::MagickWrite;

enum Source { kOpaque, kAlpha, kFewOpaque, kFewAlpha };

struct ReferenceCase {
  const char* name;
  Source source;
  const char* options;  // ImageMagick options before the output name
  const char* file;     // output, with an ImageMagick format prefix where needed
  int tolerance;        // flattened on black
  int bytesPerPixel;    // of the decoded image before conversion; 0: any
  int formatCode;
};
// Test names and failure messages show the case, not its bytes.
void PrintTo(const ReferenceCase& c, std::ostream* os) { *os << c.name; }

const ReferenceCase kCases[] = {
    {"png_rgba", kAlpha, "", "PNG32:rgba.png", 0, 4, VN_COLORFORMAT_PLAIN},
    {"png_rgb", kOpaque, "-alpha off", "PNG24:rgb.png", 0, 3, VN_COLORFORMAT_PLAIN},
    {"png_palette_trns", kFewAlpha, "", "PNG8:palette.png", 0, 4, VN_COLORFORMAT_PLAIN},
    {"png_palette", kFewOpaque, "-alpha off -type Palette", "PNG8:palette_opaque.png", 0, 1, VN_COLORFORMAT_PLAIN},
    {"png_grey8", kOpaque, "-alpha off -colorspace Gray -depth 8", "PNG:grey8.png", 0, 1, VN_COLORFORMAT_PLAIN},
    {"png_grey16", kOpaque, "-alpha off -colorspace Gray -depth 16", "PNG:grey16.png", 0, 3, VN_COLORFORMAT_PLAIN},
    {"png_grey_alpha", kAlpha, "-colorspace Gray -type GrayscaleAlpha", "PNG:greyalpha.png", 0, 4,
     VN_COLORFORMAT_PLAIN},
    {"png_rgba16", kAlpha, "-depth 16", "PNG64:rgba16.png", 0, 4, VN_COLORFORMAT_PLAIN},
    {"png_interlaced", kAlpha, "-interlace PNG", "PNG32:interlaced.png", 0, 4, VN_COLORFORMAT_PLAIN},
    {"png_bilevel", kFewOpaque, "-alpha off -colorspace Gray -threshold 50% -depth 1", "PNG:bilevel.png", 0, 1,
     VN_COLORFORMAT_PLAIN},
    {"bmp_24", kOpaque, "-alpha off", "BMP3:b24.bmp", 0, 3, VN_COLORFORMAT_PLAIN},
    {"bmp_24_v5", kOpaque, "-alpha off -type TrueColor", "BMP:b24v5.bmp", 0, 3, VN_COLORFORMAT_PLAIN},
    {"bmp_32_bitfields", kAlpha, "-type TrueColorAlpha", "BMP:b32.bmp", 0, 4, VN_COLORFORMAT_PLAIN},
    {"bmp_8", kFewOpaque, "-alpha off -type Palette", "BMP3:b8.bmp", 0, 1, VN_COLORFORMAT_PLAIN},
    {"bmp_8_rle", kFewOpaque, "-alpha off -type Palette -compress RLE", "BMP3:rle8.bmp", 0, 1, VN_COLORFORMAT_PLAIN},
    {"bmp_4", kFewOpaque, "-alpha off -type Palette -colors 16 -depth 4", "BMP3:b4.bmp", 0, 1, VN_COLORFORMAT_PLAIN},
    {"bmp_1", kFewOpaque, "-alpha off -colorspace Gray -threshold 50% -type Bilevel", "BMP3:b1.bmp", 0, 1,
     VN_COLORFORMAT_PLAIN},
    {"bmp_16", kOpaque, "-alpha off -define bmp:subtype=RGB565", "BMP:b16.bmp", 1, 2, VN_COLORFORMAT_PLAIN},
    {"tga_rle_32", kAlpha, "-orient TopLeft -compress RLE", "TGA:rle32.tga", 0, 4, VN_COLORFORMAT_PLAIN},
    {"tga_24", kOpaque, "-alpha off -orient TopLeft -compress None", "TGA:t24.tga", 0, 3, VN_COLORFORMAT_PLAIN},
    {"tga_rle_24", kOpaque, "-alpha off -orient TopLeft -compress RLE", "TGA:rle24.tga", 0, 3, VN_COLORFORMAT_PLAIN},
    {"tga_32", kAlpha, "-orient TopLeft -compress None", "TGA:t32.tga", 0, 4, VN_COLORFORMAT_PLAIN},
    {"tga_mapped", kFewOpaque, "-alpha off -type Palette -orient TopLeft -compress None", "TGA:mapped.tga", 0, 3,
     VN_COLORFORMAT_PLAIN},
    {"jpeg", kOpaque, "-alpha off -quality 92", "JPEG:photo.jpg", 3, 3, VN_COLORFORMAT_PLAIN},
    {"jpeg_grey", kOpaque, "-alpha off -colorspace Gray -quality 92", "JPEG:grey.jpg", 3, 1, VN_COLORFORMAT_PLAIN},
    {"jpeg_cmyk", kOpaque, "-alpha off -colorspace CMYK -quality 95", "JPEG:cmyk.jpg", 4, 3, VN_COLORFORMAT_PLAIN},
    {"jpeg_progressive", kOpaque, "-alpha off -interlace JPEG -quality 92", "JPEG:progressive.jpg", 3, 3,
     VN_COLORFORMAT_PLAIN},
    {"tiff_rgba", kAlpha, "-compress LZW", "TIFF:rgba.tif", 1, 4, VN_COLORFORMAT_PLAIN},
    {"tiff_rgb", kOpaque, "-alpha off -compress Zip", "TIFF:rgb.tif", 0, 4, VN_COLORFORMAT_PLAIN},
    {"tiff_big_endian", kOpaque, "-alpha off -endian MSB", "TIFF:msb.tif", 0, 4, VN_COLORFORMAT_PLAIN},
    {"dds_plain", kAlpha, "-define dds:compression=none -define dds:mipmaps=0", "DDS:plain.dds", 0, 4,
     VN_COLORFORMAT_PLAIN},
    {"dds_dxt1", kOpaque, "-alpha off -define dds:compression=dxt1 -define dds:mipmaps=0", "DDS:dxt1.dds", 8, 8,
     VN_COLORFORMAT_DXT1},
    {"dds_dxt5", kAlpha, "-define dds:compression=dxt5", "DDS:dxt5.dds", 8, 16, VN_COLORFORMAT_DXT5},
};

// ImageMagick 6 stores TGA rows top first whatever the orientation it
// records, and reads them back in stored order: the files here say "top
// first" (-orient TopLeft) so that a standard reader and ImageMagick agree.
// 16-bit BMP channels are widened by the library's own (truncating) rule,
// one level off ImageMagick's rounding.
class ImageReference : public ::testing::TestWithParam<ReferenceCase> {
 protected:
  // The first decode through the file layer sets up its tables; the leak
  // checks measure after that.
  static void SetUpTestSuite() {
    imagetest::WriteBytes("warmup.bin", {1, 2, 3});
    BaseImage image{};
    LoadBaseImage(u"warmup.bin", nullptr, 0, 0, &image);
  }
};

std::vector<uint8_t> SourcePixels(Source source, int width, int height) {
  switch (source) {
    case kOpaque: return imagetest::Pattern(width, height, false);
    case kAlpha: return imagetest::Pattern(width, height, true);
    case kFewOpaque: return imagetest::FewColours(width, height, false);
    default: return imagetest::FewColours(width, height, true);
  }
}

TEST_P(ImageReference, DecodesTheEncodersPixels) {
  const ReferenceCase& c = GetParam();
  // Odd sizes: rows with padding, partial DXT blocks, partial bytes of 1-bit and 4-bit rows.
  const int width = 37, height = 23;
  ASSERT_TRUE(MagickWrite(SourcePixels(c.source, width, height), width, height, c.options, c.file)) << c.file;
  const std::string path = std::string(c.file).substr(std::string(c.file).find(':') + 1);
  int refWidth, refHeight;
  const std::vector<uint8_t> reference = MagickPixels(path, &refWidth, &refHeight);
  ASSERT_EQ(refWidth, width);
  ASSERT_EQ(refHeight, height);

  // Through the file layer, as decoded.
  const imagetest::TrackedUse before;
  BaseImage image{};
  ASSERT_EQ(LoadBaseImage(imagetest::Wide(path).c_str(), nullptr, 0, 0, &image), 0) << path;
  EXPECT_EQ(image.width, width);
  EXPECT_EQ(image.height, height);
  EXPECT_EQ(image.colour.formatCode, c.formatCode);
  if (c.bytesPerPixel != 0) {
    EXPECT_EQ(image.colour.bytesPerPixel, c.bytesPerPixel);
  }
  ASSERT_EQ(ConvertBaseImageToPlain(&image), 0);
  EXPECT_LE(imagetest::MaxFlattenedDifference(image, reference), c.tolerance) << path;
  ReleaseBaseImage(&image);

  // From memory, header only: the size without pixels.
  const std::vector<uint8_t> bytes = imagetest::ReadBytes(path);
  BaseImage header{};
  ASSERT_EQ(LoadBaseImage(nullptr, bytes.data(), static_cast<int64_t>(bytes.size()), 1, &header), 0);
  EXPECT_EQ(header.width, width);
  EXPECT_EQ(header.height, height);
  EXPECT_EQ(header.pitch, 0);
  EXPECT_EQ(header.pixels, nullptr);
  EXPECT_EQ(TrackedTotalSize(), before.bytes);
  EXPECT_EQ(TrackedCount(), before.count);
}

INSTANTIATE_TEST_SUITE_P(Files, ImageReference, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<ReferenceCase>& info) { return std::string(info.param.name); });

// The libtiff and libjpeg command-line encoders as second, independent writers.
TEST(ImageReferenceTools, TiffcpAndCjpegFilesDecode) {
  const int width = 40, height = 30;
  ASSERT_TRUE(MagickWrite(imagetest::Pattern(width, height, false), width, height, "-alpha off", "PPM:src.ppm"));
  ASSERT_TRUE(MagickWrite(imagetest::Pattern(width, height, true), width, height, "-compress None", "TIFF:src.tif"));
  ASSERT_NE(imagetest::Run("tiffcp -c packbits -s src.tif packbits.tif && echo ok"), "<failed>");
  ASSERT_NE(imagetest::Run("tiffcp -t -w 16 -l 16 src.tif tiled.tif && echo ok"), "<failed>");
  ASSERT_NE(imagetest::Run("cjpeg -quality 90 -outfile tool.jpg src.ppm && echo ok"), "<failed>");
  for (const char* path : {"packbits.tif", "tiled.tif", "tool.jpg"}) {
    int w, h;
    const std::vector<uint8_t> reference = MagickPixels(path, &w, &h);
    const BaseImage image = imagetest::LoadPlain(imagetest::ReadBytes(path));
    EXPECT_EQ(image.width, width) << path;
    EXPECT_LE(imagetest::MaxFlattenedDifference(image, reference), 3) << path;
    BaseImage copy = image;
    ReleaseBaseImage(&copy);
  }
}

// Mip chains as ImageMagick writes them: each level half the one before.
TEST(ImageReferenceTools, DdsMipChainLevels) {
  const int width = 64, height = 32;
  ASSERT_TRUE(MagickWrite(imagetest::Pattern(width, height, true), width, height,
                          "-define dds:compression=dxt5 -define dds:mipmaps=6", "DDS:chain.dds"));
  BaseImage image{};
  const std::vector<uint8_t> bytes = imagetest::ReadBytes("chain.dds");
  ASSERT_EQ(LoadBaseImage(nullptr, bytes.data(), static_cast<int64_t>(bytes.size()), 0, &image), 0);
  ASSERT_EQ(image.mipCount, 7);
  BaseImageLevel level;
  ASSERT_EQ(GetBaseImageLevel(&image, 0, 6, &level), 0);
  EXPECT_EQ(level.width, 1);
  EXPECT_EQ(level.height, 1);
  size_t expected = 0;
  for (int w = width, h = height, i = 0; i < 7; ++i, w = w > 1 ? w / 2 : 1, h = h > 1 ? h / 2 : 1)
    expected += static_cast<size_t>((w + 3) / 4) * ((h + 3) / 4) * 16;
  EXPECT_EQ(level.offset + level.bytes, expected);
  EXPECT_EQ(BaseImagePixelBytes(&image), expected);
  EXPECT_EQ(GetBaseImageLevel(&image, 0, 7, &level), -1);
  ReleaseBaseImage(&image);
}

}  // namespace

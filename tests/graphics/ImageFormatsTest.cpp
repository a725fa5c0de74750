// What each decoder makes of the variants of its format: pixel formats,
// row order, pitch, palettes, mip chains, the library's own "BGRA" and
// "VBIM" forms, and the post-processing options of LoadBaseImage.
#include "ImageFixtures.h"
#include "ImageTestSupport.h"
#include "TestSupport.h"
#include "graphics/VnImageDecode.h"

namespace {

using imagefixture::Bytes;

// Loads hand-built image files through the library and compares layout, pitch and pixel values
// with numbers worked out from the bytes. Most tests build a file with the fixtures, load it with
// a helper that expects success, inspect it through the pixel and row helpers, then release it,
// because the loaded image belongs to the caller. Rejections go through a second helper that
// returns only the result code and releases the image itself. Where the outcome of one particular
// decoder matters, it is run alone over a memory stream, so no other decoder can take the file
// instead.
BaseImage Load(const std::vector<uint8_t>& bytes, int headerOnly = 0, const BaseImageLoadOptions* options = nullptr) {
  BaseImage image{};
  EXPECT_EQ(LoadBaseImage(nullptr, bytes.data(), static_cast<int64_t>(bytes.size()), headerOnly, &image, options), 0);
  return image;
}

// For files expected to fail: the image is released here whatever the result, so callers have
// nothing to clean up.
int LoadResult(const std::vector<uint8_t>& bytes) {
  BaseImage image{};
  const int result = LoadBaseImage(nullptr, bytes.data(), static_cast<int64_t>(bytes.size()), 0, &image);
  ReleaseBaseImage(&image);
  return result;
}

// One decoder on its own over a memory stream.
int RunDecoder(ImageDecoder decoder, const std::vector<uint8_t>& bytes, BaseImage* image) {
  *image = BaseImage{};
  // The stream reads from the caller's bytes, which must outlive the decoder call. The decoder
  // sees the stream only as an integer handle plus the function table, and the same table closes
  // it afterwards.
  MemoryStream* stream = MemoryStreamOpen(bytes.data(), static_cast<int64_t>(bytes.size()));
  const StreamFunctions* functions = GetMemoryStreamFunctions();
  const int result = decoder(functions, reinterpret_cast<uintptr_t>(stream), image, 0);
  functions->Close(reinterpret_cast<uintptr_t>(stream));
  return result;
}

// Returns red, green, blue, alpha. The -1 start values match no real channel value, so a read that
// stores nothing fails the comparison instead of passing as black.
std::vector<int> Pixel(const BaseImage& image, int x, int y) {
  int c[4] = {-1, -1, -1, -1};
  ReadBaseImagePixel(&image, x, y, c);
  return {c[0], c[1], c[2], c[3]};
}

// Row 0 is the top row of the first level. The pitch is widened before the multiplication, so the
// offset is computed in size_t.
const uint8_t* Row(const BaseImage& image, int y) {
  return static_cast<const uint8_t*>(image.pixels) + static_cast<size_t>(image.pitch) * y;
}

TEST(ImageBmp, BottomUp24BitBecomesTopDownFullColour) {
  // Rows in file order (bottom first), each padded from 9 to 12 bytes.
  const std::vector<uint8_t> pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 11, 12, 13, 14, 15, 16, 17, 18, 19, 0, 0, 0};
  BaseImage image = Load(imagefixture::Bmp(3, 2, 24, 0, {}, pixels));
  EXPECT_EQ(image.pitch, 12);
  EXPECT_EQ(image.colour.bytesPerPixel, 3);
  EXPECT_EQ(image.colour.redMask, 0xFF0000u);
  EXPECT_EQ(Row(image, 0)[0], 11);  // the file's last row is the top row
  // Byte 8 is the red of the third pixel, the last byte before the padding in the file's first
  // row.
  EXPECT_EQ(Row(image, 1)[8], 9);
  // The file stores B G R as 11 12 13, so the result reads 13 12 11; alpha is 255 because 24-bit
  // pixels carry none.
  EXPECT_EQ(Pixel(image, 0, 0), (std::vector<int>{13, 12, 11, 255}));
  ReleaseBaseImage(&image);

  // A negative height is top-down already.
  image = Load(imagefixture::Bmp(3, -2, 24, 0, {}, pixels));
  // The sign only selects the row order; the image reports the positive height.
  EXPECT_EQ(image.height, 2);
  EXPECT_EQ(Row(image, 0)[0], 1);
  ReleaseBaseImage(&image);
}

TEST(ImageBmp, FourAndOneBitImagesBecomeOneIndexPerByte) {
  std::vector<uint8_t> palette;
  for (int i = 0; i < 16; ++i) palette.insert(palette.end(), {static_cast<uint8_t>(i * 16), 0, 0, 0});
  // 5 pixels of 4 bits: indices 0 1 2 ... padded to 4 bytes per row.
  BaseImage image = Load(imagefixture::Bmp(5, 1, 4, 0, palette, {0x01, 0x23, 0xF0, 0x00}));
  // Five one-byte indices are rounded up to a multiple of four, giving 8.
  EXPECT_EQ(image.pitch, 8);
  EXPECT_EQ(image.colour.maxPaletteIndex, 15);
  // The high half of each byte is the left pixel: 0x01 0x23 0xF0 gives 0 1 2 3 15, and the last
  // half byte is padding.
  EXPECT_EQ((std::vector<int>(Row(image, 0), Row(image, 0) + 5)), (std::vector<int>{0, 1, 2, 3, 15}));
  // Palette entries are stored blue first, so the 15 * 16 = 240 of entry 15 comes out as blue.
  EXPECT_EQ(Pixel(image, 4, 0), (std::vector<int>{0, 0, 240, 255}));
  ReleaseBaseImage(&image);

  // The highest bit is the leftmost pixel: 0xA5 is 10100101, and the top two bits of 0x80 supply
  // pixels 8 and 9.
  image = Load(imagefixture::Bmp(10, 1, 1, 0, {0, 0, 0, 0, 255, 255, 255, 0}, {0xA5, 0x80, 0, 0}));
  EXPECT_EQ((std::vector<int>(Row(image, 0), Row(image, 0) + 10)), (std::vector<int>{1, 0, 1, 0, 0, 1, 0, 1, 1, 0}));
  ReleaseBaseImage(&image);
}

TEST(ImageBmp, Rle8RunsAbsoluteRunsDeltasAndLineEnds) {
  std::vector<uint8_t> palette(4 * 4, 0);
  for (int i = 0; i < 4; ++i) palette[4 * i + 2] = static_cast<uint8_t>(i * 60);  // red = 60 i
  // 4 x 3, bottom row first: run of 3 x index 1, end of line; absolute run
  // 2 3 1 (padded), then a delta one row up to the top row at x 3, one
  // pixel of index 2; end of bitmap.
  const std::vector<uint8_t> rle = {3, 1, 0, 0, 0, 3, 2, 3, 1, 0, 0, 2, 0, 1, 1, 2, 0, 1};
  BaseImage image = Load(imagefixture::Bmp(4, 3, 8, 1, palette, rle));
  // Pixels that no run reaches, here the one after the early line end, keep index 0.
  EXPECT_EQ((std::vector<int>(Row(image, 2), Row(image, 2) + 4)), (std::vector<int>{1, 1, 1, 0}));
  EXPECT_EQ((std::vector<int>(Row(image, 1), Row(image, 1) + 4)), (std::vector<int>{2, 3, 1, 0}));
  // The delta of 0 right and 1 up keeps x at 3, where the absolute run stopped, so the single
  // pixel lands in the last column.
  EXPECT_EQ((std::vector<int>(Row(image, 0), Row(image, 0) + 4)), (std::vector<int>{0, 0, 0, 2}));
  ReleaseBaseImage(&image);
}

TEST(ImageBmp, BitFieldLayouts) {
  struct Case {
    int bits;
    std::vector<uint32_t> masks;
    uint32_t pixel;
    int bytesPerPixel;
    uint32_t redMask;
    std::vector<int> rgba;
  };
  // Channels are stretched to the full 0 to 255 range: in the last case 0x0F80 has red 15, which
  // becomes 255, and green 8, which becomes 8 * 17 = 136. No case declares an alpha mask, so alpha
  // reads 255.
  const Case cases[] = {
      {16, {0xF800, 0x7E0, 0x1F}, 0xF800, 2, 0xF800, {255, 0, 0, 255}},
      {16, {0x7C00, 0x3E0, 0x1F}, 0x03E0, 2, 0x7C00, {0, 255, 0, 255}},
      {32, {0xFF0000, 0xFF00, 0xFF}, 0x00123456, 4, 0xFF0000, {0x12, 0x34, 0x56, 255}},
      {32, {0xFF000000, 0xFF0000, 0xFF00}, 0x12345600, 4, 0xFF000000, {0x12, 0x34, 0x56, 255}},
      // No fixed format: widened to 24-bit full colour.
      {16, {0xF00, 0xF0, 0xF}, 0x0F80, 3, 0xFF0000, {255, 136, 0, 255}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> row(4, 0);
    // Writes the pixel low byte first. A 16-bit pixel fills two of the four bytes and the rest is
    // row padding.
    for (int i = 0; i < c.bits / 8; ++i) row[i] = static_cast<uint8_t>(c.pixel >> (8 * i));
    BaseImage image = Load(imagefixture::Bmp(1, 1, c.bits, 3, {}, row, c.masks));
    EXPECT_EQ(image.colour.bytesPerPixel, c.bytesPerPixel) << std::hex << c.masks[0];
    EXPECT_EQ(image.colour.redMask, c.redMask) << std::hex << c.masks[0];
    EXPECT_EQ(Pixel(image, 0, 0), c.rgba) << std::hex << c.masks[0];
    ReleaseBaseImage(&image);
  }
}

TEST(ImageBmp, AlphaDetectionTurnsAllZeroAlphaIntoXrgb) {
  const std::vector<uint8_t> bmp = imagefixture::Bmp(1, 1, 32, 0, {}, {10, 20, 30, 0});
  BaseImage image = Load(bmp);
  EXPECT_EQ(image.colour.alphaMask, 0xFF000000u);  // off by default: ARGB8 as stored
  ReleaseBaseImage(&image);
  SetBmpAlphaDetection(1);
  image = Load(bmp);
  // The switch outlives the load, so it is turned off again before the checks and later tests see
  // the default.
  SetBmpAlphaDetection(0);
  // Without an alpha mask the stored 0 is ignored and the pixel reads as opaque.
  EXPECT_EQ(image.colour.alphaMask, 0u);
  EXPECT_EQ(Pixel(image, 0, 0), (std::vector<int>{30, 20, 10, 255}));
  ReleaseBaseImage(&image);
}

TEST(ImageTga, OrientationRunsAndFooter) {
  // 2 x 2, 24-bit, stored bottom row first (descriptor 0): B G R per pixel.
  const std::vector<uint8_t> stored = {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4};
  // The bytes at 0 and 3 are the blue values of the two pixels in a row, enough to tell all four
  // pixels apart.
  BaseImage image = Load(imagefixture::Tga(2, 2, 2, 24, 0x00, stored));
  EXPECT_EQ((std::vector<int>{Row(image, 0)[0], Row(image, 0)[3], Row(image, 1)[0], Row(image, 1)[3]}),
            (std::vector<int>{3, 4, 1, 2}));
  ReleaseBaseImage(&image);
  // The first stored row, 1 2, stays on top but is mirrored to 2 1; the second becomes 4 3.
  image = Load(imagefixture::Tga(2, 2, 2, 24, 0x30, stored));  // top first, right to left
  EXPECT_EQ((std::vector<int>{Row(image, 0)[0], Row(image, 0)[3], Row(image, 1)[0], Row(image, 1)[3]}),
            (std::vector<int>{2, 1, 4, 3}));
  ReleaseBaseImage(&image);

  // Type 10, 32-bit: a repeat packet running across the row end, then a raw
  // packet; with a TGA 2.0 footer behind the data.
  const std::vector<uint8_t> rle = {0x82, 9, 8, 7, 255, 0x00, 1, 2, 3, 128};
  image = Load(imagefixture::Tga(10, 2, 2, 32, 0x20, rle, {}, 0, true));
  // 0x82 repeats its pixel 2 + 1 = 3 times, filling the top row and this first pixel of the second
  // row. The raw packet 0x00 then holds one pixel for the last place.
  EXPECT_EQ(Pixel(image, 0, 1), (std::vector<int>{7, 8, 9, 255}));
  EXPECT_EQ(Pixel(image, 1, 1), (std::vector<int>{3, 2, 1, 128}));
  ReleaseBaseImage(&image);

  // Type 1: colour-mapped 8-bit indices into 24-bit entries.
  image = Load(imagefixture::Tga(1, 2, 1, 8, 0x20, {1, 0}, {10, 20, 30, 40, 50, 60}, 24));
  // Index 1 selects the second entry, 40 50 60 in B G R order.
  EXPECT_EQ(Pixel(image, 0, 0), (std::vector<int>{60, 50, 40, 255}));
  EXPECT_EQ(Pixel(image, 1, 0), (std::vector<int>{30, 20, 10, 255}));
  ReleaseBaseImage(&image);
}

// Three files the TGA decoder must refuse: type 3 grey, an origin other than zero, and true colour
// with only 8 bits per pixel.
TEST(ImageTga, RejectedTypesAndOrigins) {
  BaseImage image;
  const std::vector<uint8_t> grey = imagefixture::Tga(3, 2, 1, 8, 0x20, {1, 2});
  EXPECT_NE(RunDecoder(DecodeTgaImage, grey, &image), 0);
  std::vector<uint8_t> origin = imagefixture::Tga(2, 1, 1, 24, 0x20, {1, 2, 3});
  // Byte 8 is the low byte of the x origin, which the builder writes as 0.
  origin[8] = 1;
  EXPECT_NE(RunDecoder(DecodeTgaImage, origin, &image), 0);
  EXPECT_NE(RunDecoder(DecodeTgaImage, imagefixture::Tga(2, 1, 1, 8, 0x20, {1}), &image), 0);
}

TEST(ImageDds, Dxt5MipChainSizesAndTruncatedChains) {
  size_t total = 0;
  // Each side is rounded up to whole 4 x 4 blocks of 16 bytes, so the levels of side 4, 2 and 1
  // all take one block, 16 bytes.
  for (int side = 256; side >= 1; side /= 2) total += static_cast<size_t>((side + 3) / 4) * ((side + 3) / 4) * 16;
  EXPECT_EQ(total, size_t{65536 + 16384 + 4096 + 1024 + 256 + 64 + 16 + 16 + 16});
  const imagefixture::DdsFormat dxt5{0x4, imagefixture::FourCC("DXT5"), 0, 0, 0, 0, 0};
  std::vector<uint8_t> data(total, 0x55);
  BaseImage image = Load(imagefixture::Dds(256, 256, 9, dxt5, data));
  EXPECT_EQ(image.colour.formatCode, VN_COLORFORMAT_DXT5);
  EXPECT_EQ(image.mipCount, 9);
  // For block formats the pitch spans one row of blocks: 256 / 4 = 64 blocks of 16 bytes.
  EXPECT_EQ(image.pitch, 64 * 16);
  EXPECT_EQ(BaseImagePixelBytes(&image), total);
  ReleaseBaseImage(&image);

  // Cut inside the fourth level: three levels remain.
  data.resize(65536 + 16384 + 4096 + 100);
  image = Load(imagefixture::Dds(256, 256, 9, dxt5, data));
  EXPECT_EQ(image.mipCount, 3);
  EXPECT_EQ(BaseImagePixelBytes(&image), size_t{65536 + 16384 + 4096});
  ReleaseBaseImage(&image);

  // Not even the first level: rejected.
  data.resize(1000);
  EXPECT_EQ(LoadResult(imagefixture::Dds(256, 256, 9, dxt5, data)), -1);
}

TEST(ImageDds, PlainFormatsByNumberAndByMasks) {
  struct Case {
    const char* name;
    imagefixture::DdsFormat format;
    std::vector<uint8_t> pixel;
    // In this table channelCount is 0 for layouts described by colour masks and the number of
    // channels for the others.
    int bytesPerPixel, channelCount;
    std::vector<int> rgba;  // after conversion to plain
  };
  // Pixels are little-endian. For A4R4G4B4, 0x0F 0xF0 is 0xF00F, full alpha and blue. The R32F
  // bytes form 0x3F000000, which is 0.5 and becomes 128. With red mask 0xFF00 the second byte, 9,
  // is red.
  const Case cases[] = {
      {"A8R8G8B8", {0x4, 21, 0, 0, 0, 0, 0}, {0x30, 0x20, 0x10, 0x80}, 4, 0, {0x10, 0x20, 0x30, 0x80}},
      {"A8B8G8R8", {0x4, 32, 0, 0, 0, 0, 0}, {0x30, 0x20, 0x10, 0x80}, 4, 0, {0x30, 0x20, 0x10, 0x80}},
      {"R5G6B5", {0x4, 23, 0, 0, 0, 0, 0}, {0x00, 0xF8}, 2, 0, {255, 0, 0, 255}},
      {"A4R4G4B4", {0x4, 26, 0, 0, 0, 0, 0}, {0x0F, 0xF0}, 2, 0, {0, 0, 255, 255}},
      {"A16B16G16R16", {0x4, 36, 0, 0, 0, 0, 0}, {0xFF, 0xFF, 0, 0x80, 0, 0, 0xFF, 0xFF}, 8, 4, {255, 128, 0, 255}},
      {"R32F", {0x4, 114, 0, 0, 0, 0, 0}, {0, 0, 0, 0x3F}, 4, 1, {128, 0, 0, 255}},
      {"masks RGB 24", {0x40, 0, 24, 0xFF0000, 0xFF00, 0xFF, 0}, {1, 2, 3}, 3, 0, {3, 2, 1, 255}},
      {"masks ARGB 32", {0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000}, {1, 2, 3, 4}, 4, 0, {3, 2, 1, 4}},
      {"one 8-bit channel", {0x40, 0, 8, 0xFF, 0, 0, 0}, {200}, 1, 1, {200, 0, 0, 255}},
      {"two 8-bit channels", {0x40, 0, 16, 0xFF00, 0xFF, 0, 0}, {7, 9}, 2, 2, {9, 7, 0, 255}},
  };
  for (const Case& c : cases) {
    BaseImage image = Load(imagefixture::Dds(1, 1, 0, c.format, c.pixel));
    EXPECT_EQ(image.colour.bytesPerPixel, c.bytesPerPixel) << c.name;
    EXPECT_EQ(image.colour.channelCount, c.channelCount) << c.name;
    // Conversion changes the image in place, so the stored layout has to be checked before this
    // call.
    ASSERT_EQ(ConvertBaseImageToPlain(&image), 0) << c.name;
    EXPECT_EQ(Pixel(image, 0, 0), c.rgba) << c.name;
    ReleaseBaseImage(&image);
  }
}

TEST(ImageDds, CubeMapsKeepSixFaceChains) {
  const imagefixture::DdsFormat argb{0x41, 0, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000};
  std::vector<uint8_t> data;
  // The file holds all levels of one face before the next face. Each level is filled with face +
  // 10 * level, so a single byte tells which face and level an offset leads to.
  for (int face = 0; face < 6; ++face) {
    data.insert(data.end(), 4 * 4 * 4, static_cast<uint8_t>(face));      // 4 x 4
    data.insert(data.end(), 2 * 2 * 4, static_cast<uint8_t>(face + 10));  // 2 x 2
    data.insert(data.end(), 4, static_cast<uint8_t>(face + 20));          // 1 x 1
  }
  BaseImage image = Load(imagefixture::Dds(4, 4, 3, argb, data, 0x200 | 0xFC00));
  EXPECT_EQ(image.cubeFaces, 6);
  EXPECT_EQ(image.mipCount, 3);
  BaseImageLevel level;
  // Face 5, level 1 must start with 5 + 10 = 15; face 3, level 2 below with 3 + 20 = 23.
  ASSERT_EQ(GetBaseImageLevel(&image, 5, 1, &level), 0);
  EXPECT_EQ(static_cast<const uint8_t*>(image.pixels)[level.offset], 15);
  ASSERT_EQ(GetBaseImageLevel(&image, 3, 2, &level), 0);
  EXPECT_EQ(static_cast<const uint8_t*>(image.pixels)[level.offset], 23);
  // Faces count from 0, so 6 is the first index past the end.
  EXPECT_EQ(GetBaseImageLevel(&image, 6, 0, &level), -1);
  ReleaseBaseImage(&image);
  // A cube without all six faces is rejected.
  EXPECT_EQ(LoadResult(imagefixture::Dds(4, 4, 3, argb, data, 0x200 | 0x0C00)), -1);
}

TEST(ImageRaw, BgraBothDepths) {
  BaseImage image = Load(imagefixture::Bgra(0x08080808, 1, 1, {1, 2, 3, 4}));
  EXPECT_EQ(Pixel(image, 0, 0), (std::vector<int>{3, 2, 1, 4}));
  ReleaseBaseImage(&image);
  // Of each 16-bit channel only the high byte, stored second, survives: 0x11 0xA1 is 0xA111 and
  // becomes 0xA1. Two pixels of four bytes then give a pitch of 8.
  image = Load(imagefixture::Bgra(0x10101010, 2, 1, {0x11, 0xA1, 0x22, 0xB2, 0x33, 0xC3, 0x44, 0xD4,  //
                                                     0, 1, 0, 2, 0, 3, 0, 4}));
  EXPECT_EQ(image.pitch, 8);
  EXPECT_EQ(Pixel(image, 0, 0), (std::vector<int>{0xC3, 0xB2, 0xA1, 0xD4}));
  EXPECT_EQ(Pixel(image, 1, 0), (std::vector<int>{3, 2, 1, 4}));
  ReleaseBaseImage(&image);
  // The depth word must match as a whole; one differing byte is enough for rejection.
  EXPECT_EQ(LoadResult(imagefixture::Bgra(0x08080800, 1, 1, {1, 2, 3, 4})), -1);
}

// A 2 x 1 dump with a 76-byte header, 256 palette entries of 4 bytes and one row of 4 bytes. The
// data offset counts header and palette, so adding a field means changing the 76 here and in the
// test below.
std::vector<uint8_t> Vbim8BitPalette() {
  Bytes b;
  b.text("VBIM").u32(2).u32(1).u32(4).u32(0).u32(0);
  b.u32(76 + 1024).u32(4).u32(0);  // data offset, 64-bit size
  b.u8(0).u8(0).u8(0).u8(0).u8(1);  // plain, mask-described, 1 byte per pixel
  b.u8(8).u8(24).u8(8).u8(8).u8(8).u8(8).u8(0).u8(16).u8(8).u8(0).u8(0);
  b.u32(0xFF0000).u32(0xFF00).u32(0xFF).u32(0).u32(0xFF000000);
  b.u32(255);
  // Entries are B G R plus an unused byte. Each channel follows a different formula, so swapped
  // channels or a wrong index change the result.
  for (int i = 0; i < 256; ++i) b.u8(i).u8(255 - i).u8(i / 2).u8(0);
  b.u8(3).u8(250).u8(0).u8(0);
  return b.data;
}

TEST(ImageRaw, VbimPaletteDumpReadsItsPalette) {
  const std::vector<uint8_t> bytes = Vbim8BitPalette();
  ASSERT_EQ(bytes.size(), size_t{76 + 1024 + 4});
  BaseImage image = Load(bytes);
  EXPECT_EQ(image.colour.maxPaletteIndex, 255);
  EXPECT_EQ(image.pitch, 4);
  // Index 3 has blue 3, green 255 - 3 = 252 and red 3 / 2 = 1.
  EXPECT_EQ(Pixel(image, 0, 0), (std::vector<int>{1, 252, 3, 255}));
  EXPECT_EQ(Pixel(image, 1, 0), (std::vector<int>{125, 5, 250, 255}));
  ReleaseBaseImage(&image);
  // A header-only load still succeeds and fills in the description, but leaves the pixels null and
  // the pitch 0.
  BaseImage header = Load(bytes, 1);
  EXPECT_EQ(header.pixels, nullptr);
  EXPECT_EQ(header.pitch, 0);
  // One palette entry short.
  EXPECT_EQ(LoadResult(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 76 + 1020)), -1);
}

// The own PNG decoder takes the common variants and leaves 16-bit and
// interlaced images to libpng; both give the same pixels where both decode.
TEST(ImagePng, OwnDecoderAndLibpngAgree) {
  const int width = 33, height = 17;
  const std::vector<uint8_t> rgba = imagetest::Pattern(width, height, true);
  struct Case {
    const char* options;
    const char* file;
    // Whether the own decoder is expected to take the file; where false, its refusal is checked as
    // well.
    bool own;
  };
  const Case cases[] = {
      {"", "PNG32:a.png", true},           {"-alpha off", "PNG24:b.png", true},
      {"", "PNG8:c.png", true},            {"-alpha off -colorspace Gray", "PNG:d.png", true},
      {"-depth 16", "PNG64:e.png", false}, {"-interlace PNG", "PNG32:f.png", false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(imagetest::MagickWrite(rgba, width, height, c.options, c.file));
    // The part before the colon is ImageMagick's format prefix, not part of the name on disk:
    // "PNG32:a.png" is read back as "a.png".
    const std::vector<uint8_t> bytes = imagetest::ReadBytes(std::string(c.file).substr(std::string(c.file).find(':') + 1));
    BaseImage own, lib;
    EXPECT_EQ(RunDecoder(DecodePngImage, bytes, &own) == 0, c.own) << c.file;
    ASSERT_EQ(RunDecoder(DecodePngLibImage, bytes, &lib), 0) << c.file;
    if (c.own) {
      // The decoders may choose different layouts, so the own image is first brought into
      // libpng's; a byte comparison means nothing before that.
      ASSERT_EQ(ConvertBaseImageFormat(&own, &lib.colour), 0);
      EXPECT_EQ(std::memcmp(own.pixels, lib.pixels, static_cast<size_t>(lib.pitch) * height), 0) << c.file;
    }
    ReleaseBaseImage(&own);
    ReleaseBaseImage(&lib);
  }
}

TEST(ImageLoad, TransparentColourKeyAndPlainConversion) {
  // 24-bit BMP, 2 x 1: the key colour (0x102030) and another.
  const std::vector<uint8_t> bmp = imagefixture::Bmp(2, 1, 24, 0, {}, {0x30, 0x20, 0x10, 0x31, 0x20, 0x10, 0, 0});
  BaseImageLoadOptions options{};
  options.useKeyColor = 1;
  options.keyColor = 0x102030;
  BaseImage image = Load(bmp, 0, &options);
  EXPECT_EQ(image.colour.alphaMask, 0xFF000000u);
  // A matching pixel loses its colour as well as its alpha; the others become opaque.
  EXPECT_EQ(Pixel(image, 0, 0), (std::vector<int>{0, 0, 0, 0}));
  EXPECT_EQ(Pixel(image, 1, 0), (std::vector<int>{0x10, 0x20, 0x31, 255}));
  ReleaseBaseImage(&image);

  // DXT1 made plain: one block of colour 0 (pure red) throughout.
  const imagefixture::DdsFormat dxt1{0x4, imagefixture::FourCC("DXT1"), 0, 0, 0, 0, 0};
  // Starting from empty options drops the colour key of the first half.
  options = BaseImageLoadOptions{};
  options.convertToPlain = 1;
  // The 8-byte block holds colour 0 as 0xF800, low byte first, and all-zero indices that select it
  // everywhere. One 4 x 4 block covers the whole 3 x 3 image.
  image = Load(imagefixture::Dds(3, 3, 0, dxt1, {0x00, 0xF8, 0x00, 0x00, 0, 0, 0, 0}), 0, &options);
  EXPECT_EQ(image.colour.formatCode, VN_COLORFORMAT_PLAIN);
  EXPECT_EQ(image.pitch, 12);
  EXPECT_EQ(Pixel(image, 2, 2), (std::vector<int>{255, 0, 0, 255}));
  ReleaseBaseImage(&image);
}

TEST(ImageLoad, NoDecoderTakesItLogsAndFails) {
  const std::vector<uint8_t> junk = {'n', 'o', 't', ' ', 'a', 'n', ' ', 'i', 'm', 'a', 'g', 'e'};
  EXPECT_EQ(LoadResult(junk), -1);
  // The log may hold lines from other loads, so it is enough that one of them contains the
  // message.
  bool logged = false;
  for (const std::string& line : ReadLogLines())
    logged |= line.find("Image Decode Error : 画像の形式が不明か、データが壊れています") != std::string::npos;
  EXPECT_TRUE(logged);
  BaseImage image{};
  // With no data pointer the image is looked up by file name, and a missing file must also give
  // -1.
  EXPECT_EQ(LoadBaseImage(u"no such file.png", nullptr, 0, 0, &image), -1);
}

}  // namespace

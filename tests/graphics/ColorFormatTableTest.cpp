// The fixed formats and the cached format tables (Direct3D 11 textures,
// application frame buffers).
#include <gtest/gtest.h>

#include <dxgiformat.h>

#include <cstring>

#include "graphics/VnColor.h"

namespace {

// Expected fields of a mask format, filled by position. Unlike a bare list of masks it also fixes
// the unused shift and width, which the fixed formats do not derive from the unused mask in every
// case.
struct MaskLayout {
  int bytes, bits;
  uint32_t red, green, blue, alpha;
  int redShift, greenShift, blueShift, alphaShift;
  int redWidth, greenWidth, blueWidth, alphaWidth;
  uint32_t unusedMask;
  int unusedShift, unusedWidth;
};

::testing::AssertionResult HasLayout(const ColorData& f, const MaskLayout& w) {
  // The three arrays below run in parallel, so a new field needs an entry at the same index in
  // each and a higher loop bound. Masks are cast to int on both sides: 0xFF000000 turns negative,
  // but equally in both arrays, and the hex output shows the original bits.
  const int got[] = {f.bytesPerPixel, f.bitsPerPixel, (int)f.redMask, (int)f.greenMask, (int)f.blueMask,
                     (int)f.alphaMask, f.redShift, f.greenShift, f.blueShift, f.alphaShift, f.redWidth,
                     f.greenWidth, f.blueWidth, f.alphaWidth, (int)f.unusedMask, f.unusedShift, f.unusedWidth,
                     f.formatCode, f.channelCount};
  // The two closing zeros are the format code and channel count, which each mask format must leave
  // at 0.
  const int want[] = {w.bytes, w.bits, (int)w.red, (int)w.green, (int)w.blue, (int)w.alpha, w.redShift,
                      w.greenShift, w.blueShift, w.alphaShift, w.redWidth, w.greenWidth, w.blueWidth,
                      w.alphaWidth, (int)w.unusedMask, w.unusedShift, w.unusedWidth, 0, 0};
  const char* names[] = {"bytes", "bits", "red mask", "green mask", "blue mask", "alpha mask", "red shift",
                         "green shift", "blue shift", "alpha shift", "red width", "green width", "blue width",
                         "alpha width", "unused mask", "unused shift", "unused width", "format code",
                         "channel count"};
  // Stops at the first difference and names that field, so later mismatches stay hidden until it
  // is resolved.
  for (int i = 0; i < 19; i++)
    if (got[i] != want[i])
      return ::testing::AssertionFailure() << names[i] << " is 0x" << std::hex << got[i] << ", expected 0x" << want[i];
  return ::testing::AssertionSuccess();
}

TEST(ColorFormatTable, FixedFormats) {
  struct Case {
    const char* what;
    void (*make)(ColorData*);
    MaskLayout want;
    int maxPaletteIndex;
  };
  // The palette formats store one byte per pixel, yet their masks describe 24-bit colours. They
  // and X1R5G5B5 have a non-zero unused mask with unused shift and width 0, whereas XRGB8 has 24
  // and 8. BuildColorData would fill in both for such masks, so replacing a maker with a call to
  // it would change these values.
  const Case cases[] = {
      {"palette", MakePaletteFormat, {1, 8, 0xFF0000, 0xFF00, 0xFF, 0, 16, 8, 0, 0, 8, 8, 8, 0, 0xFF000000, 0, 0}, 255},
      {"grey palette", MakeGreyPaletteFormat,
       {1, 8, 0xFF0000, 0xFF00, 0xFF, 0, 16, 8, 0, 0, 8, 8, 8, 0, 0xFF000000, 0, 0}, 255},
      {"XRGB8", MakeXRGB8Format, {4, 32, 0xFF0000, 0xFF00, 0xFF, 0, 16, 8, 0, 0, 8, 8, 8, 0, 0xFF000000, 24, 8}, 0},
      {"ARGB8", MakeARGB8Format,
       {4, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 16, 8, 0, 24, 8, 8, 8, 8, 0, 0, 0}, 0},
      {"ABGR8", MakeABGR8Format,
       {4, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 8, 16, 24, 8, 8, 8, 8, 0, 0, 0}, 0},
      {"BGR8", MakeBGR8Format, {3, 24, 0xFF, 0xFF00, 0xFF0000, 0, 0, 8, 16, 0, 8, 8, 8, 0, 0, 0, 0}, 0},
      {"full colour", MakeFullColorFormat, {3, 24, 0xFF0000, 0xFF00, 0xFF, 0, 16, 8, 0, 0, 8, 8, 8, 0, 0, 0, 0}, 0},
      {"X1R5G5B5", MakeX1R5G5B5Format, {2, 16, 0x7C00, 0x3E0, 0x1F, 0, 10, 5, 0, 0, 5, 5, 5, 0, 0x8000, 0, 0}, 0},
      {"R5G6B5", MakeR5G6B5Format, {2, 16, 0xF800, 0x7E0, 0x1F, 0, 11, 5, 0, 0, 5, 6, 5, 0, 0, 0, 0}, 0},
  };
  for (const Case& c : cases) {
    ColorData f;
    // The makers get a zeroed struct, so a field that one of them leaves alone compares as 0 here.
    memset(&f, 0, sizeof f);
    c.make(&f);
    EXPECT_TRUE(HasLayout(f, c.want)) << c.what;
    EXPECT_EQ(f.maxPaletteIndex, c.maxPaletteIndex) << c.what;
  }
}

TEST(ColorFormatTable, PalettesOfThePaletteFormats) {
  ColorData palette, grey;
  memset(&palette, 0, sizeof palette);
  memset(&grey, 0, sizeof grey);
  MakePaletteFormat(&palette);
  MakeGreyPaletteFormat(&grey);
  for (int i = 0; i < 256; i++) {
    // The OR of the three channels is 0 only when each of them is 0, so the plain palette starts
    // out entirely black.
    EXPECT_EQ(palette.palette[i].red | palette.palette[i].green | palette.palette[i].blue, 0);
    EXPECT_EQ(grey.palette[i].blue, i);
    EXPECT_EQ(grey.palette[i].green, i);
    EXPECT_EQ(grey.palette[i].red, i);
    EXPECT_EQ(grey.palette[i].reserved, 0);
  }
}

TEST(ColorFormatTable, TextureFormatsByDxgiNumber) {
  struct Case {
    int dxgi, number;  // the number checks the header's value against DXGI's
    int bits;
    uint32_t red, green, blue, alpha;
    int channels, channelBits, isFloat, bytes;
  };
  // Rows with a bit count describe packed pixels by masks and have no channels. Rows with 0 bits
  // give channel count, channel width and float flag instead, and their size follows from those: 4
  // channels of 16 bits make 8 bytes.
  const Case cases[] = {
      {DXGI_FORMAT_B5G6R5_UNORM, 85, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0, 2},
      {DXGI_FORMAT_B5G5R5A1_UNORM, 86, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, 0, 0, 2},
      {DXGI_FORMAT_B4G4R4A4_UNORM, 115, 16, 0xF00, 0xF0, 0xF, 0xF000, 0, 0, 0, 2},
      {DXGI_FORMAT_R8G8B8A8_UNORM, 28, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 0, 0, 4},
      {DXGI_FORMAT_B8G8R8X8_UNORM, 88, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0, 4},
      {DXGI_FORMAT_B8G8R8A8_UNORM, 87, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0, 0, 4},
      {DXGI_FORMAT_R16G16B16A16_UNORM, 11, 0, 0, 0, 0, 0, 4, 16, 0, 8},
      {DXGI_FORMAT_R16G16B16A16_FLOAT, 10, 0, 0, 0, 0, 0, 4, 16, 1, 8},
      {DXGI_FORMAT_R32G32B32A32_FLOAT, 2, 0, 0, 0, 0, 0, 4, 32, 1, 16},
      {DXGI_FORMAT_R8_UNORM, 61, 0, 0, 0, 0, 0, 1, 8, 0, 1},
      {DXGI_FORMAT_R16_UNORM, 56, 0, 0, 0, 0, 0, 1, 16, 0, 2},
      {DXGI_FORMAT_R16_FLOAT, 54, 0, 0, 0, 0, 0, 1, 16, 1, 2},
      {DXGI_FORMAT_R32_FLOAT, 41, 0, 0, 0, 0, 0, 1, 32, 1, 4},
      {DXGI_FORMAT_R8G8_UNORM, 49, 0, 0, 0, 0, 0, 2, 8, 0, 2},
      {DXGI_FORMAT_R16G16_UNORM, 35, 0, 0, 0, 0, 0, 2, 16, 0, 4},
      {DXGI_FORMAT_R16G16_FLOAT, 34, 0, 0, 0, 0, 0, 2, 16, 1, 4},
      {DXGI_FORMAT_R32G32_FLOAT, 16, 0, 0, 0, 0, 0, 2, 32, 1, 8},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.dxgi, c.number);
    const ColorData* f = GetTextureColorData(c.number);
    ASSERT_NE(f, nullptr) << "DXGI " << c.number;
    // Pointer equality shows that a second lookup returns the same table entry and not a fresh
    // copy.
    EXPECT_EQ(f, GetTextureColorData(c.number)) << "built once";
    ColorData want;
    BuildColorData(&want, c.bits, c.red, c.green, c.blue, c.alpha, c.channels, c.channelBits, c.isFloat);
    // The comparison covers the palette and any padding as well as the named fields. As want
    // starts uninitialised, it relies on BuildColorData writing the whole struct, so a field added
    // there must be cleared too.
    EXPECT_EQ(memcmp(f, &want, sizeof want), 0) << "DXGI " << c.number;
    EXPECT_EQ(f->bytesPerPixel, c.bytes) << "DXGI " << c.number;
    EXPECT_EQ(f->channelCount, c.channels) << "DXGI " << c.number;
  }
  // B5G5R5A1 uses every bit; B8G8R8X8 leaves the top byte unused.
  EXPECT_EQ(GetTextureColorData(86)->unusedMask, 0u);
  // A lookup by plain number works without the DXGI header. Here red, green and blue take the low
  // 24 bits, and the rest is reported as unused because the format has no alpha mask.
  EXPECT_EQ(GetTextureColorData(88)->unusedMask, 0xFF000000u);
  EXPECT_EQ(GetTextureColorData(87)->alphaShift, 24);
}

TEST(ColorFormatTable, OtherTextureFormatsHaveNoDescription) {
  // The sRGB variant gets no description even though its plain form, number 28, has one. The
  // numbers 0, -1 and 1000 lie outside the described range, and 116 directly follows 115, the
  // highest number in the table above. Callers have to handle the null result.
  const int others[] = {0, -1, 1, 29 /* R8G8B8A8_UNORM_SRGB */, 71 /* BC1 */, 98 /* BC7 */, 116, 1000};
  for (int number : others) EXPECT_EQ(GetTextureColorData(number), nullptr) << number;
}

TEST(ColorFormatTable, FrameBufferFormats) {
  struct Case {
    int bits;
    uint32_t red, green, blue;
  };
  // The position in this list is the format number passed to the lookup, so the order is part of
  // the test.
  const Case cases[] = {{16, 0xF800, 0x7E0, 0x1F}, {16, 0xF800, 0x7C0, 0x3E}, {16, 0x7C00, 0x3E0, 0x1F},
                        {32, 0xFF, 0xFF00, 0xFF0000}, {32, 0xFF0000, 0xFF00, 0xFF}};
  for (int i = 0; i < 5; i++) {
    const ColorData* f = GetFrameBufferColorData(i);
    ASSERT_NE(f, nullptr) << i;
    EXPECT_EQ(f, GetFrameBufferColorData(i));
    ColorData want;
    // Alpha is passed as 0 for all five, which leaves the top byte of the two 32-bit formats
    // unused.
    BuildColorData(&want, cases[i].bits, cases[i].red, cases[i].green, cases[i].blue, 0, 0, 0, 0);
    EXPECT_EQ(memcmp(f, &want, sizeof want), 0) << i;
    EXPECT_EQ(f->alphaWidth, 0) << i;
  }
  // Format 1 has green 0x7C0, starting at bit 6, and blue 0x3E, starting at bit 1, so bit 0 is
  // left over.
  EXPECT_EQ(GetFrameBufferColorData(1)->greenShift, 6);
  EXPECT_EQ(GetFrameBufferColorData(1)->unusedMask, 0x1u);
  // Valid numbers are 0 to 4; these two calls test just past each end.
  EXPECT_EQ(GetFrameBufferColorData(-1), nullptr);
  EXPECT_EQ(GetFrameBufferColorData(5), nullptr);
}

}  // namespace

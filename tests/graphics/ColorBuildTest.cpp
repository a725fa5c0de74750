// Building pixel formats from masks or channel descriptions.
#include <gtest/gtest.h>

#include <cstring>

#include "graphics/VnColor.h"

namespace {

// Expected result of a mask-described format. A shift is the position of the lowest set bit of a
// mask and a width is the length of the run of set bits from there; both are 0 for an empty mask.
// The cases fill the fields by position, so the order here matters.
struct Layout {
  int bytes, bits;
  int redWidth, greenWidth, blueWidth, alphaWidth;
  int redShift, greenShift, blueShift, alphaShift;
  uint32_t unusedMask;
  int unusedShift, unusedWidth;
};

void ExpectLayout(const ColorData& f, const Layout& want, const char* what) {
  // Formats built from masks keep the channel count at 0, while channel-described ones store
  // theirs.
  EXPECT_EQ(f.formatCode, 0) << what;
  EXPECT_EQ(f.channelCount, 0) << what;
  EXPECT_EQ(f.bytesPerPixel, want.bytes) << what;
  EXPECT_EQ(f.bitsPerPixel, want.bits) << what;
  EXPECT_EQ(f.redWidth, want.redWidth) << what;
  EXPECT_EQ(f.greenWidth, want.greenWidth) << what;
  EXPECT_EQ(f.blueWidth, want.blueWidth) << what;
  EXPECT_EQ(f.alphaWidth, want.alphaWidth) << what;
  EXPECT_EQ(f.redShift, want.redShift) << what;
  EXPECT_EQ(f.greenShift, want.greenShift) << what;
  EXPECT_EQ(f.blueShift, want.blueShift) << what;
  EXPECT_EQ(f.alphaShift, want.alphaShift) << what;
  EXPECT_EQ(f.unusedMask, want.unusedMask) << what;
  EXPECT_EQ(f.unusedShift, want.unusedShift) << what;
  EXPECT_EQ(f.unusedWidth, want.unusedWidth) << what;
}

TEST(ColorBuild, MaskDescribedFormats) {
  struct Case {
    const char* what;
    int bits;
    uint32_t red, green, blue, alpha;
    Layout want;
  };
  // Red 0x7C00 covers bits 10 to 14, hence shift 10 and width 5. The unused mask is whatever the
  // four masks leave free within the pixel's own bits: X4R4G4B4 leaves 0xF000 (shift 12, width 4),
  // while the 24-bit format leaves nothing, as bits 24 to 31 are outside the pixel.
  const Case cases[] = {
      {"A1R5G5B5", 16, 0x7C00, 0x3E0, 0x1F, 0x8000, {2, 16, 5, 5, 5, 1, 10, 5, 0, 15, 0, 0, 0}},
      {"X8R8G8B8", 32, 0xFF0000, 0xFF00, 0xFF, 0, {4, 32, 8, 8, 8, 0, 16, 8, 0, 0, 0xFF000000, 24, 8}},
      {"A8B8G8R8", 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, {4, 32, 8, 8, 8, 8, 0, 8, 16, 24, 0, 0, 0}},
      {"B8G8R8", 24, 0xFF, 0xFF00, 0xFF0000, 0, {3, 24, 8, 8, 8, 0, 0, 8, 16, 0, 0, 0, 0}},
      {"X4R4G4B4", 16, 0xF00, 0xF0, 0xF, 0, {2, 16, 4, 4, 4, 0, 8, 4, 0, 0, 0xF000, 12, 4}},
      {"R5G5B5 low", 16, 0xF800, 0x7C0, 0x3E, 0, {2, 16, 5, 5, 5, 0, 11, 6, 1, 0, 0x1, 0, 1}},
      {"alpha only", 8, 0, 0, 0, 0xFF, {1, 8, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0, 0}},
      // A split mask counts the run from its lowest bit.
      {"split red", 16, 0xF0F, 0, 0, 0, {2, 16, 4, 0, 0, 0, 0, 0, 0, 0, 0xF0F0, 4, 4}},
  };
  for (const Case& c : cases) {
    ColorData f;
    // The garbage fill makes any field that BuildColorData fails to write stand out in the checks
    // below.
    memset(&f, 0xAB, sizeof f);
    // The three trailing zeros mean no channel description, so the masks are used.
    ASSERT_EQ(BuildColorData(&f, c.bits, c.red, c.green, c.blue, c.alpha, 0, 0, 0), 0) << c.what;
    ExpectLayout(f, c.want, c.what);
    EXPECT_EQ(f.redMask, c.red) << c.what;
    EXPECT_EQ(f.alphaMask, c.alpha) << c.what;
    EXPECT_EQ(f.channelBits, 0) << c.what;
    EXPECT_EQ(f.maxPaletteIndex, 0) << c.what;
    // The last palette entry stands in for the rest: it too must have been cleared of the garbage
    // fill.
    EXPECT_EQ(f.palette[255].red, 0) << c.what;
  }
}

TEST(ColorBuild, ChannelDescribedFormats) {
  struct Case {
    int count, bits, isFloat, bytes;
  };
  // The byte size is count * bits / 8, for example 4 * 16 / 8 = 8.
  const Case cases[] = {{4, 16, 1, 8}, {4, 32, 1, 16}, {1, 8, 0, 1}, {2, 16, 0, 4}, {4, 16, 0, 8}};
  for (const Case& c : cases) {
    ColorData f;
    memset(&f, 0xAB, sizeof f);
    // Masks given alongside a channel description are ignored.
    ASSERT_EQ(BuildColorData(&f, 32, 0xFF, 0xFF00, 0xFF0000, 0, c.count, c.bits, c.isFloat), 0);
    EXPECT_EQ(f.channelCount, c.count);
    EXPECT_EQ(f.channelBits, c.bits);
    EXPECT_EQ(f.floatChannels, c.isFloat);
    EXPECT_EQ(f.bytesPerPixel, c.bytes);
    // Stays 0 although 32 was passed in, since the pixel size of such a format is given by its
    // channels.
    EXPECT_EQ(f.bitsPerPixel, 0);
    EXPECT_EQ(f.redMask | f.greenMask | f.blueMask | f.alphaMask | f.unusedMask, 0u);
    EXPECT_EQ(f.redWidth + f.greenWidth + f.blueWidth + f.alphaWidth, 0);
  }
}

TEST(ColorBuild, MoreThan32BitsPerPixelIsRejected) {
  ColorData f;
  // A 40-bit pixel does not fit the 32-bit masks. The struct is uninitialised before this call, so
  // the zeros checked next must have been written by the call that fails.
  EXPECT_EQ(BuildColorData(&f, 40, 0xFF, 0, 0, 0, 0, 0, 0), -1);
  EXPECT_EQ(f.bitsPerPixel, 0);
  EXPECT_EQ(f.redMask, 0u);
  EXPECT_EQ(BuildColorData(&f, -8, 0xFF, 0, 0, 0, 0, 0, 0), -1);
}

TEST(ColorBuild, RecomputeUnusedMaskAfterEditing) {
  struct Case {
    const char* what;
    int bits;
    uint32_t red, green, blue, alpha;
    uint32_t newAlpha;
    int newAlphaWidth;
    uint32_t newGreen;
    int newGreenWidth;
    uint32_t want;
  };
  // Narrowing green from 0x7E0 to 0x7C0 frees bit 5, which gives 0x20. Dropping the alpha mask of
  // A1R5G5B5 frees 0x8000, and giving the top byte to alpha leaves no bit unused.
  const Case cases[] = {
      {"X8R8G8B8 gains alpha", 32, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000, 8, 0xFF00, 8, 0},
      {"R5G6B5 green narrowed", 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0x7C0, 5, 0x20},
      {"A1R5G5B5 loses alpha", 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, 0, 0x3E0, 5, 0x8000},
  };
  for (const Case& c : cases) {
    ColorData f;
    ASSERT_EQ(BuildColorData(&f, c.bits, c.red, c.green, c.blue, c.alpha, 0, 0, 0), 0);
    // Recomputing updates the mask alone, so the shift and width keep the values from the build.
    // After A1R5G5B5 loses its alpha, the mask is 0x8000 while both still read 0; code that edits
    // a format must not expect the three to agree.
    const uint8_t unusedShift = f.unusedShift, unusedWidth = f.unusedWidth;
    f.alphaMask = c.newAlpha;
    f.alphaWidth = (uint8_t)c.newAlphaWidth;
    f.greenMask = c.newGreen;
    f.greenWidth = (uint8_t)c.newGreenWidth;
    RecomputeUnusedMask(&f);
    EXPECT_EQ(f.unusedMask, c.want) << c.what;
    EXPECT_EQ(f.unusedShift, unusedShift) << c.what;
    EXPECT_EQ(f.unusedWidth, unusedWidth) << c.what;
  }
}

}  // namespace

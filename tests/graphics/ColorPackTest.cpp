// Packed colours: the drawing colour of PackColor for the hardware backend
// and the software screen formats, and pixel values of any format.
#include <gtest/gtest.h>

#include <Vantle.h>

#include <dxgiformat.h>

#include <cstring>

#include "core/VnMemory.h"
#include "graphics/VnColor.h"
#include "graphics/VnGraphics.h"
#include "graphics/VnScreenSettings.h"

namespace {

// The backend and the screen depth as the screen layer would report them.
void UseScreen(int hardwareActive, int colorBits) {
  // Writes the two global settings that PackColor and UnpackColor choose their pixel form by, so
  // no window or device is needed.
  Graphics.hardwareActive = hardwareActive;
  ScreenSettings.mode.colorBits = colorBits;
}

class ColorPack : public ::testing::Test {
 protected:
  // The settings are global and outlive the test, so they are put back to 0 for whatever runs
  // next.
  void TearDown() override { UseScreen(0, 0); }
};

// One call of PackColor: the screen state, the three channels and the colour expected from them.
struct PackCase {
  int hardware, colorBits;
  int r, g, b;
  uint32_t want;
};

TEST_F(ColorPack, PackColor) {
  // In the 16-bit form the low bits are cut off: 64 becomes 64 >> 3 = 8 for red and blue and 64 >>
  // 2 = 16 for green, so the result is 8 << 11 | 16 << 5 | 8 = 0x4208. In the 32-bit form 300 is
  // 0x12C and keeps 0x2C, and -1 keeps 0xFF. A software depth of 8 gives the 32-bit form as well.
  const PackCase cases[] = {
      {1, 32, 255, 255, 255, 0xFFFFFFFF},
      {1, 32, 64, 64, 64, 0xFF404040},
      {1, 16, 1, 2, 3, 0xFF010203},  // the hardware form does not follow the screen depth
      {1, 32, 0, 0, 0, 0xFF000000},
      // Out-of-range channels wrap mod 256 and stay in their own byte.
      {1, 32, 256, 300, -1, 0xFF002CFF},
      {1, 32, -1, 0, 0, 0xFFFF0000},
      {0, 16, 255, 255, 255, 0xFFFF},
      {0, 16, 64, 64, 64, 0x4208},
      {0, 16, 255, 0, 0, 0xF800},
      {0, 16, 7, 3, 7, 0x0000},  // below one step of 5 / 6 bits
      {0, 0, 64, 64, 64, 0x4208},  // colour bits not set count as 16
      {0, 32, 64, 64, 64, 0xFF404040},
      {0, 32, 1, 2, 3, 0xFF010203},
      {0, 8, 1, 2, 3, 0xFF010203},
      {0, 32, 257, 0, 0, 0xFF010000},
  };
  for (const PackCase& c : cases) {
    UseScreen(c.hardware, c.colorBits);
    EXPECT_EQ(PackColor(c.r, c.g, c.b), c.want)
        << "hardware " << c.hardware << " bits " << c.colorBits << " (" << c.r << ", " << c.g << ", " << c.b << ")";
  }
}

TEST_F(ColorPack, HardwareFormAlwaysHasFullAlpha) {
  UseScreen(1, 32);
  const int values[] = {-100000, -256, -1, 0, 1, 127, 255, 256, 65535, 1 << 30};
  // Runs all 1000 combinations, so that neither the sign bits of a negative channel nor the high
  // bits of a large one can reach the alpha byte.
  for (int r : values)
    for (int g : values)
      for (int b : values) EXPECT_EQ(PackColor(r, g, b) >> 24, 0xFFu) << r << ", " << g << ", " << b;
}

TEST_F(ColorPack, UnpackColor) {
  struct Case {
    int hardware, colorBits;
    uint32_t packed;
    int r, g, b;
  };
  // Five and six bits are scaled to the full 0 to 255 range and truncated: 8 * 255 / 31 is 65.8
  // and gives 65. A grey of 64 therefore does not survive packing and unpacking in 16 bits. Alpha
  // is ignored, as the second row shows.
  const Case cases[] = {
      {1, 32, 0xFF102030, 0x10, 0x20, 0x30},
      {1, 32, 0x00FFFFFF, 255, 255, 255},
      {0, 16, 0xF800, 255, 0, 0},
      {0, 16, 0xFFFF, 255, 255, 255},
      {0, 16, 0x4208, 65, 64, 65},  // 8 * 255 / 31, 16 * 255 / 63
      {0, 32, 0xFF102030, 0x10, 0x20, 0x30},
  };
  for (const Case& c : cases) {
    UseScreen(c.hardware, c.colorBits);
    // Starting from -1, which is no valid channel, shows that each output was written.
    int32_t r = -1, g = -1, b = -1;
    EXPECT_EQ(UnpackColor(c.packed, &r, &g, &b), 0);
    EXPECT_EQ(r, c.r) << std::hex << c.packed;
    EXPECT_EQ(g, c.g) << std::hex << c.packed;
    EXPECT_EQ(b, c.b) << std::hex << c.packed;
  }
  int32_t g = -1;
  // Outputs that the caller does not need may be null; the others are still filled.
  EXPECT_EQ(UnpackColor(0xFF102030, nullptr, &g, nullptr), 0);
  EXPECT_EQ(g, 0x20);
}

TEST_F(ColorPack, PackingNeverAllocates) {
  // Taken before the loop and compared after the table lookups, so the lookups count too: filling
  // a table on first use must not leave a tracked block behind.
  int blocks = TrackedCount();
  for (int hardware = 0; hardware < 2; hardware++)
    for (int bits : {16, 32}) {
      UseScreen(hardware, bits);
      EXPECT_NE(PackColor(10, 20, 30), 0u);
      int32_t r;
      UnpackColor(0x1234, &r, nullptr, nullptr);
    }
  EXPECT_NE(GetTextureColorData(DXGI_FORMAT_R8G8B8A8_UNORM), nullptr);
  EXPECT_NE(GetFrameBufferColorData(0), nullptr);
  EXPECT_EQ(TrackedCount(), blocks);
}

// Turns a maker that fills a struct into one that returns it, so formats can be written straight
// into the case tables. Zeroing first gives fields the maker skips a known value.
ColorData Fixed(void (*make)(ColorData*)) {
  ColorData f;
  memset(&f, 0, sizeof f);
  make(&f);
  return f;
}

// The same for formats given by masks; the channel arguments are 0 so that the masks are used.
ColorData Built(int bits, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha) {
  ColorData f;
  BuildColorData(&f, bits, red, green, blue, alpha, 0, 0, 0);
  return f;
}

// Shared by both directions: packing takes the channels and expects the pixel, unpacking takes the
// pixel and expects the channels.
struct FormatCase {
  const char* what;
  ColorData format;
  int r, g, b, a;
  uint32_t pixel;
};

TEST(ColorWithFormat, PackPixels) {
  // Unused bits are set in the result, so black in X1R5G5B5 is 0x8000. For B4G4R4A4 the top four
  // bits of each channel remain, giving 1, 3, 5 and 7 and the pixel 0x7135. Channels wider than
  // eight bits are scaled: 128 * 1023 / 255 truncates to 513, or 0x201, in the ten-bit blue. R8G8
  // puts red in the low byte and drops blue and alpha.
  const FormatCase cases[] = {
      {"R5G6B5 red", Fixed(MakeR5G6B5Format), 255, 0, 0, 0, 0xF800},
      {"R5G6B5 grey", Fixed(MakeR5G6B5Format), 64, 64, 64, 255, 0x4208},
      {"X1R5G5B5 white sets the unused bit", Fixed(MakeX1R5G5B5Format), 255, 255, 255, 0, 0xFFFF},
      {"X1R5G5B5 black", Fixed(MakeX1R5G5B5Format), 0, 0, 0, 0, 0x8000},
      {"XRGB8 ignores alpha", Fixed(MakeXRGB8Format), 1, 2, 3, 200, 0xFF010203},
      {"ARGB8", Fixed(MakeARGB8Format), 1, 2, 3, 4, 0x04010203},
      {"ABGR8", Fixed(MakeABGR8Format), 1, 2, 3, 4, 0x04030201},
      {"BGR8", Fixed(MakeBGR8Format), 1, 2, 3, 4, 0x030201},
      {"full colour wraps", Fixed(MakeFullColorFormat), 257, -1, 3, 4, 0x01FF03},
      {"B5G5R5A1 alpha below half", *GetTextureColorData(86), 0, 0, 0, 127, 0x0000},
      {"B5G5R5A1 alpha from half", *GetTextureColorData(86), 255, 0, 0, 128, 0xFC00},
      {"B4G4R4A4", *GetTextureColorData(115), 0x12, 0x34, 0x56, 0x78, 0x7135},
      {"R8 channel", *GetTextureColorData(DXGI_FORMAT_R8_UNORM), 300, 1, 2, 3, 0x2C},
      {"R8G8 channels", *GetTextureColorData(DXGI_FORMAT_R8G8_UNORM), 1, 2, 3, 4, 0x0201},
      {"R8G8B8A8 masks", *GetTextureColorData(DXGI_FORMAT_R8G8B8A8_UNORM), 1, 2, 3, 4, 0x04030201},
      // Channels wider than a byte take the full scale instead of a shift by
      // a negative count.
      {"16-bit grey full", Built(16, 0xFFFF, 0, 0, 0), 255, 0, 0, 0, 0xFFFF},
      {"16-bit grey half", Built(16, 0xFFFF, 0, 0, 0), 128, 0, 0, 0, 0x8080},
      {"R10G10B10A2", Built(32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000), 255, 0, 128, 255, 0xFFF00201},
  };
  for (const FormatCase& c : cases) EXPECT_EQ(PackColorWithFormat(&c.format, c.r, c.g, c.b, c.a), c.pixel) << c.what;
}

TEST(ColorWithFormat, UnpackPixels) {
  // Narrow channels are stretched to the full range: four bits holding 1 give 255 / 15 = 17, and
  // the two alpha bits holding 2 give 2 * 255 / 3 = 170. A format without alpha reports 0, not
  // 255, and a channel-described format yields 0 for all four.
  const FormatCase cases[] = {
      {"ARGB8", Fixed(MakeARGB8Format), 16, 32, 48, 128, 0x80102030},
      {"XRGB8 has no alpha", Fixed(MakeXRGB8Format), 16, 32, 48, 0, 0xFF102030},
      {"R5G6B5", Fixed(MakeR5G6B5Format), 255, 0, 0, 0, 0xF800},
      {"R5G6B5 grey", Fixed(MakeR5G6B5Format), 65, 64, 65, 0, 0x4208},
      {"B5G5R5A1 alpha", *GetTextureColorData(86), 0, 0, 0, 255, 0x8000},
      {"B5G5R5A1 colour", *GetTextureColorData(86), 255, 255, 255, 0, 0x7FFF},
      {"B4G4R4A4", *GetTextureColorData(115), 17, 51, 85, 119, 0x7135},
      {"8-bit colour, 2-bit alpha scaled", Built(32, 0xFF0000, 0xFF00, 0xFF, 0xC0000000), 16, 32, 48, 170,
       0x80102030},
      {"16-bit grey", Built(16, 0xFFFF, 0, 0, 0), 128, 0, 0, 0, 0x8080},
      {"channel-described", *GetTextureColorData(DXGI_FORMAT_R16G16B16A16_FLOAT), 0, 0, 0, 0, 0x12345678},
  };
  for (const FormatCase& c : cases) {
    // As -1 is no valid channel, a result of 0 proves that the output was written.
    int r = -1, g = -1, b = -1, a = -1;
    UnpackColorWithFormat(&c.format, c.pixel, &r, &g, &b, &a);
    EXPECT_EQ(r, c.r) << c.what;
    EXPECT_EQ(g, c.g) << c.what;
    EXPECT_EQ(b, c.b) << c.what;
    EXPECT_EQ(a, c.a) << c.what;
  }
  int a = -1;
  ColorData argb = Fixed(MakeARGB8Format);
  UnpackColorWithFormat(&argb, 0x7F000000, nullptr, nullptr, nullptr, &a);
  EXPECT_EQ(a, 0x7F);
}

TEST(ColorWithFormat, PaletteSearchTakesTheNearestFirstEntry) {
  ColorData grey = Fixed(MakeGreyPaletteFormat);
  ColorData palette = Fixed(MakePaletteFormat);
  // White everywhere keeps the entries set below as the sole candidates for dark colours.
  for (int i = 0; i < 256; i++) palette.palette[i] = ColorPaletteEntry{255, 255, 255, 0};
  palette.palette[3] = ColorPaletteEntry{30, 20, 10, 0};  // blue, green, red
  palette.palette[7] = ColorPaletteEntry{30, 20, 10, 0};
  palette.palette[5] = ColorPaletteEntry{0, 0, 0, 0};
  palette.palette[9] = ColorPaletteEntry{0, 0, 20, 0};
  // Left as made, with all entries black, so every index is equally near and the first must win.
  ColorData zeroed = Fixed(MakePaletteFormat);
  struct Case {
    const char* what;
    const ColorData* format;
    int r, g, b;
    uint32_t index;
  };
  // The colour (10, 0, 0) is 10 away from black at 5 and 10 away from red 20 at 9, so the lower
  // index wins; at red 19, entry 9 is nearer. A grey of 300 finds 255, which shows that the search
  // does not wrap channels: 300 mod 256 would find 44.
  const Case cases[] = {
      {"grey nearest", &grey, 100, 110, 120, 110},
      {"grey exact", &grey, 37, 37, 37, 37},
      {"grey above range", &grey, 300, 300, 300, 255},
      {"identical entries: the lower", &palette, 10, 20, 30, 3},
      {"equally near entries: the lower", &palette, 10, 0, 0, 5},
      {"near entry 9", &palette, 19, 0, 0, 9},
      {"white", &palette, 250, 250, 250, 0},
      {"all entries equal", &zeroed, 90, 10, 200, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(PackColorWithFormat(c.format, c.r, c.g, c.b, 0), c.index) << c.what;
}

}  // namespace

// Pixel formats and packed colours. Pure data: the format tables are built
// once, on first use, into static storage and never freed, so packing a
// colour never allocates.
#include "graphics/VnColor.h"

#include <dxgiformat.h>

#include <cstring>

#include "graphics/VnGraphicsHooks.h"

namespace {
// Describes pixel formats as ColorData records and converts between 8-bit channel values and pixel
// values. Each getter builds its part of Colors on its first call and then hands out pointers into
// it, so a returned format stays valid for the rest of the run. PackColor and UnpackColor use a
// fixed 0xAARRGGBB layout while the hardware backend is active and the software screen's format
// otherwise, so a packed colour has meaning only under the mode that made it. Mask-described
// conversions rest on the shift and width that MaskPosition derives from each mask, with
// ChannelBits and ChannelValue doing the scaling.
constexpr int kTextureFormatCount = 17;
constexpr int kFrameBufferFormatCount = 5;
}  // namespace

struct ColorState {
  // Parallel to textureFormats: entry i here is the DXGI number of the record in entry i there.
  int textureFormatNumbers[kTextureFormatCount];
  ColorData textureFormats[kTextureFormatCount];
  ColorData frameBufferFormats[kFrameBufferFormatCount];
  ColorData softwareR5G6B5;
  ColorData softwareXRGB8;
};

// The tables hold zeros until their getter has run once, so read them through the getters.
ColorState Colors;

namespace {
void BuildTextureFormats();
void BuildFrameBufferFormats();
void BuildSoftwareScreenFormats();
void SetFixedMasks(ColorData* out, int bytesPerPixel, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha,
                   uint32_t unusedMask);
void MaskPosition(uint32_t mask, uint8_t* shift, uint8_t* width);
uint64_t AllBits(int bitsPerPixel);
uint32_t ChannelBits(int value, int width, int shift);
int ChannelValue(uint32_t pixel, uint32_t mask, int shift, int width);
}  // namespace

// ---- Packed colours

uint32_t PackColor(int32_t r, int32_t g, int32_t b) {
  // Every channel is taken mod 256: an out-of-range green or blue must not
  // spill into the neighbouring channel.
  if (GraphicsHardwareActive())
    return 0xFF000000u | ((uint32_t)r & 0xFF) << 16 | ((uint32_t)g & 0xFF) << 8 | ((uint32_t)b & 0xFF);
  // The unused bits are set to 1 along with the channels. In R5G6B5, (255, 128, 0) becomes 31 <<
  // 11 | 32 << 5 = 0xFC00.
  const ColorData* format = GetSoftwareScreenColorData();
  return ChannelBits(r, format->redWidth, format->redShift) | ChannelBits(g, format->greenWidth, format->greenShift) |
         ChannelBits(b, format->blueWidth, format->blueShift) | format->unusedMask;
}

// Narrow channels don't round-trip exactly: 0xFC00 in R5G6B5 gives green 32 * 255 / 63 = 129,
// although 128 was packed. The alpha bits are ignored, and the result is 0 in either mode.
int32_t UnpackColor(uint32_t color, int32_t* r, int32_t* g, int32_t* b) {
  int red, green, blue;
  if (GraphicsHardwareActive()) {
    red = (color >> 16) & 0xFF;
    green = (color >> 8) & 0xFF;
    blue = color & 0xFF;
  } else {
    const ColorData* format = GetSoftwareScreenColorData();
    red = ChannelValue(color, format->redMask, format->redShift, format->redWidth);
    green = ChannelValue(color, format->greenMask, format->greenShift, format->greenWidth);
    blue = ChannelValue(color, format->blueMask, format->blueShift, format->blueWidth);
  }
  if (r != nullptr) *r = red;
  if (g != nullptr) *g = green;
  if (b != nullptr) *b = blue;
  return 0;
}

// ---- Building formats

int BuildColorData(ColorData* out, int bitsPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                   uint32_t alphaMask, int channelCount, int channelBits, int floatChannels) {
  memset(out, 0, sizeof *out);
  out->formatCode = VN_COLORFORMAT_PLAIN;
  // Channel-described formats keep all masks, shifts and bitsPerPixel at 0. Only the byte size is
  // derived: 4 channels of 16 bits give 8 bytes.
  if (channelCount != 0 && channelBits != 0) {
    out->channelCount = (uint8_t)channelCount;
    out->channelBits = (uint8_t)channelBits;
    out->floatChannels = (uint8_t)floatChannels;
    out->bytesPerPixel = (uint8_t)(channelCount * channelBits / 8);
    return 0;
  }
  // The masks are 32 bits wide, so a larger pixel can't be described by them. The record has
  // already been cleared at this point.
  if (bitsPerPixel < 0 || bitsPerPixel > 32) return -1;
  out->bytesPerPixel = (uint8_t)(bitsPerPixel / 8);
  out->bitsPerPixel = (uint8_t)bitsPerPixel;
  out->redMask = redMask;
  out->greenMask = greenMask;
  out->blueMask = blueMask;
  out->alphaMask = alphaMask;
  // Whatever the four masks leave over within the pixel counts as unused: 16 bits with 0x7C00,
  // 0x3E0 and 0x1F leave 0x8000.
  out->unusedMask = (uint32_t)AllBits(bitsPerPixel) & ~(redMask | greenMask | blueMask | alphaMask);
  MaskPosition(redMask, &out->redShift, &out->redWidth);
  MaskPosition(greenMask, &out->greenShift, &out->greenWidth);
  MaskPosition(blueMask, &out->blueShift, &out->blueWidth);
  MaskPosition(alphaMask, &out->alphaShift, &out->alphaWidth);
  MaskPosition(out->unusedMask, &out->unusedShift, &out->unusedWidth);
  return 0;
}

// Trusts the stored widths, which must already match the edited masks: when they add up to
// bitsPerPixel the unused mask becomes 0 without a look at the masks. unusedShift and unusedWidth
// keep their old values.
void RecomputeUnusedMask(ColorData* format) {
  int widths = format->redWidth + format->greenWidth + format->blueWidth + format->alphaWidth;
  if (widths == format->bitsPerPixel) {
    format->unusedMask = 0;
    return;
  }
  format->unusedMask = (uint32_t)AllBits(format->bitsPerPixel) &
                       ~(format->redMask | format->greenMask | format->blueMask | format->alphaMask);
}

// ---- The fixed formats

void MakePaletteFormat(ColorData* out) {
  // The masks describe a 32-bit palette entry while the pixel itself is one byte. That byte size
  // is what sends PackColorWithFormat to its palette search.
  SetFixedMasks(out, 1, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000);
  out->maxPaletteIndex = 255;
}

// The base format has to be made first because it clears the whole record, palette included. With
// this ramp a grey of level 100 packs to index 100 at distance 0.
void MakeGreyPaletteFormat(ColorData* out) {
  MakePaletteFormat(out);
  for (int i = 0; i < 256; i++) out->palette[i] = ColorPaletteEntry{(uint8_t)i, (uint8_t)i, (uint8_t)i, 0};
}

void MakeXRGB8Format(ColorData* out) {
  SetFixedMasks(out, 4, 0xFF0000, 0xFF00, 0xFF, 0, 0xFF000000);
  // SetFixedMasks doesn't work out the position of the unused bits, so the one for 0xFF000000 is
  // entered by hand.
  out->unusedShift = 24;
  out->unusedWidth = 8;
}

void MakeARGB8Format(ColorData* out) { SetFixedMasks(out, 4, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0); }

void MakeABGR8Format(ColorData* out) { SetFixedMasks(out, 4, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0); }

// Red sits in the lowest byte, the reverse of MakeFullColorFormat.
void MakeBGR8Format(ColorData* out) { SetFixedMasks(out, 3, 0xFF, 0xFF00, 0xFF0000, 0, 0); }

void MakeFullColorFormat(ColorData* out) { SetFixedMasks(out, 3, 0xFF0000, 0xFF00, 0xFF, 0, 0); }

// The top bit is unused, but its position is not recorded (unusedShift and
// unusedWidth stay 0), as in the format this one has always been.
void MakeX1R5G5B5Format(ColorData* out) { SetFixedMasks(out, 2, 0x7C00, 0x3E0, 0x1F, 0, 0x8000); }

void MakeR5G6B5Format(ColorData* out) { SetFixedMasks(out, 2, 0xF800, 0x7E0, 0x1F, 0, 0); }

// ---- Format tables

const ColorData* GetTextureColorData(int dxgiFormat) {
  // The initializer of a function-local static runs exactly once, even when several threads make
  // the first call together, so the table is complete before the search below.
  static const bool built = (BuildTextureFormats(), true);
  (void)built;
  for (int i = 0; i < kTextureFormatCount; i++)
    if (Colors.textureFormatNumbers[i] == dxgiFormat) return &Colors.textureFormats[i];
  return nullptr;
}

const ColorData* GetFrameBufferColorData(int index) {
  static const bool built = (BuildFrameBufferFormats(), true);
  (void)built;
  if (index < 0 || index >= kFrameBufferFormatCount) return nullptr;
  return &Colors.frameBufferFormats[index];
}

const ColorData* GetSoftwareScreenColorData() {
  static const bool built = (BuildSoftwareScreenFormats(), true);
  (void)built;
  // Both formats are built together and the choice is made on every call, so a change of the
  // screen's colour bits takes effect without a rebuild.
  return GraphicsScreenColorBits() == 16 ? &Colors.softwareR5G6B5 : &Colors.softwareXRGB8;
}

// ---- Pixel values of any format

uint32_t PackColorWithFormat(const ColorData* format, int r, int g, int b, int a) {
  // This test must stay ahead of the palette case: a one-channel 8-bit format also has one byte
  // per pixel and would otherwise be matched against an empty palette.
  if (format->channelCount != 0 && format->channelBits == 8) {
    uint32_t value = (uint32_t)r & 0xFF;
    if (format->channelCount >= 2) value |= ((uint32_t)g & 0xFF) << 8;
    if (format->channelCount >= 3) value |= ((uint32_t)b & 0xFF) << 16;
    if (format->channelCount >= 4) value |= ((uint32_t)a & 0xFF) << 24;
    return value;
  }
  if (format->bytesPerPixel != 1) {
    uint32_t value = ChannelBits(b, format->blueWidth, format->blueShift) |
                     ChannelBits(g, format->greenWidth, format->greenShift) |
                     ChannelBits(r, format->redWidth, format->redShift) | format->unusedMask;
    if (format->alphaWidth != 0) value |= ChannelBits(a, format->alphaWidth, format->alphaShift);
    return value;
  }
  // Palette: the nearest entry, the first of equally near ones.
  int64_t bestDistance = INT64_MAX;
  uint32_t best = 0;
  for (int i = 0; i < 256; i++) {
    const ColorPaletteEntry& entry = format->palette[i];
    // The inputs aren't reduced to a byte here, so differences are taken and squared in 64 bits. A
    // green of 300 against an entry of 0 adds 90000.
    int64_t dg = entry.green - (int64_t)g, db = entry.blue - (int64_t)b, dr = entry.red - (int64_t)r;
    int64_t distance = dg * dg + db * db + dr * dr;
    if (distance < bestDistance) {
      bestDistance = distance;
      best = (uint32_t)i;
    }
  }
  return best;
}

void UnpackColorWithFormat(const ColorData* format, uint32_t pixel, int* r, int* g, int* b, int* a) {
  int red, green, blue, alpha;
  // Channels of exactly 8 bits need only mask and shift, since scaling by 255 / 255 changes
  // nothing.
  if (format->redWidth == 8 && format->greenWidth == 8 && format->blueWidth == 8) {
    red = (int)((pixel & format->redMask) >> format->redShift);
    green = (int)((pixel & format->greenMask) >> format->greenShift);
    blue = (int)((pixel & format->blueMask) >> format->blueShift);
    // Alpha is tested separately because a format can have three full colour bytes and no alpha.
    // Such a format yields alpha 0, not 255.
    if (format->alphaWidth == 8)
      alpha = (int)((pixel & format->alphaMask) >> format->alphaShift);
    else
      alpha = ChannelValue(pixel, format->alphaMask, format->alphaShift, format->alphaWidth);
  } else {
    red = ChannelValue(pixel, format->redMask, format->redShift, format->redWidth);
    green = ChannelValue(pixel, format->greenMask, format->greenShift, format->greenWidth);
    blue = ChannelValue(pixel, format->blueMask, format->blueShift, format->blueWidth);
    alpha = ChannelValue(pixel, format->alphaMask, format->alphaShift, format->alphaWidth);
  }
  if (r != nullptr) *r = red;
  if (g != nullptr) *g = green;
  if (b != nullptr) *b = blue;
  if (a != nullptr) *a = alpha;
}

// ---- Internal helpers

namespace {

// BuildFrameBufferFormats reuses this row type with the table index in dxgiFormat.
struct MaskFormat {
  int dxgiFormat, bits;
  uint32_t red, green, blue, alpha;
};
struct ChannelFormat {
  int dxgiFormat, channelCount, channelBits, floatChannels;
};

void BuildTextureFormats() {
  // DXGI names list channels from the lowest bits up, so B5G6R5 has blue in 0x1F and red in
  // 0xF800.
  static const MaskFormat kMaskFormats[] = {
      {DXGI_FORMAT_B5G6R5_UNORM, 16, 0xF800, 0x7E0, 0x1F, 0},
      {DXGI_FORMAT_B5G5R5A1_UNORM, 16, 0x7C00, 0x3E0, 0x1F, 0x8000},
      {DXGI_FORMAT_B4G4R4A4_UNORM, 16, 0xF00, 0xF0, 0xF, 0xF000},
      {DXGI_FORMAT_R8G8B8A8_UNORM, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000},
      {DXGI_FORMAT_B8G8R8X8_UNORM, 32, 0xFF0000, 0xFF00, 0xFF, 0},
      {DXGI_FORMAT_B8G8R8A8_UNORM, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000},
  };
  static const ChannelFormat kChannelFormats[] = {
      {DXGI_FORMAT_R16G16B16A16_UNORM, 4, 16, 0}, {DXGI_FORMAT_R16G16B16A16_FLOAT, 4, 16, 1},
      {DXGI_FORMAT_R32G32B32A32_FLOAT, 4, 32, 1}, {DXGI_FORMAT_R8_UNORM, 1, 8, 0},
      {DXGI_FORMAT_R16_UNORM, 1, 16, 0},          {DXGI_FORMAT_R16_FLOAT, 1, 16, 1},
      {DXGI_FORMAT_R32_FLOAT, 1, 32, 1},          {DXGI_FORMAT_R8G8_UNORM, 2, 8, 0},
      {DXGI_FORMAT_R16G16_UNORM, 2, 16, 0},       {DXGI_FORMAT_R16G16_FLOAT, 2, 16, 1},
      {DXGI_FORMAT_R32G32_FLOAT, 2, 32, 1},
  };
  // A new row in either table needs a matching change of kTextureFormatCount, now 6 + 11 = 17;
  // otherwise the loops below would run past the arrays or leave slots unfilled.
  static_assert(sizeof kMaskFormats / sizeof kMaskFormats[0] + sizeof kChannelFormats / sizeof kChannelFormats[0] ==
                kTextureFormatCount);
  int slot = 0;
  for (const MaskFormat& f : kMaskFormats) {
    Colors.textureFormatNumbers[slot] = f.dxgiFormat;
    BuildColorData(&Colors.textureFormats[slot++], f.bits, f.red, f.green, f.blue, f.alpha, 0, 0, 0);
  }
  for (const ChannelFormat& f : kChannelFormats) {
    Colors.textureFormatNumbers[slot] = f.dxgiFormat;
    BuildColorData(&Colors.textureFormats[slot++], 0, 0, 0, 0, 0, f.channelCount, f.channelBits, f.floatChannels);
  }
}

void BuildFrameBufferFormats() {
  // The first column is the index that GetFrameBufferColorData takes. Format 1 has three 5-bit
  // channels above an unused bit 0, so its unused mask becomes 1.
  static const MaskFormat kFormats[kFrameBufferFormatCount] = {
      {0, 16, 0xF800, 0x7E0, 0x1F, 0}, {1, 16, 0xF800, 0x7C0, 0x3E, 0}, {2, 16, 0x7C00, 0x3E0, 0x1F, 0},
      {3, 32, 0xFF, 0xFF00, 0xFF0000, 0}, {4, 32, 0xFF0000, 0xFF00, 0xFF, 0},
  };
  for (const MaskFormat& f : kFormats)
    BuildColorData(&Colors.frameBufferFormats[f.dxgiFormat], f.bits, f.red, f.green, f.blue, f.alpha, 0, 0, 0);
}

void BuildSoftwareScreenFormats() {
  MakeR5G6B5Format(&Colors.softwareR5G6B5);
  MakeXRGB8Format(&Colors.softwareXRGB8);
}

// The fixed builders set the listed fields only; the record is cleared
// first so that a reused record carries nothing over.
void SetFixedMasks(ColorData* out, int bytesPerPixel, uint32_t red, uint32_t green, uint32_t blue, uint32_t alpha,
                   uint32_t unusedMask) {
  memset(out, 0, sizeof *out);
  out->bytesPerPixel = (uint8_t)bytesPerPixel;
  out->bitsPerPixel = (uint8_t)(bytesPerPixel * 8);
  out->redMask = red;
  out->greenMask = green;
  out->blueMask = blue;
  out->alphaMask = alpha;
  out->unusedMask = unusedMask;
  MaskPosition(red, &out->redShift, &out->redWidth);
  MaskPosition(green, &out->greenShift, &out->greenWidth);
  MaskPosition(blue, &out->blueShift, &out->blueWidth);
  MaskPosition(alpha, &out->alphaShift, &out->alphaWidth);
}

// Gives the lowest set bit and the length of the run of ones from there: 0x7E0 has shift 5 and
// width 6. The mask must be one contiguous run, as bits above a gap aren't counted.
void MaskPosition(uint32_t mask, uint8_t* shift, uint8_t* width) {
  *shift = 0;
  *width = 0;
  // __builtin_ctz is undefined for 0, so an absent channel leaves early with shift and width 0.
  if (mask == 0) return;
  int position = __builtin_ctz(mask);
  int count = 0;
  while (position + count < 32 && (mask >> (position + count) & 1u) != 0) count++;
  *shift = (uint8_t)position;
  *width = (uint8_t)count;
}

// Computed in 64 bits because shifting a 32-bit value by 32 is undefined; 32 gives 0xFFFFFFFF and
// 0 gives 0.
uint64_t AllBits(int bitsPerPixel) { return ((uint64_t)1 << bitsPerPixel) - 1; }

// The low 8 bits of value brought to width bits at shift: the top bits of
// the byte for narrow channels, full-scale for channels wider than a byte.
uint32_t ChannelBits(int value, int width, int shift) {
  uint64_t byte = (uint32_t)value & 0xFF;
  // With 5 bits, 128 becomes 128 >> 3 = 16; with 10 bits, 128 * 1023 / 255 = 513. Width 0 shifts
  // the whole byte out and gives 0.
  uint64_t bits = width <= 8 ? byte >> (8 - width) : byte * AllBits(width) / 255;
  return (uint32_t)(bits << shift);
}

// A channel of pixel scaled to 0-255; 0 for an absent channel.
int ChannelValue(uint32_t pixel, uint32_t mask, int shift, int width) {
  // AllBits(0) is 0, so without this return an absent channel would divide by zero below.
  if (width == 0) return 0;
  uint64_t bits = (pixel & mask) >> shift;
  // The product can exceed 32 bits for wide channels. The division truncates: a 5-bit 16 gives
  // 4080 / 31 = 131.
  return (int)(bits * 255 / AllBits(width));
}

}  // namespace

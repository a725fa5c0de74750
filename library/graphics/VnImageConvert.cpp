// Conversions of base images between pixel formats: block-compressed and
// channel-described images into plain ones, any image into a mask-described
// format, and transparent-colour keying.
#include <cstring>

#include "core/VnMemory.h"
#include "graphics/VnGraphicsBaseImage.h"

namespace {

// Rewrites the pixels of a base image in another layout, passing each pixel through four 0-255
// values in red, green, blue, alpha order. ConvertBaseImageFormat sizes one new block for all
// faces and levels, and ConvertLevel fills it through ReadRgba or the block decoder, then
// WritePixel. The new block replaces the old one after the last level succeeds, so a failed
// conversion leaves the image as it was. Transparent-colour keying converts to ARGB8 first where
// needed and then edits in place.
bool IsPalette(const ColorData& c) { return c.bytesPerPixel == 1 && c.channelCount == 0 && c.maxPaletteIndex > 0; }
void ReadRgba(const ColorData& c, const uint8_t* p, int rgba[4]);
void WritePixel(const ColorData& target, const int rgba[4], uint8_t* p);
int ConvertLevel(const BaseImage& image, const BaseImageLevel& level, const ColorData& target, uint8_t* out);

}  // namespace

int ConvertBaseImageToPlain(BaseImage* image) {
  if (image == nullptr) return -1;
  const ColorData& c = image->colour;
  // Palette images also pass here unchanged, since they are plain and have no channels.
  if (c.formatCode == VN_COLORFORMAT_PLAIN && c.channelCount == 0) return 0;
  ColorData target{};
  MakeARGB8Format(&target);
  return ConvertBaseImageFormat(image, &target);
}

int ConvertBaseImageFormat(BaseImage* image, const ColorData* target) {
  if (image == nullptr || target == nullptr || image->pixels == nullptr) return -1;
  // WritePixel packs a pixel into one 32-bit value by masks, so palette, block and channel
  // targets, or more than four bytes, cannot be written.
  if (target->formatCode != VN_COLORFORMAT_PLAIN || target->channelCount != 0 || IsPalette(*target) ||
      target->bytesPerPixel == 0 || target->bytesPerPixel > 4)
    return -1;
  if (BaseImagePixelBytes(image) == 0) return -1;
  const int faces = image->cubeFaces == 6 ? 6 : 1;
  const int levels = image->mipCount > 1 ? image->mipCount : 1;
  size_t total = 0;
  for (int level = 0; level < levels; ++level) {
    // Face 0 stands for every face here; the sum is multiplied by the face count below.
    BaseImageLevel l;
    GetBaseImageLevel(image, 0, level, &l);
    total += static_cast<size_t>(l.width) * l.height * target->bytesPerPixel;
  }
  uint8_t* pixels = static_cast<uint8_t*>(VN_ALLOC(total * faces));
  if (pixels == nullptr) return -1;
  uint8_t* out = pixels;
  for (int face = 0; face < faces; ++face) {
    for (int level = 0; level < levels; ++level) {
      BaseImageLevel l;
      GetBaseImageLevel(image, face, level, &l);
      if (ConvertLevel(*image, l, *target, out) < 0) {
        VN_FREE(pixels);
        return -1;
      }
      out += static_cast<size_t>(l.width) * l.height * target->bytesPerPixel;
    }
  }
  // The old pixels are the source of every ConvertLevel call, so they can go only now. The new
  // rows are tight, hence the new pitch.
  VN_FREE(image->pixels);
  image->pixels = pixels;
  image->colour = *target;
  image->pitch = image->width * target->bytesPerPixel;
  return 0;
}

int ApplyTransparentColor(BaseImage* image, uint32_t key) {
  if (image == nullptr || image->pixels == nullptr) return -1;
  ColorData argb{};
  MakeARGB8Format(&argb);
  const ColorData& c = image->colour;
  // Four bytes per pixel is not enough: ABGR8 has the same size with red and blue exchanged, so
  // the masks are compared too.
  const bool isArgb = c.formatCode == VN_COLORFORMAT_PLAIN && c.channelCount == 0 && c.bytesPerPixel == 4 &&
                      c.redMask == argb.redMask && c.greenMask == argb.greenMask && c.blueMask == argb.blueMask &&
                      c.alphaMask == argb.alphaMask;
  if (!isArgb && ConvertBaseImageFormat(image, &argb) < 0) return -1;
  // The key's top byte is ignored and only fully opaque pixels match: key 0x00FF00FF looks for
  // 0xFFFF00FF, and a pixel 0x80FF00FF stays.
  const uint32_t opaqueKey = 0xFF000000u | (key & 0xFFFFFF);
  const size_t bytes = BaseImagePixelBytes(image);
  uint8_t* p = static_cast<uint8_t*>(image->pixels);
  for (size_t i = 0; i + 4 <= bytes; i += 4) {
    uint32_t v;
    std::memcpy(&v, p + i, 4);
    if (v == opaqueKey) std::memset(p + i, 0, 4);
  }
  return 0;
}

namespace {

float HalfToFloat(uint16_t h) {
  const int sign = h >> 15, exponent = h >> 10 & 31, mantissa = h & 1023;
  float v;
  if (exponent == 0) v = mantissa / 16777216.0f;  // subnormal: mantissa x 2^-24
  else if (exponent == 31) v = mantissa != 0 ? 0.0f : 65504.0f * 2;
  else {
    // Normal values start at 1.x and are doubled or halved: 0x3800 has exponent 14 and mantissa 0,
    // so 1.0 is halved once to 0.5, which UnitTo8 rounds to 128.
    v = 1.0f + mantissa / 1024.0f;
    for (int e = exponent - 15; e > 0; --e) v *= 2;
    for (int e = exponent - 15; e < 0; ++e) v /= 2;
  }
  return sign ? -v : v;
}

int UnitTo8(float v) {
  if (!(v > 0.0f)) return 0;  // also NaN
  if (v >= 1.0f) return 255;
  return static_cast<int>(v * 255.0f + 0.5f);
}

// Channel-described pixels read as the Direct3D formats they stand for:
// absent green and blue are 0, absent alpha is opaque.
void ReadChannels(const ColorData& c, const uint8_t* p, int rgba[4]) {
  rgba[0] = rgba[1] = rgba[2] = 0;
  rgba[3] = 255;
  const int count = c.channelCount == 3 ? 3 : c.channelCount;
  for (int i = 0; i < count && i < 4; ++i) {
    int v;
    if (c.channelBits == 8) {
      v = p[i];
    } else if (c.channelBits == 16) {
      uint16_t raw;
      std::memcpy(&raw, p + 2 * i, 2);
      // Integer channels are rescaled with rounding: 32768 gives 128 and 65535 gives 255.
      v = c.floatChannels ? UnitTo8(HalfToFloat(raw)) : (raw * 255 + 32767) / 65535;
    } else if (c.floatChannels) {
      float f;
      std::memcpy(&f, p + 4 * i, 4);
      v = UnitTo8(f);
    } else {
      uint32_t raw;
      std::memcpy(&raw, p + 4 * i, 4);
      // Only the top eight bits of a 32-bit integer channel count.
      v = static_cast<int>(raw >> 24);
    }
    rgba[i] = v;
  }
}

void ReadRgba(const ColorData& c, const uint8_t* p, int rgba[4]) {
  if (c.channelCount != 0) {
    ReadChannels(c, p, rgba);
    return;
  }
  if (IsPalette(c)) {
    const ColorPaletteEntry& e = c.palette[*p];
    rgba[0] = e.red;
    rgba[1] = e.green;
    rgba[2] = e.blue;
    rgba[3] = 255;
    return;
  }
  uint32_t value = 0;
  // Bytes are joined lowest first, so the masks apply to the same value for one to four bytes per
  // pixel.
  for (int i = 0; i < c.bytesPerPixel && i < 4; ++i) value |= static_cast<uint32_t>(p[i]) << (8 * i);
  UnpackColorWithFormat(&c, value, &rgba[0], &rgba[1], &rgba[2], &rgba[3]);
  // Without alpha bits the pixel is opaque, whatever the unpacking returned.
  if (c.alphaWidth == 0) rgba[3] = 255;
}

void WritePixel(const ColorData& target, const int rgba[4], uint8_t* p) {
  const uint32_t v = PackColorWithFormat(&target, rgba[0], rgba[1], rgba[2], rgba[3]);
  // Mirrors the byte order of ReadRgba and writes just the pixel's own bytes, so a 24-bit target
  // does not touch its neighbour.
  for (int i = 0; i < target.bytesPerPixel; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

int ConvertLevel(const BaseImage& image, const BaseImageLevel& level, const ColorData& target, uint8_t* out) {
  const ColorData& c = image.colour;
  const uint8_t* source = static_cast<const uint8_t*>(image.pixels) + level.offset;
  const size_t outPitch = static_cast<size_t>(level.width) * target.bytesPerPixel;
  if (c.formatCode != VN_COLORFORMAT_PLAIN) {
    // One decoded block: 4 x 4 pixels of four bytes, in blue, green, red, alpha order.
    uint8_t block[64];
    for (int by = 0; by < level.rows; ++by) {
      for (int bx = 0; bx * 4 < level.width; ++bx) {
        // For block formats level.rows and level.pitch count rows of blocks, and bytesPerPixel is
        // the size of one block.
        if (DecodeColorBlock(c.formatCode, source + static_cast<size_t>(by) * level.pitch + bx * c.bytesPerPixel, block) < 0)
          return -1;
        // Blocks may overhang the right and bottom edges. At width 6 the second block writes only
        // its columns 0 and 1.
        for (int y = 0; y < 4 && by * 4 + y < level.height; ++y) {
          for (int x = 0; x < 4 && bx * 4 + x < level.width; ++x) {
            const uint8_t* b = block + 4 * (4 * y + x);
            const int rgba[4] = {b[2], b[1], b[0], b[3]};
            WritePixel(target, rgba, out + outPitch * (by * 4 + y) + static_cast<size_t>(bx * 4 + x) * target.bytesPerPixel);
          }
        }
      }
    }
    return 0;
  }
  for (int y = 0; y < level.height; ++y) {
    const uint8_t* row = source + static_cast<size_t>(level.pitch) * y;
    uint8_t* dst = out + outPitch * y;
    for (int x = 0; x < level.width; ++x) {
      int rgba[4];
      ReadRgba(c, row + static_cast<size_t>(x) * c.bytesPerPixel, rgba);
      WritePixel(target, rgba, dst + static_cast<size_t>(x) * target.bytesPerPixel);
    }
  }
  return 0;
}

}  // namespace

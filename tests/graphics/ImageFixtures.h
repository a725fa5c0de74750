// Small image files written byte by byte, for the variants no encoder on
// the machine writes on request and for forging broken headers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace imagefixture {

// Builds small BMP, TGA, DDS and BGRA files in memory and returns them as byte vectors. A
// chainable little-endian writer appends each field in file order, and every builder adds the
// caller's palette, map or pixel bytes unchanged behind the header. Sizes and counts come from the
// vectors passed in, but nothing checks them against width, height or depth, so row padding is the
// caller's job and contradictory headers are possible.
struct Bytes {
  std::vector<uint8_t> data;
  Bytes& u8(int v) {
    data.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Bytes& u16(int v) { return u8(v & 255).u8(v >> 8 & 255); }
  Bytes& u32(uint32_t v) { return u16(static_cast<int>(v & 0xFFFF)).u16(static_cast<int>(v >> 16)); }
  Bytes& text(const char* s) {
    while (*s) u8(*s++);
    return *this;
  }
  Bytes& fill(size_t count, int v) {
    data.insert(data.end(), count, static_cast<uint8_t>(v));
    return *this;
  }
  Bytes& raw(const std::vector<uint8_t>& bytes) {
    data.insert(data.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // Overwrites four bytes already written and does not grow the data, so at + 3 must lie inside
  // it.
  void put32(size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) data[at + i] = static_cast<uint8_t>(v >> (8 * i));
  }
};

// BMP with a 40-byte header. rows are given bottom row first (file order).
inline std::vector<uint8_t> Bmp(int width, int height, int bits, uint32_t compression,
                                const std::vector<uint8_t>& palette, const std::vector<uint8_t>& pixels,
                                const std::vector<uint32_t>& masks = {}) {
  Bytes b;
  // The pixels start after the masks and palette: three masks and no palette give 54 + 12 = 66.
  const uint32_t offset = 14 + 40 + static_cast<uint32_t>(masks.size() * 4 + palette.size());
  b.text("BM").u32(offset + static_cast<uint32_t>(pixels.size())).u32(0).u32(offset);
  // A negative height survives the cast as two's complement: -2 is stored as 0xFFFFFFFE.
  b.u32(40).u32(static_cast<uint32_t>(width)).u32(static_cast<uint32_t>(height)).u16(1).u16(bits).u32(compression);
  b.u32(static_cast<uint32_t>(pixels.size())).u32(2835).u32(2835).u32(static_cast<uint32_t>(palette.size() / 4)).u32(0);
  for (uint32_t m : masks) b.u32(m);
  b.raw(palette).raw(pixels);
  return b.data;
}

// TGA: 18-byte header, optional colour map, pixels, optional 2.0 footer.
inline std::vector<uint8_t> Tga(int type, int width, int height, int bits, int descriptor,
                                const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& map = {},
                                int mapEntryBits = 0, bool footer = false) {
  Bytes b;
  // Six map bytes at 24 bits make 6 / 3 = 2 entries. Zero bits skips the division; other values
  // must be at least 8.
  const int mapEntries = mapEntryBits ? static_cast<int>(map.size()) / (mapEntryBits / 8) : 0;
  b.u8(0).u8(map.empty() ? 0 : 1).u8(type).u16(0).u16(mapEntries).u8(mapEntryBits);
  b.u16(0).u16(0).u16(width).u16(height).u8(bits).u8(descriptor);
  b.raw(map).raw(pixels);
  // The footer is 4 + 4 + 17 + 1 = 26 bytes.
  if (footer) b.u32(0).u32(0).text("TRUEVISION-XFILE.").u8(0);
  return b.data;
}

// DDS header with the given pixel format; data follows.
struct DdsFormat {
  uint32_t flags, fourCC, bits, red, green, blue, alpha;
};
inline std::vector<uint8_t> Dds(int width, int height, int mipCount, const DdsFormat& format,
                                const std::vector<uint8_t>& data, uint32_t caps2 = 0, uint32_t pitch = 0) {
  Bytes b;
  uint32_t flags = 0x1 | 0x2 | 0x4 | 0x1000;
  uint32_t caps = 0x1000;
  // A count of 0 or 1 sets no mip bits, yet the count itself is still written as given.
  if (mipCount > 1) {
    flags |= 0x20000;
    caps |= 0x8 | 0x400000;
  }
  if (pitch) flags |= 0x8;
  if (caps2) caps |= 0x8;
  b.text("DDS ").u32(124).u32(flags).u32(static_cast<uint32_t>(height)).u32(static_cast<uint32_t>(width));
  // The 44 zero bytes bring the header to offset 76, where the pixel format starts; its fourCC
  // then lies at 84.
  b.u32(pitch).u32(0).u32(static_cast<uint32_t>(mipCount)).fill(44, 0);
  b.u32(32).u32(format.flags).u32(format.fourCC).u32(format.bits).u32(format.red).u32(format.green);
  b.u32(format.blue).u32(format.alpha).u32(caps).u32(caps2).u32(0).u32(0).u32(0);
  b.raw(data);
  return b.data;
}
// The first character lands in the lowest byte, so u32 writes the code in reading order.
constexpr uint32_t FourCC(const char* s) {
  return static_cast<uint32_t>(s[0]) | static_cast<uint32_t>(s[1]) << 8 | static_cast<uint32_t>(s[2]) << 16 |
         static_cast<uint32_t>(s[3]) << 24;
}

inline std::vector<uint8_t> Bgra(uint32_t depth, int width, int height, const std::vector<uint8_t>& pixels) {
  Bytes b;
  b.text("BGRA").u32(depth).u32(static_cast<uint32_t>(width)).u32(static_cast<uint32_t>(height)).raw(pixels);
  return b.data;
}

}  // namespace imagefixture

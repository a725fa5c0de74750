// BMP decoder: 1/4/8-bit palette images, 16/24/32-bit images, RLE8 and
// bit-field images, turned top-down.
#include <cstring>

#include "core/VnMemory.h"
#include "graphics/VnImageDecode.h"

namespace {

// The compression codes accepted; ReadHeader rejects others.
constexpr uint32_t kRgb = 0, kRle8 = 1, kBitFields = 3;

// Filled by ReadHeader, whose checks the other functions rely on instead of repeating them.
struct BmpHeader {
  int width, height;  // height as stored: negative means top-down
  int bits;
  uint32_t compression;
  size_t pixelOffset;
  size_t headerEnd;  // where the palette or the masks start
  // Stay zero unless the image uses bit fields.
  uint32_t masks[4];  // red, green, blue, alpha of bit-field images
  // Zero for images above 8 bits.
  int paletteCount;
};

int ReadHeader(const ImageBytes& in, BmpHeader* h);
int ReadPalette(const ImageBytes& in, const BmpHeader& h, ColorData* colour);
int DecodeRle8(const ImageBytes& in, const BmpHeader& h, int rows, BaseImage* image);
int DecodeUncompressed(const ImageBytes& in, const BmpHeader& h, int rows, BaseImage* image);
int ChooseFormat(const BmpHeader& h, ColorData* colour, int* convertToFull);

}  // namespace

// Returns 0, or -1 for a stream that can't be opened or a file that is rejected. After a failure
// the image may already hold a size and format, but pixels and pitch are set only by a complete
// decode.
int DecodeBmpImage(const StreamFunctions* functions, uintptr_t stream, BaseImage* image, int headerOnly) {
  ImageBytes in;
  if (OpenImageBytes(functions, stream, &in) < 0) return -1;
  BmpHeader h;
  int result = ReadHeader(in, &h);
  const int rows = result != 0 ? 0 : h.height < 0 ? -h.height : h.height;  // INT32_MIN was rejected
  if (result == 0) {
    image->width = h.width;
    image->height = rows;
    if (h.bits <= 8) {
      MakePaletteFormat(&image->colour);
      // Unpacked 1-bit and 4-bit images both take this limit, though they are stored one byte per
      // pixel.
      if (h.bits < 8) image->colour.maxPaletteIndex = 15;
      result = ReadPalette(in, h, &image->colour);
    } else {
      int convert = 0;
      result = ChooseFormat(h, &image->colour, &convert);
    }
  }
  // With headerOnly the format is the one the header implies; the alpha test in
  // DecodeUncompressed, which may change it, has not run.
  if (result == 0 && !headerOnly) {
    result = h.compression == kRle8 ? DecodeRle8(in, h, rows, image) : DecodeUncompressed(in, h, rows, image);
  }
  // Reached on success and failure alike once the bytes are open.
  CloseImageBytes(&in);
  return result;
}

namespace {

int ReadHeader(const ImageBytes& in, BmpHeader* h) {
  *h = BmpHeader{};
  // 54 bytes are the 14-byte file header and the smallest accepted info header, so the fixed
  // fields below can be read without further checks.
  if (in.size < 54 || in.data[0] != 'B' || in.data[1] != 'M') return -1;
  const uint8_t* info = in.data + 14;
  const uint32_t infoSize = ReadLe32(info);
  // The subtraction can't wrap, as the size is at least 54 here.
  if (infoSize < 40 || infoSize > in.size - 14) return -1;
  h->width = static_cast<int32_t>(ReadLe32(info + 4));
  h->height = static_cast<int32_t>(ReadLe32(info + 8));
  const int planes = ReadLe16(info + 12);
  h->bits = ReadLe16(info + 14);
  h->compression = ReadLe32(info + 16);
  const uint32_t colorsUsed = ReadLe32(info + 32);
  h->pixelOffset = ReadLe32(in.data + 10);
  h->headerEnd = 14 + static_cast<size_t>(infoSize);
  // INT32_MIN has no positive counterpart, so it must go before the negation below.
  if (planes != 1 || h->height == INT32_MIN) return -1;
  const int rows = h->height < 0 ? -h->height : h->height;
  if (CheckImageSize(h->width, rows) < 0) return -1;
  switch (h->bits) {
    case 1: case 4: case 8: case 16: case 24: case 32: break;
    default: return -1;
  }
  if (h->compression == kRle8) {
    if (h->bits != 8 || h->height < 0) return -1;  // RLE rows are always bottom-up
  } else if (h->compression == kBitFields) {
    if (h->bits != 16 && h->bits != 32) return -1;
    // The masks follow a 40-byte header, or sit inside a larger one.
    const size_t at = infoSize == 40 ? h->headerEnd : 14 + 40;
    // A fourth mask, alpha, is read if the info header has 56 bytes or more: four masks from
    // offset 54 end at 70, which is 14 + 56.
    const size_t count = infoSize >= 56 ? 4 : 3;
    if (at + 4 * count > in.size) return -1;
    for (size_t i = 0; i < count; ++i) h->masks[i] = ReadLe32(in.data + at + 4 * i);
    // Three masks of 4 bytes follow the short header, so pixel data may not begin before offset
    // 66.
    if (infoSize == 40) h->headerEnd += 12;
  } else if (h->compression != kRgb) {
    return -1;
  }
  if (h->bits <= 8) {
    const int full = 1 << h->bits;
    // A count of 0 means a full palette: 16 entries for 4 bits. More entries than the bits can
    // address are rejected.
    if (colorsUsed > static_cast<uint32_t>(full)) return -1;
    h->paletteCount = colorsUsed == 0 ? full : static_cast<int>(colorsUsed);
  }
  // Guarantees that the size minus pixelOffset is above zero and that pixels don't overlap the
  // headers.
  if (h->pixelOffset >= in.size || h->pixelOffset < h->headerEnd) return -1;
  return 0;
}

int ReadPalette(const ImageBytes& in, const BmpHeader& h, ColorData* colour) {
  const size_t bytes = static_cast<size_t>(h.paletteCount) * 4;
  // The palette must end before the pixels, and these start inside the file, so this one test also
  // bounds the copy.
  if (h.headerEnd + bytes > h.pixelOffset) return -1;
  std::memcpy(colour->palette, in.data + h.headerEnd, bytes);
  // The fourth byte of each file entry is not kept.
  for (int i = 0; i < h.paletteCount; ++i) colour->palette[i].reserved = 0;
  return 0;
}

// The formats of 16/24/32-bit images; a bit-field layout of no fixed format
// is widened to 24-bit full colour (convertToFull).
int ChooseFormat(const BmpHeader& h, ColorData* colour, int* convertToFull) {
  *convertToFull = 0;
  if (h.bits == 24) {
    MakeFullColorFormat(colour);
    return 0;
  }
  if (h.compression == kRgb) {
    // Plain 32-bit images start out with alpha; DecodeUncompressed may withdraw it after looking
    // at the pixels.
    if (h.bits == 16) MakeX1R5G5B5Format(colour);
    else MakeARGB8Format(colour);
    return 0;
  }
  const uint32_t r = h.masks[0], g = h.masks[1], b = h.masks[2], a = h.masks[3];
  // Known layouts keep their pixels as stored. An alpha mask other than 0xFF000000 is ignored
  // here.
  if (h.bits == 32 && r == 0xFF0000 && g == 0xFF00 && b == 0xFF) {
    if (a == 0xFF000000) MakeARGB8Format(colour);
    else MakeXRGB8Format(colour);
  } else if (h.bits == 32 && r == 0xFF000000 && g == 0xFF0000 && b == 0xFF00) {
    BuildColorData(colour, 32, r, g, b, 0, 0, 0, 0);
  } else if (h.bits == 16 && r == 0xF800 && g == 0x7E0 && b == 0x1F) {
    MakeR5G6B5Format(colour);
  } else if (h.bits == 16 && r == 0x7C00 && g == 0x3E0 && b == 0x1F) {
    if (a == 0x8000) BuildColorData(colour, 16, r, g, b, a, 0, 0, 0);
    else MakeX1R5G5B5Format(colour);
  } else {
    // Without any colour mask there is nothing to show. Other layouts go through MaskedTo8 and
    // lose their alpha.
    if (r == 0 && g == 0 && b == 0) return -1;
    *convertToFull = 1;
    MakeFullColorFormat(colour);
  }
  return 0;
}

uint32_t MaskedTo8(uint32_t value, uint32_t mask) {
  // Also keeps the search for the lowest set bit from running forever.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1) == 0) ++shift;
  int width = 0;
  while (shift + width < 32 && ((mask >> (shift + width)) & 1) != 0) ++width;
  const uint64_t top = (uint64_t{1} << width) - 1;
  // Scales the field to 0..255, rounding down: mask 0x3E0 with value 0x200 gives 16 * 255 / 31 =
  // 131.
  return static_cast<uint32_t>(((value & mask) >> shift) * 255 / top);
}

int DecodeUncompressed(const ImageBytes& in, const BmpHeader& h, int rows, BaseImage* image) {
  // File rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, which round up to 16 bytes.
  const size_t srcPitch = ((static_cast<size_t>(h.width) * h.bits + 31) / 32) * 4;
  // This check covers every source read in the row loop, the last row's padding included.
  if (srcPitch * rows > in.size - h.pixelOffset) return -1;
  int convert = 0;
  ColorData scratch{};
  // The image already has its format; this second call, on a scratch record, just recovers the
  // convert flag.
  if (h.bits > 8) ChooseFormat(h, &scratch, &convert);
  // Pixels below 8 bits are unpacked to a byte each, so a row of 5 4-bit pixels takes 8 bytes
  // after padding.
  const int bpp = h.bits < 8 ? 1 : (convert ? 3 : h.bits / 8);
  const size_t pitch = h.bits < 8 ? (static_cast<size_t>(h.width) + 3) / 4 * 4
                                  : (static_cast<size_t>(h.width) * bpp + 3) / 4 * 4;
  uint8_t* pixels = static_cast<uint8_t*>(AllocImagePixels(pitch * rows));
  if (pixels == nullptr) return -1;
  for (int y = 0; y < rows; ++y) {
    // A positive height means bottom-up storage, so output row 0 comes from the last file row.
    const uint8_t* src = in.data + h.pixelOffset + srcPitch * (h.height < 0 ? y : rows - 1 - y);
    uint8_t* dst = pixels + pitch * y;
    if (h.bits < 8) {
      const int perByte = 8 / h.bits, mask = (1 << h.bits) - 1;
      for (int x = 0; x < h.width; ++x) {
        // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0.
        const int shift = 8 - h.bits * (x % perByte + 1);
        dst[x] = static_cast<uint8_t>((src[x / perByte] >> shift) & mask);
      }
    } else if (convert) {
      for (int x = 0; x < h.width; ++x) {
        const uint32_t v = h.bits == 16 ? ReadLe16(src + 2 * x) : ReadLe32(src + 4 * x);
        // Full-colour output is blue, green, red, hence the masks in reverse order.
        dst[3 * x] = static_cast<uint8_t>(MaskedTo8(v, h.masks[2]));
        dst[3 * x + 1] = static_cast<uint8_t>(MaskedTo8(v, h.masks[1]));
        dst[3 * x + 2] = static_cast<uint8_t>(MaskedTo8(v, h.masks[0]));
      }
    } else {
      std::memcpy(dst, src, static_cast<size_t>(h.width) * bpp);
    }
    // A short palette leaves some index values undefined; with a full one this test can't fail.
    if (h.bits <= 8) {
      for (int x = 0; x < h.width; ++x) {
        if (dst[x] >= h.paletteCount) {
          VN_FREE(pixels);
          return -1;  // an index past the palette
        }
      }
    }
  }
  // Many writers leave the fourth byte at 0. If every alpha is 0 the image would be invisible, so
  // it becomes opaque; a single nonzero alpha keeps the channel.
  if (h.bits == 32 && !convert && BaseImages.bmpAlphaDetection && image->colour.alphaWidth == 8) {
    bool anyAlpha = false;
    for (int y = 0; y < rows && !anyAlpha; ++y)
      for (int x = 0; x < h.width && !anyAlpha; ++x) anyAlpha = pixels[pitch * y + 4 * x + 3] != 0;
    if (!anyAlpha) MakeXRGB8Format(&image->colour);
  }
  image->pixels = pixels;
  image->pitch = static_cast<int>(pitch);
  return 0;
}

// RLE8: runs, absolute runs (padded to 16 bits), end of line, end of bitmap
// and delta moves. Pixels a run would put outside the image are dropped;
// running out of data before the end of the bitmap rejects the file.
int DecodeRle8(const ImageBytes& in, const BmpHeader& h, int rows, BaseImage* image) {
  const size_t pitch = (static_cast<size_t>(h.width) + 3) / 4 * 4;
  uint8_t* pixels = static_cast<uint8_t*>(AllocImagePixels(pitch * rows));
  if (pixels == nullptr) return -1;
  const uint8_t* p = in.data + h.pixelOffset;
  const uint8_t* end = in.data + in.size;
  int x = 0, y = 0;  // y counts from the bottom row
  auto put = [&](uint8_t index) {
    // The row is flipped here because y counts upwards. x advances even for a dropped pixel, so a
    // run too long for its row is cut off and doesn't wrap.
    if (x < h.width && y < rows) pixels[pitch * (rows - 1 - y) + x] = index;
    ++x;
  };
  bool done = false, bad = false;
  while (!done && !bad) {
    if (end - p < 2) {
      bad = true;
      break;
    }
    // A nonzero count repeats value that many times; a zero count makes value a command.
    const int count = p[0], value = p[1];
    p += 2;
    if (count > 0) {
      if (value >= h.paletteCount) bad = true;
      for (int i = 0; i < count && !bad; ++i) put(static_cast<uint8_t>(value));
    } else if (value == 0) {
      x = 0;
      ++y;
    } else if (value == 1) {
      done = true;
    } else if (value == 2) {
      if (end - p < 2) bad = true;
      else {
        // Moves right and up from the current position; put tests the bounds later, so the move
        // itself needs no check.
        x += p[0];
        y += p[1];
        p += 2;
      }
    } else {
      // The run's data is padded to an even length: 3 indices take 4 bytes. The padding must be
      // present too.
      const int padded = (value + 1) & ~1;
      if (end - p < padded) bad = true;
      for (int i = 0; i < value && !bad; ++i) {
        if (p[i] >= h.paletteCount) bad = true;
        else put(p[i]);
      }
      p += padded;
    }
    // This also accepts a file whose last row ends with an end of line but has no end-of-bitmap
    // command.
    if (y >= rows) done = true;  // past the last row: nothing more can land
  }
  if (bad) {
    VN_FREE(pixels);
    return -1;
  }
  image->pixels = pixels;
  image->pitch = static_cast<int>(pitch);
  return 0;
}

}  // namespace

// The library's own image forms: "BGRA" raw images (8 or 16 bits per
// channel) and "VBIM" base-image dumps, read back unchanged.
#include <cstring>

#include "core/VnMemory.h"
#include "graphics/VnImageDecode.h"

namespace {

// The pixels of a "BGRA" file start right after this header.
constexpr size_t kBgraHeaderBytes = 16;
constexpr size_t kVbimHeaderBytes = 41;  // up to and including the first five colour bytes
// Offsets from the start of the file. The mask record runs from 41 up to 72; the four-byte highest
// palette index and the palette itself follow for 8-bit formats.
constexpr size_t kVbimMaskBytesAt = 41, kVbimPaletteIndexAt = 72, kVbimPaletteAt = 76;

int ReadVbimColour(const ImageBytes& in, ColorData* colour, size_t* headerEnd);

}  // namespace

// Both depths come out as ARGB8, so a header-only call reports the same format as a full decode.
// The file must hold every pixel even when only the header is asked for.
int DecodeBgraImage(const StreamFunctions* functions, uintptr_t stream, BaseImage* image, int headerOnly) {
  ImageBytes in;
  if (OpenImageBytes(functions, stream, &in) < 0) return -1;
  int result = -1;
  if (in.size >= kBgraHeaderBytes && std::memcmp(in.data, "BGRA", 4) == 0) {
    const uint32_t depth = ReadLe32(in.data + 4);
    const int32_t width = static_cast<int32_t>(ReadLe32(in.data + 8));
    const int32_t height = static_cast<int32_t>(ReadLe32(in.data + 12));
    const size_t sourceBytes = depth == 0x08080808u ? 4 : depth == 0x10101010u ? 8 : 0;
    // Dividing the bytes present avoids a product that could overflow. For 100 x 50 pixels of 8
    // bytes, 39999 bytes give 4999 pixels, then 49 full rows, and the file is rejected. Extra
    // bytes at the end are allowed.
    if (sourceBytes != 0 && CheckImageSize(width, height) == 0 &&
        (in.size - kBgraHeaderBytes) / sourceBytes / static_cast<size_t>(width) >= static_cast<size_t>(height)) {
      MakeARGB8Format(&image->colour);
      image->width = width;
      image->height = height;
      result = 0;
      if (!headerOnly) {
        const size_t pixels = static_cast<size_t>(width) * height;
        uint8_t* out = static_cast<uint8_t*>(VN_ALLOC(pixels * 4));
        if (out == nullptr) {
          result = -1;
        } else {
          const uint8_t* src = in.data + kBgraHeaderBytes;
          if (sourceBytes == 4) {
            std::memcpy(out, src, pixels * 4);
          } else {
            // Four little-endian 16-bit values per pixel: keep each high byte.
            for (size_t i = 0; i < pixels * 4; ++i) out[i] = src[2 * i + 1];
          }
          image->pixels = out;
          image->pitch = width * 4;
        }
      }
    }
  }
  CloseImageBytes(&in);
  return result;
}

// Copies the stored layout, with its pitch, mip count and cube faces, into the image and takes the
// pixel block as one piece. The colour record must be read first: BaseImagePixelBytes works from
// the filled image, and headerEnd limits where the pixels may start.
int DecodeVbimImage(const StreamFunctions* functions, uintptr_t stream, BaseImage* image, int headerOnly) {
  ImageBytes in;
  if (OpenImageBytes(functions, stream, &in) < 0) return -1;
  int result = -1;
  size_t headerEnd = 0;
  if (in.size >= kVbimHeaderBytes && std::memcmp(in.data, "VBIM", 4) == 0 &&
      ReadVbimColour(in, &image->colour, &headerEnd) == 0) {
    BaseImage& h = *image;
    h.width = static_cast<int32_t>(ReadLe32(in.data + 4));
    h.height = static_cast<int32_t>(ReadLe32(in.data + 8));
    h.pitch = static_cast<int32_t>(ReadLe32(in.data + 12));
    h.mipCount = static_cast<int32_t>(ReadLe32(in.data + 16));
    h.cubeFaces = static_cast<int32_t>(ReadLe32(in.data + 20));
    const uint64_t dataAt = ReadLe32(in.data + 24);
    const uint64_t dataSize = static_cast<uint64_t>(ReadLe32(in.data + 28)) | static_cast<uint64_t>(ReadLe32(in.data + 32)) << 32;
    // Zero stands for a layout that is refused, so the test below rejects it along with bad
    // offsets.
    const size_t needed = CheckImageSize(h.width, h.height) == 0 ? BaseImagePixelBytes(&h) : 0;
    // dataAt is checked against the file size before it is subtracted, so the remainder cannot
    // wrap. dataSize may exceed what the layout needs, and the surplus is copied too.
    if (needed != 0 && dataAt >= headerEnd && dataAt <= in.size && dataSize <= in.size - dataAt &&
        dataSize >= needed) {
      result = 0;
      if (headerOnly) {
        // No pixels are handed over, so the stored pitch is cleared.
        h.pitch = 0;
      } else {
        void* pixels = AllocImagePixels(static_cast<size_t>(dataSize));
        if (pixels == nullptr) {
          result = -1;
        } else {
          std::memcpy(pixels, in.data + dataAt, static_cast<size_t>(dataSize));
          h.pixels = pixels;
        }
      }
    }
  }
  CloseImageBytes(&in);
  return result;
}

namespace {

// The colour record of a dump, rebuilt from what it stores so that widths
// and shifts always agree with the masks.
int ReadVbimColour(const ImageBytes& in, ColorData* colour, size_t* headerEnd) {
  // Three kinds of record are told apart in turn: a format code other than plain, whole channels
  // by count and width, and bit masks. Each must agree with the stored bytesPerPixel, and
  // *headerEnd grows with the parts that were read.
  const uint8_t* c = in.data + 36;
  const int formatCode = c[0], channelCount = c[1], channelBits = c[2], floatChannels = c[3], bytesPerPixel = c[4];
  *headerEnd = kVbimHeaderBytes;
  if (formatCode > VN_COLORFORMAT_BC7_SRGB) return -1;
  if (formatCode != VN_COLORFORMAT_PLAIN) {
    *colour = ColorData{};
    colour->formatCode = static_cast<uint8_t>(formatCode);
    // For these formats the field holds the bytes of a block, not of a pixel: a DXT1 block of 4 x
    // 4 pixels takes 8.
    colour->bytesPerPixel = static_cast<uint8_t>(formatCode == VN_COLORFORMAT_DXT1 ? 8 : 16);
    return bytesPerPixel == colour->bytesPerPixel ? 0 : -1;
  }
  // If either value is zero the record is described by masks instead.
  if (channelCount != 0 && channelBits != 0) {
    if (channelCount > 4 || (channelBits != 8 && channelBits != 16 && channelBits != 32) || floatChannels > 1 ||
        (floatChannels && channelBits == 8))
      return -1;
    BuildColorData(colour, 0, 0, 0, 0, 0, channelCount, channelBits, floatChannels);
    return colour->bytesPerPixel == bytesPerPixel ? 0 : -1;
  }
  if (in.size < kVbimPaletteIndexAt) return -1;
  const uint8_t* m = in.data + kVbimMaskBytesAt;
  const int bits = m[0];
  if ((bits != 8 && bits != 16 && bits != 24 && bits != 32) || bytesPerPixel != bits / 8) return -1;
  // The eight bytes from m + 3 to m + 10 are passed over; BuildColorData derives its values from
  // the masks.
  const uint32_t red = ReadLe32(m + 11), green = ReadLe32(m + 15), blue = ReadLe32(m + 19), alpha = ReadLe32(m + 23);
  if (BuildColorData(colour, bits, red, green, blue, alpha, 0, 0, 0) < 0) return -1;
  // Set after BuildColorData, which fills the same record.
  colour->unusedShift = m[1];
  colour->unusedWidth = m[2];
  colour->unusedMask = ReadLe32(m + 27);
  *headerEnd = kVbimPaletteIndexAt;
  if (bits <= 8) {
    // Four bytes for each possible index: 8 bits give 1024, so pixel data may start at 76 + 1024 =
    // 1100 at the earliest.
    const size_t paletteBytes = size_t{4} << bits;
    if (in.size < kVbimPaletteAt + paletteBytes) return -1;
    const int32_t maxIndex = static_cast<int32_t>(ReadLe32(in.data + kVbimPaletteIndexAt));
    if (maxIndex < 0 || maxIndex > 255) return -1;
    colour->maxPaletteIndex = maxIndex;
    std::memcpy(colour->palette, in.data + kVbimPaletteAt, paletteBytes);
    *headerEnd = kVbimPaletteAt + paletteBytes;
  }
  return 0;
}

}  // namespace

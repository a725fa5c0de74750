// The built-in image decoders and what they share: a byte view of the image
// stream, the size limits every decoder applies and the pixel block
// allocation. Each decoder has the ImageDecoder form: 0 when it took the
// image, -1 to pass it on (having freed what it allocated).
#pragma once

#include <cstddef>
#include <cstdint>

#include "graphics/VnGraphicsBaseImage.h"

// Sides above 32768 pixels (TGA's own limit, and twice the largest texture
// side of the device) or more than 256 Mi pixels (1 GiB as ARGB8) are
// rejected before anything is allocated: no usable image is that large, and
// a forged header must not make a small file claim gigabytes.
constexpr int kMaxImageSide = 32768;
constexpr int64_t kMaxImagePixels = int64_t{16384} * 16384;

// The whole image as bytes. Over a memory stream the view is the stream's
// own block; any other stream is read whole into a tracked block (owned).
struct ImageBytes {
  const uint8_t* data;
  size_t size;
  void* owned;
};
int OpenImageBytes(const StreamFunctions* functions, uintptr_t stream, ImageBytes* bytes);
void CloseImageBytes(ImageBytes* bytes);

// 0 when width x height is a size a decoder may allocate for.
int CheckImageSize(int64_t width, int64_t height);
// A zeroed pixel block of bytes in tracked memory, or null.
void* AllocImagePixels(size_t bytes);

int DecodeBmpImage(const StreamFunctions* functions, uintptr_t stream, BaseImage* image, int headerOnly);
int DecodeJpegImage(const StreamFunctions* functions, uintptr_t stream, BaseImage* image, int headerOnly);
int DecodePngImage(const StreamFunctions* functions, uintptr_t stream, BaseImage* image, int headerOnly);
int DecodePngLibImage(const StreamFunctions* functions, uintptr_t stream, BaseImage* image, int headerOnly);
int DecodeTgaImage(const StreamFunctions* functions, uintptr_t stream, BaseImage* image, int headerOnly);
int DecodeDdsImage(const StreamFunctions* functions, uintptr_t stream, BaseImage* image, int headerOnly);
int DecodeTiffImage(const StreamFunctions* functions, uintptr_t stream, BaseImage* image, int headerOnly);
int DecodeBgraImage(const StreamFunctions* functions, uintptr_t stream, BaseImage* image, int headerOnly);
int DecodeVbimImage(const StreamFunctions* functions, uintptr_t stream, BaseImage* image, int headerOnly);

// Little-endian field readers over a byte view (the caller checked the range).
inline uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
inline uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}
inline uint32_t ReadBe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[3]) | static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[0]) << 24;
}

// One image decoder (VN_FUZZ_DECODER) or the whole LoadBaseImage entry on
// arbitrary bytes. An accepted image must hold a pixel block as large as its
// layout says: it is made plain and every byte of the result is read.
#include <cstdint>

#include "core/VnMemory.h"
#include "graphics/VnImageDecode.h"

namespace {

void TouchPixels(BaseImage* image) {
  if (image->pixels == nullptr) return;
  const size_t bytes = BaseImagePixelBytes(image);
  if (bytes == 0) __builtin_trap();  // a decoder left an inconsistent record
  volatile uint8_t sum = 0;
  const uint8_t* p = static_cast<const uint8_t*>(image->pixels);
  for (size_t i = 0; i < bytes; ++i) sum = static_cast<uint8_t>(sum + p[i]);
  if (ConvertBaseImageToPlain(image) == 0) {
    int rgba[4];
    for (int y = 0; y < image->height; y += 7)
      for (int x = 0; x < image->width; x += 7) ReadBaseImagePixel(image, x, y, rgba);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BaseImage image{};
#ifdef VN_FUZZ_DECODER
  if (size == 0) return 0;
  MemoryStream* stream = MemoryStreamOpen(data, static_cast<int64_t>(size));
  const StreamFunctions* functions = GetMemoryStreamFunctions();
  for (int headerOnly = 1; headerOnly >= 0; --headerOnly) {
    functions->Seek(reinterpret_cast<uintptr_t>(stream), 0, VN_SEEK_SET);
    image = BaseImage{};
    const int result = VN_FUZZ_DECODER(functions, reinterpret_cast<uintptr_t>(stream), &image, headerOnly);
    if (result == 0 && !headerOnly) TouchPixels(&image);
    if (result == 0 && headerOnly && image.pixels != nullptr) __builtin_trap();
    ReleaseBaseImage(&image);
  }
  functions->Close(reinterpret_cast<uintptr_t>(stream));
#else
  BaseImageLoadOptions options{};
  options.convertToPlain = size > 0 && (data[size - 1] & 1);
  options.useKeyColor = size > 0 && (data[size - 1] & 2);
  options.keyColor = 0x000000;
  if (LoadBaseImage(nullptr, data, static_cast<int64_t>(size), 0, &image, &options) == 0) TouchPixels(&image);
  ReleaseBaseImage(&image);
#endif
  return 0;
}

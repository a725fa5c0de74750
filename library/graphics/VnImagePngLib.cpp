// PNG through libpng, reading through the image stream: every variant the
// own decoder leaves (16-bit channels, interlaced images). Grey becomes
// RGB, 16-bit channels are reduced to 8 by v / 257 (as ImageMagick reads
// them, so both show the same pixels), transparency becomes alpha; the
// result is 24-bit full colour or 32-bit ARGB8. Palette indices are mapped
// here, so that an index past the palette rejects the file.
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "core/VnMemory.h"
#include "graphics/VnImageDecode.h"

namespace {

constexpr uint64_t kMaxInflateRatio = 1032;  // zlib's largest expansion

struct PngStream {
  const StreamFunctions* functions;
  uintptr_t stream;
};

// What the error path must free; plain pointers kept outside the frame
// that longjmp leaves.
struct PngDecodeBlocks {
  uint8_t* pixels;
  uint8_t* indices;  // palette indices or 16-bit samples, before the conversion here
  png_bytep* rows;
};

void ReadCallback(png_structp png, png_bytep data, size_t length);
void ErrorCallback(png_structp png, png_const_charp message);
void WarningCallback(png_structp, png_const_charp) {}
uint64_t CountIdatBytes(const ImageBytes& in);
int ReadImage(png_structp png, png_infop info, BaseImage* image, int headerOnly, PngDecodeBlocks* blocks);

}  // namespace

int DecodePngLibImage(const StreamFunctions* functions, uintptr_t stream, BaseImage* image, int headerOnly) {
  uint8_t signature[8];
  const int64_t start = functions->Tell(stream);
  if (functions->Read(signature, 1, 8, stream) != 8 || png_sig_cmp(signature, 0, 8) != 0) return -1;
  functions->Seek(stream, start, VN_SEEK_SET);
  // The rows that the IDAT bytes can hold bound the size a header may claim.
  ImageBytes in;
  if (OpenImageBytes(functions, stream, &in) < 0) return -1;
  const uint64_t idatBytes = CountIdatBytes(in);
  CloseImageBytes(&in);
  if (idatBytes == 0) return -1;

  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, ErrorCallback, WarningCallback);
  if (png == nullptr) return -1;
  png_infop info = png_create_info_struct(png);
  PngStream source{functions, stream};
  PngDecodeBlocks blocks{};
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return -1;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    if (blocks.pixels != nullptr) VN_FREE(blocks.pixels);
    if (blocks.indices != nullptr) VN_FREE(blocks.indices);
    if (blocks.rows != nullptr) VN_FREE(blocks.rows);
    image->pixels = nullptr;
    return -1;
  }
  png_set_read_fn(png, &source, ReadCallback);
  png_read_info(png, info);
  const uint64_t rowBytes = png_get_rowbytes(png, info);
  int result = -1;
  if (CheckImageSize(png_get_image_width(png, info), png_get_image_height(png, info)) == 0 &&
      (rowBytes + 1) * png_get_image_height(png, info) <= idatBytes * kMaxInflateRatio + 1024)
    result = ReadImage(png, info, image, headerOnly, &blocks);
  png_destroy_read_struct(&png, &info, nullptr);
  if (blocks.indices != nullptr) VN_FREE(blocks.indices);
  if (blocks.rows != nullptr) VN_FREE(blocks.rows);
  if (result != 0 && blocks.pixels != nullptr) VN_FREE(blocks.pixels);
  if (result != 0) image->pixels = nullptr;
  return result;
}

namespace {

void ReadCallback(png_structp png, png_bytep data, size_t length) {
  PngStream* source = static_cast<PngStream*>(png_get_io_ptr(png));
  if (source->functions->Read(data, 1, length, source->stream) != length) png_error(png, "read past the end");
}

void ErrorCallback(png_structp png, png_const_charp) { png_longjmp(png, 1); }

[[gnu::noinline]] uint64_t CountIdatBytes(const ImageBytes& in) {
  uint64_t total = 0;
  for (size_t offset = 8; in.size >= 12 && offset <= in.size - 12;) {
    const uint32_t length = ReadBe32(in.data + offset);
    if (length > in.size - offset - 12) break;
    if (std::memcmp(in.data + offset + 4, "IDAT", 4) == 0) total += length;
    offset += 12 + static_cast<size_t>(length);
  }
  return total;
}

// Not inlined: the blocks it records must be in memory, not in registers,
// when libpng's error jumps back past it.
[[gnu::noinline]] int ReadImage(png_structp png, png_infop info, BaseImage* image, int headerOnly,
                                PngDecodeBlocks* blocks) {
  const int width = static_cast<int>(png_get_image_width(png, info));
  const int height = static_cast<int>(png_get_image_height(png, info));
  const int colourType = png_get_color_type(png, info);
  const bool palette = colourType == PNG_COLOR_TYPE_PALETTE;
  png_colorp entries = nullptr;
  int entryCount = 0;
  png_bytep alphas = nullptr;
  int alphaCount = 0;
  png_color_16p key = nullptr;
  if (palette && png_get_PLTE(png, info, &entries, &entryCount) == 0) return -1;
  const bool hasTrns = png_get_tRNS(png, info, &alphas, &alphaCount, &key) != 0;
  const bool alpha = (colourType & PNG_COLOR_MASK_ALPHA) != 0 || hasTrns;
  const int outBytes = alpha ? 4 : 3;
  if (alpha) MakeARGB8Format(&image->colour);
  else MakeFullColorFormat(&image->colour);
  image->width = width;
  image->height = height;
  if (headerOnly) return 0;

  const bool wide = png_get_bit_depth(png, info) == 16;
  if (palette) {
    png_set_packing(png);  // one index per byte
  } else {
    png_set_expand_gray_1_2_4_to_8(png);
    if (hasTrns) png_set_tRNS_to_alpha(png);
    png_set_gray_to_rgb(png);
    png_set_bgr(png);
  }
  png_set_interlace_handling(png);
  png_read_update_info(png, info);
  const size_t readPitch = png_get_rowbytes(png, info);
  if (readPitch != static_cast<size_t>(width) * (palette ? 1 : outBytes * (wide ? 2 : 1))) return -1;

  const size_t pitch = static_cast<size_t>(width) * outBytes;
  const bool staged = palette || wide;
  blocks->pixels = static_cast<uint8_t*>(VN_ALLOC(pitch * height));
  blocks->rows = static_cast<png_bytep*>(VN_ALLOC(sizeof(png_bytep) * height));
  if (staged) blocks->indices = static_cast<uint8_t*>(VN_ALLOC(readPitch * height));
  if (blocks->pixels == nullptr || blocks->rows == nullptr || (staged && blocks->indices == nullptr)) return -1;
  uint8_t* target = staged ? blocks->indices : blocks->pixels;
  for (int y = 0; y < height; ++y) blocks->rows[y] = target + readPitch * y;
  png_read_image(png, blocks->rows);
  png_read_end(png, nullptr);

  if (palette) {
    for (int y = 0; y < height; ++y) {
      const uint8_t* src = blocks->indices + static_cast<size_t>(width) * y;
      uint8_t* dst = blocks->pixels + pitch * y;
      for (int x = 0; x < width; ++x, dst += outBytes) {
        const int v = src[x];
        if (v >= entryCount) return -1;
        dst[0] = entries[v].blue;
        dst[1] = entries[v].green;
        dst[2] = entries[v].red;
        if (alpha) dst[3] = v < alphaCount ? alphas[v] : 255;
      }
    }
  }
  if (wide) {
    // Big-endian 16-bit samples; 65535 stays 255.
    const size_t samples = pitch * height;
    const uint8_t* src = blocks->indices;
    for (size_t i = 0; i < samples; ++i) blocks->pixels[i] = static_cast<uint8_t>((src[2 * i] << 8 | src[2 * i + 1]) / 257);
  }
  image->pixels = blocks->pixels;
  image->pitch = static_cast<int>(pitch);
  return 0;
}

}  // namespace

// JPEG through libjpeg: colour output as 24-bit full colour (blue, green,
// red bytes), grey output as an 8-bit grey palette image. libjpeg's fatal
// errors jump back here instead of ending the program, and a file whose
// data ends early (libjpeg only warns and pads the rest) is rejected as
// truncated.
#include <cstdio>
// jpeglib.h needs FILE and size_t declared first.
#include <jerror.h>
#include <jpeglib.h>

#include <csetjmp>

#include "core/VnMemory.h"
#include "graphics/VnImageDecode.h"

namespace {

struct JpegErrorManager {
  jpeg_error_mgr base;
  jmp_buf jump;
};

void ErrorExit(j_common_ptr info) { longjmp(reinterpret_cast<JpegErrorManager*>(info->err)->jump, 1); }

void EmitMessage(j_common_ptr info, int level) {
  // Data that stops before the end of the image, at the end of the file or
  // at a marker, is a truncated file.
  const int code = info->err->msg_code;
  if (level < 0 && (code == JWRN_JPEG_EOF || code == JWRN_HIT_MARKER)) ErrorExit(info);
}

void OutputMessage(j_common_ptr) {}

struct JpegBlocks {
  uint8_t* pixels;
  uint8_t* cmykRow;
};

int ReadPixels(jpeg_decompress_struct* jpeg, BaseImage* image, JpegBlocks* blocks);

}  // namespace

int DecodeJpegImage(const StreamFunctions* functions, uintptr_t stream, BaseImage* image, int headerOnly) {
  ImageBytes in;
  if (OpenImageBytes(functions, stream, &in) < 0) return -1;
  if (in.size < 4 || in.data[0] != 0xFF || in.data[1] != 0xD8) {
    CloseImageBytes(&in);
    return -1;
  }
  jpeg_decompress_struct jpeg;
  JpegErrorManager error;
  JpegBlocks blocks{};
  jpeg.err = jpeg_std_error(&error.base);
  error.base.error_exit = ErrorExit;
  error.base.emit_message = EmitMessage;
  error.base.output_message = OutputMessage;
  if (setjmp(error.jump)) {
    jpeg_destroy_decompress(&jpeg);
    if (blocks.pixels != nullptr) VN_FREE(blocks.pixels);
    if (blocks.cmykRow != nullptr) VN_FREE(blocks.cmykRow);
    image->pixels = nullptr;
    CloseImageBytes(&in);
    return -1;
  }
  jpeg_create_decompress(&jpeg);
  jpeg_mem_src(&jpeg, in.data, static_cast<unsigned long>(in.size));
  int result = -1;
  if (jpeg_read_header(&jpeg, TRUE) == JPEG_HEADER_OK) {
    const bool grey = jpeg.jpeg_color_space == JCS_GRAYSCALE;
    const bool cmyk = jpeg.jpeg_color_space == JCS_CMYK || jpeg.jpeg_color_space == JCS_YCCK;
    jpeg.out_color_space = grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_calc_output_dimensions(&jpeg);
    if (CheckImageSize(jpeg.output_width, jpeg.output_height) == 0) {
      image->width = static_cast<int>(jpeg.output_width);
      image->height = static_cast<int>(jpeg.output_height);
      if (grey) MakeGreyPaletteFormat(&image->colour);
      else MakeFullColorFormat(&image->colour);
      result = headerOnly ? 0 : ReadPixels(&jpeg, image, &blocks);
    }
  }
  jpeg_destroy_decompress(&jpeg);
  if (blocks.cmykRow != nullptr) VN_FREE(blocks.cmykRow);
  if (result != 0 && blocks.pixels != nullptr) VN_FREE(blocks.pixels);
  if (result != 0) image->pixels = nullptr;
  CloseImageBytes(&in);
  return result;
}

namespace {

// Not inlined: the blocks it records must be in memory, not in registers,
// when libjpeg's error jumps back past it.
[[gnu::noinline]] int ReadPixels(jpeg_decompress_struct* jpeg, BaseImage* image, JpegBlocks* blocks) {
  const bool cmyk = jpeg->out_color_space == JCS_CMYK;
  const int bytes = jpeg->out_color_space == JCS_GRAYSCALE ? 1 : 3;
  const size_t pitch = static_cast<size_t>(image->width) * bytes;
  blocks->pixels = static_cast<uint8_t*>(VN_ALLOC(pitch * image->height));
  if (blocks->pixels == nullptr) return -1;
  if (cmyk) {
    blocks->cmykRow = static_cast<uint8_t*>(VN_ALLOC(static_cast<size_t>(image->width) * 4));
    if (blocks->cmykRow == nullptr) return -1;
  }
  jpeg_start_decompress(jpeg);
  if (static_cast<int>(jpeg->output_components) != (cmyk ? 4 : bytes)) return -1;
  while (jpeg->output_scanline < jpeg->output_height) {
    uint8_t* row = blocks->pixels + pitch * jpeg->output_scanline;
    JSAMPROW target = cmyk ? blocks->cmykRow : row;
    if (jpeg_read_scanlines(jpeg, &target, 1) != 1) return -1;
    if (cmyk) {
      // Four components reduced to three. libjpeg hands out Adobe's
      // inverted CMYK, so each colour is its value times black.
      for (int x = 0; x < image->width; ++x) {
        const uint8_t* c = blocks->cmykRow + 4 * x;
        row[3 * x] = static_cast<uint8_t>(c[2] * c[3] / 255);
        row[3 * x + 1] = static_cast<uint8_t>(c[1] * c[3] / 255);
        row[3 * x + 2] = static_cast<uint8_t>(c[0] * c[3] / 255);
      }
    }
  }
  jpeg_finish_decompress(jpeg);
  image->pixels = blocks->pixels;
  image->pitch = static_cast<int>(pitch);
  return 0;
}

}  // namespace

// The swap chain's present notification and the PNG writer behind `shot`.
#include "user_internal.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

using namespace vn::user;

// Passes present notifications straight to the display backend, and writes a top-down RGBA buffer
// to disk as an 8-bit PNG through libpng, returning 0 on success and -1 on failure.
void VnWin32NotifyPresent(HWND hwnd, const VnWin32FrameSource* source) { backend().presented(hwnd, source); }

int VnWin32WritePng(const char* path, int width, int height, const unsigned char* rgba8TopDown) {
  if (!path || width <= 0 || height <= 0 || !rgba8TopDown) return -1;
  FILE* file = fopen(path, "wb");
  if (!file) return -1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  if (!png || !info) {
    png_destroy_write_struct(&png, nullptr);
    fclose(file);
    return -1;
  }
  // libpng reports errors by longjmp; nothing with a destructor lives in this frame.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(file);
    return -1;
  }
  png_init_io(png, file);
  png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB_ALPHA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Rows are tightly packed, four bytes a pixel: at width 640 the stride is 2560, so row 2 starts
  // at byte 5120.
  const size_t stride = static_cast<size_t>(width) * 4;
  for (int y = 0; y < height; ++y) png_write_row(png, rgba8TopDown + stride * static_cast<size_t>(y));
  png_write_end(png, info);
  png_destroy_write_struct(&png, &info);
  // Buffered data may reach the disk only here, so a failed close counts as a failed write.
  return fclose(file) == 0 ? 0 : -1;
}

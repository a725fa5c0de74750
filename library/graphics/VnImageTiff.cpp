// TIFF through libtiff, which reads through the image stream by client
// procedures (no file path), first page only. libtiff's RGBA interface
// gives premultiplied colour for images with alpha; the result here is
// straight ARGB8, as every other decoder gives.
#include <tiffio.h>

#include <cstdarg>
#include <cstring>

#include "core/VnMemory.h"
#include "graphics/VnImageDecode.h"

namespace {

// No stored byte expands to more pixels than this (CCITT runs of a bilevel
// image are the most compact coding libtiff reads); a header claiming more
// than its strips can hold is forged.
constexpr uint64_t kMaxPixelsPerStoredByte = 8 * 4096;
// libtiff's own buffers (strips, tiles) are capped as well.
constexpr tmsize_t kMaxTiffInternalAlloc = tmsize_t{256} << 20;

struct TiffStream {
  const StreamFunctions* functions;
  uintptr_t stream;
  int64_t start;
  int64_t size;
};

tmsize_t ReadProc(thandle_t handle, void* buffer, tmsize_t size) {
  TiffStream* s = static_cast<TiffStream*>(handle);
  if (size <= 0) return 0;
  return static_cast<tmsize_t>(s->functions->Read(buffer, 1, static_cast<size_t>(size), s->stream));
}
tmsize_t WriteProc(thandle_t, void*, tmsize_t) { return 0; }
toff_t SeekProc(thandle_t handle, toff_t offset, int whence) {
  TiffStream* s = static_cast<TiffStream*>(handle);
  int64_t target = static_cast<int64_t>(offset);
  if (whence == SEEK_CUR) target += s->functions->Tell(s->stream) - s->start;
  else if (whence == SEEK_END) target += s->size;
  if (target < 0 || target > s->size) return static_cast<toff_t>(-1);
  s->functions->Seek(s->stream, s->start + target, VN_SEEK_SET);
  return static_cast<toff_t>(target);
}
int CloseProc(thandle_t) { return 0; }
toff_t SizeProc(thandle_t handle) { return static_cast<toff_t>(static_cast<TiffStream*>(handle)->size); }
int MapProc(thandle_t, void**, toff_t*) { return 0; }
void UnmapProc(thandle_t, void*, toff_t) {}
int QuietHandler(TIFF*, void*, const char*, const char*, va_list) { return 1; }

uint64_t StoredBytes(TIFF* tiff);
int CheckFirstDirectory(const StreamFunctions* functions, uintptr_t stream);
void StoreStraight(const uint32_t* raster, int width, int height, bool unpremultiply, uint8_t* out);

}  // namespace

int DecodeTiffImage(const StreamFunctions* functions, uintptr_t stream, BaseImage* image, int headerOnly) {
  uint8_t order[4];
  TiffStream source{functions, stream, functions->Tell(stream), 0};
  if (functions->Read(order, 1, 4, stream) != 4) return -1;
  if (!((order[0] == 'I' && order[1] == 'I') || (order[0] == 'M' && order[1] == 'M'))) return -1;
  functions->Seek(stream, 0, VN_SEEK_END);
  source.size = functions->Tell(stream) - source.start;
  functions->Seek(stream, source.start, VN_SEEK_SET);
  if (CheckFirstDirectory(functions, stream) < 0) return -1;
  functions->Seek(stream, source.start, VN_SEEK_SET);

  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (options == nullptr) return -1;
  TIFFOpenOptionsSetErrorHandlerExtR(options, QuietHandler, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, QuietHandler, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, kMaxTiffInternalAlloc);
  TIFF* tiff = TIFFClientOpenExt("image", "rm", &source, ReadProc, WriteProc, SeekProc, CloseProc, SizeProc, MapProc,
                                 UnmapProc, options);
  TIFFOpenOptionsFree(options);
  if (tiff == nullptr) return -1;

  uint32_t width = 0, height = 0;
  int result = -1;
  TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &width);
  TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &height);
  char message[1024];
  if (CheckImageSize(width, height) == 0 && TIFFRGBAImageOK(tiff, message) &&
      static_cast<uint64_t>(width) * height <= StoredBytes(tiff) * kMaxPixelsPerStoredByte) {
    MakeARGB8Format(&image->colour);
    image->width = static_cast<int>(width);
    image->height = static_cast<int>(height);
    result = 0;
    if (!headerOnly) {
      const size_t pixels = static_cast<size_t>(width) * height;
      uint32_t* raster = static_cast<uint32_t*>(VN_ALLOC(pixels * 4));
      result = raster != nullptr && TIFFReadRGBAImageOriented(tiff, width, height, raster, ORIENTATION_TOPLEFT, 1)
                   ? 0
                   : -1;
      if (result == 0) {
        uint16_t extraCount = 0;
        uint16_t* extra = nullptr;
        TIFFGetFieldDefaulted(tiff, TIFFTAG_EXTRASAMPLES, &extraCount, &extra);
        const bool unassociated = extraCount > 0 && extra != nullptr && extra[0] == EXTRASAMPLE_UNASSALPHA;
        StoreStraight(raster, image->width, image->height, unassociated, reinterpret_cast<uint8_t*>(raster));
        image->pixels = raster;
        image->pitch = image->width * 4;
      } else if (raster != nullptr) {
        VN_FREE(raster);
      }
    }
  }
  TIFFClose(tiff);
  return result;
}

namespace {

// libtiff reads a directory cut off by the end of the file as far as it
// goes, silently dropping tags (alpha, for one); such a file is truncated.
int CheckFirstDirectory(const StreamFunctions* functions, uintptr_t stream) {
  ImageBytes in;
  if (OpenImageBytes(functions, stream, &in) < 0) return -1;
  const uint8_t* p = in.data;
  const bool little = p[0] == 'I';
  auto field = [&](size_t at, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= static_cast<uint64_t>(p[at + (little ? i : bytes - 1 - i)]) << (8 * i);
    return v;
  };
  int result = -1;
  if (in.size >= 16) {
    const uint64_t version = field(2, 2);
    const bool big = version == 43;
    const uint64_t at = big ? field(8, 8) : field(4, 4);
    const uint64_t countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, nextBytes = big ? 8 : 4;
    if ((version == 42 || big) && at <= in.size - countBytes) {
      const uint64_t count = field(static_cast<size_t>(at), static_cast<int>(countBytes));
      if (count <= (in.size - at - countBytes) / entryBytes &&
          at + countBytes + count * entryBytes + nextBytes <= in.size)
        result = 0;
    }
  }
  CloseImageBytes(&in);
  return result;
}

uint64_t StoredBytes(TIFF* tiff) {
  uint64_t total = 0;
  const bool tiled = TIFFIsTiled(tiff) != 0;
  const uint32_t count = tiled ? TIFFNumberOfTiles(tiff) : TIFFNumberOfStrips(tiff);
  uint64_t* sizes = nullptr;
  if (!TIFFGetField(tiff, tiled ? TIFFTAG_TILEBYTECOUNTS : TIFFTAG_STRIPBYTECOUNTS, &sizes) || sizes == nullptr)
    return 0;
  for (uint32_t i = 0; i < count; ++i) total += sizes[i];
  return total;
}

// libtiff's RGBA raster: red in the low byte, alpha in the high byte, colour
// multiplied by alpha for images whose alpha was stored unassociated. The
// output is blue, green, red, alpha bytes with straight colour.
void StoreStraight(const uint32_t* raster, int width, int height, bool unpremultiply, uint8_t* out) {
  const size_t pixels = static_cast<size_t>(width) * height;
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t v = raster[i];
    uint32_t r = v & 0xFF, g = v >> 8 & 0xFF, b = v >> 16 & 0xFF;
    const uint32_t a = v >> 24;
    if (unpremultiply && a != 0 && a != 255) {
      r = r * 255 + a / 2 >= 255 * a ? 255 : (r * 255 + a / 2) / a;
      g = g * 255 + a / 2 >= 255 * a ? 255 : (g * 255 + a / 2) / a;
      b = b * 255 + a / 2 >= 255 * a ? 255 : (b * 255 + a / 2) / a;
    }
    uint8_t* o = out + 4 * i;
    o[0] = static_cast<uint8_t>(b);
    o[1] = static_cast<uint8_t>(g);
    o[2] = static_cast<uint8_t>(r);
    o[3] = static_cast<uint8_t>(a);
  }
}

}  // namespace

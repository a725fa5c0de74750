// Base images: the decode entry over a file or a memory block, the decoder
// list, copies and pixel reads for the uploads into graph textures.
#include "graphics/VnGraphicsBaseImage.h"

#include <cstring>

#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "graphics/VnImageDecode.h"

// Turns a file or a memory block into a BaseImage by offering its bytes to one decoder after
// another until one answers 0; decoders registered at run time, kept in BaseImages, go before the
// built-in ones. A file is read whole first, so decoders work on a memory stream either way. A
// loaded image holds its own pixel block, which goes back through ReleaseBaseImage. Size, copy and
// level lookup all rest on one layout calculation, so they agree on where a face or mip level
// lies.
BaseImageState BaseImages;

namespace {

int ReadWholeFile(const char16_t* fileName, unsigned char** data, int64_t* size);
void LevelLayout(const BaseImage& image, int level, BaseImageLevel* out);
int RunDecoders(const void* data, int64_t size, int headerOnly, BaseImage* out);
int PostProcess(BaseImage* image, const BaseImageLoadOptions& options);

// The library's own decoders, tried after the application's, in this order.
const ImageDecoder kBuiltinDecoders[] = {DecodeBmpImage, DecodeJpegImage, DecodePngImage, DecodePngLibImage,
                                         DecodeTgaImage, DecodeDdsImage,  DecodeTiffImage, DecodeBgraImage,
                                         DecodeVbimImage};

}  // namespace

// ---- Decoding

int LoadBaseImage(const char16_t* fileName, const void* memory, int64_t memorySize, int headerOnly, BaseImage* out,
                  const BaseImageLoadOptions* options) {
  // What out held before is overwritten, not freed, so a caller reusing an image must release it
  // first.
  if (out == nullptr) return -1;
  *out = BaseImage{};
  unsigned char* fileData = nullptr;
  int64_t size = memorySize;
  const void* data = memory;
  // A file name wins: the memory arguments are then ignored.
  if (fileName != nullptr) {
    if (ReadWholeFile(fileName, &fileData, &size) < 0) return -1;
    data = fileData;
  } else if (memory == nullptr || memorySize <= 0) {
    return -1;
  }
  int result = RunDecoders(data, size, headerOnly, out);
  // Freed only now, because the memory stream is opened on this block and RunDecoders has closed
  // it by the time it returns.
  if (fileData != nullptr) VN_FREE(fileData);
  // Header-only loads skip the conversions. A failed conversion drops the decoded pixels, so the
  // caller gets -1 and an empty image, never a half-converted one.
  if (result == 0 && options != nullptr && !headerOnly && PostProcess(out, *options) < 0) {
    LogText(u"Image Decode Error : 読み込んだ画像の変換に失敗しました\n");
    ReleaseBaseImage(out);
    *out = BaseImage{};
    result = -1;
  }
  return result;
}

// Decoders run in registration order. Duplicates are not filtered: one registered twice takes two
// of the kMaxUserImageDecoders places.
int RegisterImageDecoder(ImageDecoder decoder) {
  if (decoder == nullptr || BaseImages.userDecoderCount >= kMaxUserImageDecoders) return -1;
  BaseImages.userDecoders[BaseImages.userDecoderCount++] = decoder;
  return 0;
}

int UnregisterImageDecoder(ImageDecoder decoder) {
  for (int i = 0; i < BaseImages.userDecoderCount; ++i) {
    if (BaseImages.userDecoders[i] != decoder) continue;
    // Closing the gap by shifting keeps the order of the remaining decoders and the list dense,
    // which the counting loops rely on. Only the first match goes.
    for (int k = i + 1; k < BaseImages.userDecoderCount; ++k) BaseImages.userDecoders[k - 1] = BaseImages.userDecoders[k];
    BaseImages.userDecoders[--BaseImages.userDecoderCount] = nullptr;
    return 0;
  }
  return -1;
}

// Clears only the pixel pointer, so a second call is harmless; size and format fields stay as they
// were.
int ReleaseBaseImage(BaseImage* image) {
  if (image == nullptr) return -1;
  if (image->pixels != nullptr) VN_FREE(image->pixels);
  image->pixels = nullptr;
  return 0;
}

void SetBmpAlphaDetection(int enabled) { BaseImages.bmpAlphaDetection = enabled != 0; }

int GetBaseImageLevel(const BaseImage* image, int face, int level, BaseImageLevel* out) {
  // A byte size of 0 marks an inconsistent image, so this call doubles as the validity check.
  if (image == nullptr || out == nullptr || BaseImagePixelBytes(image) == 0) return -1;
  const int faces = image->cubeFaces == 6 ? 6 : 1;
  const int levels = image->mipCount > 1 ? image->mipCount : 1;
  if (face < 0 || face >= faces || level < 0 || level >= levels) return -1;
  size_t faceBytes = 0;
  for (int i = 0; i < levels; ++i) {
    BaseImageLevel l;
    LevelLayout(*image, i, &l);
    if (i == level) *out = l;
    faceBytes += l.bytes;
  }
  size_t before = 0;
  for (int i = 0; i < level; ++i) {
    BaseImageLevel l;
    LevelLayout(*image, i, &l);
    before += l.bytes;
  }
  // Faces lie one after another, each with its full mip chain. A tightly packed 4 x 4 cube image
  // of 4 bytes per pixel and 3 levels has 64 + 16 + 4 = 84 bytes per face, so face 2, level 1
  // starts at 2 * 84 + 64 = 232.
  out->offset = faceBytes * face + before;
  return 0;
}

size_t BaseImagePixelBytes(const BaseImage* image) {
  if (image == nullptr || image->width <= 0 || image->height <= 0) return 0;
  const ColorData& c = image->colour;
  if (c.bytesPerPixel == 0 || (image->cubeFaces != 0 && image->cubeFaces != 6) || image->mipCount < 0) return 0;
  int maxLevels = 1;
  // Counts the halvings of the longer side down to 1: 256 x 64 allows 9 levels, and a mipCount of
  // 10 is refused.
  for (int side = image->width > image->height ? image->width : image->height; side > 1; side >>= 1) ++maxLevels;
  if (image->mipCount > maxLevels) return 0;
  BaseImageLevel first;
  LevelLayout(*image, 0, &first);
  // LevelLayout only ever raises the pitch to the image's, so this is true exactly when the
  // image's pitch is too small for one row.
  if (image->pitch < first.pitch) return 0;
  first.pitch = image->pitch;
  size_t faceBytes = static_cast<size_t>(image->pitch) * first.rows;
  for (int i = 1; i < image->mipCount; ++i) {
    BaseImageLevel l;
    LevelLayout(*image, i, &l);
    faceBytes += l.bytes;
  }
  return faceBytes * (image->cubeFaces == 6 ? 6 : 1);
}

int CopyBaseImage(const BaseImage* source, BaseImage* out) {
  if (source == nullptr || out == nullptr) return -1;
  *out = *source;
  // The struct copy brought the source's pointer along; clearing it keeps the two images from
  // sharing a block if a later step fails.
  out->pixels = nullptr;
  if (source->pixels == nullptr) return 0;
  const size_t bytes = BaseImagePixelBytes(source);
  if (bytes == 0) return -1;
  out->pixels = VN_ALLOC(bytes == 0 ? 1 : bytes);
  if (out->pixels == nullptr) return -1;
  std::memcpy(out->pixels, source->pixels, bytes);
  return 0;
}

int ReadBaseImagePixel(const BaseImage* image, int x, int y, int rgba[4]) {
  const ColorData& c = image->colour;
  if (c.formatCode != VN_COLORFORMAT_PLAIN || c.channelCount != 0 || image->pixels == nullptr) return -1;
  if (x < 0 || y < 0 || x >= image->width || y >= image->height) return -1;
  const unsigned char* p = static_cast<const unsigned char*>(image->pixels) + static_cast<size_t>(y) * image->pitch +
                           static_cast<size_t>(x) * c.bytesPerPixel;
  uint32_t value = 0;
  // Assembles the pixel little-endian: bytes 10 20 30 FF (hex) become 0xFF302010.
  for (int i = 0; i < c.bytesPerPixel && i < 4; ++i) value |= static_cast<uint32_t>(p[i]) << (8 * i);
  if (c.bitsPerPixel <= 8 && c.maxPaletteIndex > 0) {
    const ColorPaletteEntry& e = c.palette[value & 0xFF];
    rgba[0] = e.red;
    rgba[1] = e.green;
    rgba[2] = e.blue;
    rgba[3] = 255;
    return 0;
  }
  UnpackColorWithFormat(&c, value, &rgba[0], &rgba[1], &rgba[2], &rgba[3]);
  // Formats without alpha bits read as opaque.
  if (c.alphaWidth == 0) rgba[3] = 255;
  return 0;
}

// ---- Internal helpers

namespace {

// Level 0 keeps the image's pitch; smaller levels are packed tight.
void LevelLayout(const BaseImage& image, int level, BaseImageLevel* out) {
  const ColorData& c = image.colour;
  int w = image.width >> level, h = image.height >> level;
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  out->width = w;
  out->height = h;
  if (c.formatCode != VN_COLORFORMAT_PLAIN) {
    // For other than plain formats bytesPerPixel counts a 4 x 4 block, and partial blocks round
    // up: 10 x 6 at 16 bytes gives 3 blocks, a pitch of 48, and 2 rows.
    out->pitch = (w + 3) / 4 * c.bytesPerPixel;
    out->rows = (h + 3) / 4;
  } else {
    out->pitch = w * c.bytesPerPixel;
    out->rows = h;
  }
  if (level == 0 && image.pitch > out->pitch) out->pitch = image.pitch;
  out->offset = 0;
  out->bytes = static_cast<size_t>(out->pitch) * out->rows;
}

int PostProcess(BaseImage* image, const BaseImageLoadOptions& options) {
  // Conversion comes first, so the key colour is applied to the converted pixels. On failure the
  // image is left for the caller to release.
  if (options.convertToPlain && ConvertBaseImageToPlain(image) < 0) return -1;
  if (options.useKeyColor && ApplyTransparentColor(image, options.keyColor) < 0) return -1;
  return 0;
}

int ReadWholeFile(const char16_t* fileName, unsigned char** data, int64_t* size) {
  const FileAccessTable* table = GetFileAccessTable();
  FileStreamHandle stream = table->FileOpen(fileName, 0, 1, 0);
  if (stream == 0) return -1;
  table->FileSeek(stream, 0, VN_SEEK_END);
  const int64_t length = table->FileTell(stream);
  table->FileSeek(stream, 0, VN_SEEK_SET);
  // An empty file gets no block and ends as a failure below, after the stream is closed.
  unsigned char* block = length > 0 ? static_cast<unsigned char*>(VN_ALLOC(static_cast<size_t>(length))) : nullptr;
  int64_t done = 0;
  while (block != nullptr && done < length) {
    const size_t got = table->FileRead(block + done, 1, static_cast<size_t>(length - done), stream);
    // A read may deliver less than asked, so the loop goes on until a read gives nothing; a total
    // short of the length then fails.
    if (got == 0) break;
    done += static_cast<int64_t>(got);
  }
  table->FileClose(stream);
  if (block == nullptr) return -1;
  if (done != length) {
    VN_FREE(block);
    return -1;
  }
  *data = block;
  *size = length;
  return 0;
}

int TryDecoder(ImageDecoder decoder, const StreamFunctions* functions, uintptr_t stream, int headerOnly,
               BaseImage* out) {
  // The previous decoder may have left the stream anywhere, so each attempt starts from the first
  // byte and an empty image.
  functions->Seek(stream, 0, VN_SEEK_SET);
  *out = BaseImage{};
  if (decoder(functions, stream, out, headerOnly) == 0) return 0;
  // A decoder may fail after allocating pixels; they are released here so the next attempt does
  // not leak them.
  ReleaseBaseImage(out);
  *out = BaseImage{};
  return -1;
}

int RunDecoders(const void* data, int64_t size, int headerOnly, BaseImage* out) {
  MemoryStream* memory = MemoryStreamOpen(data, size);
  if (memory == nullptr) return -1;
  const StreamFunctions* functions = GetMemoryStreamFunctions();
  const uintptr_t stream = reinterpret_cast<uintptr_t>(memory);
  // Counts decode runs, whether or not a decoder accepts the data.
  BaseImages.decodeCount++;
  int result = -1;
  for (int i = 0; i < BaseImages.userDecoderCount && result != 0; ++i)
    result = TryDecoder(BaseImages.userDecoders[i], functions, stream, headerOnly, out);
  for (ImageDecoder decoder : kBuiltinDecoders) {
    if (result == 0) break;
    if (decoder != nullptr) result = TryDecoder(decoder, functions, stream, headerOnly, out);
  }
  functions->Close(stream);
  if (result != 0) LogText(u"Image Decode Error : 画像の形式が不明か、データが壊れています\n");
  return result;
}

}  // namespace

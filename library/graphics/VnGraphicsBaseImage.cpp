// Base images: the decode entry over a file or a memory block, the decoder
// list, copies and pixel reads for the uploads into graph textures.
#include "graphics/VnGraphicsBaseImage.h"

#include <cstring>

#include "core/VnMemory.h"

BaseImageState BaseImages;

namespace {

int ReadWholeFile(const char16_t* fileName, unsigned char** data, int64_t* size);
int RunDecoders(const void* data, int64_t size, int headerOnly, BaseImage* out);

// The library's own decoders, tried after the application's. The image
// decoding fills the table; until then only registered decoders take images.
const ImageDecoder kBuiltinDecoders[] = {nullptr};

}  // namespace

// ---- Decoding

int LoadBaseImage(const char16_t* fileName, const void* memory, int64_t memorySize, int headerOnly, BaseImage* out) {
  if (out == nullptr) return -1;
  *out = BaseImage{};
  unsigned char* fileData = nullptr;
  int64_t size = memorySize;
  const void* data = memory;
  if (fileName != nullptr) {
    if (ReadWholeFile(fileName, &fileData, &size) < 0) return -1;
    data = fileData;
  } else if (memory == nullptr || memorySize <= 0) {
    return -1;
  }
  const int result = RunDecoders(data, size, headerOnly, out);
  if (fileData != nullptr) VN_FREE(fileData);
  return result;
}

int RegisterImageDecoder(ImageDecoder decoder) {
  if (decoder == nullptr || BaseImages.userDecoderCount >= kMaxUserImageDecoders) return -1;
  BaseImages.userDecoders[BaseImages.userDecoderCount++] = decoder;
  return 0;
}

int UnregisterImageDecoder(ImageDecoder decoder) {
  for (int i = 0; i < BaseImages.userDecoderCount; ++i) {
    if (BaseImages.userDecoders[i] != decoder) continue;
    for (int k = i + 1; k < BaseImages.userDecoderCount; ++k) BaseImages.userDecoders[k - 1] = BaseImages.userDecoders[k];
    BaseImages.userDecoders[--BaseImages.userDecoderCount] = nullptr;
    return 0;
  }
  return -1;
}

int ReleaseBaseImage(BaseImage* image) {
  if (image == nullptr) return -1;
  if (image->pixels != nullptr) VN_FREE(image->pixels);
  image->pixels = nullptr;
  return 0;
}

int CopyBaseImage(const BaseImage* source, BaseImage* out) {
  if (source == nullptr || out == nullptr) return -1;
  *out = *source;
  out->pixels = nullptr;
  if (source->pixels == nullptr) return 0;
  const size_t bytes = static_cast<size_t>(source->pitch) * static_cast<size_t>(source->height);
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
  if (c.alphaWidth == 0) rgba[3] = 255;
  return 0;
}

// ---- Internal helpers

namespace {

int ReadWholeFile(const char16_t* fileName, unsigned char** data, int64_t* size) {
  const FileAccessTable* table = GetFileAccessTable();
  FileStreamHandle stream = table->FileOpen(fileName, 0, 1, 0);
  if (stream == 0) return -1;
  table->FileSeek(stream, 0, VN_SEEK_END);
  const int64_t length = table->FileTell(stream);
  table->FileSeek(stream, 0, VN_SEEK_SET);
  unsigned char* block = length > 0 ? static_cast<unsigned char*>(VN_ALLOC(static_cast<size_t>(length))) : nullptr;
  int64_t done = 0;
  while (block != nullptr && done < length) {
    const size_t got = table->FileRead(block + done, 1, static_cast<size_t>(length - done), stream);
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
  functions->Seek(stream, 0, VN_SEEK_SET);
  *out = BaseImage{};
  if (decoder(functions, stream, out, headerOnly) == 0) return 0;
  ReleaseBaseImage(out);
  *out = BaseImage{};
  return -1;
}

int RunDecoders(const void* data, int64_t size, int headerOnly, BaseImage* out) {
  MemoryStream* memory = MemoryStreamOpen(data, size);
  if (memory == nullptr) return -1;
  const StreamFunctions* functions = GetMemoryStreamFunctions();
  const uintptr_t stream = reinterpret_cast<uintptr_t>(memory);
  BaseImages.decodeCount++;
  int result = -1;
  for (int i = 0; i < BaseImages.userDecoderCount && result != 0; ++i)
    result = TryDecoder(BaseImages.userDecoders[i], functions, stream, headerOnly, out);
  for (ImageDecoder decoder : kBuiltinDecoders) {
    if (result == 0) break;
    if (decoder != nullptr) result = TryDecoder(decoder, functions, stream, headerOnly, out);
  }
  functions->Close(stream);
  return result;
}

}  // namespace

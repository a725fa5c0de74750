// Model texture loading: the interface the conversion calls and its default,
// which reads the colour and alpha files and keeps their images.
#include <cstring>

#include "core/VnChar.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "file/VnFile.h"
#include "model/VnModel.h"

namespace {
// Stands in for a missing texture file: an 8 x 8 opaque white image as a
// run-length TGA (one packet per row) with the version 2 footer.
const unsigned char kWhiteTga[84] = {
    0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 8, 0, 32, 0x28,
    0x87, 255, 255, 255, 255, 0x87, 255, 255, 255, 255, 0x87, 255, 255, 255, 255, 0x87, 255, 255, 255, 255,
    0x87, 255, 255, 255, 255, 0x87, 255, 255, 255, 255, 0x87, 255, 255, 255, 255, 0x87, 255, 255, 255, 255,
    0, 0, 0, 0, 0, 0, 0, 0, 'T', 'R', 'U', 'E', 'V', 'I', 'S', 'I', 'O', 'N', '-', 'X', 'F', 'I', 'L', 'E', '.', 0};
void* CopyWhiteImage(int* size);
int DefaultLoad(const ModelTextureRequest* request, BaseTexture* texture);
void DefaultRelease(BaseTexture* texture);
const ModelTextureLoader kDefaultLoader = {DefaultLoad, DefaultRelease};
}  // namespace

struct ModelTextureState {
  ModelTextureLoader loader;
};
ModelTextureState ModelTextures = {{DefaultLoad, DefaultRelease}};

void SetModelTextureLoader(const ModelTextureLoader* loader) {
  ModelTextures.loader = loader ? *loader : kDefaultLoader;
}

const ModelTextureLoader* GetModelTextureLoader() { return &ModelTextures.loader; }

const ModelTextureLoader* GetModelTextureFileLoader() { return &kDefaultLoader; }

int LoadModelTexture(const ModelTextureRequest* request, BaseTexture* texture) {
  return ModelTextures.loader.load(request, texture);
}

namespace {

// The whole file in tracked memory; null when it cannot be opened or read.
void* ReadWholeFile(const char16_t* path, int* size) {
  FileAccessTable* files = GetFileAccessTable();
  FileStreamHandle file = files->FileOpen(path, 0, 1, 0);
  if (file == 0) return nullptr;
  files->FileSeek(file, 0, 2);
  int64_t length = files->FileTell(file);
  files->FileSeek(file, 0, 0);
  void* bytes = nullptr;
  if (length >= 0 && length < 0x7FFFFFFF) bytes = VN_ALLOC(static_cast<size_t>(length) + 1);
  if (bytes != nullptr && files->FileRead(bytes, 1, static_cast<size_t>(length), file) != static_cast<size_t>(length)) {
    VN_FREE(bytes);
    bytes = nullptr;
  }
  files->FileClose(file);
  if (bytes) *size = static_cast<int>(length);
  return bytes;
}

// The path as given, then relative to the model's directory, then the bare file name.
void* ReadTextureFile(const char16_t* path, const char16_t* directory, int* size) {
  void* bytes = ReadWholeFile(path, size);
  if (bytes) return bytes;
  char16_t joined[kPathUnits];
  if (directory && WideStrLen(directory) + WideStrLen(path) + 1 < kPathUnits) {
    WideStrCopy(joined, directory);
    WideStrCat(joined, path);
    if ((bytes = ReadWholeFile(joined, size)) != nullptr) return bytes;
  }
  const char16_t* name = path;
  for (const char16_t* p = path; *p; p++)
    if (*p == u'\\' || *p == u'/' || *p == u':') name = p + 1;
  if (name != path) {
    if ((bytes = ReadWholeFile(name, size)) != nullptr) return bytes;
    if (directory && WideStrLen(directory) + WideStrLen(name) + 1 < kPathUnits) {
      WideStrCopy(joined, directory);
      WideStrCat(joined, name);
      bytes = ReadWholeFile(joined, size);
    }
  }
  return bytes;
}

int DefaultLoad(const ModelTextureRequest* request, BaseTexture* texture) {
  texture->graph = -1;
  if (request->colorPath && request->colorPath[0]) {
    texture->colorFileImage = ReadTextureFile(request->colorPath, request->directory, &texture->colorFileSize);
    int length = WideStrLen(request->colorPath);
    // A missing .bmp may have been shipped as .bin.
    if (texture->colorFileImage == nullptr && length >= 4 && length < kPathUnits &&
        WideStrICmp(request->colorPath + length - 4, u".bmp") == 0) {
      char16_t other[kPathUnits];
      WideStrCopy(other, request->colorPath);
      WideStrCopy(other + length - 3, u"bin");
      texture->colorFileImage = ReadTextureFile(other, request->directory, &texture->colorFileSize);
    }
    if (texture->colorFileImage == nullptr) {
      if (request->optional) return 0;
      texture->colorFileImage = CopyWhiteImage(&texture->colorFileSize);
      if (texture->colorFileImage == nullptr) {
        LogFormat(u"Load Texture Error : エラー回避用テクスチャを格納する領域の確保に失敗しました");
        return -1;
      }
      texture->placeholder = 1;
    }
  }
  if (request->alphaPath && request->alphaPath[0]) {
    texture->alphaFileImage = ReadTextureFile(request->alphaPath, request->directory, &texture->alphaFileSize);
    if (texture->alphaFileImage == nullptr) {
      LogFormat(u"Load Texture Error : Alpha Channel Image : Read Error : %s", request->alphaPath);
      texture->alphaFileImage = CopyWhiteImage(&texture->alphaFileSize);
      if (texture->alphaFileImage == nullptr) {
        LogFormat(u"Load Texture Error : エラー回避用テクスチャを格納する領域の確保に失敗しました");
        DefaultRelease(texture);
        return -1;
      }
    }
  } else if (request->colorPath && request->colorPath[0]) {
    int length = WideStrLen(request->colorPath);
    if (length + 3 < kPathUnits) {
      char16_t alpha[kPathUnits];
      int dot = -1;
      for (int i = 0; i < length; i++) {
        if (request->colorPath[i] == u'.') dot = i;
        if (request->colorPath[i] == u'\\' || request->colorPath[i] == u'/') dot = -1;
      }
      int cut = dot < 0 ? length : dot;
      std::memcpy(alpha, request->colorPath, cut * sizeof(char16_t));
      alpha[cut] = u'_';
      alpha[cut + 1] = u'a';
      WideStrCopy(alpha + cut + 2, request->colorPath + cut);
      texture->alphaFileImage = ReadTextureFile(alpha, request->directory, &texture->alphaFileSize);
    }
  }
  texture->hasAlpha = texture->alphaFileImage != nullptr;
  return 0;
}

void* CopyWhiteImage(int* size) {
  void* bytes = VN_ALLOC(sizeof(kWhiteTga));
  if (bytes == nullptr) return nullptr;
  std::memcpy(bytes, kWhiteTga, sizeof(kWhiteTga));
  *size = static_cast<int>(sizeof(kWhiteTga));
  return bytes;
}

void DefaultRelease(BaseTexture* texture) {
  if (texture->colorFileImage) VN_FREE(texture->colorFileImage);
  if (texture->alphaFileImage) VN_FREE(texture->alphaFileImage);
  texture->colorFileImage = texture->alphaFileImage = nullptr;
  texture->colorFileSize = texture->alphaFileSize = 0;
}

}  // namespace

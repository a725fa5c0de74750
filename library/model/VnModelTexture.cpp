// Model texture loading: the interface the conversion calls, the texture
// image built from the colour and alpha files, and the default loader, which
// keeps the file images and the facts of the built image.
#include <cmath>
#include <cstring>

#include "core/VnChar.h"
#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "file/VnFile.h"
#include "graphics/VnGraphics.h"
#include "graphics/VnGraphicsBaseImage.h"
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
int BuildFailed(int step, BaseImage* color, BaseImage* alpha);
int DecodeArgb(const void* bytes, int size, BaseImage* out);
int FillWhite(BaseImage* out, int width, int height);
int HeightToNormalMap(BaseImage* image, float scale);
int Rescale(BaseImage* image, int width, int height);
void FlipRows(BaseImage* image);
int NextPowerOfTwo(int value, int cap);
int DefaultLoad(const ModelTextureRequest* request, BaseTexture* texture);
void DefaultRelease(BaseTexture* texture);
void* FetchTextureFile(const ModelTextureRequest* request, const char16_t* path, int role, int* size, bool* failed);
const ModelTextureLoader kDefaultLoader = {DefaultLoad, DefaultRelease};
}  // namespace

struct ModelTextureState {
  ModelTextureLoader loader;
};
// The default loader is in place from the start, so textures can be loaded before any
// SetModelTextureLoader call.
ModelTextureState ModelTextures = {{DefaultLoad, DefaultRelease}};

// The loader is copied, so the caller's struct may go away afterwards. Null brings the default
// loader back.
void SetModelTextureLoader(const ModelTextureLoader* loader) {
  ModelTextures.loader = loader ? *loader : kDefaultLoader;
}

const ModelTextureLoader* GetModelTextureLoader() { return &ModelTextures.loader; }

// Hands out the default loader whichever one is installed at the moment.
const ModelTextureLoader* GetModelTextureFileLoader() { return &kDefaultLoader; }

int LoadModelTexture(const ModelTextureRequest* request, BaseTexture* texture) {
  return ModelTextures.loader.load(request, texture);
}


// Decodes both files to ARGB8, makes the normal map, brings the sizes to powers of two, flips, and
// last writes the alpha image into the colour image's alpha channel. On success the pixels in out
// belong to the caller, who releases them; on failure both images are already released and
// hasAlpha is not set.
int BuildModelTextureImage(const ModelTextureImageSource* source, BaseImage* out, int* hasAlpha) {
  std::memset(out, 0, sizeof(*out));
  BaseImage alpha;
  // Zeroed before anything can fail, because BuildFailed releases this image even when it was
  // never decoded.
  std::memset(&alpha, 0, sizeof(alpha));
  const bool haveColor = source->colorBytes != nullptr;
  const bool haveAlpha = source->alphaBytes != nullptr;
  int compressed = 0;
  if (haveColor) {
    // The source's own format has to be read separately, since DecodeArgb leaves out in plain
    // ARGB8 whatever the file held.
    BaseImage header;
    if (LoadBaseImage(nullptr, source->colorBytes, source->colorSize, 1, &header) == 0)
      compressed = header.colour.formatCode != VN_COLORFORMAT_PLAIN;
    if (DecodeArgb(source->colorBytes, source->colorSize, out) != 0) return BuildFailed(1, out, &alpha);
  }
  if (haveAlpha && DecodeArgb(source->alphaBytes, source->alphaSize, &alpha) != 0) return BuildFailed(2, out, &alpha);
  if (!haveColor) {
    if (!haveAlpha) return BuildFailed(3, out, &alpha);
    // With only an alpha file the colour is solid white in the alpha image's size, so the texture
    // carries nothing but the mask.
    if (FillWhite(out, alpha.width, alpha.height) != 0) return BuildFailed(3, out, &alpha);
  }
  // Runs before any resizing, so the slopes are taken between neighbouring pixels of the decoded
  // image and not between interpolated ones.
  if (source->bump && HeightToNormalMap(out, source->bumpScale) != 0) return BuildFailed(4, out, &alpha);

  int cap = 0;
  // Sides are held to half the given maximum: with 4096 the cap is 2048, so a 3000 x 500 image
  // becomes 2048 x 512. A cap of 0 means no limit.
  if (source->maxTextureSize > 1) cap = source->maxTextureSize / 2;
  if (Rescale(out, NextPowerOfTwo(out->width, cap), NextPowerOfTwo(out->height, cap)) != 0)
    return BuildFailed(5, out, &alpha);
  if (source->reverse) FlipRows(out);
  if (haveAlpha) {
    if (Rescale(&alpha, NextPowerOfTwo(alpha.width, cap), NextPowerOfTwo(alpha.height, cap)) != 0)
      return BuildFailed(6, out, &alpha);
    // Both images are flipped, each on its own, so their rows still correspond when they are
    // merged.
    if (source->reverse) FlipRows(&alpha);
    // The smaller image takes the larger one's size.
    if (static_cast<int64_t>(alpha.width) * alpha.height < static_cast<int64_t>(out->width) * out->height) {
      if (Rescale(&alpha, out->width, out->height) != 0) return BuildFailed(7, out, &alpha);
    } else if (alpha.width != out->width || alpha.height != out->height) {
      if (Rescale(out, alpha.width, alpha.height) != 0) return BuildFailed(8, out, &alpha);
    }
    for (int y = 0; y < out->height; y++) {
      uint8_t* row = static_cast<uint8_t*>(out->pixels) + static_cast<size_t>(y) * out->pitch;
      const uint8_t* from = static_cast<const uint8_t*>(alpha.pixels) + static_cast<size_t>(y) * alpha.pitch;
      for (int x = 0; x < out->width; x++) row[4 * x + 3] = from[4 * x + 2];  // the alpha image's red (grey) value
    }
    ReleaseBaseImage(&alpha);
    *hasAlpha = 1;
    return 0;
  }
  // Without an alpha image: alpha when the channel holds more than one value.
  *hasAlpha = compressed;
  const uint8_t first = out->width > 0 && out->height > 0 ? static_cast<uint8_t*>(out->pixels)[3] : 255;
  for (int y = 0; y < out->height && !*hasAlpha; y++) {
    const uint8_t* row = static_cast<const uint8_t*>(out->pixels) + static_cast<size_t>(y) * out->pitch;
    for (int x = 0; x < out->width; x++)
      if (row[4 * x + 3] != first) {
        *hasAlpha = 1;
        break;
      }
  }
  return 0;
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
  // The length must fit the int that size returns. The extra byte keeps the request above zero for
  // an empty file.
  if (length >= 0 && length < 0x7FFFFFFF) bytes = VN_ALLOC(static_cast<size_t>(length) + 1);
  // A short read counts as failure, so callers never get a partly filled buffer.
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
  // For path "tex/a.bmp" and directory "m/" the attempts are "tex/a.bmp", "m/tex/a.bmp", "a.bmp"
  // and "m/a.bmp", and the first that can be read wins.
  void* bytes = ReadWholeFile(path, size);
  if (bytes) return bytes;
  char16_t joined[kPathUnits];
  // The parts are joined without a separator, so directory has to end with its own. A joined path
  // that would not fit is passed over.
  if (directory && WideStrLen(directory) + WideStrLen(path) + 1 < kPathUnits) {
    WideStrCopy(joined, directory);
    WideStrCat(joined, path);
    if ((bytes = ReadWholeFile(joined, size)) != nullptr) return bytes;
  }
  const char16_t* name = path;
  for (const char16_t* p = path; *p; p++)
    if (*p == u'\\' || *p == u'/' || *p == u':') name = p + 1;
  // A path without any folder part has already been tried in both places.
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

// Through the request's file reader when it has one (a copy of the bytes it
// lends), otherwise from the file layer; failed tells a copy that could not
// be made from a file that is not there.
void* FetchTextureFile(const ModelTextureRequest* request, const char16_t* path, int role, int* size, bool* failed) {
  *failed = false;
  // On this route failed stays false, and null covers every reason for which the file could not be
  // read.
  if (request->fileReader == nullptr) return ReadTextureFile(path, request->directory, size);
  int length = 0;
  const void* bytes = request->fileReader->read(request->fileReader->context, path, role, &length);
  if (bytes == nullptr || length <= 0) return nullptr;
  // The reader only lends its bytes, while the texture keeps its file image and later frees it
  // with VN_FREE, hence a copy of its own.
  void* copy = VN_ALLOC(static_cast<size_t>(length) + 1);
  if (copy == nullptr) {
    static const char16_t* const kTexts[3] = {
        u"Load Texture Error : Color Channel Image File : Memory Alloc Error : %s",
        u"Load Texture Error : Alpha Channel Image : Memory Alloc Error : %s",
        u"Load Texture Error : Alpha Channel Image File : Memory Alloc Error : %s"};
    // The role is the index into kTexts, so the order of the texts has to follow the values of the
    // role constants.
    LogFormat(kTexts[role], path);
    // The automatic alpha file is only ignored.
    *failed = role != MODEL_TEXTURE_FILE_AUTO_ALPHA;
    return nullptr;
  }
  std::memcpy(copy, bytes, static_cast<size_t>(length));
  *size = length;
  return copy;
}

// Fills texture with the file images and with the size and alpha facts of the image built from
// them. An image pointer whose path is absent is read as it came in, so the texture has to arrive
// with null file images. Returns 0 also when there is nothing to load, and -1 on failure.
int DefaultLoad(const ModelTextureRequest* request, BaseTexture* texture) {
  texture->graph = -1;
  bool failed = false;
  if (request->colorPath && request->colorPath[0]) {
    texture->colorFileImage =
        FetchTextureFile(request, request->colorPath, MODEL_TEXTURE_FILE_COLOR, &texture->colorFileSize, &failed);
    if (failed) return -1;
    int length = WideStrLen(request->colorPath);
    // A missing .bmp may have been shipped as .bin.
    if (texture->colorFileImage == nullptr && length >= 4 && length < kPathUnits &&
        WideStrICmp(request->colorPath + length - 4, u".bmp") == 0) {
      char16_t other[kPathUnits];
      WideStrCopy(other, request->colorPath);
      // Only the three letters after the dot change, as in "skin.bmp" to "skin.bin", so the length
      // stays the same and the copy fits.
      WideStrCopy(other + length - 3, u"bin");
      texture->colorFileImage = FetchTextureFile(request, other, MODEL_TEXTURE_FILE_COLOR, &texture->colorFileSize, &failed);
      if (failed) return -1;
    }
    if (texture->colorFileImage == nullptr) {
      // An optional colour file that is missing ends the load as a success without an image,
      // before any alpha file is looked for.
      if (request->optional) return 0;
      texture->colorFileImage = CopyWhiteImage(&texture->colorFileSize);
      if (texture->colorFileImage == nullptr) {
        LogFormat(u"Load Texture Error : エラー回避用テクスチャを格納する領域の確保に失敗しました");
        return -1;
      }
      // Marks a replaced colour image only; a white image standing in for an alpha file leaves
      // this flag alone.
      texture->placeholder = 1;
    }
  }
  if (request->alphaPath && request->alphaPath[0]) {
    texture->alphaFileImage =
        FetchTextureFile(request, request->alphaPath, MODEL_TEXTURE_FILE_ALPHA, &texture->alphaFileSize, &failed);
    if (failed) {
      DefaultRelease(texture);
      return -1;
    }
    if (texture->alphaFileImage == nullptr) {
      LogFormat(u"Load Texture Error : Alpha Channel Image : Read Error : %s", request->alphaPath);
      // White has red 255 in each pixel, so the merged texture comes out fully opaque.
      texture->alphaFileImage = CopyWhiteImage(&texture->alphaFileSize);
      if (texture->alphaFileImage == nullptr) {
        LogFormat(u"Load Texture Error : エラー回避用テクスチャを格納する領域の確保に失敗しました");
        DefaultRelease(texture);
        return -1;
      }
    }
  } else if (request->colorPath && request->colorPath[0]) {
    int length = WideStrLen(request->colorPath);
    // Leaves room for the two added characters and the terminator.
    if (length + 3 < kPathUnits) {
      char16_t alpha[kPathUnits];
      int dot = -1;
      // Finds the last dot of the file name. A separator resets it, so a dot in a folder name does
      // not count: "a.b/skin" gives "a.b/skin_a", and "skin.png" gives "skin_a.png".
      for (int i = 0; i < length; i++) {
        if (request->colorPath[i] == u'.') dot = i;
        if (request->colorPath[i] == u'\\' || request->colorPath[i] == u'/') dot = -1;
      }
      int cut = dot < 0 ? length : dot;
      std::memcpy(alpha, request->colorPath, cut * sizeof(char16_t));
      alpha[cut] = u'_';
      alpha[cut + 1] = u'a';
      WideStrCopy(alpha + cut + 2, request->colorPath + cut);
      // This file is a guess from the colour name, so its absence is neither logged nor replaced.
      // failed needs no check, as FetchTextureFile does not set it for this role.
      texture->alphaFileImage =
          FetchTextureFile(request, alpha, MODEL_TEXTURE_FILE_AUTO_ALPHA, &texture->alphaFileSize, &failed);
    }
  }
  texture->hasAlpha = 0;
  if (texture->colorFileImage == nullptr && texture->alphaFileImage == nullptr) return 0;
  ModelTextureImageSource source = {texture->colorFileImage, texture->colorFileSize, texture->alphaFileImage,
                                    texture->alphaFileSize, request->bump, request->bumpScale, request->reverse, 0};
  int width = 0, height = 0;
  // The device limit is optional: without a device, or when the query fails, maxTextureSize stays
  // 0 and no cap applies. The smaller side is taken because one cap serves both width and height.
  if (GraphicsDispatch.hasDevice && GraphicsDispatch.hasDevice() && GraphicsDispatch.maxTextureSize &&
      GraphicsDispatch.maxTextureSize(&width, &height) == 0)
    source.maxTextureSize = width < height ? width : height;
  BaseImage image;
  if (BuildModelTextureImage(&source, &image, &texture->hasAlpha) != 0) {
    LogFormat(u"Load Texture Error : テクスチャ用の BASEIMAGE の作成に失敗しました");
    DefaultRelease(texture);
    return -1;
  }
  // These are the sizes after scaling to powers of two, which can differ from those in the file.
  texture->width = image.width;
  texture->height = image.height;
  texture->hasSemiTransparent = 0;
  // Separates real blending from cut-out alpha: a channel of only 0 and 255 leaves the flag at 0,
  // and one value in between sets it.
  for (int y = 0; y < image.height && !texture->hasSemiTransparent; y++) {
    const uint8_t* row = static_cast<const uint8_t*>(image.pixels) + static_cast<size_t>(y) * image.pitch;
    for (int x = 0; x < image.width; x++)
      if (row[4 * x + 3] != 0 && row[4 * x + 3] != 255) {
        texture->hasSemiTransparent = 1;
        break;
      }
  }
  // The built image served only to measure these facts; the texture keeps the file images instead.
  ReleaseBaseImage(&image);
  return 0;
}

// The step number in the log tells which stage of BuildModelTextureImage gave up. It returns -1 so
// that the caller can return the call itself.
int BuildFailed(int step, BaseImage* color, BaseImage* alpha) {
  LogFormat(u"MV1CreateTextureColorBaseImage : Error %d", step);
  ReleaseBaseImage(color);
  ReleaseBaseImage(alpha);
  return -1;
}

// Decodes into plain ARGB8 (B, G, R, A bytes), the top level only.
int DecodeArgb(const void* bytes, int size, BaseImage* out) {
  std::memset(out, 0, sizeof(*out));
  if (LoadBaseImage(nullptr, bytes, size, 0, out) != 0) return -1;
  ColorData argb;
  MakeARGB8Format(&argb);
  const ColorData& c = out->colour;
  // Later steps address pixels as four bytes in a fixed order, so anything that does not match the
  // ARGB8 masks exactly is converted.
  bool isArgb = c.formatCode == VN_COLORFORMAT_PLAIN && c.channelCount == 0 && c.bitsPerPixel == 32 &&
                c.alphaMask == argb.alphaMask && c.redMask == argb.redMask && c.greenMask == argb.greenMask &&
                c.blueMask == argb.blueMask;
  // An image without area is refused here, because Rescale would still read a source pixel from
  // it.
  if ((!isArgb && ConvertBaseImageFormat(out, &argb) != 0) || out->width <= 0 || out->height <= 0) {
    ReleaseBaseImage(out);
    return -1;
  }
  return 0;
}

int FillWhite(BaseImage* out, int width, int height) {
  std::memset(out, 0, sizeof(*out));
  MakeARGB8Format(&out->colour);
  out->width = width;
  out->height = height;
  out->pitch = width * 4;
  out->pixels = VN_ALLOC(static_cast<size_t>(out->pitch) * height + 1);
  if (out->pixels == nullptr) return -1;
  std::memset(out->pixels, 0xFF, static_cast<size_t>(out->pitch) * height);
  return 0;
}

// A grey height map becomes a normal map; any other image stays as it is.
int HeightToNormalMap(BaseImage* image, float scale) {
  const int w = image->width, h = image->height;
  auto at = [&](uint8_t* pixels, int pitch, int x, int y) { return pixels + static_cast<size_t>(y) * pitch + 4 * x; };
  uint8_t* source = static_cast<uint8_t*>(image->pixels);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const uint8_t* p = at(source, image->pitch, x, y);
      // One pixel with unequal colour bytes is enough to treat the image as a finished map. All
      // pixels are checked before anything is allocated or changed.
      if (p[0] != p[1] || p[1] != p[2]) return 0;
    }
  uint8_t* normals = static_cast<uint8_t*>(VN_ALLOC(static_cast<size_t>(w) * h * 4 + 1));
  if (normals == nullptr) return -1;
  // The lower bound keeps the vector's length above zero; with a scale of 0 a flat spot would
  // divide zero by zero.
  const double s = scale < 0.000001f ? 0.000001 : scale;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const double height = at(source, image->pitch, x, y)[2];
      // Neighbours wrap around at the right and bottom edges, so the map stays seamless when the
      // texture repeats.
      const double gx = (at(source, image->pitch, (x + 1) % w, y)[2] - height) / 255.0;
      const double gy = (at(source, image->pitch, x, (y + 1) % h)[2] - height) / 255.0;
      // After normalising, this points along (-gx, -gy, s), so a larger scale gives a flatter
      // surface.
      double n[3] = {-gx * s, -gy * s, s * s};
      const double length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (double& v : n) v /= length;
      uint8_t* out = normals + (static_cast<size_t>(y) * w + x) * 4;
      // Maps -1..1 to 0..255, with x in red, y in green and z in blue. A flat spot gives 127, 127,
      // 255; at scale 1 a step from 0 to 255 towards the right gives 37, 127, 217.
      out[2] = static_cast<uint8_t>((n[0] + 1) * 127.5);
      out[1] = static_cast<uint8_t>((n[1] + 1) * 127.5);
      out[0] = static_cast<uint8_t>((n[2] + 1) * 127.5);
      out[3] = at(source, image->pitch, x, y)[3];
    }
  // The old pixels are read up to the last loop pass, so they can only be released now.
  ReleaseBaseImage(image);
  image->pixels = normals;
  image->pitch = w * 4;
  image->mipCount = 0;
  return 0;
}

// Bilinear resampling to width x height; the same size only drops the mip chain's use.
int Rescale(BaseImage* image, int width, int height) {
  // The early return keeps the image's own pitch, so callers must step rows by pitch and not by
  // width * 4.
  if (width == image->width && height == image->height) return 0;
  uint8_t* to = static_cast<uint8_t*>(VN_ALLOC(static_cast<size_t>(width) * height * 4 + 1));
  if (to == nullptr) return -1;
  const uint8_t* from = static_cast<const uint8_t*>(image->pixels);
  const int sw = image->width, sh = image->height;
  for (int y = 0; y < height; y++) {
    double fy = (y + 0.5) * sh / height - 0.5;
    if (fy < 0) fy = 0;
    int y0 = static_cast<int>(fy), y1 = y0 + 1 < sh ? y0 + 1 : y0;
    double ty = fy - y0;
    for (int x = 0; x < width; x++) {
      // Maps pixel centres onto each other and clamps at the borders. Widening two pixels of 0 and
      // 100 to four samples at 0, 0.25, 0.75 and 1.25, which gives 0, 25, 75 and 100.
      double fx = (x + 0.5) * sw / width - 0.5;
      if (fx < 0) fx = 0;
      int x0 = static_cast<int>(fx), x1 = x0 + 1 < sw ? x0 + 1 : x0;
      double tx = fx - x0;
      for (int k = 0; k < 4; k++) {
        auto v = [&](int px, int py) { return static_cast<double>(from[static_cast<size_t>(py) * image->pitch + 4 * px + k]); };
        double top = v(x0, y0) + (v(x1, y0) - v(x0, y0)) * tx, bottom = v(x0, y1) + (v(x1, y1) - v(x0, y1)) * tx;
        to[(static_cast<size_t>(y) * width + x) * 4 + k] = static_cast<uint8_t>(top + (bottom - top) * ty + 0.5);
      }
    }
  }
  ReleaseBaseImage(image);
  image->pixels = to;
  image->width = width;
  image->height = height;
  image->pitch = width * 4;
  image->mipCount = 0;
  return 0;
}

void FlipRows(BaseImage* image) {
  uint8_t* pixels = static_cast<uint8_t*>(image->pixels);
  const size_t rowBytes = static_cast<size_t>(image->width) * 4;
  // Swaps rows from the outside in; with an odd height the middle row stays where it is. Only the
  // pixel bytes move, not any padding up to the pitch.
  for (int y = 0; y < image->height / 2; y++) {
    uint8_t* a = pixels + static_cast<size_t>(y) * image->pitch;
    uint8_t* b = pixels + static_cast<size_t>(image->height - 1 - y) * image->pitch;
    for (size_t i = 0; i < rowBytes; i++) {
      uint8_t t = a[i];
      a[i] = b[i];
      b[i] = t;
    }
  }
}

// The power of two at or above value, at most cap (0: none).
int NextPowerOfTwo(int value, int cap) {
  // The limit of 1 << 30 keeps the shift from overflowing an int.
  int p = 1;
  while (p < value && p < (1 << 30)) p <<= 1;
  if (cap > 0 && p > cap) {
    // Starts again to find the largest power of two within cap, which need not be a power itself:
    // 300 gives 512 without a cap, but 256 with a cap of 400.
    p = 1;
    while (p * 2 <= cap) p <<= 1;
  }
  return p;
}

void* CopyWhiteImage(int* size) {
  // A heap copy, so that DefaultRelease can free it just like a file that was read.
  void* bytes = VN_ALLOC(sizeof(kWhiteTga));
  if (bytes == nullptr) return nullptr;
  std::memcpy(bytes, kWhiteTga, sizeof(kWhiteTga));
  *size = static_cast<int>(sizeof(kWhiteTga));
  return bytes;
}

void DefaultRelease(BaseTexture* texture) {
  if (texture->colorFileImage) VN_FREE(texture->colorFileImage);
  if (texture->alphaFileImage) VN_FREE(texture->alphaFileImage);
  // Clearing the pointers and sizes means a second release finds nothing left to free.
  texture->colorFileImage = texture->alphaFileImage = nullptr;
  texture->colorFileSize = texture->alphaFileSize = 0;
}

}  // namespace

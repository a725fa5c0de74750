// Model textures as graph handles: the file images the file loader read are
// decoded, shaped for the device (normal maps from height maps, power-of-two
// sizes, the alpha file merged) and uploaded as a graph.
#include <cmath>
#include <cstring>

#include "core/VnLog.h"
#include "core/VnMemory.h"
#include "graphics/VnGraphics.h"
#include "graphics/VnGraphicsBaseImage.h"
#include "graphics/VnGraphicsGraph.h"
#include "model/VnModel.h"
#include "model/VnModelTextureGraph.h"

namespace {
// Turns the file images of a model texture into a graph, and installs itself as the library's
// texture loader during program start. A load first runs the file loader, which fills the
// texture's file images; these are decoded, brought to ARGB8, shaped and merged into one image,
// which then becomes a graph. Without running graphics the load stops after the file images. The
// shaping helpers change a BaseImage in place and count on four bytes per pixel, so the ARGB8
// conversion has to come before them. Release deletes the graph first and then hands the texture
// back to the file loader.
int GraphLoad(const ModelTextureRequest* request, BaseTexture* texture);
void GraphRelease(BaseTexture* texture);
// Holds just two function addresses, so it is constant-initialised and complete before the dynamic
// initialiser below passes its address on.
const ModelTextureLoader kGraphLoader = {GraphLoad, GraphRelease};
// The library loads model textures as graphs from the start.
const int kGraphLoaderInstalled = (SetModelTextureLoader(&kGraphLoader), 0);

int ToPlainArgb(BaseImage* image);
int BumpToNormalMap(BaseImage* image, float scale);
int ResizeArgb(BaseImage* image, int width, int height);
void FlipRows(BaseImage* image);
int NextPowerOfTwo(int v, int cap);
int AlphaBelowOpaque(const BaseImage* image);
}  // namespace

const ModelTextureLoader* GetModelTextureGraphLoader() { return &kGraphLoader; }

int MV1CreateTextureColorBaseImage(BaseImage* out, int* alphaMerged, const void* colorImage, int colorSize,
                                   const void* alphaImage, int alphaSize, int bump, float bumpScale, int reverse) {
  std::memset(out, 0, sizeof(*out));
  *alphaMerged = 0;
  BaseImage alpha{};
  if (colorImage && LoadBaseImage(nullptr, colorImage, colorSize, 0, out) != 0) {
    LogFormat(u"MV1CreateTextureColorBaseImage : Error 1");
    return -1;
  }
  if (alphaImage && LoadBaseImage(nullptr, alphaImage, alphaSize, 0, &alpha) != 0) {
    LogFormat(u"MV1CreateTextureColorBaseImage : Error 2");
    ReleaseBaseImage(out);
    return -1;
  }
  // Shared exit once both files are decoded: it logs the step and releases both images, so later
  // steps need no clean-up of their own.
  auto fail = [&](const char16_t* text) {
    LogFormat(text);
    ReleaseBaseImage(out);
    ReleaseBaseImage(&alpha);
    return -1;
  };
  // With only an alpha file the colour is a white image of the same size. For a bump texture that
  // white counts as a level height map and gives a flat normal map.
  if (colorImage == nullptr) {
    if (alphaImage == nullptr) return fail(u"MV1CreateTextureColorBaseImage : Error 3");
    MakeARGB8Format(&out->colour);
    out->width = alpha.width, out->height = alpha.height, out->pitch = alpha.width * 4;
    out->pixels = VN_ALLOC(static_cast<size_t>(out->pitch) * out->height);
    if (out->pixels == nullptr) return fail(u"MV1CreateTextureColorBaseImage : Error 3");
    std::memset(out->pixels, 0xFF, static_cast<size_t>(out->pitch) * out->height);
  }
  if (ToPlainArgb(out) != 0) return fail(u"MV1CreateTextureColorBaseImage : Error 1");
  if (alphaImage && ToPlainArgb(&alpha) != 0) return fail(u"MV1CreateTextureColorBaseImage : Error 2");
  if (bump && BumpToNormalMap(out, bumpScale) != 0) return fail(u"MV1CreateTextureColorBaseImage : Error 4");

  int maxWidth = 16384, maxHeight = 16384;
  if (GraphicsDispatch.maxTextureSize) GraphicsDispatch.maxTextureSize(&maxWidth, &maxHeight);
  // Half the largest texture, but at least 1. If the device reports nothing, 16384 gives a cap of
  // 8192.
  const int capW = maxWidth / 2 > 0 ? maxWidth / 2 : 1, capH = maxHeight / 2 > 0 ? maxHeight / 2 : 1;
  if (ResizeArgb(out, NextPowerOfTwo(out->width, capW), NextPowerOfTwo(out->height, capH)) != 0)
    return fail(u"MV1CreateTextureColorBaseImage : Error 5");
  // Rows are flipped after the normal map is made, so slopes are measured in the file's own row
  // order.
  if (reverse) FlipRows(out);
  if (alphaImage) {
    if (ResizeArgb(&alpha, NextPowerOfTwo(alpha.width, capW), NextPowerOfTwo(alpha.height, capH)) != 0)
      return fail(u"MV1CreateTextureColorBaseImage : Error 6");
    if (reverse) FlipRows(&alpha);
    // The image with fewer pixels is stretched to the other's size, so the merge can walk both
    // with one x and y. On equal areas the colour gives way: colour 512x512 with alpha 256x1024
    // ends as 256x1024.
    if (alpha.width * alpha.height < out->width * out->height) {
      if (ResizeArgb(&alpha, out->width, out->height) != 0) return fail(u"MV1CreateTextureColorBaseImage : Error 7");
    } else if (ResizeArgb(out, alpha.width, alpha.height) != 0) {
      return fail(u"MV1CreateTextureColorBaseImage : Error 8");
    }
    // The alpha file is a grey image: its red value is the alpha.
    for (int y = 0; y < out->height; y++) {
      uint8_t* to = static_cast<uint8_t*>(out->pixels) + static_cast<size_t>(y) * out->pitch;
      const uint8_t* from = static_cast<const uint8_t*>(alpha.pixels) + static_cast<size_t>(y) * alpha.pitch;
      for (int x = 0; x < out->width; x++) to[x * 4 + 3] = from[x * 4 + 2];
    }
    *alphaMerged = 1;
  }
  ReleaseBaseImage(&alpha);
  return 0;
}

namespace {

int GraphLoad(const ModelTextureRequest* request, BaseTexture* texture) {
  const ModelTextureLoader* files = GetModelTextureFileLoader();
  if (files->load(request, texture) != 0) return -1;
  // Without a device the file images are all a texture can hold.
  if (!GraphicsStarted() || (texture->colorFileImage == nullptr && texture->alphaFileImage == nullptr)) return 0;

  // Decoders that keep a compressed format are counted as having alpha.
  int compressed = 0;
  if (texture->colorFileImage) {
    // A look at the format only. A failure here is not reported, because the full decode below
    // meets the same file and ends the load itself.
    BaseImage header{};
    if (LoadBaseImage(nullptr, texture->colorFileImage, texture->colorFileSize, 1, &header) == 0) {
      compressed = header.colour.formatCode != VN_COLORFORMAT_PLAIN;
      ReleaseBaseImage(&header);
    }
  }
  BaseImage image{};
  int alphaMerged = 0;
  if (MV1CreateTextureColorBaseImage(&image, &alphaMerged, texture->colorFileImage, texture->colorFileSize,
                                     texture->alphaFileImage, texture->alphaFileSize, request->bump,
                                     request->bumpScale, request->reverse) != 0) {
    LogFormat(u"Load Texture Error : テクスチャ用の BASEIMAGE の作成に失敗しました");
    files->release(texture);
    return -1;
  }
  // The device belongs to the main thread, also while a worker loads.
  const int graph = RunModelDeviceWork([](void* source) { return MakeGraphFromBaseImage(static_cast<BaseImage*>(source), nullptr, 1); },
                                       &image);
  // The pixels still belong to this function when no graph was made, so they are released along
  // with the file images.
  if (graph == -1) {
    LogFormat(u"Load Texture Error : テクスチャ用の BASEIMAGE の作成に失敗しました");
    ReleaseBaseImage(&image);
    files->release(texture);
    return -1;
  }
  // The size recorded is that of the shaped image, not of the file: a 300x200 picture is noted as
  // 512x256.
  texture->graph = graph;
  texture->width = image.width;
  texture->height = image.height;
  texture->hasAlpha = alphaMerged || compressed || AlphaBelowOpaque(&image);
  ReleaseBaseImage(&image);
  return 0;
}

// Both -1 and 0 count as no graph. The device work gets the address of the graph field, so the
// field is reset only after the deletion.
void GraphRelease(BaseTexture* texture) {
  if (texture->graph != -1 && texture->graph != 0)
    RunModelDeviceWork([](void* graph) { return DeleteGraph(*static_cast<int*>(graph)); }, &texture->graph);
  texture->graph = -1;
  GetModelTextureFileLoader()->release(texture);
}

// An image that already has the exact ARGB8 layout is left alone. Others are first unpacked to a
// plain format and then converted to the ARGB8 masks.
int ToPlainArgb(BaseImage* image) {
  ColorData argb;
  MakeARGB8Format(&argb);
  if (image->colour.formatCode == VN_COLORFORMAT_PLAIN && image->colour.channelCount == 0 &&
      image->colour.bitsPerPixel == 32 && image->colour.alphaMask == argb.alphaMask &&
      image->colour.redMask == argb.redMask && image->colour.greenMask == argb.greenMask &&
      image->colour.blueMask == argb.blueMask)
    return 0;
  if (ConvertBaseImageToPlain(image) != 0) return -1;
  return ConvertBaseImageFormat(image, &argb);
}

// A grey height map becomes a tangent-space normal map; any other image stays.
int BumpToNormalMap(BaseImage* image, float scale) {
  const int w = image->width, h = image->height;
  auto at = [&](int x, int y) { return static_cast<uint8_t*>(image->pixels) + static_cast<size_t>(y) * image->pitch + x * 4; };
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const uint8_t* p = at(x, y);
      if (p[0] != p[1] || p[1] != p[2]) return 0;
    }
  // Normals go to a separate buffer because heights are still being read: the last column and row
  // wrap round to the first ones, which would be overwritten by then.
  uint8_t* normals = static_cast<uint8_t*>(VN_ALLOC(static_cast<size_t>(w) * h * 4));
  if (normals == nullptr) return -1;
  // Keeps the z part above zero; on level ground x and y are zero, and a zero length would divide
  // zero by zero.
  if (scale < 0.000001f) scale = 0.000001f;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const float height = at(x, y)[2], right = at((x + 1) % w, y)[2], below = at(x, (y + 1) % h)[2];
      const float gx = (right - height) / 255.0f, gy = (below - height) / 255.0f;
      // A larger scale flattens the result, as z grows with its square and the slopes only
      // linearly. Level ground gives (0, 0, 1), stored as red 127, green 127, blue 255.
      float n[3] = {-gx * scale, -gy * scale, scale * scale};
      const float length = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      for (float& c : n) c /= length;
      uint8_t* out = normals + (static_cast<size_t>(y) * w + x) * 4;
      out[2] = static_cast<uint8_t>((n[0] + 1) * 127.5f);
      out[1] = static_cast<uint8_t>((n[1] + 1) * 127.5f);
      out[0] = static_cast<uint8_t>((n[2] + 1) * 127.5f);
      out[3] = at(x, y)[3];
    }
  for (int y = 0; y < h; y++) std::memcpy(at(0, y), normals + static_cast<size_t>(y) * w * 4, static_cast<size_t>(w) * 4);
  VN_FREE(normals);
  return 0;
}

// Bilinear resampling of an ARGB8 image to width x height (nothing when equal).
int ResizeArgb(BaseImage* image, int width, int height) {
  if (image->width == width && image->height == height) return 0;
  uint8_t* pixels = static_cast<uint8_t*>(VN_ALLOC(static_cast<size_t>(width) * height * 4));
  if (pixels == nullptr) return -1;
  const uint8_t* src = static_cast<const uint8_t*>(image->pixels);
  const int sw = image->width, sh = image->height;
  for (int y = 0; y < height; y++) {
    // Pixel centres are mapped onto each other, and positions beyond the edge take the edge pixel.
    // From 2 to 4 rows, y = 0 gives -0.25, so row 0 alone; y = 1 gives 0.25, a quarter of the way
    // from row 0 to row 1; y = 3 gives 1.25, where both rows are row 1.
    const float fy = (y + 0.5f) * sh / height - 0.5f;
    const int y0 = fy < 0 ? 0 : static_cast<int>(fy), y1 = y0 + 1 < sh ? y0 + 1 : sh - 1;
    const float ty = fy < 0 ? 0 : fy - y0;
    for (int x = 0; x < width; x++) {
      const float fx = (x + 0.5f) * sw / width - 0.5f;
      const int x0 = fx < 0 ? 0 : static_cast<int>(fx), x1 = x0 + 1 < sw ? x0 + 1 : sw - 1;
      const float tx = fx < 0 ? 0 : fx - x0;
      for (int c = 0; c < 4; c++) {
        auto px = [&](int sx, int sy) { return static_cast<float>(src[static_cast<size_t>(sy) * image->pitch + sx * 4 + c]); };
        const float top = px(x0, y0) + (px(x1, y0) - px(x0, y0)) * tx;
        const float bottom = px(x0, y1) + (px(x1, y1) - px(x0, y1)) * tx;
        pixels[(static_cast<size_t>(y) * width + x) * 4 + c] = static_cast<uint8_t>(top + (bottom - top) * ty + 0.5f);
      }
    }
  }
  VN_FREE(image->pixels);
  image->pixels = pixels;
  image->width = width, image->height = height, image->pitch = width * 4;
  return 0;
}

// Swaps rows from the outside in, so the middle row of an odd height stays: with 5 rows, 0 and 4
// then 1 and 3 change places. Padding beyond width * 4 is not touched.
void FlipRows(BaseImage* image) {
  uint8_t* rows = static_cast<uint8_t*>(image->pixels);
  const size_t bytes = static_cast<size_t>(image->width) * 4;
  for (int top = 0, bottom = image->height - 1; top < bottom; top++, bottom--)
    for (size_t i = 0; i < bytes; i++) {
      uint8_t& a = rows[static_cast<size_t>(top) * image->pitch + i];
      uint8_t& b = rows[static_cast<size_t>(bottom) * image->pitch + i];
      const uint8_t t = a;
      a = b, b = t;
    }
}

// Doubles from 1 until v or the cap is reached, so large sizes shrink: with a cap of 8192, 300
// gives 512 and 10000 gives 8192.
int NextPowerOfTwo(int v, int cap) {
  int p = 1;
  while (p < v && p < cap) p <<= 1;
  return p;
}

// A texture evenly half transparent is as see-through as one that varies:
// only alpha 255 throughout counts as none.
int AlphaBelowOpaque(const BaseImage* image) {
  // Reads byte 3 of each pixel, so the image must be ARGB8 by now.
  const uint8_t* p = static_cast<const uint8_t*>(image->pixels);
  for (int y = 0; y < image->height; y++)
    for (int x = 0; x < image->width; x++)
      if (p[static_cast<size_t>(y) * image->pitch + x * 4 + 3] != 255) return 1;
  return 0;
}

}  // namespace

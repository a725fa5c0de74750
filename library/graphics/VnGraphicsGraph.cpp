// Graphs on the Direct3D 11 backend: their textures, the reload sources the
// restore routine needs, drawable graphs for draw targets, and the uploads
// from base images.
#include "graphics/VnGraphicsGraph.h"

#include <cstring>
#include <initializer_list>

#include "core/VnLog.h"
#include "core/VnMemory.h"

// Turns decoded base images into backend textures and hands out graph handles that each show a
// rectangle of one. A load runs from LoadBaseImage through CreateGraphTexture and
// UploadGraphTexture to NewGraph, then stores a reload source in the record. Textures are
// reference counted: the creator holds one reference, each graph adds its own, and the creator
// lets go once the graphs exist, so the last release frees the texture. Deleting a handle comes
// back to OnDeleteGraph, which frees the source and drops the graph's reference.
// RegisterGraphHandleType has to run before a graph is made.
GraphSystemState GraphSystem;

namespace {

// Textures are filled from plain pixels: block-compressed and channel
// images are expanded at load.
const BaseImageLoadOptions kGraphLoadOptions{1, 0, 0};

int OnDeleteGraph(HandleHeader* header);
GraphTexture* CreateGraphTexture(int kind, int width, int height, int hasAlpha);
int ImageHasAlpha(const BaseImage* image, const BaseImage* alphaImage);
void ReleaseGraphTextureReference(GraphTexture* texture);
int NewGraph(GraphTexture* texture, int x, int y, int width, int height);
int SetFileSource(GraphRecord* graph, const char16_t* fileName, int keyColor, int decodeOptions);
void FreeSource(GraphReloadSource* source);
BaseImage* KeepImage(const BaseImage* image);
void LogImageLoadError(const char16_t* fileName);

}  // namespace

// ---- The handle type

int RegisterGraphHandleType() {
  return RegisterKnownHandleType(VN_HANDLETYPE_GRAPH, kGraphRecordBytes, nullptr, OnDeleteGraph, nullptr);
}

// ---- Making graphs

int MakeDrawableGraph(int width, int height) {
  GraphTexture* texture = CreateGraphTexture(VN_GRAPHTEXTURE_DRAWABLE, width, height, 1);
  if (texture == nullptr) return -1;
  // A new target starts transparent black, not with whatever the memory held.
  const float clear[4] = {0, 0, 0, 0};
  GraphicsDispatch.clearGraphTarget(texture, clear);
  const int handle = NewGraph(texture, 0, 0, width, height);
  // The count goes from 1 to 2 in NewGraph and back to 1 here. If NewGraph failed it falls from 1
  // to 0 and the texture is freed, so no separate failure path is needed.
  ReleaseGraphTextureReference(texture);
  return handle;
}

int MakeGraphFromBaseImage(const BaseImage* image, const BaseImage* alphaImage, int keepSource) {
  if (image == nullptr) return -1;
  GraphTexture* texture =
      CreateGraphTexture(VN_GRAPHTEXTURE_PLAIN, image->width, image->height, ImageHasAlpha(image, alphaImage));
  if (texture == nullptr) return -1;
  int handle = -1;
  // A failed upload leaves handle at -1, and the release below then destroys the texture. The
  // image has to be in a plain format, since the upload reads it with ReadBaseImagePixel.
  if (UploadGraphTexture(texture, image, alphaImage) == 0) handle = NewGraph(texture, 0, 0, image->width, image->height);
  ReleaseGraphTextureReference(texture);
  if (handle == -1 || !keepSource) return handle;

  GraphRecord* graph = GetGraphRecord(handle);
  graph->source.kind = VN_GRAPHSOURCE_BASEIMAGE;
  // Deep copies, so the caller may release its own images as soon as this returns.
  graph->source.image = KeepImage(image);
  graph->source.alphaImage = alphaImage != nullptr ? KeepImage(alphaImage) : nullptr;
  // One copy may have succeeded. DeleteGraph still frees it, because FreeSource goes by the
  // pointers and not by the source kind.
  if (graph->source.image == nullptr || (alphaImage != nullptr && graph->source.alphaImage == nullptr)) {
    LogText(u"復帰用の画像を保存するメモリ領域の確保に失敗しました\n");
    DeleteGraph(handle);
    return -1;
  }
  return handle;
}

int LoadGraphFromFile(const char16_t* fileName, int keyColor, int decodeOptions) {
  if (fileName == nullptr) return -1;
  BaseImage image;
  if (LoadBaseImage(fileName, nullptr, 0, 0, &image, &kGraphLoadOptions) < 0) {
    LogImageLoadError(fileName);
    return -1;
  }
  // No source is kept in memory: the file name set below serves for reloading, so the decoded
  // pixels can go at once.
  const int handle = MakeGraphFromBaseImage(&image, nullptr, 0);
  ReleaseBaseImage(&image);
  // A graph whose file name cannot be stored is given up, so no handle is returned without its
  // reload source.
  if (handle != -1 && SetFileSource(GetGraphRecord(handle), fileName, keyColor, decodeOptions) < 0) {
    DeleteGraph(handle);
    return -1;
  }
  return handle;
}

int LoadGraphFromMemory(const void* data, int64_t size, int keyColor, int decodeOptions) {
  BaseImage image;
  if (LoadBaseImage(nullptr, data, size, 0, &image, &kGraphLoadOptions) < 0) {
    LogFormat(u"Image File Load Error : (memory, %lld bytes)", static_cast<long long>(size));
    return -1;
  }
  const int handle = MakeGraphFromBaseImage(&image, nullptr, 0);
  ReleaseBaseImage(&image);
  if (handle == -1) return -1;
  GraphReloadSource& source = GetGraphRecord(handle)->source;
  source.kind = VN_GRAPHSOURCE_MEMORY;
  // Only the pointer is stored. The block stays the caller's, has to remain valid for as long as
  // the source may be read, and is not freed by FreeSource.
  source.memoryImage = data;
  source.memorySize = size;
  source.keyColor = keyColor;
  source.decodeOptions = decodeOptions;
  return handle;
}

int LoadDividedGraphFromFile(const char16_t* fileName, int count, int xCount, int yCount, int cellWidth,
                             int cellHeight, int* handles) {
  // The count may be smaller than the grid, such as 10 cells of 4 x 3; the last cells then get no
  // handle.
  if (fileName == nullptr || handles == nullptr || count < 1 || xCount < 1 || yCount < 1 || cellWidth < 1 ||
      cellHeight < 1 || count > xCount * yCount)
    return -1;
  BaseImage image;
  if (LoadBaseImage(fileName, nullptr, 0, 0, &image, &kGraphLoadOptions) < 0) {
    LogImageLoadError(fileName);
    return -1;
  }
  if (xCount * cellWidth > image.width || yCount * cellHeight > image.height) {
    LogFormat(u"画像の分割数が画像のサイズを超えています : %s", fileName);
    ReleaseBaseImage(&image);
    return -1;
  }
  // One texture serves all cells and covers only the grid: 4 columns of 32 pixels from an image
  // 130 wide make it 128 wide, and the last 2 columns are dropped.
  GraphTexture* texture =
      CreateGraphTexture(VN_GRAPHTEXTURE_PLAIN, xCount * cellWidth, yCount * cellHeight, ImageHasAlpha(&image, nullptr));
  int result = texture != nullptr && UploadGraphTexture(texture, &image, nullptr) == 0 ? 0 : -1;
  ReleaseBaseImage(&image);
  // Set before the first NewGraph, because the clean-up below reads every entry. The earlier
  // returns leave the caller's array untouched.
  for (int i = 0; i < count; ++i) handles[i] = -1;
  for (int i = 0; i < count && result == 0; ++i) {
    // Cells are numbered row by row: with 4 columns of 32 x 48 cells, i = 6 lies at column 2, row
    // 1, which is (64, 48).
    handles[i] = NewGraph(texture, (i % xCount) * cellWidth, (i / xCount) * cellHeight, cellWidth, cellHeight);
    if (handles[i] == -1 || SetFileSource(GetGraphRecord(handles[i]), fileName, 0, 0) < 0) result = -1;
  }
  // With 4 cells the count has risen from 1 to 5 and drops to 4, one for each graph. If no graph
  // was made, the texture is freed here.
  if (texture != nullptr) ReleaseGraphTextureReference(texture);
  if (result < 0) {
    // All or nothing: the graphs already made are deleted, the last of them taking the texture
    // along, and the array ends up filled with -1.
    for (int i = 0; i < count; ++i) {
      if (handles[i] != -1) DeleteGraph(handles[i]);
      handles[i] = -1;
    }
  }
  return result;
}

int DeleteGraph(int handle) {
  if (GetGraphRecord(handle) == nullptr) return -1;
  // Pending draws are not flushed here; DeleteImageGraph does that first. The failed loads above
  // may call this directly, as their graphs were never drawn.
  return DeleteHandle(handle, 0, 0);
}

// ---- Queries

GraphRecord* GetGraphRecord(int handle) {
  // The cast relies on the handle header lying at the start of GraphRecord, as does the one in
  // OnDeleteGraph.
  return reinterpret_cast<GraphRecord*>(GetHandleRecordOfType(handle, VN_HANDLETYPE_GRAPH));
}

int GetGraphSize(int handle, int* width, int* height) {
  const GraphRecord* graph = GetGraphRecord(handle);
  if (graph == nullptr) return -1;
  if (width != nullptr) *width = graph->width;
  if (height != nullptr) *height = graph->height;
  return 0;
}

int IsDrawableGraph(int handle) {
  const GraphRecord* graph = GetGraphRecord(handle);
  return graph != nullptr && graph->texture != nullptr && graph->texture->kind == VN_GRAPHTEXTURE_DRAWABLE ? 1 : 0;
}

// ---- Texture uploads

int UploadGraphTexture(GraphTexture* texture, const BaseImage* image, const BaseImage* alphaImage) {
  if (texture == nullptr || texture->texture == nullptr || image == nullptr ||
      GraphicsDispatch.updateGraphTexture == nullptr)
    return -1;
  const int width = texture->width, height = texture->height;
  // The image may be larger than the texture but not smaller. imageX and imageY place the
  // texture's window in the image, and the alpha image has to cover the same window.
  if (texture->imageX + width > image->width || texture->imageY + height > image->height) return -1;
  if (alphaImage != nullptr && (texture->imageX + width > alphaImage->width ||
                                texture->imageY + height > alphaImage->height))
    return -1;
  // Four bytes per pixel without padding, which is why the backend is given width * 4 as the row
  // size.
  unsigned char* rgba = static_cast<unsigned char*>(VN_ALLOC(static_cast<size_t>(width) * height * 4));
  if (rgba == nullptr) {
    LogText(u"テクスチャへ転送する画像を変換するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  int result = 0;
  for (int y = 0; y < height && result == 0; ++y) {
    for (int x = 0; x < width; ++x) {
      int c[4], a[4];
      // Fails for block-compressed and channel-described images. The break leaves only the inner
      // loop; the outer one stops on result.
      if (ReadBaseImagePixel(image, texture->imageX + x, texture->imageY + y, c) < 0) {
        result = -1;
        break;
      }
      // A grey alpha image has its value in every channel; blue is taken.
      if (alphaImage != nullptr) {
        if (ReadBaseImagePixel(alphaImage, texture->imageX + x, texture->imageY + y, a) < 0) {
          result = -1;
          break;
        }
        // The alpha image replaces the image's own alpha; the two are not combined.
        c[3] = a[2];
      }
      unsigned char* p = rgba + (static_cast<size_t>(y) * width + x) * 4;
      for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(c[i]);
    }
  }
  if (result == 0) result = GraphicsDispatch.updateGraphTexture(texture, rgba, width * 4);
  // Freed on success and failure alike, so the backend must be done with the pixels when its call
  // returns.
  VN_FREE(rgba);
  return result;
}

int ReadGraphTexture(const GraphTexture* texture, unsigned char** rgba8) {
  if (GraphicsDispatch.readGraphTexture == nullptr) return -1;
  return GraphicsDispatch.readGraphTexture(texture, rgba8);
}

// ---- Internal helpers

namespace {

int OnDeleteGraph(HandleHeader* header) {
  GraphRecord* graph = reinterpret_cast<GraphRecord*>(header);
  FreeSource(&graph->source);
  if (graph->texture != nullptr) ReleaseGraphTextureReference(graph->texture);
  graph->texture = nullptr;
  return 0;
}

GraphTexture* CreateGraphTexture(int kind, int width, int height, int hasAlpha) {
  int maxWidth = 0, maxHeight = 0;
  if (GraphicsDispatch.hasDevice == nullptr || !GraphicsDispatch.hasDevice() ||
      GraphicsDispatch.maxTextureSize(&maxWidth, &maxHeight) < 0) {
    LogText(u"グラフィックスデバイスが無いためテクスチャを作成できません\n");
    return nullptr;
  }
  if (width < 1 || height < 1 || width > maxWidth || height > maxHeight) {
    LogFormat(u"テクスチャのサイズが不正です %dx%d", width, height);
    return nullptr;
  }
  GraphTexture* texture = static_cast<GraphTexture*>(VN_ALLOC_ZERO(sizeof(GraphTexture)));
  if (texture == nullptr) {
    LogText(u"テクスチャ情報を格納するメモリ領域の確保に失敗しました\n");
    return nullptr;
  }
  // This first reference belongs to the caller, who has to drop it with
  // ReleaseGraphTextureReference after making the graphs.
  texture->references = 1;
  texture->kind = kind;
  texture->width = width;
  texture->height = height;
  texture->hasAlpha = hasAlpha;
  // A negative setting becomes 0, 0 becomes 1, and a positive one is passed on as it is. Drawable
  // textures get 1 whatever the setting.
  const int wanted = GraphSystem.mipLevels < 0 ? 0 : GraphSystem.mipLevels == 0 ? 1 : GraphSystem.mipLevels;
  texture->mipLevels = kind == VN_GRAPHTEXTURE_DRAWABLE ? 1 : wanted;
  if (GraphicsDispatch.createGraphTexture(texture) < 0) {
    LogFormat(u"グラフィック用テクスチャの作成に失敗しました  SizeX:%d  SizeY:%d", width, height);
    // Freed directly and not through ReleaseGraphTextureReference, which would lower textureCount
    // before it was raised and release a texture the backend did not create.
    VN_FREE(texture);
    return nullptr;
  }
  GraphSystem.textureCount++;
  return texture;
}

void ReleaseGraphTextureReference(GraphTexture* texture) {
  if (--texture->references > 0) return;
  GraphSystem.textureCount--;
  if (GraphicsDispatch.releaseGraphTexture != nullptr) GraphicsDispatch.releaseGraphTexture(texture);
  VN_FREE(texture);
}

int NewGraph(GraphTexture* texture, int x, int y, int width, int height) {
  const int handle = CreateHandle(VN_HANDLETYPE_GRAPH, 0, -1);
  if (handle == -1) return -1;
  GraphRecord* graph = GetGraphRecord(handle);
  graph->texture = texture;
  // Taken only once the handle exists, so a failed NewGraph leaves the count as it was.
  texture->references++;
  graph->x = x;
  graph->y = y;
  graph->width = width;
  graph->height = height;
  return handle;
}

int SetFileSource(GraphRecord* graph, const char16_t* fileName, int keyColor, int decodeOptions) {
  size_t units = 0;
  while (fileName[units] != 0) ++units;
  // The record needs its own copy, since the caller's string may be gone by the time of a reload.
  // The extra unit holds the terminator: "a.png" takes 6 units, 12 bytes.
  char16_t* copy = static_cast<char16_t*>(VN_ALLOC((units + 1) * sizeof(char16_t)));
  if (copy == nullptr) {
    LogText(u"復帰用のファイル名を保存するメモリ領域の確保に失敗しました\n");
    return -1;
  }
  std::memcpy(copy, fileName, (units + 1) * sizeof(char16_t));
  GraphReloadSource& source = graph->source;
  // Nothing in the source changes before the allocation has succeeded, so a failure leaves it as
  // it was.
  source.kind = VN_GRAPHSOURCE_FILE;
  source.fileName = copy;
  source.keyColor = keyColor;
  source.decodeOptions = decodeOptions;
  return 0;
}

void FreeSource(GraphReloadSource* source) {
  if (source->fileName != nullptr) VN_FREE(source->fileName);
  for (BaseImage* image : {source->image, source->alphaImage}) {
    if (image == nullptr) continue;
    // Frees the pixels only; the BaseImage record is a separate allocation from KeepImage and goes
    // next.
    ReleaseBaseImage(image);
    VN_FREE(image);
  }
  *source = GraphReloadSource{};
}

BaseImage* KeepImage(const BaseImage* image) {
  BaseImage* kept = static_cast<BaseImage*>(VN_ALLOC_ZERO(sizeof(BaseImage)));
  if (kept == nullptr) return nullptr;
  if (CopyBaseImage(image, kept) < 0) {
    // The record is freed when the pixel copy fails, so the caller gets a complete copy or null.
    VN_FREE(kept);
    return nullptr;
  }
  return kept;
}

int ImageHasAlpha(const BaseImage* image, const BaseImage* alphaImage) {
  // A separate alpha image decides at once, as the upload writes its values into the alpha
  // channel.
  if (alphaImage != nullptr) return 1;
  const ColorData& c = image->colour;
  // The loaders above expand such images first, so this test and the channel test below matter for
  // images handed straight to MakeGraphFromBaseImage. DXT1 counts as having no alpha.
  if (c.formatCode != VN_COLORFORMAT_PLAIN) return c.formatCode != VN_COLORFORMAT_DXT1 ? 1 : 0;
  if (c.channelCount != 0 && c.channelBits != 0) return c.channelCount == 4 ? 1 : 0;
  return c.alphaWidth != 0 ? 1 : 0;
}

void LogImageLoadError(const char16_t* fileName) { LogFormat(u"Image File Load Error : %s", fileName); }

}  // namespace

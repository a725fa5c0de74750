// Graphics restore after a device reset: graphs are refilled from their
// files, memory images or kept base images, in index order; a decoded image
// is reused while the next graph names the same source, so that the graphs
// divided from one file cost one decode.
#include "graphics/VnGraphicsRestore.h"

#include "core/VnHandle.h"
#include "core/VnLog.h"
#include "file/VnASyncLoad.h"
#include "graphics/VnGraphicsGraph.h"

GraphicsRestoreState GraphicsRestore;

namespace {

// As the graphs were loaded: textures are filled from plain pixels.
const BaseImageLoadOptions kPlainPixels{1, 0, 0};


// The last decode of each source kind, kept for the next graph.
struct DecodedImage {
  int valid;
  const char16_t* fileName;  // the graph's own copy; graphs stay alive during the restore
  const void* memoryImage;
  int64_t memorySize;
  int keyColor;
  int decodeOptions;
  BaseImage image;
};

struct DecodedImages {
  DecodedImage file, memory;
};

void MarkNotRestored(HandleHeader* record, void* context);
void RestoreGraph(HandleHeader* record, void* context);
const BaseImage* DecodeFileSource(const GraphReloadSource& source, DecodedImage* last);
const BaseImage* DecodeMemorySource(const GraphReloadSource& source, DecodedImage* last);
void Forget(DecodedImage* last);
bool SameText(const char16_t* a, const char16_t* b);

}  // namespace

// ---- Public operations

void RunGraphicsRestore() {
  GraphicsRestore.restoreCount++;
  // The loaders must not create graphs while the existing ones are refilled.
  const int useAsync = GetUseAsyncLoad();
  SetUseAsyncLoad(0);
  if (GraphicsRestore.routine != nullptr) {
    GraphicsRestore.routine();
  } else {
    RestoreGraphics();
  }
  RestoreFonts();
  SetUseAsyncLoad(useAsync);
}

void RestoreGraphics() {
  LogText(u"グラフィックを復帰します\n");
  if (IsHandleTypeRegistered(VN_HANDLETYPE_GRAPH)) {
    ForEachHandleRecord(VN_HANDLETYPE_GRAPH, MarkNotRestored, nullptr);
    DecodedImages last{};
    ForEachHandleRecord(VN_HANDLETYPE_GRAPH, RestoreGraph, &last);
    Forget(&last.file);
    Forget(&last.memory);
  }
  LogText(u"グラフィックの復帰が完了しました\n");
}

void RestoreFonts() {
  if (!IsHandleTypeRegistered(VN_HANDLETYPE_FONT)) return;
  if (GraphicsRestore.restoreFonts != nullptr) GraphicsRestore.restoreFonts();
}

void SetGraphicsRestoreRoutine(void (*routine)()) { GraphicsRestore.routine = routine; }

void SetFontRestoreRoutine(void (*routine)()) { GraphicsRestore.restoreFonts = routine; }

int GraphicsRestoreRoutineInstalled() { return GraphicsRestore.routine != nullptr ? 1 : 0; }

// ---- Internal helpers

namespace {

void MarkNotRestored(HandleHeader* record, void*) {
  GraphRecord* graph = reinterpret_cast<GraphRecord*>(record);
  if (graph->texture != nullptr) graph->texture->restored = 0;
}

// A decoded image is reused while the next graph names the same source.
void RestoreGraph(HandleHeader* record, void* context) {
  DecodedImages* last = static_cast<DecodedImages*>(context);
  GraphRecord* graph = reinterpret_cast<GraphRecord*>(record);
  if (graph->texture == nullptr || graph->texture->restored) return;
  const GraphReloadSource& source = graph->source;
  const BaseImage* image = nullptr;
  const BaseImage* alphaImage = nullptr;
  switch (source.kind) {
    case VN_GRAPHSOURCE_FILE:
      image = DecodeFileSource(source, &last->file);
      break;
    case VN_GRAPHSOURCE_MEMORY:
      image = DecodeMemorySource(source, &last->memory);
      break;
    case VN_GRAPHSOURCE_BASEIMAGE:
      image = source.image;
      alphaImage = source.alphaImage;
      break;
    default:
      return;
  }
  if (image == nullptr) return;
  if (UploadGraphTexture(graph->texture, image, alphaImage) == 0) graph->texture->restored = 1;
}

const BaseImage* DecodeFileSource(const GraphReloadSource& source, DecodedImage* last) {
  if (last->valid && SameText(last->fileName, source.fileName) && last->keyColor == source.keyColor &&
      last->decodeOptions == source.decodeOptions)
    return &last->image;
  Forget(last);
  if (LoadBaseImage(source.fileName, nullptr, 0, 0, &last->image, &kPlainPixels) < 0) {
    LogFormat(u"Image File Load Error : %s", source.fileName);
    return nullptr;
  }
  last->valid = 1;
  last->fileName = source.fileName;
  last->keyColor = source.keyColor;
  last->decodeOptions = source.decodeOptions;
  return &last->image;
}

const BaseImage* DecodeMemorySource(const GraphReloadSource& source, DecodedImage* last) {
  if (last->valid && last->memoryImage == source.memoryImage && last->memorySize == source.memorySize &&
      last->keyColor == source.keyColor && last->decodeOptions == source.decodeOptions)
    return &last->image;
  Forget(last);
  if (LoadBaseImage(nullptr, source.memoryImage, source.memorySize, 0, &last->image, &kPlainPixels) < 0) {
    LogText(u"メモリからの画像データのローができませんでした\n");
    return nullptr;
  }
  last->valid = 1;
  last->memoryImage = source.memoryImage;
  last->memorySize = source.memorySize;
  last->keyColor = source.keyColor;
  last->decodeOptions = source.decodeOptions;
  return &last->image;
}

void Forget(DecodedImage* last) {
  if (last->valid) ReleaseBaseImage(&last->image);
  *last = DecodedImage{};
}

bool SameText(const char16_t* a, const char16_t* b) {
  if (a == nullptr || b == nullptr) return false;
  while (*a != 0 && *a == *b) ++a, ++b;
  return *a == *b;
}

}  // namespace

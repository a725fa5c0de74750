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
  HandleTypeTable& table = HandleManager.types[VN_HANDLETYPE_GRAPH];
  if (table.registered) {
    for (int i = table.lowest; table.count > 0 && i <= table.highest; ++i) {
      GraphRecord* graph = reinterpret_cast<GraphRecord*>(table.slots[i]);
      if (graph != nullptr && graph->texture != nullptr) graph->texture->restored = 0;
    }
    DecodedImage lastFile{}, lastMemory{};
    for (int i = table.lowest; table.count > 0 && i <= table.highest; ++i) {
      GraphRecord* graph = reinterpret_cast<GraphRecord*>(table.slots[i]);
      if (graph == nullptr || graph->texture == nullptr || graph->texture->restored) continue;
      const GraphReloadSource& source = graph->source;
      const BaseImage* image = nullptr;
      const BaseImage* alphaImage = nullptr;
      switch (source.kind) {
        case VN_GRAPHSOURCE_FILE:
          image = DecodeFileSource(source, &lastFile);
          break;
        case VN_GRAPHSOURCE_MEMORY:
          image = DecodeMemorySource(source, &lastMemory);
          break;
        case VN_GRAPHSOURCE_BASEIMAGE:
          image = source.image;
          alphaImage = source.alphaImage;
          break;
        default:
          continue;
      }
      if (image == nullptr) continue;
      if (UploadGraphTexture(graph->texture, image, alphaImage) == 0) graph->texture->restored = 1;
    }
    Forget(&lastFile);
    Forget(&lastMemory);
  }
  LogText(u"グラフィックの復帰が完了しました\n");
}

void RestoreFonts() {
  if (!HandleManager.types[VN_HANDLETYPE_FONT].registered) return;
  if (GraphicsRestore.restoreFonts != nullptr) GraphicsRestore.restoreFonts();
}

void SetGraphicsRestoreRoutine(void (*routine)()) { GraphicsRestore.routine = routine; }

int GraphicsRestoreRoutineInstalled() { return GraphicsRestore.routine != nullptr ? 1 : 0; }

// ---- Internal helpers

namespace {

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

// Graphs: the "Graph" handles (type 1) that name an image on the device.
// A graph is a rectangle of a texture; graphs divided from one image share
// that image's texture. A graph made from reloadable data keeps its source,
// so that the restore routine can refill the texture after a device reset.
// Drawable graphs have a render-target texture and can be draw targets.
#pragma once

#include <d3d11.h>

#include <cstdint>

#include "core/VnHandle.h"
#include "graphics/VnGraphics.h"
#include "graphics/VnGraphicsBaseImage.h"

constexpr int kGraphRecordBytes = 760;

#define VN_GRAPHSOURCE_NONE 0
#define VN_GRAPHSOURCE_FILE 1        // decoded from a file
#define VN_GRAPHSOURCE_MEMORY 2      // decoded from an image file held in memory
#define VN_GRAPHSOURCE_BASEIMAGE 3   // a base image (and alpha image) kept in memory

// What a graph is reloaded from. The file name and the kept images are the
// graph's own tracked copies; a memory image stays the application's.
struct GraphReloadSource {
  int kind;                   // VN_GRAPHSOURCE_*
  char16_t* fileName;
  const void* memoryImage;
  int64_t memorySize;
  BaseImage* image;
  BaseImage* alphaImage;      // may be null
  int loadFlags;              // the image-loading settings the graph was made with
  // The two decode parameters a neighbouring graph must share to reuse its
  // decoded image: the transparent colour key and the decode options.
  int keyColor;
  int decodeOptions;
};

struct GraphRecord {
  HandleHeader header;
  GraphTexture* texture;
  int x, y;                   // the graph's rectangle inside its texture
  int width, height;
  GraphReloadSource source;
};
static_assert(sizeof(GraphRecord) <= kGraphRecordBytes, "the Graph handle type keeps 760-byte records");

struct GraphSystemState {
  int textureCount;           // live GraphTexture records
  int mipLevels;              // mip levels of image textures: 0 none, -1 the whole chain, else that many
};
extern GraphSystemState GraphSystem;

// ---- The handle type (graphics start-up registers it first)
int RegisterGraphHandleType();

// ---- Making graphs; each answers a handle or -1 (explained in the log).
int MakeDrawableGraph(int width, int height);
// A graph showing the image (and its alpha image, whose values become the
// alpha channel). keepSource copies both, so that the graph can be restored.
int MakeGraphFromBaseImage(const BaseImage* image, const BaseImage* alphaImage, int keepSource);
// Graphs of the same file or memory image: the source is recorded on each.
int LoadGraphFromFile(const char16_t* fileName, int keyColor, int decodeOptions);
int LoadGraphFromMemory(const void* data, int64_t size, int keyColor, int decodeOptions);
// count graphs of cellWidth x cellHeight, xCount per row, sharing one texture
// of the whole image; handles receives them. 0 or -1.
int LoadDividedGraphFromFile(const char16_t* fileName, int count, int xCount, int yCount, int cellWidth,
                             int cellHeight, int* handles);
int DeleteGraph(int handle);

// ---- Queries
GraphRecord* GetGraphRecord(int handle);  // null for anything but a live graph
int GetGraphSize(int handle, int* width, int* height);
int IsDrawableGraph(int handle);

// ---- Texture uploads
// Writes the image (the alpha image's values into alpha when given) into the
// texture, taking the texture's rectangle of the image. 0 or -1.
int UploadGraphTexture(GraphTexture* texture, const BaseImage* image, const BaseImage* alphaImage);
// The texture's pixels as top-down RGBA8 into a tracked block (for checks
// and diagnostics). 0 or -1.
int ReadGraphTexture(const GraphTexture* texture, unsigned char** rgba8);

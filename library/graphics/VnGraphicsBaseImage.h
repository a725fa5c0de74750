// Base images as graphs are made and restored from: a pixel block in tracked
// memory with its pixel format, and the one entry that decodes a file or a
// memory block into it. The decoders are tried in order: the ones the
// application registered, then the built-in table (filled by the image
// decoding; a decoder returns 0 when it took the image).
#pragma once

#include <cstdint>

#include "file/VnFile.h"
#include "graphics/VnColor.h"

struct BaseImage {
  ColorData colour;
  int width, height;
  int pitch;      // bytes per row; 0 when only the header was read
  void* pixels;   // rows top to bottom, tracked memory owned by the image
  int mipCount;   // 0 or 1: no mip chain
  int cubeFaces;  // 6 for a cube map, else 0
};

// Reads the image through the stream (rewound before each attempt) into
// image, which starts cleared. 0 when the decoder took it.
typedef int (*ImageDecoder)(const StreamFunctions* functions, uintptr_t stream, BaseImage* image, int headerOnly);

constexpr int kMaxUserImageDecoders = 16;

struct BaseImageState {
  ImageDecoder userDecoders[kMaxUserImageDecoders];
  int userDecoderCount;
  int decodeCount;  // LoadBaseImage calls that reached the decoders
};

extern BaseImageState BaseImages;

// From a file (fileName) or from memory (fileName null): 0 and a filled
// image the caller owns, or -1 when it cannot be read or no decoder takes it.
int LoadBaseImage(const char16_t* fileName, const void* memory, int64_t memorySize, int headerOnly, BaseImage* out);
int RegisterImageDecoder(ImageDecoder decoder);    // 0, -1 when the list is full
int UnregisterImageDecoder(ImageDecoder decoder);  // 0, -1 when not registered
int ReleaseBaseImage(BaseImage* image);
// A deep copy in tracked memory; 0 or -1.
int CopyBaseImage(const BaseImage* source, BaseImage* out);
// The pixel at (x, y) as 8-bit r, g, b, a; formats without alpha read 255.
// -1 for block-compressed and channel-described formats.
int ReadBaseImagePixel(const BaseImage* image, int x, int y, int rgba[4]);

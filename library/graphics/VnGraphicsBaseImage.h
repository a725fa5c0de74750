// Base images as graphs are made and restored from: a pixel block in tracked
// memory with its pixel format, and the one entry that decodes a file or a
// memory block into it. The decoders are tried in order: the ones the
// application registered, then the built-in ones (BMP, JPEG, PNG by the own
// decoder, PNG by libpng, TGA, DDS, TIFF, "BGRA", "VBIM"); a decoder returns
// 0 when it took the image.
//
// Pixel layouts a decoder produces (colour.formatCode / channelCount):
// - plain mask-described formats, rows of `pitch` bytes: ARGB8 (BMP 32-bit,
//   PNG and TGA with alpha, TIFF, "BGRA"), XRGB8, full colour (24-bit B, G,
//   R bytes: BMP, PNG, TGA, JPEG colour), X1R5G5B5 / R5G6B5 (16-bit BMP,
//   TGA), 8-bit palette formats (BMP 1/4/8-bit, PNG palette or grey, JPEG
//   grey: a byte is an index into colour.palette) and the DDS mask formats;
// - channel-described formats (DDS 16-bit and float channels);
// - block-compressed formats (DDS DXT1-5, BC7): pitch is one row of 4 x 4
//   blocks.
// A mip chain (mipCount > 1) and cube faces (cubeFaces 6) are stored face
// after face, each face's levels one after another; GetBaseImageLevel says
// where a level lies. ConvertBaseImageToPlain turns any of them into ARGB8.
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

// Where one level of one face lies in a base image's pixel block. Level 0
// rows are `pitch` bytes; smaller levels are packed tight (bytes per pixel x
// level width, or one row of blocks).
struct BaseImageLevel {
  int width, height;  // in pixels
  int pitch;          // bytes per row (of blocks for block-compressed formats)
  int rows;           // rows of storage: height, or block rows
  size_t offset;      // from the start of the pixel block
  size_t bytes;
};

// What LoadBaseImage does after decoding (all off when null).
struct BaseImageLoadOptions {
  int convertToPlain;  // block-compressed and channel-described formats become ARGB8
  int useKeyColor;     // pixels of keyColor become transparent black (the image becomes ARGB8)
  uint32_t keyColor;   // 0xRRGGBB
};

// Reads the image through the stream (rewound before each attempt) into
// image, which starts cleared. 0 when the decoder took it.
typedef int (*ImageDecoder)(const StreamFunctions* functions, uintptr_t stream, BaseImage* image, int headerOnly);

constexpr int kMaxUserImageDecoders = 16;

struct BaseImageState {
  ImageDecoder userDecoders[kMaxUserImageDecoders];
  int userDecoderCount;
  int decodeCount;  // LoadBaseImage calls that reached the decoders
  int bmpAlphaDetection;
};

extern BaseImageState BaseImages;

// From a file (fileName) or from memory (fileName null): 0 and a filled
// image the caller owns, or -1 when it cannot be read or no decoder takes it.
// With headerOnly the format and size are filled, pitch 0 and no pixels.
// When no decoder takes the image the reason is logged.
int LoadBaseImage(const char16_t* fileName, const void* memory, int64_t memorySize, int headerOnly, BaseImage* out,
                  const BaseImageLoadOptions* options = nullptr);
int RegisterImageDecoder(ImageDecoder decoder);    // 0, -1 when the list is full
int UnregisterImageDecoder(ImageDecoder decoder);  // 0, -1 when not registered
int ReleaseBaseImage(BaseImage* image);  // frees the pixels; the record stays valid and empty
// The setting of the BMP decoder: a 32-bit image whose alpha bytes are all 0
// becomes XRGB8 instead of ARGB8. Off by default.
void SetBmpAlphaDetection(int enabled);

// ---- Layout of the pixel block
// 0 and the level, or -1 for a face or level the image does not have.
int GetBaseImageLevel(const BaseImage* image, int face, int level, BaseImageLevel* out);
// Bytes of the whole pixel block (every face and level); 0 when the
// record's sizes do not make a valid layout.
size_t BaseImagePixelBytes(const BaseImage* image);

// ---- Conversions (every face and level; 0 or -1, the image unchanged on -1)
// Block-compressed and channel-described formats become ARGB8; plain
// formats are left as they are.
int ConvertBaseImageToPlain(BaseImage* image);
// Any plain, block-compressed or channel-described image into the plain
// mask-described format target (not a palette format).
int ConvertBaseImageFormat(BaseImage* image, const ColorData* target);
// Turns the image into ARGB8 if needed, then every opaque pixel of colour
// key (0xRRGGBB) into 0 (transparent black).
int ApplyTransparentColor(BaseImage* image, uint32_t key);
// Decodes one 4 x 4 block of a block-compressed format into 16 pixels of
// blue, green, red, alpha bytes, row by row. -1 for a plain format.
int DecodeColorBlock(int formatCode, const uint8_t* block, uint8_t out[64]);
// A deep copy in tracked memory; 0 or -1.
int CopyBaseImage(const BaseImage* source, BaseImage* out);
// The pixel at (x, y) as 8-bit r, g, b, a; formats without alpha read 255.
// -1 for block-compressed and channel-described formats.
int ReadBaseImagePixel(const BaseImage* image, int x, int y, int rgba[4]);

// Pixel formats (ColorData) and the conversions between (r, g, b, a) and
// pixel values; also the packed colour that every drawing call takes.
#pragma once

#include <cstdint>

#include "Vantle.h"

#define VN_COLORFORMAT_PLAIN 0
#define VN_COLORFORMAT_DXT1 1
#define VN_COLORFORMAT_DXT2 2
#define VN_COLORFORMAT_DXT3 3
#define VN_COLORFORMAT_DXT4 4
#define VN_COLORFORMAT_DXT5 5
#define VN_COLORFORMAT_BC7 6
#define VN_COLORFORMAT_BC7_SRGB 7

struct ColorPaletteEntry {
  uint8_t blue, green, red, reserved;
};

// One pixel format, described either by channel masks or by a channel
// count and width. A mask-described format of one byte per pixel is a
// palette format: its pixels are palette indices and its masks describe the
// palette entries.
struct ColorData {
  uint8_t formatCode;      // VN_COLORFORMAT_*
  uint8_t channelCount;    // 1-4 for channel-described formats, else 0
  uint8_t channelBits;     // 8, 16 or 32 for channel-described formats, else 0
  uint8_t floatChannels;   // half or single floats
  uint8_t bytesPerPixel;   // per 4 x 4 block for block-compressed formats
  uint8_t bitsPerPixel;
  uint8_t unusedShift;
  uint8_t unusedWidth;
  uint8_t redWidth, greenWidth, blueWidth, alphaWidth;
  uint8_t redShift, greenShift, blueShift, alphaShift;
  uint32_t redMask, greenMask, blueMask, alphaMask;
  uint32_t unusedMask;     // set to 1 in every packed value
  int32_t maxPaletteIndex; // 255 for 8-bit palette formats
  ColorPaletteEntry palette[256];
};

// The general builder: channel-described when channelCount and channelBits
// are both set, else mask-described. -1 (record zeroed) for more than 32
// bits per pixel.
int BuildColorData(ColorData* out, int bitsPerPixel, uint32_t redMask, uint32_t greenMask, uint32_t blueMask,
                   uint32_t alphaMask, int channelCount, int channelBits, int floatChannels);
// After the masks of a format were edited.
void RecomputeUnusedMask(ColorData* format);

// The fixed formats.
void MakePaletteFormat(ColorData* out);
void MakeGreyPaletteFormat(ColorData* out);
void MakeXRGB8Format(ColorData* out);
void MakeARGB8Format(ColorData* out);
void MakeABGR8Format(ColorData* out);
void MakeBGR8Format(ColorData* out);
void MakeFullColorFormat(ColorData* out);
void MakeX1R5G5B5Format(ColorData* out);
void MakeR5G6B5Format(ColorData* out);

// The format of a Direct3D 11 texture by its DXGI format number; null for a
// format without a description.
const ColorData* GetTextureColorData(int dxgiFormat);
// Formats an application frame buffer may have (index 0-4); null otherwise.
const ColorData* GetFrameBufferColorData(int index);
// The software renderer's screen format for the screen's colour bits:
// R5G6B5 for 16, else 32-bit XRGB.
const ColorData* GetSoftwareScreenColorData();

uint32_t PackColorWithFormat(const ColorData* format, int r, int g, int b, int a);
// Any output may be null.
void UnpackColorWithFormat(const ColorData* format, uint32_t pixel, int* r, int* g, int* b, int* a);

// DDS decoder: plain formats by D3DFORMAT number or by masks, DXT1-5 and
// BC7 blocks, mip chains and cube maps. The pixels are stored face after
// face, each face's levels one after another (see BaseImageLevel).
#include <cstring>

#include "core/VnMemory.h"
#include "graphics/VnImageDecode.h"

namespace {

// Checks a DDS header, turns its pixel description into a ColorData and a DdsLayout, and copies
// the surfaces into one block with tight rows. ChooseFormat must run first, because LevelBytes and
// ReadSurfaces compute every size from the layout it fills. ReadSurfaces walks the file twice:
// once to find how many levels are complete in every face, and once to copy those. It then lowers
// the level count in the layout, from which DecodeDdsImage sets the image's mip count. A
// header-only call stops after the format step and reports the count taken from the header.
constexpr size_t kDdsHeaderBytes = 128;  // magic + 124-byte header
constexpr uint32_t kFlagPitch = 0x8, kFlagMipCount = 0x20000, kFlagDepth = 0x800000;
constexpr uint32_t kPfAlphaPixels = 0x1, kPfFourCC = 0x4, kPfRgb = 0x40, kPfLuminance = 0x20000;
constexpr uint32_t kCapsComplex = 0x8, kCapsMipmap = 0x400000;
constexpr uint32_t kCaps2Cubemap = 0x200, kCaps2AllFaces = 0xFC00, kCaps2Volume = 0x200000;

constexpr uint32_t FourCC(char a, char b, char c, char d) {
  return static_cast<uint32_t>(a) | static_cast<uint32_t>(b) << 8 | static_cast<uint32_t>(c) << 16 |
         static_cast<uint32_t>(d) << 24;
}

// An entry has one of two shapes: a pixel size with masks and zero channels, or a channel count
// and channel size with zero masks.
struct D3dFormatEntry {
  int number, bits;
  uint32_t red, green, blue, alpha;
  int channels, channelBits, isFloat;
};

const D3dFormatEntry kD3dFormats[] = {
    {20, 24, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
    {21, 32, 0xFF0000, 0xFF00, 0xFF, 0xFF000000, 0, 0, 0},
    {22, 32, 0xFF0000, 0xFF00, 0xFF, 0, 0, 0, 0},
    {23, 16, 0xF800, 0x7E0, 0x1F, 0, 0, 0, 0},
    {24, 16, 0x7C00, 0x3E0, 0x1F, 0, 0, 0, 0},
    {25, 16, 0x7C00, 0x3E0, 0x1F, 0x8000, 0, 0, 0},
    {26, 16, 0xF00, 0xF0, 0xF, 0xF000, 0, 0, 0},
    {27, 8, 0xE0, 0x1C, 0x3, 0, 0, 0, 0},
    {29, 16, 0xE0, 0x1C, 0x3, 0xFF00, 0, 0, 0},
    {30, 16, 0xF00, 0xF0, 0xF, 0, 0, 0, 0},
    {31, 32, 0x3FF, 0xFFC00, 0x3FF00000, 0xC0000000, 0, 0, 0},
    {32, 32, 0xFF, 0xFF00, 0xFF0000, 0xFF000000, 0, 0, 0},
    {33, 32, 0xFF, 0xFF00, 0xFF0000, 0, 0, 0, 0},
    {34, 0, 0, 0, 0, 0, 2, 16, 0},
    {35, 32, 0x3FF00000, 0xFFC00, 0x3FF, 0xC0000000, 0, 0, 0},
    {36, 0, 0, 0, 0, 0, 4, 16, 0},
    {81, 0, 0, 0, 0, 0, 1, 16, 0},
    {111, 0, 0, 0, 0, 0, 1, 16, 1},
    {112, 0, 0, 0, 0, 0, 2, 16, 1},
    {113, 0, 0, 0, 0, 0, 4, 16, 1},
    {114, 0, 0, 0, 0, 0, 1, 32, 1},
    {115, 0, 0, 0, 0, 0, 2, 32, 1},
    {116, 0, 0, 0, 0, 0, 4, 32, 1},
};

struct DdsLayout {
  int width, height;
  int blockBytes;   // 0 for plain pixels
  int pixelBytes;   // plain pixels
  size_t filePitch; // level 0 row bytes in the file (plain pixels)
  // levels starts as the header's count, capped to what the size allows, and ReadSurfaces may
  // lower it.
  int levels, faces;
  bool swapTwoChannels;  // 16-bit two-channel data with the first channel in the high byte
};

int ChooseFormat(const uint8_t* h, const ImageBytes& in, size_t* dataAt, ColorData* colour, DdsLayout* layout);
int ReadSurfaces(const ImageBytes& in, size_t dataAt, DdsLayout* layout, BaseImage* image);

}  // namespace

int DecodeDdsImage(const StreamFunctions* functions, uintptr_t stream, BaseImage* image, int headerOnly) {
  ImageBytes in;
  if (OpenImageBytes(functions, stream, &in) < 0) return -1;
  int result = -1;
  // The size test comes first: it covers every header field that ChooseFormat reads.
  if (in.size >= kDdsHeaderBytes && std::memcmp(in.data, "DDS ", 4) == 0 && ReadLe32(in.data + 4) == 124) {
    // h skips the magic, so the offsets in ChooseFormat are four less than file positions: the
    // height at h + 8 is at byte 12 of the file.
    const uint8_t* h = in.data + 4;
    DdsLayout layout{};
    size_t dataAt = kDdsHeaderBytes;
    result = ChooseFormat(h, in, &dataAt, &image->colour, &layout);
    if (result == 0) {
      image->width = layout.width;
      image->height = layout.height;
      // A single level is stored as 0, not 1.
      image->mipCount = layout.levels > 1 ? layout.levels : 0;
      image->cubeFaces = layout.faces == 6 ? 6 : 0;
      if (!headerOnly) {
        result = ReadSurfaces(in, dataAt, &layout, image);
        // Set again because a truncated file may have lost levels in ReadSurfaces.
        image->mipCount = layout.levels > 1 ? layout.levels : 0;
      }
    }
  }
  // The pixels are a copy, so the image keeps no pointer into the view closed here.
  CloseImageBytes(&in);
  return result;
}

namespace {

int FloorLog2(int v) {
  int n = 0;
  while (v > 1) {
    v >>= 1;
    ++n;
  }
  return n;
}

int SetFromD3dFormat(uint32_t number, ColorData* colour) {
  for (const D3dFormatEntry& e : kD3dFormats) {
    if (static_cast<uint32_t>(e.number) != number) continue;
    return BuildColorData(colour, e.bits, e.red, e.green, e.blue, e.alpha, e.channels, e.channelBits, e.isFloat);
  }
  // A number outside the table fails the decode, which passes the image on to another decoder.
  return -1;
}

void SetBlockFormat(int code, ColorData* colour) {
  *colour = ColorData{};
  colour->formatCode = static_cast<uint8_t>(code);
  // For block formats this field holds the bytes of a 4 x 4 block, not of a pixel. LevelBytes and
  // the conversion code rely on that.
  colour->bytesPerPixel = code == VN_COLORFORMAT_DXT1 ? 8 : 16;
}

// The DXGI formats of a DX10 extension header: the block formats and the
// common 32-bit layouts.
int SetFromDxgiFormat(uint32_t dxgi, ColorData* colour) {
  switch (dxgi) {
    case 70: case 71: case 72: SetBlockFormat(VN_COLORFORMAT_DXT1, colour); return 0;
    case 73: case 74: case 75: SetBlockFormat(VN_COLORFORMAT_DXT3, colour); return 0;
    case 76: case 77: case 78: SetBlockFormat(VN_COLORFORMAT_DXT5, colour); return 0;
    case 97: case 98: SetBlockFormat(VN_COLORFORMAT_BC7, colour); return 0;
    // BC7 is the one block format here whose sRGB form keeps a code of its own.
    case 99: SetBlockFormat(VN_COLORFORMAT_BC7_SRGB, colour); return 0;
    case 28: case 29: MakeABGR8Format(colour); return 0;
    case 87: case 91: MakeARGB8Format(colour); return 0;
    case 88: case 93: MakeXRGB8Format(colour); return 0;
    default: return -1;
  }
}

int ChooseFormat(const uint8_t* h, const ImageBytes& in, size_t* dataAt, ColorData* colour, DdsLayout* layout) {
  const uint32_t flags = ReadLe32(h + 4);
  const uint32_t height = ReadLe32(h + 8), width = ReadLe32(h + 12), pitch = ReadLe32(h + 16);
  const uint32_t mipCount = ReadLe32(h + 24);
  const uint32_t pfFlags = ReadLe32(h + 76), fourCC = ReadLe32(h + 80), bitCount = ReadLe32(h + 84);
  const uint32_t masks[4] = {ReadLe32(h + 88), ReadLe32(h + 92), ReadLe32(h + 96), ReadLe32(h + 100)};
  const uint32_t caps = ReadLe32(h + 104), caps2 = ReadLe32(h + 108);
  // Checked before anything is derived from the sides, so the casts to int below keep their
  // values.
  if (width > 0x7FFFFFFF || height > 0x7FFFFFFF || CheckImageSize(width, height) < 0) return -1;
  if ((flags & kFlagDepth) != 0 || (caps2 & kCaps2Volume) != 0) return -1;  // volume textures
  layout->width = static_cast<int>(width);
  layout->height = static_cast<int>(height);
  layout->faces = 1;
  if (caps2 & kCaps2Cubemap) {
    if ((caps2 & kCaps2AllFaces) != kCaps2AllFaces) return -1;  // a partial cube
    layout->faces = 6;
  }
  // A fourCC below 256 is a D3DFORMAT number, such as 113, rather than four letters: even the
  // first letter of "DXT1" is followed by nonzero higher bytes.
  if (pfFlags == kPfFourCC && fourCC != 0 && fourCC < 256) {
    if (SetFromD3dFormat(fourCC, colour) < 0) return -1;
  } else if ((pfFlags & kPfFourCC) != 0 && fourCC == FourCC('D', 'X', '1', '0')) {
    // The extension header takes 20 bytes after the main one. Only the first 128 bytes were
    // checked so far, and the pixels start that much later.
    if (in.size < kDdsHeaderBytes + 20) return -1;
    const uint8_t* x = in.data + kDdsHeaderBytes;
    const uint32_t dimension = ReadLe32(x + 4), misc = ReadLe32(x + 8), arraySize = ReadLe32(x + 12);
    if (SetFromDxgiFormat(ReadLe32(x), colour) < 0 || dimension != 3 || arraySize > 1) return -1;
    // The extension can declare a cube by itself, without the cube bits in caps2.
    if (misc & 0x4) layout->faces = 6;
    *dataAt += 20;
  } else if ((pfFlags & kPfFourCC) != 0) {
    if (fourCC == FourCC('D', 'X', 'T', '1')) SetBlockFormat(VN_COLORFORMAT_DXT1, colour);
    else if (fourCC == FourCC('D', 'X', 'T', '2')) SetBlockFormat(VN_COLORFORMAT_DXT2, colour);
    else if (fourCC == FourCC('D', 'X', 'T', '3')) SetBlockFormat(VN_COLORFORMAT_DXT3, colour);
    else if (fourCC == FourCC('D', 'X', 'T', '4')) SetBlockFormat(VN_COLORFORMAT_DXT4, colour);
    else if (fourCC == FourCC('D', 'X', 'T', '5')) SetBlockFormat(VN_COLORFORMAT_DXT5, colour);
    else return -1;
  } else if ((pfFlags & (kPfRgb | kPfLuminance)) != 0) {
    if (bitCount != 8 && bitCount != 16 && bitCount != 24 && bitCount != 32) return -1;
    // The alpha mask counts only when its flag is set; otherwise whatever the field holds is
    // ignored.
    const uint32_t alpha = (pfFlags & kPfAlphaPixels) != 0 ? masks[3] : 0;
    // Must come before the single-channel case, which has the same mask: there the value would be
    // read as red alone, with green and blue 0.
    if (bitCount == 8 && (pfFlags & kPfLuminance) != 0 && masks[0] == 0xFF) {
      MakeGreyPaletteFormat(colour);
    } else if (bitCount == 8 && masks[0] == 0xFF && alpha == 0) {
      BuildColorData(colour, 0, 0, 0, 0, 0, 1, 8, 0);
    } else if (bitCount == 16 && alpha == 0 &&
               ((masks[0] == 0xFF && masks[1] == 0xFF00) || (masks[0] == 0xFF00 && masks[1] == 0xFF))) {
      BuildColorData(colour, 0, 0, 0, 0, 0, 2, 8, 0);
      // With the first mask in the high byte, file bytes 12 34 have 34 as their first channel and
      // are stored as 34 12.
      layout->swapTwoChannels = masks[0] == 0xFF00;
    } else {
      // Luminance layouts other than those above are rejected, as are colour masks that are all
      // zero.
      if ((pfFlags & kPfRgb) == 0 || (masks[0] | masks[1] | masks[2]) == 0) return -1;
      if (BuildColorData(colour, static_cast<int>(bitCount), masks[0], masks[1], masks[2], alpha, 0, 0, 0) < 0)
        return -1;
      // IsPalette takes a one-byte format with a nonzero maxPaletteIndex for a palette; clearing
      // it makes ReadRgba use the masks.
      if (bitCount == 8) colour->maxPaletteIndex = 0;  // masks, not a palette
    }
  } else {
    return -1;
  }
  layout->blockBytes = colour->formatCode != VN_COLORFORMAT_PLAIN ? colour->bytesPerPixel : 0;
  layout->pixelBytes = colour->bytesPerPixel;
  if (layout->blockBytes == 0 && layout->pixelBytes == 0) return -1;
  const size_t tight = static_cast<size_t>(width) * layout->pixelBytes;
  // The header's pitch is believed only when it adds less than 16 bytes of padding. Five 24-bit
  // pixels take 15 bytes: a pitch of 16 is used, while 8 or 64 falls back to 15. Block formats
  // ignore this value.
  layout->filePitch = (flags & kFlagPitch) != 0 && pitch >= tight && pitch - tight < 16 ? pitch : tight;
  // A full chain halves the longer side down to 1: 300 x 200 gives FloorLog2 8, so 9 levels.
  const int maxLevels = FloorLog2(width > height ? static_cast<int>(width) : static_cast<int>(height)) + 1;
  layout->levels = 1;
  // Extra levels need the flag and both caps bits; a count on its own is not enough.
  if ((flags & kFlagMipCount) != 0 && (caps & kCapsComplex) != 0 && (caps & kCapsMipmap) != 0 && mipCount > 1)
    layout->levels = mipCount > static_cast<uint32_t>(maxLevels) ? maxLevels : static_cast<int>(mipCount);
  return 0;
}

// Returns the bytes a level takes in the file, padding included, while pitch is the tight row that
// is stored. The two differ only at level 0 of plain pixels. For blocks, rows counts block rows: a
// 10 x 6 DXT1 level has 3 x 2 blocks, so a pitch of 24, 2 rows and 48 bytes. Sides stop at 1.
size_t LevelBytes(const DdsLayout& layout, int level, size_t* filePitch, size_t* pitch, int* rows) {
  int w = layout.width >> level, h = layout.height >> level;
  if (w < 1) w = 1;
  if (h < 1) h = 1;
  if (layout.blockBytes != 0) {
    *pitch = *filePitch = static_cast<size_t>((w + 3) / 4) * layout.blockBytes;
    *rows = (h + 3) / 4;
  } else {
    *pitch = static_cast<size_t>(w) * layout.pixelBytes;
    *filePitch = level == 0 ? layout.filePitch : *pitch;
    *rows = h;
  }
  return *filePitch * *rows;
}

// Reads every face's chain. A chain cut short keeps the levels that are
// complete in every face; a face without its first level rejects.
int ReadSurfaces(const ImageBytes& in, size_t dataAt, DdsLayout* layout, BaseImage* image) {
  // This first pass only measures, so nothing is allocated for a file that lacks a first level.
  int complete = layout->levels;
  size_t at = dataAt;
  for (int face = 0; face < layout->faces; ++face) {
    for (int level = 0; level < layout->levels; ++level) {
      size_t filePitch, pitch;
      int rows;
      const size_t bytes = LevelBytes(*layout, level, &filePitch, &pitch, &rows);
      // Comparing with the remaining bytes avoids a sum that could overflow.
      if (at > in.size || in.size - at < bytes) {
        // If the last face of a three-level cube ends inside level 2, levels 0 and 1 are kept for
        // all faces. A cut in an earlier face leaves less than a first level for the next one, so
        // complete drops to 0 and the file is rejected.
        if (level < complete) complete = level;
        break;
      }
      at += bytes;
    }
    if (at > in.size) at = in.size;
  }
  if (complete == 0) return -1;
  // Offsets of each face's chain in the file, when every level was present.
  size_t outBytes = 0;
  for (int level = 0; level < complete; ++level) {
    size_t filePitch, pitch;
    int rows;
    LevelBytes(*layout, level, &filePitch, &pitch, &rows);
    // Uses the tight pitch, since padding in the file is not stored.
    outBytes += pitch * rows;
  }
  uint8_t* pixels = static_cast<uint8_t*>(AllocImagePixels(outBytes * layout->faces));
  if (pixels == nullptr) return -1;
  uint8_t* out = pixels;
  at = dataAt;
  for (int face = 0; face < layout->faces; ++face) {
    // Runs over the dropped levels too: their bytes must be skipped to reach the next face.
    for (int level = 0; level < layout->levels; ++level) {
      size_t filePitch, pitch;
      int rows;
      const size_t bytes = LevelBytes(*layout, level, &filePitch, &pitch, &rows);
      if (level < complete) {
        for (int y = 0; y < rows; ++y, out += pitch) {
          // Reads without a range check, because the first pass proved that every level below
          // complete lies inside the file.
          const uint8_t* src = in.data + at + filePitch * y;
          std::memcpy(out, src, pitch);
          if (layout->swapTwoChannels) {
            // The swap is done in the copy, as the source may be the memory stream's own block.
            for (size_t i = 0; i + 1 < pitch; i += 2) {
              const uint8_t t = out[i];
              out[i] = out[i + 1];
              out[i + 1] = t;
            }
          }
        }
      }
      // Can only stop at a level that is not kept, so no face ends up with fewer levels than
      // complete.
      if (in.size - at < bytes) break;  // the rest of this chain is missing
      at += bytes;
    }
  }
  layout->levels = complete;
  image->pixels = pixels;
  size_t filePitch, pitch;
  int rows;
  LevelBytes(*layout, 0, &filePitch, &pitch, &rows);
  // The image's pitch is that of level 0; for block formats it is the bytes of one row of blocks.
  image->pitch = static_cast<int>(pitch);
  return 0;
}

}  // namespace

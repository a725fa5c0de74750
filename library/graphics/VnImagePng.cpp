// The library's own PNG decoder: walks the chunks in memory, inflates the
// IDAT data with zlib row by row and undoes the row filters. It takes the
// common variants (bit depths up to 8, not interlaced); 16-bit and
// interlaced images, and anything it does not recognise, are left to the
// libpng decoder that follows it in the table.
#include <zlib.h>

#include <cstring>

#include "core/VnMemory.h"
#include "graphics/VnImageDecode.h"

namespace {

const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// zlib cannot expand data more than 1032 : 1; more rows than that from the
// IDAT bytes the file has means a forged size.
constexpr uint64_t kMaxInflateRatio = 1032;

// A view into the open ImageBytes, not a copy: data points straight at the file's memory, so a
// chunk is usable until CloseImageBytes.
struct PngChunk {
  const uint8_t* data;
  uint32_t length;
  uint32_t type;
};

// Filled by ReadChunks and then read by the later steps. It must start zeroed, because ReadChunks
// adds to idatBytes and tests paletteCount before setting them, and hasKey and transparencyCount
// stay 0 when no tRNS chunk comes.
struct PngInfo {
  int width, height, depth, colourType, interlace;
  int paletteCount;
  // Kept in file order, red first; ChooseFormat and ConvertRow reverse it to blue first.
  uint8_t palette[256][3];
  int transparencyCount;  // palette entries with an alpha value
  uint8_t paletteAlpha[256];
  int hasKey;             // grey or RGB transparent key
  // Raw sample values as the file stores them, before any scaling to 8 bits. A grey image sets
  // key[0] alone.
  uint16_t key[3];
  uint64_t idatBytes;
  size_t firstIdat;       // offset of the first IDAT chunk
};

// Packs the first letter into the top byte, the order ReadBe32 gives, so types compare as plain
// integers: 'I','H','D','R' becomes 0x49484452.
constexpr uint32_t ChunkType(char a, char b, char c, char d) {
  return static_cast<uint32_t>(a) << 24 | static_cast<uint32_t>(b) << 16 | static_cast<uint32_t>(c) << 8 |
         static_cast<uint32_t>(d);
}
constexpr uint32_t kIHDR = ChunkType('I', 'H', 'D', 'R'), kPLTE = ChunkType('P', 'L', 'T', 'E'),
                   kTRNS = ChunkType('t', 'R', 'N', 'S'), kIDAT = ChunkType('I', 'D', 'A', 'T'),
                   kIEND = ChunkType('I', 'E', 'N', 'D');

int NextChunk(const ImageBytes& in, size_t* offset, PngChunk* chunk, bool checkCrc = true);
int ReadChunks(const ImageBytes& in, PngInfo* info);
int ChooseFormat(const PngInfo& info, ColorData* colour, int* outBytes);
int DecodeRows(const ImageBytes& in, const PngInfo& info, BaseImage* image, int outBytes);

}  // namespace

// ReadChunks validates the whole file first, then ChooseFormat picks the output, then DecodeRows
// makes the pixels. A header-only call also walks every chunk, since a tRNS chunk further on can
// change the format from palette, grey or RGB to ARGB8.
int DecodePngImage(const StreamFunctions* functions, uintptr_t stream, BaseImage* image, int headerOnly) {
  ImageBytes in;
  if (OpenImageBytes(functions, stream, &in) < 0) return -1;
  int result = -1;
  PngInfo* info = static_cast<PngInfo*>(VN_ALLOC_ZERO(sizeof(PngInfo)));
  if (info != nullptr && ReadChunks(in, info) == 0) {
    int outBytes = 0;
    result = ChooseFormat(*info, &image->colour, &outBytes);
    image->width = info->width;
    image->height = info->height;
    if (result == 0 && !headerOnly) result = DecodeRows(in, *info, image, outBytes);
  }
  if (info != nullptr) VN_FREE(info);
  // Must come after DecodeRows, which hands zlib pointers into these bytes.
  CloseImageBytes(&in);
  return result;
}

namespace {

// Reads the chunk at *offset and moves *offset past it: 12 bytes of length, type and CRC plus the
// data. On failure *offset stays where it was. Callers start from an offset inside the file, which
// keeps the subtraction below from wrapping.
int NextChunk(const ImageBytes& in, size_t* offset, PngChunk* chunk, bool checkCrc) {
  if (in.size - *offset < 12) return -1;
  const uint8_t* p = in.data + *offset;
  const uint32_t length = ReadBe32(p);
  // The length is compared with what remains rather than added to the offset, so a huge value
  // cannot overflow the test.
  if (length > 0x7FFFFFFFu || length > in.size - *offset - 12) return -1;
  chunk->length = length;
  chunk->type = ReadBe32(p + 4);
  chunk->data = p + 8;
  // The CRC covers the four type bytes and the data but not the length field, hence p + 4 and
  // length + 4.
  if (checkCrc && crc32(crc32(0L, Z_NULL, 0), p + 4, length + 4) != ReadBe32(p + 8 + length)) return -1;
  *offset += 12 + static_cast<size_t>(length);
  return 0;
}

// Depth 16 passes here as valid PNG; ChooseFormat is what turns it away. ConvertRow relies on the
// rest: 1, 2, 4 and 8 divide a byte evenly.
int ValidDepth(int colourType, int depth) {
  switch (colourType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2: case 4: case 6: return depth == 8 || depth == 16;
    default: return 0;
  }
}

// Checks structure and collects what decoding needs, without inflating anything. IHDR must come
// first and once, PLTE and tRNS before the image data, and the walk has to reach IEND; bytes after
// IEND are not looked at.
int ReadChunks(const ImageBytes& in, PngInfo* info) {
  if (in.size < 8 || std::memcmp(in.data, kPngSignature, 8) != 0) return -1;
  size_t offset = 8;
  PngChunk chunk;
  if (NextChunk(in, &offset, &chunk) < 0 || chunk.type != kIHDR || chunk.length != 13) return -1;
  const uint8_t* h = chunk.data;
  const uint32_t width = ReadBe32(h), height = ReadBe32(h + 4);
  info->depth = h[8];
  info->colourType = h[9];
  info->interlace = h[12];
  // Both values must fit an int before they are cast below.
  if (width > 0x7FFFFFFFu || height > 0x7FFFFFFFu || CheckImageSize(width, height) < 0) return -1;
  if (!ValidDepth(info->colourType, info->depth) || h[10] != 0 || h[11] != 0 || info->interlace > 1) return -1;
  info->width = static_cast<int>(width);
  info->height = static_cast<int>(height);
  bool seenIdat = false, seenEnd = false;
  while (!seenEnd) {
    const size_t at = offset;
    if (NextChunk(in, &offset, &chunk) < 0) return -1;  // truncated or corrupt
    if (chunk.type == kIHDR) return -1;
    if (chunk.type == kPLTE) {
      if (info->paletteCount != 0 || seenIdat || chunk.length % 3 != 0 || chunk.length == 0 ||
          chunk.length > 768)
        return -1;
      info->paletteCount = static_cast<int>(chunk.length / 3);
      std::memcpy(info->palette, chunk.data, chunk.length);
    } else if (chunk.type == kTRNS) {
      if (seenIdat) return -1;
      if (info->colourType == 3) {
        // A palette image's tRNS must follow its PLTE: before it paletteCount is still 0, so any
        // non-empty chunk fails here. Fewer alpha values than colours is fine, and ConvertRow
        // makes the remaining entries opaque.
        if (chunk.length > static_cast<uint32_t>(info->paletteCount)) return -1;
        info->transparencyCount = static_cast<int>(chunk.length);
        std::memcpy(info->paletteAlpha, chunk.data, chunk.length);
      } else if (info->colourType == 0 && chunk.length == 2) {
        info->hasKey = 1;
        info->key[0] = static_cast<uint16_t>(chunk.data[0] << 8 | chunk.data[1]);
      } else if (info->colourType == 2 && chunk.length == 6) {
        info->hasKey = 1;
        for (int i = 0; i < 3; ++i) info->key[i] = static_cast<uint16_t>(chunk.data[2 * i] << 8 | chunk.data[2 * i + 1]);
      } else {
        return -1;
      }
    } else if (chunk.type == kIDAT) {
      // The offset of the chunk header, not of its data, because DecodeRows walks from here with
      // NextChunk again.
      if (!seenIdat) info->firstIdat = at;
      seenIdat = true;
      info->idatBytes += chunk.length;
    } else if (chunk.type == kIEND) {
      seenEnd = true;
    } else if ((chunk.type >> 24 & 0x20) == 0) {
      // Bit 0x20 of the first letter marks lower case, which means the chunk may be skipped: 't'
      // (0x74) has it, 'I' (0x49) does not.
      return -1;  // an unknown critical chunk
    }
  }
  if (!seenIdat || (info->colourType == 3 && info->paletteCount == 0)) return -1;
  return 0;
}

// 0 with the format for what this decoder takes; -1 for what it leaves to libpng.
int ChooseFormat(const PngInfo& info, ColorData* colour, int* outBytes) {
  if (info.depth == 16 || info.interlace != 0) return -1;
  // Alpha wins over the compact formats: a palette image with transparent entries, or a grey or
  // RGB one with a key, is expanded to four bytes per pixel.
  const bool alpha = info.colourType == 4 || info.colourType == 6 || info.hasKey ||
                     (info.colourType == 3 && info.transparencyCount > 0);
  if (alpha) {
    MakeARGB8Format(colour);
    *outBytes = 4;
  } else if (info.colourType == 2) {
    MakeFullColorFormat(colour);
    *outBytes = 3;
  } else if (info.colourType == 0) {
    MakeGreyPaletteFormat(colour);
    *outBytes = 1;
  } else {
    MakePaletteFormat(colour);
    for (int i = 0; i < info.paletteCount; ++i)
      colour->palette[i] = ColorPaletteEntry{info.palette[i][2], info.palette[i][1], info.palette[i][0], 0};
    *outBytes = 1;
  }
  return 0;
}

// Returns whichever of left (a), above (b) and upper left (c) is nearest to a + b - c, ties going
// to a, then b. With a = 10, b = 20, c = 15 the estimate is 15, so c is returned.
uint8_t Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = p > a ? p - a : a - p, pb = p > b ? p - b : b - p, pc = p > c ? p - c : c - p;
  if (pa <= pb && pa <= pc) return static_cast<uint8_t>(a);
  return static_cast<uint8_t>(pb <= pc ? b : c);
}

// Undoes one row's filter in place, left to right, so row[i - bpp] is already restored when it is
// used. previous must be the unfiltered row above, or zeros for the first row. Sums wrap modulo
// 256, as the filters require. An unknown filter number gives -1.
int Unfilter(uint8_t* row, const uint8_t* previous, size_t length, int bpp, int filter) {
  switch (filter) {
    case 0: break;
    case 1:
      for (size_t i = bpp; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - bpp]);
      break;
    case 2:
      for (size_t i = 0; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + previous[i]);
      break;
    case 3:
      for (size_t i = 0; i < static_cast<size_t>(bpp) && i < length; ++i)
        row[i] = static_cast<uint8_t>(row[i] + (previous[i] >> 1));
      for (size_t i = bpp; i < length; ++i) row[i] = static_cast<uint8_t>(row[i] + ((row[i - bpp] + previous[i]) >> 1));
      break;
    case 4:
      // With no pixel to the left, a and c count as zero and Paeth always yields the byte above.
      for (size_t i = 0; i < static_cast<size_t>(bpp) && i < length; ++i)
        row[i] = static_cast<uint8_t>(row[i] + previous[i]);
      for (size_t i = bpp; i < length; ++i)
        row[i] = static_cast<uint8_t>(row[i] + Paeth(row[i - bpp], previous[i], previous[i - bpp]));
      break;
    default:
      return -1;
  }
  return 0;
}

// One unfiltered row into the output format; -1 for a palette index past
// the palette.
int ConvertRow(const PngInfo& info, const uint8_t* raw, uint8_t* out, int outBytes) {
  const int w = info.width;
  if (info.colourType == 6) {
    for (int x = 0; x < w; ++x, raw += 4, out += 4) {
      out[0] = raw[2];
      out[1] = raw[1];
      out[2] = raw[0];
      out[3] = raw[3];
    }
  } else if (info.colourType == 2) {
    for (int x = 0; x < w; ++x, raw += 3, out += outBytes) {
      out[0] = raw[2];
      out[1] = raw[1];
      out[2] = raw[0];
      if (outBytes == 4)
        out[3] = info.hasKey && raw[0] == info.key[0] && raw[1] == info.key[1] && raw[2] == info.key[2] ? 0 : 255;
    }
  } else if (info.colourType == 4) {
    for (int x = 0; x < w; ++x, raw += 2, out += 4) {
      out[0] = out[1] = out[2] = raw[0];
      out[3] = raw[1];
    }
  } else {
    const int d = info.depth, perByte = 8 / d, mask = (1 << d) - 1;
    for (int x = 0; x < w; ++x) {
      // Samples are packed from the high bits down. At depth 2, x = 5 lies in raw[1] with shift 8
      // - 2 * 2 = 4, which selects bits 5 and 4.
      const int v = d == 8 ? raw[x] : (raw[x / perByte] >> (8 - d * (x % perByte + 1))) & mask;
      if (info.colourType == 3) {
        if (v >= info.paletteCount) return -1;
        if (outBytes == 1) {
          out[x] = static_cast<uint8_t>(v);
        } else {
          uint8_t* o = out + 4 * x;
          o[0] = info.palette[v][2];
          o[1] = info.palette[v][1];
          o[2] = info.palette[v][0];
          o[3] = v < info.transparencyCount ? info.paletteAlpha[v] : 255;
        }
      } else {
        // Stretches the sample to 0..255: at depth 2 the mask is 3, so a value of 2 becomes 170.
        const uint8_t grey = static_cast<uint8_t>(v * 255 / mask);
        if (outBytes == 1) {
          out[x] = grey;
        } else {
          uint8_t* o = out + 4 * x;
          o[0] = o[1] = o[2] = grey;
          // Compared before scaling, since the key is given in the image's own depth.
          o[3] = info.hasKey && v == info.key[0] ? 0 : 255;
        }
      }
    }
  }
  return 0;
}

int DecodeRows(const ImageBytes& in, const PngInfo& info, BaseImage* image, int outBytes) {
  const int channels = info.colourType == 2 ? 3 : info.colourType == 4 ? 2 : info.colourType == 6 ? 4 : 1;
  // Rounded up to whole bytes: ten 1-bit pixels take 2.
  const size_t rowBytes = (static_cast<size_t>(info.width) * channels * info.depth + 7) / 8;
  // Filters work on bytes, so pixels smaller than a byte use a distance of 1.
  const int bpp = channels * info.depth < 8 ? 1 : channels * info.depth / 8;
  // Runs before the allocations. A 1000 x 1000 RGB image needs 3001 * 1000 bytes with its filter
  // bytes, so fewer than 2907 IDAT bytes reject it.
  if ((rowBytes + 1) * static_cast<uint64_t>(info.height) > info.idatBytes * kMaxInflateRatio + 1024) return -1;
  const size_t pitch = static_cast<size_t>(info.width) * outBytes;
  uint8_t* pixels = static_cast<uint8_t*>(VN_ALLOC(pitch * info.height));
  uint8_t* rows = static_cast<uint8_t*>(VN_ALLOC_ZERO(2 * (rowBytes + 1)));
  z_stream z{};
  int result = pixels != nullptr && rows != nullptr && inflateInit(&z) == Z_OK ? 0 : -1;
  // Remembered apart from result, which may turn to -1 later while the stream still has to be
  // closed.
  const bool zOpen = result == 0;
  size_t offset = info.firstIdat;
  uint8_t* current = rows;
  uint8_t* previous = rows != nullptr ? rows + rowBytes + 1 : nullptr;  // starts zeroed: the row above the first
  int status = Z_OK;
  for (int y = 0; y < info.height && result == 0; ++y) {
    z.next_out = current;
    z.avail_out = static_cast<uInt>(rowBytes + 1);
    // One row, filter byte included, may span several IDAT chunks, and one chunk may hold many
    // rows; input left over stays in z for the next row.
    while (z.avail_out > 0 && result == 0) {
      if (z.avail_in == 0) {
        // ReadChunks checked the chunks and their CRCs; IDATs follow one another.
        PngChunk chunk{};
        bool more = NextChunk(in, &offset, &chunk, false) == 0 && chunk.type == kIDAT;
        while (more && chunk.length == 0) more = NextChunk(in, &offset, &chunk, false) == 0 && chunk.type == kIDAT;
        if (!more) {
          result = -1;  // image data ends before the last row
          break;
        }
        z.next_in = const_cast<Bytef*>(chunk.data);
        z.avail_in = chunk.length;
      }
      // Z_BUF_ERROR only means that no progress was possible, so the loop goes on to fetch more
      // input. A stream that ends exactly at the last byte of the last row is accepted.
      status = inflate(&z, Z_NO_FLUSH);
      if (status == Z_STREAM_END && z.avail_out > 0) result = -1;
      else if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) result = -1;
    }
    if (result != 0) break;
    if (Unfilter(current + 1, previous + 1, rowBytes, bpp, current[0]) < 0 ||
        ConvertRow(info, current + 1, pixels + pitch * y, outBytes) < 0)
      result = -1;
    // Swapping the two buffers keeps the unfiltered row as the reference for the next one.
    uint8_t* t = previous;
    previous = current;
    current = t;
  }
  if (zOpen) inflateEnd(&z);
  if (rows != nullptr) VN_FREE(rows);
  if (result != 0) {
    if (pixels != nullptr) VN_FREE(pixels);
    return -1;
  }
  image->pixels = pixels;
  image->pitch = static_cast<int>(pitch);
  return 0;
}

}  // namespace

// TGA decoder: colour-mapped and true-colour images (types 1 and 2) and
// their run-length forms (9 and 10), 16, 24 or 32 bits per pixel, turned
// top-down and left to right.
#include <cstring>

#include "core/VnMemory.h"
#include "graphics/VnImageDecode.h"

namespace {

// The array size of 18 counts the zero, which the file stores as well, so memcmp covers it.
const char kTgaFooterSignature[18] = "TRUEVISION-XFILE.";  // with its terminating zero
constexpr size_t kTgaHeaderBytes = 18, kTgaFooterBytes = 26;

// Header fields widened to int, so that differences such as index minus mapFirst can go negative
// and be tested.
struct TgaHeader {
  int idLength, mapType, type;
  int mapFirst, mapLength, mapEntryBits;
  int width, height, pixelBits, descriptor;
};

int ReadHeader(const ImageBytes& in, TgaHeader* h);
void SetFormat(int bits, ColorData* colour);
int ReadPixels(const uint8_t* p, const uint8_t* end, const TgaHeader& h, int pixelBytes, uint8_t* out);
void Orient(const TgaHeader& h, int bytes, uint8_t* pixels);

}  // namespace

// Reads the stored pixels in file order, looks them up in the colour map if there is one, and
// turns the picture last, once pixels have their final size. A colour-mapped image takes the
// format of its map entries, so the result holds colours and no palette.
int DecodeTgaImage(const StreamFunctions* functions, uintptr_t stream, BaseImage* image, int headerOnly) {
  ImageBytes in;
  if (OpenImageBytes(functions, stream, &in) < 0) return -1;
  TgaHeader h;
  if (ReadHeader(in, &h) < 0) {
    CloseImageBytes(&in);
    return -1;
  }
  size_t end = in.size;
  if (in.size >= kTgaHeaderBytes + kTgaFooterBytes &&
      std::memcmp(in.data + in.size - 18, kTgaFooterSignature, 18) == 0)
    end -= kTgaFooterBytes;  // a TGA 2.0 file: the data stops before its footer

  const bool mapped = h.type == 1 || h.type == 9;
  const int outBits = mapped ? h.mapEntryBits : h.pixelBits;
  const int outBytes = outBits / 8;
  const int pixelBytes = h.pixelBits / 8;  // per stored pixel: an index or a colour
  // Rounded up, so a 15-bit entry takes 2 bytes.
  const size_t mapBytes = static_cast<size_t>(h.mapLength) * ((h.mapEntryBits + 7) / 8);
  const size_t mapAt = kTgaHeaderBytes + h.idLength;
  // A true-colour file may carry a map as well; it is not used, but its bytes must be stepped over
  // to reach the pixels.
  const size_t dataAt = mapAt + (h.mapType == 1 ? mapBytes : 0);
  int result = dataAt <= end ? 0 : -1;
  SetFormat(outBits, &image->colour);
  image->width = h.width;
  image->height = h.height;
  if (result == 0 && !headerOnly) {
    const size_t pixels = static_cast<size_t>(h.width) * h.height;
    uint8_t* stored = static_cast<uint8_t*>(VN_ALLOC(pixels * pixelBytes));
    // For true-colour images out and stored are the same block. That is why stored is freed on its
    // own for mapped images alone, and out is freed on failure or else passes to the image.
    uint8_t* out = mapped ? static_cast<uint8_t*>(VN_ALLOC(pixels * outBytes)) : stored;
    result = stored != nullptr && out != nullptr ? 0 : -1;
    if (result == 0) result = ReadPixels(in.data + dataAt, in.data + end, h, pixelBytes, stored);
    if (result == 0 && mapped) {
      const uint8_t* map = in.data + mapAt;
      for (size_t i = 0; i < pixels && result == 0; ++i) {
        // The map may begin at an index above zero. With mapFirst 16 and mapLength 4, a stored 18
        // takes entry 2, while 15 and 20 reject the file. One byte per pixel is certain here, as
        // ReadHeader demands 8 bits for mapped images.
        const int index = stored[i] - h.mapFirst;
        if (index < 0 || index >= h.mapLength) result = -1;  // outside the colour map
        else std::memcpy(out + i * outBytes, map + static_cast<size_t>(index) * outBytes, outBytes);
      }
    }
    if (mapped && stored != nullptr) VN_FREE(stored);
    if (result == 0) {
      Orient(h, outBytes, out);
      image->pixels = out;
      image->pitch = h.width * outBytes;
    } else if (out != nullptr) {
      VN_FREE(out);
    }
  }
  CloseImageBytes(&in);
  return result;
}

namespace {

// Accepts just the combinations the later steps can handle: pixel and map entry sizes that reach
// the output are 16, 24 or 32 bits, so dividing by 8 is exact and a pixel has at most 4 bytes.
int ReadHeader(const ImageBytes& in, TgaHeader* h) {
  if (in.size < kTgaHeaderBytes) return -1;
  const uint8_t* p = in.data;
  h->idLength = p[0];
  h->mapType = p[1];
  h->type = p[2];
  h->mapFirst = ReadLe16(p + 3);
  h->mapLength = ReadLe16(p + 5);
  h->mapEntryBits = p[7];
  const int xOrigin = ReadLe16(p + 8), yOrigin = ReadLe16(p + 10);
  h->width = ReadLe16(p + 12);
  h->height = ReadLe16(p + 14);
  h->pixelBits = p[16];
  h->descriptor = p[17];
  if (h->type != 1 && h->type != 2 && h->type != 9 && h->type != 10) return -1;
  if (xOrigin != 0 || yOrigin != 0 || h->mapType > 1) return -1;
  if (h->width == 0 || h->height == 0 || CheckImageSize(h->width, h->height) < 0) return -1;
  const bool mapped = h->type == 1 || h->type == 9;
  if (mapped) {
    if (h->mapType != 1 || h->pixelBits != 8 || h->mapLength == 0) return -1;
    if (h->mapEntryBits != 16 && h->mapEntryBits != 24 && h->mapEntryBits != 32) return -1;
  } else {
    if (h->pixelBits != 16 && h->pixelBits != 24 && h->pixelBits != 32) return -1;
    // This map is merely skipped, so 15-bit entries are tolerated too; the size still matters for
    // finding the pixels.
    if (h->mapType == 1 && h->mapEntryBits != 15 && h->mapEntryBits != 16 && h->mapEntryBits != 24 &&
        h->mapEntryBits != 32)
      return -1;
  }
  return 0;
}

// ReadHeader has limited bits to 16, 24 or 32, so the last branch means 32.
void SetFormat(int bits, ColorData* colour) {
  if (bits == 16) MakeX1R5G5B5Format(colour);  // the attribute bit is left unused
  else if (bits == 24) MakeFullColorFormat(colour);
  else MakeARGB8Format(colour);
}

// Stored pixels in file order; run-length packets may run across rows. A
// packet past the last pixel is cut; data that ends early rejects.
int ReadPixels(const uint8_t* p, const uint8_t* end, const TgaHeader& h, int pixelBytes, uint8_t* out) {
  const size_t total = static_cast<size_t>(h.width) * h.height * pixelBytes;
  if (h.type == 1 || h.type == 2) {
    if (static_cast<size_t>(end - p) < total) return -1;
    std::memcpy(out, p, total);
    return 0;
  }
  size_t done = 0;
  while (done < total) {
    if (p >= end) return -1;
    // The low seven bits hold the pixel count less one, the top bit marks a run. 0x83 repeats the
    // next pixel 4 times; 0x02 is followed by 3 separate pixels.
    const int header = *p++;
    const size_t count = static_cast<size_t>((header & 0x7F) + 1) * pixelBytes;
    // Both operands are whole multiples of pixelBytes, so a cut packet still ends on a pixel
    // boundary and the run loop cannot write past the end.
    const size_t room = total - done < count ? total - done : count;
    if (header & 0x80) {
      if (end - p < pixelBytes) return -1;
      for (size_t i = 0; i < room; i += pixelBytes) std::memcpy(out + done + i, p, pixelBytes);
      p += pixelBytes;
    } else {
      // The packet must be present in full, even if only room bytes of it are used.
      if (static_cast<size_t>(end - p) < count) return -1;
      std::memcpy(out + done, p, room);
      p += count;
    }
    done += room;
  }
  return 0;
}

// Descriptor bit 5 set: stored top row first; bit 4 set: right to left.
void Orient(const TgaHeader& h, int bytes, uint8_t* pixels) {
  const size_t pitch = static_cast<size_t>(h.width) * bytes;
  // Holds one pixel, 4 bytes at the most.
  uint8_t swap[4];
  if ((h.descriptor & 0x20) == 0) {
    // Half the height is enough because each step swaps two rows. With 5 rows, 0 and 4 then 1 and
    // 3 change places, and the middle row stays.
    for (int y = 0; y < h.height / 2; ++y) {
      uint8_t* a = pixels + pitch * y;
      uint8_t* b = pixels + pitch * (h.height - 1 - y);
      for (size_t i = 0; i < pitch; ++i) {
        const uint8_t t = a[i];
        a[i] = b[i];
        b[i] = t;
      }
    }
  }
  if (h.descriptor & 0x10) {
    for (int y = 0; y < h.height; ++y) {
      uint8_t* row = pixels + pitch * y;
      for (int x = 0; x < h.width / 2; ++x) {
        uint8_t* a = row + static_cast<size_t>(x) * bytes;
        uint8_t* b = row + static_cast<size_t>(h.width - 1 - x) * bytes;
        std::memcpy(swap, a, bytes);
        std::memcpy(a, b, bytes);
        std::memcpy(b, swap, bytes);
      }
    }
  }
}

}  // namespace

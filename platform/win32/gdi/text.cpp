// Memory device contexts, object selection, DIB sections and text output
// into them: CreateCompatibleDC, DeleteDC, SelectObject, SetTextColor,
// SetBkColor, SetBkMode, TextOutW, CreateDIBSection.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "font_internal.h"

namespace vn::gdi {
namespace {

// A memory DC starts with a 1 × 1 monochrome bitmap, as on Windows.
HGDIOBJ defaultBitmap() {
  // Built once, on first use, and then shared: every new memory DC gets this same handle.
  static HGDIOBJ bitmap = [] {
    auto* object = new BitmapObject;
    object->stock = true;
    object->width = object->height = 1;
    object->bitCount = 1;
    // Rows are padded to 4 bytes, so even a single 1-bit pixel occupies four.
    object->pitch = 4;
    object->bits = static_cast<uint8_t*>(std::calloc(1, 4));
    object->palette[1] = RGBQUAD{255, 255, 255, 0};
    object->paletteSize = 2;
    return registerObject(object);
  }();
  return bitmap;
}

// Compares squared RGB distances. The strict comparison keeps the lowest index on a tie, and an
// empty palette answers 0. The largest distance, 3 * 255 * 255 = 195075, stays below the starting
// value.
int nearestPaletteIndex(const BitmapObject& bitmap, int r, int g, int b) {
  int best = 0, bestDistance = 1 << 30;
  for (int i = 0; i < bitmap.paletteSize; ++i) {
    const RGBQUAD& p = bitmap.palette[i];
    const int d = (p.rgbRed - r) * (p.rgbRed - r) + (p.rgbGreen - g) * (p.rgbGreen - g) + (p.rgbBlue - b) * (p.rgbBlue - b);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
      if (d == 0) break;
    }
  }
  return best;
}

struct Rgb { int r, g, b; };

Rgb rgbOf(COLORREF c) { return Rgb{GetRValue(c), GetGValue(c), GetBValue(c)}; }

// Bottom-up bitmaps store the last line first: with height 10, y = 0 lies in stored row 9. The
// coordinate is not checked, so callers must clip it first.
uint8_t* rowOf(BitmapObject& bitmap, int y) {
  return bitmap.bits + static_cast<size_t>(bitmap.topDown ? y : bitmap.height - 1 - y) * bitmap.pitch;
}

Rgb readPixel(BitmapObject& bitmap, int x, int y) {
  const uint8_t* row = rowOf(bitmap, y);
  switch (bitmap.bitCount) {
    case 32: case 24: {
      // Bytes lie in memory as blue, green, red.
      const uint8_t* p = row + x * (bitmap.bitCount / 8);
      return Rgb{p[2], p[1], p[0]};
    }
    case 16: {
      // Five bits per channel, low byte first. Scaling by 255 / 31 maps the maximum 31 to exactly
      // 255, which a plain shift by 3 would leave at 248.
      const int v = row[x * 2] | row[x * 2 + 1] << 8;
      return Rgb{((v >> 10) & 31) * 255 / 31, ((v >> 5) & 31) * 255 / 31, (v & 31) * 255 / 31};
    }
    default: {
      const int perByte = 8 / bitmap.bitCount;
      // The leftmost pixel sits in the highest bits. At 1 bit per pixel, x = 10 is in byte 1 with
      // shift 7 - 2 = 5; at 4 bits, x = 4 is the high half of byte 2.
      const int shift = (perByte - 1 - x % perByte) * bitmap.bitCount;
      const int index = (row[x / perByte] >> shift) & ((1 << bitmap.bitCount) - 1);
      const RGBQUAD& q = bitmap.palette[index];
      return Rgb{q.rgbRed, q.rgbGreen, q.rgbBlue};
    }
  }
}

void writePixel(BitmapObject& bitmap, int x, int y, Rgb c) {
  uint8_t* row = rowOf(bitmap, y);
  switch (bitmap.bitCount) {
    case 32: case 24: {
      uint8_t* p = row + x * (bitmap.bitCount / 8);
      p[0] = static_cast<uint8_t>(c.b);
      p[1] = static_cast<uint8_t>(c.g);
      p[2] = static_cast<uint8_t>(c.r);
      if (bitmap.bitCount == 32) p[3] = 0;  // GDI leaves the fourth byte zero
      break;
    }
    case 16: {
      // Drops the low three bits of each channel, so a round trip is lossy: 200 is stored as 25
      // and readPixel returns 205.
      const int v = (c.r >> 3) << 10 | (c.g >> 3) << 5 | (c.b >> 3);
      row[x * 2] = static_cast<uint8_t>(v);
      row[x * 2 + 1] = static_cast<uint8_t>(v >> 8);
      break;
    }
    default: {
      const int perByte = 8 / bitmap.bitCount;
      const int shift = (perByte - 1 - x % perByte) * bitmap.bitCount;
      // The mask limits the write to this pixel's bits; its neighbours in the same byte must
      // survive.
      const int mask = ((1 << bitmap.bitCount) - 1) << shift;
      const int index = nearestPaletteIndex(bitmap, c.r, c.g, c.b);
      row[x / perByte] = static_cast<uint8_t>((row[x / perByte] & ~mask) | (index << shift));
      break;
    }
  }
}

// The member pointer lets the text and background setters share one body. The top byte of the
// colour is cleared before storing, so only the red, green and blue bytes are kept. An unknown DC
// gives CLR_INVALID.
COLORREF replaceColor(HDC hdc, COLORREF DeviceContext::*member, COLORREF color) {
  DeviceContext* dc = findDC(hdc);
  if (!dc) return CLR_INVALID;
  const COLORREF previous = dc->*member;
  dc->*member = color & 0x00FFFFFF;
  return previous;
}

// Coverage runs from 0, which leaves the lower colour, to 255, which gives the upper one. From 200
// towards 0 at coverage 128 the step is -25600 / 255 = -100, so the result is 100.
Rgb blend(Rgb under, Rgb over, int coverage) {
  return Rgb{under.r + (over.r - under.r) * coverage / 255, under.g + (over.g - under.g) * coverage / 255,
             under.b + (over.b - under.b) * coverage / 255};
}

}  // namespace

// Surrogate pairs are joined before encoding: D83D DE00 becomes U+1F600 and then F0 9F 98 80. A
// surrogate without its partner is replaced by U+FFFD, because UTF-8 has no encoding for it.
std::string toUtf8(const char16_t* text, size_t length) {
  std::string out;
  for (size_t i = 0; i < length; ++i) {
    uint32_t c = text[i];
    // The low half is tested only when it lies within length, since the text need not be
    // terminated. Joining the pair also advances i past that half.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000)
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    else if (c >= 0xD800 && c < 0xE000)
      c = 0xFFFD;
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | c >> 12);
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | c >> 18);
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Reads up to the terminating zero. Characters above 0xFFFF come out as two surrogate units, the
// reverse of the joining in toUtf8.
std::u16string fromUtf8(const char* text) {
  std::u16string out;
  const auto* s = reinterpret_cast<const unsigned char*>(text);
  while (*s) {
    uint32_t c = *s;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    // Strips the length marker from the lead byte, leaving 5, 4 or 3 payload bits for 1, 2 or 3
    // continuation bytes. E2 82 AC thus starts from 2 and ends as U+20AC.
    if (extra) c &= 0x3F >> extra;
    ++s;
    // Stops at the first byte that is not a continuation. The terminator is such a byte, so a
    // cut-off sequence cannot carry the read past the end.
    for (; extra > 0 && (*s & 0xC0) == 0x80; --extra, ++s) c = c << 6 | (*s & 0x3F);
    // Bytes still owed mean a broken sequence: it becomes one U+FFFD, and the byte that broke it
    // is decoded next on its own.
    if (extra) c = 0xFFFD;
    if (c >= 0x10000) {
      out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      out += static_cast<char16_t>(c);
    }
  }
  return out;
}

// Moves index past one unit, or two for a surrogate pair. The caller must ensure index < length.
// Unlike toUtf8, a lone surrogate is returned unchanged.
uint32_t nextCodePoint(const WCHAR* text, int length, int& index) {
  const uint32_t c = text[index++];
  if (c >= 0xD800 && c < 0xDC00 && index < length && text[index] >= 0xDC00 && text[index] < 0xE000)
    return 0x10000 + ((c - 0xD800) << 10) + (text[index++] - 0xDC00);
  return c;
}

}  // namespace vn::gdi

using namespace vn::gdi;

extern "C" {

// The given DC is only checked for validity; none of its settings are carried over. Null is
// accepted.
HDC WINAPI CreateCompatibleDC(HDC hdc) {
  if (hdc && !findDC(hdc)) return nullptr;
  HDC created = createDC(nullptr, false);
  DeviceContext* dc = findDC(created);
  dc->memory = true;
  dc->bitmap = defaultBitmap();
  return created;
}

BOOL WINAPI DeleteDC(HDC hdc) {
  DeviceContext* dc = findDC(hdc);
  // A DC marked as painting is refused here and stays alive.
  if (!dc || dc->painting) return FALSE;
  return releaseDC(hdc) ? TRUE : FALSE;
}

// The object's kind picks the slot to replace. The previous handle is returned so that the caller
// can select it back; null means nothing was changed.
HGDIOBJ WINAPI SelectObject(HDC hdc, HGDIOBJ h) {
  DeviceContext* dc = findDC(hdc);
  GdiObject* object = findObject(h);
  if (!dc || !object) return nullptr;
  HGDIOBJ* slot = nullptr;
  switch (object->kind) {
    case ObjectKind::Font: slot = &dc->font; break;
    case ObjectKind::Brush: slot = &dc->brush; break;
    case ObjectKind::Pen: slot = &dc->pen; break;
    case ObjectKind::Bitmap:
      if (!dc->memory) return nullptr;  // only memory DCs hold bitmaps
      slot = &dc->bitmap;
      break;
    default: return nullptr;
  }
  HGDIOBJ previous = *slot;
  *slot = h;
  return previous;
}

COLORREF WINAPI SetTextColor(HDC hdc, COLORREF color) { return replaceColor(hdc, &DeviceContext::textColor, color); }

COLORREF WINAPI SetBkColor(HDC hdc, COLORREF color) { return replaceColor(hdc, &DeviceContext::bkColor, color); }

int WINAPI SetBkMode(HDC hdc, int mode) {
  DeviceContext* dc = findDC(hdc);
  // Both accepted modes are nonzero, so 0 can signal failure.
  if (!dc || (mode != TRANSPARENT && mode != OPAQUE)) return 0;
  const int previous = dc->bkMode;
  dc->bkMode = mode;
  return previous;
}

// Draws in two passes, background and then glyphs, with (x, y) as the top left of the text cell.
// An empty text may come with a null pointer.
BOOL WINAPI TextOutW(HDC hdc, int x, int y, LPCWSTR lpString, int c) {
  DeviceContext* dc = findDC(hdc);
  FontObject* font = fontOfDC(hdc);
  if (!dc || !font || c < 0 || (c > 0 && !lpString)) return FALSE;
  BitmapObject* bitmap = dc->memory ? findBitmap(dc->bitmap) : nullptr;
  if (!bitmap || !bitmap->bits) return TRUE;  // window DCs have no pixels of their own here

  const Rgb text = rgbOf(dc->textColor), background = rgbOf(dc->bkColor);
  // Held through both passes, because measuring and rendering use the shared font state.
  std::lock_guard<std::mutex> guard(fontLock());
  const int baseline = y + font->metrics.tmAscent;
  // The whole background is filled before any glyph. Filling cell by cell would erase the parts of
  // a glyph that reach into the next cell.
  if (dc->bkMode == OPAQUE) {
    int width = 0;
    for (int i = 0; i < c;) {
      const uint32_t code = nextCodePoint(lpString, c, i);
      // Ignorable characters are skipped here and in the drawing pass, so they take up no width in
      // either.
      if (!isDefaultIgnorable(code)) width += glyphAdvance(*font, glyphOfCodePoint(*font, code));
    }
    // Clipping happens here because writePixel does not check coordinates. Text 20 wide at x = -5
    // fills columns 0 to 14; text wholly outside gives an empty loop.
    const int left = std::max(0, x), right = std::min(bitmap->width, x + width);
    const int top = std::max(0, y), bottom = std::min(bitmap->height, y + static_cast<int>(font->metrics.tmHeight));
    for (int py = top; py < bottom; ++py)
      for (int px = left; px < right; ++px) writePixel(*bitmap, px, py, background);
  }
  int pen = x;
  for (int i = 0; i < c;) {
    const uint32_t code = nextCodePoint(lpString, c, i);
    RenderedGlyph glyph;
    // A skipped or failed glyph also leaves the pen where it was.
    if (isDefaultIgnorable(code) || !renderGlyph(*font, glyphOfCodePoint(*font, code), !font->antialiasText, nullptr, glyph))
      continue;
    for (int gy = 0; gy < glyph.rows; ++gy) {
      const int py = baseline - glyph.top + gy;
      if (py < 0 || py >= bitmap->height) continue;
      for (int gx = 0; gx < glyph.width; ++gx) {
        const int px = pen + glyph.left + gx;
        const int coverage = glyph.coverage[static_cast<size_t>(gy) * glyph.width + gx];
        if (px < 0 || px >= bitmap->width || coverage == 0) continue;
        // Only partial coverage needs the old pixel. In a paletted bitmap the blended colour then
        // snaps to the nearest entry.
        writePixel(*bitmap, px, py, coverage == 255 ? text : blend(readPixel(*bitmap, px, py), text, coverage));
      }
    }
    pen += glyph.advanceX;
  }
  return TRUE;
}

HBITMAP WINAPI CreateDIBSection(HDC hdc, const BITMAPINFO* pbmi, UINT usage, void** ppvBits, HANDLE hSection,
                                DWORD) {
  // Cleared first, so every failure below leaves the caller with null.
  if (ppvBits) *ppvBits = nullptr;
  if ((hdc && !findDC(hdc)) || !pbmi || hSection) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const BITMAPINFOHEADER& header = pbmi->bmiHeader;
  const int bits = header.biBitCount;
  const bool known = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
  const bool compressionOk = header.biCompression == BI_RGB || (header.biCompression == BI_BITFIELDS && bits >= 16);
  if (header.biSize < sizeof(BITMAPINFOHEADER) || header.biWidth <= 0 || header.biHeight == 0 ||
      header.biPlanes != 1 || !known || !compressionOk) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const int64_t width = header.biWidth;
  // Widened before negation, because the most negative 32-bit height has no positive 32-bit
  // counterpart. A negative height marks a top-down bitmap.
  const int64_t height = header.biHeight < 0 ? -static_cast<int64_t>(header.biHeight) : header.biHeight;
  // Rounds each row up to whole 32-bit units: 5 pixels at 24 bits are 120 bits, which gives 16
  // bytes.
  const int64_t pitch = (width * bits + 31) / 32 * 4;
  // The limit is inclusive: 16384 by 16384 at 32 bits is exactly 1 GiB and still passes.
  if (pitch * height > (int64_t{1} << 30)) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* bitmap = new BitmapObject;
  // Zeroed memory, so a new bitmap starts black, or at palette index 0.
  bitmap->bits = static_cast<uint8_t*>(std::calloc(static_cast<size_t>(pitch * height), 1));
  if (!bitmap->bits) {
    delete bitmap;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  bitmap->width = static_cast<int>(width);
  bitmap->height = static_cast<int>(height);
  bitmap->topDown = header.biHeight < 0;
  bitmap->bitCount = bits;
  bitmap->pitch = static_cast<int>(pitch);
  if (bits <= 8) {
    const int entries = 1 << bits;
    // A zero biClrUsed means the full table. With 4 bits, 10 keeps ten entries and 20 is cut to
    // 16.
    const int given = header.biClrUsed ? std::min<int>(header.biClrUsed, entries) : entries;
    bitmap->paletteSize = given;
    for (int i = 0; i < given; ++i) {
      // Palette indices into a logical palette are not kept: they read as greys.
      const int grey = i * 255 / (entries - 1);
      // The grey step depends on the bit depth and not on how many entries were given: at 4 bits,
      // index 5 becomes 5 * 255 / 15 = 85.
      bitmap->palette[i] = usage == DIB_RGB_COLORS ? pbmi->bmiColors[i]
                                                   : RGBQUAD{static_cast<BYTE>(grey), static_cast<BYTE>(grey),
                                                             static_cast<BYTE>(grey), 0};
    }
  }
  // The caller draws straight into this memory, which is the bitmap's own storage and not a copy.
  if (ppvBits) *ppvBits = bitmap->bits;
  return static_cast<HBITMAP>(registerObject(bitmap));
}

}  // extern "C"

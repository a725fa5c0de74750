// Code pages: MultiByteToWideChar / WideCharToMultiByte for 932, 936, 949,
// 950, 1252 and UTF-8, GetOEMCP / GetACP.
//
// The library builds its own conversion tables by calling MultiByteToWideChar
// once per byte pair (65,536 calls per code page), so a call must be cheap:
// each code page is read out of iconv once, on first use, into a byte -> UTF-16
// table (and, on the first reverse call, a UTF-16 -> bytes table); after that a
// conversion is table lookups with the Win32 rules applied here.
#include "kernel_internal.h"

#include <iconv.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

namespace {

constexpr char16_t kUnmapped = 0xFFFF;       // no code page maps to U+FFFF
constexpr uint16_t kNoBytes = 0xFFFF;        // 0xFF is never a lead byte

struct CodePage {
  UINT number;
  const char* iconvName;
  bool doubleByte;
  char16_t unicodeDefault;  // what an unmapped byte sequence becomes
  char defaultByte;         // what an unmapped character becomes

  std::once_flag decodeOnce;
  char16_t single[256];     // kUnmapped when the byte is no character by itself
  bool lead[256];
  char16_t* pairs = nullptr;  // [lead << 8 | trail]; kept to the end of the process

  std::once_flag encodeOnce;
  uint16_t* encode = nullptr;  // [UTF-16 unit] -> byte, or lead << 8 | trail
};

CodePage gCodePages[] = {
    {932, "CP932", true, 0x30FB, '?', {}, {}, {}, {}, {}, {}},
    {936, "CP936", true, 0x003F, '?', {}, {}, {}, {}, {}, {}},
    {949, "CP949", true, 0x003F, '?', {}, {}, {}, {}, {}, {}},
    {950, "CP950", true, 0x003F, '?', {}, {}, {}, {}, {}, {}},
    {1252, "CP1252", false, 0x003F, '?', {}, {}, {}, {}, {}, {}},
};

// One conversion of a short byte string; the descriptor is reset first.
// Answers the number of UTF-16 units written, -1 on an invalid sequence and
// -2 on an incomplete one.
int iconvOnce(iconv_t cd, const char* in, size_t inLength, char* out, size_t outCapacity, size_t* outBytes) {
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* src = const_cast<char*>(in);
  char* dst = out;
  size_t srcLeft = inLength, dstLeft = outCapacity;
  size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
  *outBytes = outCapacity - dstLeft;
  if (r == static_cast<size_t>(-1)) return errno == EINVAL ? -2 : -1;
  if (iconv(cd, nullptr, nullptr, &dst, &dstLeft) == static_cast<size_t>(-1)) return -1;
  *outBytes = outCapacity - dstLeft;
  return 0;
}

void buildDecodeTable(CodePage& page) {
  for (int b = 0; b < 256; ++b) { page.single[b] = kUnmapped; page.lead[b] = false; }
  iconv_t cd = iconv_open("UTF-16LE", page.iconvName);
  if (cd == reinterpret_cast<iconv_t>(-1)) return;
  char out[16];
  size_t produced;
  for (int b = 0; b < 256; ++b) {
    const char in = static_cast<char>(b);
    int r = iconvOnce(cd, &in, 1, out, sizeof out, &produced);
    if (r == 0 && produced == 2) {
      std::memcpy(&page.single[b], out, 2);
    } else if (r == -2 && page.doubleByte) {
      page.lead[b] = true;
    }
  }
  if (page.doubleByte) {
    page.pairs = new char16_t[65536];
    for (int i = 0; i < 65536; ++i) page.pairs[i] = kUnmapped;
    for (int l = 0; l < 256; ++l) {
      if (!page.lead[l]) continue;
      for (int t = 0; t < 256; ++t) {
        const char in[2] = {static_cast<char>(l), static_cast<char>(t)};
        if (iconvOnce(cd, in, 2, out, sizeof out, &produced) == 0 && produced == 2)
          std::memcpy(&page.pairs[l << 8 | t], out, 2);
      }
    }
  }
  iconv_close(cd);
  // Where iconv leaves bytes undefined that Windows maps, follow Windows.
  if (page.number == 1252) {
    for (int b : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) page.single[b] = static_cast<char16_t>(b);
  } else if (page.number == 932) {
    page.single[0x80] = 0x0080;
    page.single[0xA0] = 0xF8F0;
    page.single[0xFD] = 0xF8F1;
    page.single[0xFE] = 0xF8F2;
    page.single[0xFF] = 0xF8F3;
  }
}

void buildEncodeTable(CodePage& page) {
  page.encode = new uint16_t[65536];
  for (int i = 0; i < 65536; ++i) page.encode[i] = kNoBytes;
  // Single bytes come from the decode table (so both directions agree, also
  // for the bytes patched above); double bytes from iconv, which knows which
  // of several equal byte pairs Windows writes.
  for (int b = 255; b >= 0; --b)
    if (page.single[b] != kUnmapped) page.encode[page.single[b]] = static_cast<uint16_t>(b);
  if (!page.doubleByte) return;
  iconv_t cd = iconv_open(page.iconvName, "UTF-16LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return;
  char out[16];
  size_t produced;
  for (int u = 0x80; u < 65536; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    if (page.encode[u] != kNoBytes) continue;
    const char16_t unit = static_cast<char16_t>(u);
    char in[2];
    std::memcpy(in, &unit, 2);
    if (iconvOnce(cd, in, 2, out, sizeof out, &produced) != 0) continue;
    if (produced == 2 && page.lead[static_cast<unsigned char>(out[0])])
      page.encode[u] = static_cast<uint16_t>(static_cast<unsigned char>(out[0]) << 8 | static_cast<unsigned char>(out[1]));
  }
  iconv_close(cd);
}

UINT codePageFromEnvironment() {
  if (const char* value = std::getenv("VN_OEMCP")) {
    char* end = nullptr;
    unsigned long n = std::strtoul(value, &end, 10);
    if (end != value && *end == '\0' && n > 0 && n <= 65535) return static_cast<UINT>(n);
  }
  return 932;
}

UINT resolveCodePage(UINT codePage) {
  switch (codePage) {
    case CP_ACP: case 2 /* CP_MACCP */: case 3 /* CP_THREAD_ACP */: return GetACP();
    case CP_OEMCP: return GetOEMCP();
    default: return codePage;
  }
}

CodePage* findCodePage(UINT number) {
  for (CodePage& page : gCodePages)
    if (page.number == number) return &page;
  return nullptr;
}

// Output of a conversion under the Win32 rules: capacity 0 measures.
template <typename Unit>
struct Sink {
  Unit* out;
  int capacity;
  int count = 0;
  bool overflow = false;
  void put(Unit u) {
    if (capacity == 0) { ++count; return; }
    if (count >= capacity) { overflow = true; return; }
    out[count++] = u;
  }
};

// ---- UTF-8 ----

// Invalid input becomes one U+FFFD per maximal ill-formed subpart (Unicode
// 3-7), which is what Windows writes.
bool decodeUtf8(const unsigned char* s, size_t n, bool strict, Sink<char16_t>& sink) {
  size_t i = 0;
  while (i < n && !sink.overflow) {
    const unsigned char b = s[i];
    if (b < 0x80) { sink.put(b); ++i; continue; }
    int need;
    unsigned char lo = 0x80, hi = 0xBF;
    char32_t cp;
    if (b >= 0xC2 && b <= 0xDF) { need = 1; cp = b & 0x1F; }
    else if (b == 0xE0) { need = 2; lo = 0xA0; cp = 0; }
    else if (b >= 0xE1 && b <= 0xEF) { need = 2; cp = b & 0x0F; if (b == 0xED) hi = 0x9F; }
    else if (b == 0xF0) { need = 3; lo = 0x90; cp = 0; }
    else if (b >= 0xF1 && b <= 0xF3) { need = 3; cp = b & 0x07; }
    else if (b == 0xF4) { need = 3; hi = 0x8F; cp = 4; }
    else { if (strict) return false; sink.put(0xFFFD); ++i; continue; }
    int got = 0;
    for (; got < need; ++got) {
      if (i + 1 + got >= n) break;
      const unsigned char c = s[i + 1 + got];
      if (c < (got == 0 ? lo : 0x80) || c > (got == 0 ? hi : 0xBF)) break;
      cp = (cp << 6) | (c & 0x3F);
    }
    if (got < need) {
      if (strict) return false;
      sink.put(0xFFFD);
      i += 1 + got;
      continue;
    }
    i += 1 + need;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      sink.put(static_cast<char16_t>(0xD800 + (cp >> 10)));
      sink.put(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      sink.put(static_cast<char16_t>(cp));
    }
  }
  return true;
}

bool encodeUtf8(const char16_t* s, size_t n, bool strict, Sink<char>& sink) {
  for (size_t i = 0; i < n && !sink.overflow; ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (strict) return false;
      c = 0xFFFD;
    }
    if (c < 0x80) {
      sink.put(static_cast<char>(c));
    } else if (c < 0x800) {
      sink.put(static_cast<char>(0xC0 | (c >> 6)));
      sink.put(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      sink.put(static_cast<char>(0xE0 | (c >> 12)));
      sink.put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      sink.put(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      sink.put(static_cast<char>(0xF0 | (c >> 18)));
      sink.put(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      sink.put(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      sink.put(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return true;
}

// ---- table code pages ----

bool decodeTable(CodePage& page, const unsigned char* s, size_t n, bool strict, Sink<char16_t>& sink) {
  for (size_t i = 0; i < n && !sink.overflow;) {
    const unsigned char b = s[i];
    if (page.lead[b]) {
      if (i + 1 >= n) {  // lead byte without its trail byte
        if (strict) return false;
        sink.put(page.unicodeDefault);
        ++i;
        continue;
      }
      const unsigned char t = s[i + 1];
      const char16_t u = page.pairs[b << 8 | t];
      if (u != kUnmapped) { sink.put(u); i += 2; continue; }
      if (strict) return false;
      sink.put(page.unicodeDefault);
      // A trail byte outside every trail range starts the next character.
      i += (t < 0x40) ? 1 : 2;
      continue;
    }
    const char16_t u = page.single[b];
    if (u == kUnmapped) {
      if (strict) return false;
      sink.put(page.unicodeDefault);
    } else {
      sink.put(u);
    }
    ++i;
  }
  return true;
}

void encodeTable(CodePage& page, const char16_t* s, size_t n, LPCSTR defaultChar, bool* usedDefault, Sink<char>& sink) {
  for (size_t i = 0; i < n && !sink.overflow; ++i) {
    char16_t u = s[i];
    uint16_t bytes = (u >= 0xD800 && u <= 0xDFFF) ? kNoBytes : page.encode[u];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) ++i;
    if (bytes == kNoBytes) {
      *usedDefault = true;
      if (defaultChar && defaultChar[0]) {
        sink.put(defaultChar[0]);
        if (page.doubleByte && page.lead[static_cast<unsigned char>(defaultChar[0])] && defaultChar[1])
          sink.put(defaultChar[1]);
      } else {
        sink.put(page.defaultByte);
      }
    } else if (bytes > 0xFF) {
      sink.put(static_cast<char>(bytes >> 8));
      sink.put(static_cast<char>(bytes & 0xFF));
    } else {
      sink.put(static_cast<char>(bytes));
    }
  }
}

}  // namespace

extern "C" {

// A process asks for its code page just before it converts text in it; the
// table is read out of iconv now, while the dynamic linker is free (iconv
// loads its converter module, and a graphics driver's load that begins soon
// after holds the linker's lock for tens of milliseconds).
UINT WINAPI GetOEMCP(void) {
  const UINT number = codePageFromEnvironment();
  if (CodePage* page = findCodePage(number)) std::call_once(page->decodeOnce, buildDecodeTable, std::ref(*page));
  return number;
}

// The ANSI code page follows the same setting: a Japanese system by default.
UINT WINAPI GetACP(void) { return codePageFromEnvironment(); }

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR multiByte, int multiByteLength,
                               LPWSTR wide, int wideLength) {
  if (!multiByte || multiByteLength == 0 || multiByteLength < -1 || wideLength < 0 || (!wide && wideLength != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const UINT number = resolveCodePage(codePage);
  const bool strict = (flags & MB_ERR_INVALID_CHARS) != 0;
  const size_t length = multiByteLength == -1 ? std::strlen(multiByte) + 1 : static_cast<size_t>(multiByteLength);
  const auto* bytes = reinterpret_cast<const unsigned char*>(multiByte);
  Sink<char16_t> sink{wide, wideLength};
  bool valid;
  if (number == CP_UTF8) {
    if (flags & ~MB_ERR_INVALID_CHARS) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    valid = decodeUtf8(bytes, length, strict, sink);
  } else {
    CodePage* page = findCodePage(number);
    if (!page) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    std::call_once(page->decodeOnce, buildDecodeTable, std::ref(*page));
    valid = decodeTable(*page, bytes, length, strict, sink);
  }
  if (!valid) {
    SetLastError(ERROR_NO_UNICODE_TRANSLATION);
    return 0;
  }
  if (sink.overflow) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return sink.count;
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR wide, int wideLength, LPSTR multiByte,
                               int multiByteLength, LPCSTR defaultChar, LPBOOL usedDefaultChar) {
  if (!wide || wideLength == 0 || wideLength < -1 || multiByteLength < 0 || (!multiByte && multiByteLength != 0)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const UINT number = resolveCodePage(codePage);
  const size_t length = wideLength == -1 ? vn::win32::wideLength(wide) + 1 : static_cast<size_t>(wideLength);
  Sink<char> sink{multiByte, multiByteLength};
  if (number == CP_UTF8) {
    if (defaultChar || usedDefaultChar) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    if (flags & ~WC_ERR_INVALID_CHARS) {
      SetLastError(ERROR_INVALID_FLAGS);
      return 0;
    }
    if (!encodeUtf8(wide, length, (flags & WC_ERR_INVALID_CHARS) != 0, sink)) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
  } else {
    CodePage* page = findCodePage(number);
    if (!page) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
    }
    std::call_once(page->decodeOnce, buildDecodeTable, std::ref(*page));
    std::call_once(page->encodeOnce, buildEncodeTable, std::ref(*page));
    bool used = false;
    encodeTable(*page, wide, length, defaultChar, &used, sink);
    if (usedDefaultChar) *usedDefaultChar = used ? TRUE : FALSE;
  }
  if (sink.overflow) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return sink.count;
}

}  // extern "C"

// Shared by the character-code sources: how one character is read from a
// string and written back, by the code's form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "core/VnChar.h"

namespace vnchar {

// Codes grouped by how their characters are laid out in memory.
enum CharForm {
  kFormShiftJis,  // 932
  kFormDoubleByte,  // 936, 949, 950: lead byte has the top bit set
  kFormSingleByte,  // 1252, 32764, 32765
  kFormUtf16LE,
  kFormUtf16BE,
  kFormUtf32LE,
  kFormUtf32BE,
  kFormUtf8,
};

inline int CharFormOf(int code) {
  switch (code) {
    case VN_CHARCODE_SHIFT_JIS: return kFormShiftJis;
    case VN_CHARCODE_GB2312:
    case VN_CHARCODE_UHC:
    case VN_CHARCODE_BIG5: return kFormDoubleByte;
    case VN_CHARCODE_WINDOWS_1252:
    case VN_CHARCODE_ISO_8859_15:
    case VN_CHARCODE_ASCII: return kFormSingleByte;
    case VN_CHARCODE_UTF16LE: return kFormUtf16LE;
    case VN_CHARCODE_UTF16BE: return kFormUtf16BE;
    case VN_CHARCODE_UTF32LE: return kFormUtf32LE;
    case VN_CHARCODE_UTF32BE: return kFormUtf32BE;
    case VN_CHARCODE_UTF8: return kFormUtf8;
    default: return -1;
  }
}

constexpr int UnitSizeOfForm(int form) {
  return form == kFormUtf16LE || form == kFormUtf16BE ? 2
       : form == kFormUtf32LE || form == kFormUtf32BE ? 4
       : 1;
}

inline bool IsShiftJisLead(uint32_t b) { return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC); }

inline uint32_t Load16LE(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8; }
inline uint32_t Load16BE(const uint8_t* p) { return uint32_t(p[0]) << 8 | uint32_t(p[1]); }
inline uint32_t Load32LE(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint32_t Load32BE(const uint8_t* p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}
inline void Store16LE(uint8_t* p, uint32_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void Store16BE(uint8_t* p, uint32_t v) { p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); }
inline void Store32LE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); p[2] = uint8_t(v >> 16); p[3] = uint8_t(v >> 24);
}
inline void Store32BE(uint8_t* p, uint32_t v) {
  p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v);
}

// What reading one character found.
enum ReadKind {
  kReadEnd,   // the terminator, a character cut short by it, or no bytes left
  kReadChar,  // a character
  kReadSkip,  // malformed bytes that are no character: dropped, reading goes on
};

// Reads the character at p, never looking at more than `avail` bytes
// (SIZE_MAX: up to the terminator) and never past a terminator.
// length: bytes of the character; at kReadEnd the bytes of a character cut
// short by the terminator or by `avail`, 0 at a plain terminator.
// A character cut short by the terminator is dropped and the string ends there.
template <int Form>
inline int ReadCharT(const uint8_t* p, size_t avail, uint32_t* value, int* length) {
  if constexpr (Form == kFormShiftJis || Form == kFormDoubleByte || Form == kFormSingleByte) {
    if (avail < 1) { *length = 0; return kReadEnd; }
    uint32_t b0 = p[0];
    if (b0 == 0) { *length = 0; return kReadEnd; }
    bool lead;
    if constexpr (Form == kFormShiftJis) lead = IsShiftJisLead(b0);
    else if constexpr (Form == kFormDoubleByte) lead = (b0 & 0x80) != 0;
    else lead = false;
    if (lead) {
      if (avail < 2 || p[1] == 0) { *length = 1; return kReadEnd; }
      *value = b0 << 8 | p[1];
      *length = 2;
      return kReadChar;
    }
    *value = b0;
    *length = 1;
    return kReadChar;
  } else if constexpr (Form == kFormUtf16LE || Form == kFormUtf16BE) {
    if (avail < 2) { *length = 0; return kReadEnd; }
    uint32_t u = Form == kFormUtf16LE ? Load16LE(p) : Load16BE(p);
    if (u == 0) { *length = 0; return kReadEnd; }
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (avail < 4) { *length = 2; return kReadEnd; }
      uint32_t low = Form == kFormUtf16LE ? Load16LE(p + 2) : Load16BE(p + 2);
      if (low == 0) { *length = 2; return kReadEnd; }
      // The second unit is taken as it comes.
      *value = ((u & 0x3FF) << 10 | (low & 0x3FF)) + 0x10000;
      *length = 4;
      return kReadChar;
    }
    *value = u;
    *length = 2;
    return kReadChar;
  } else if constexpr (Form == kFormUtf32LE || Form == kFormUtf32BE) {
    if (avail < 4) { *length = 0; return kReadEnd; }
    uint32_t v = Form == kFormUtf32LE ? Load32LE(p) : Load32BE(p);
    *length = v == 0 ? 0 : 4;
    if (v == 0) return kReadEnd;
    *value = v;
    return kReadChar;
  } else {
    static_assert(Form == kFormUtf8);
    if (avail < 1) { *length = 0; return kReadEnd; }
    uint32_t b0 = p[0];
    if (b0 < 0x80) {
      *length = b0 == 0 ? 0 : 1;
      if (b0 == 0) return kReadEnd;
      *value = b0;
      return kReadChar;
    }
    if (b0 < 0xC0) { *length = 1; return kReadSkip; }  // continuation byte without a lead
    // Two- and three-byte forms (all of the BMP) unrolled: they are most of
    // the non-ASCII text there is.
    if (b0 >= 0xC2 && b0 < 0xF0) {
      if (avail < 2 || p[1] == 0) { *length = 1; return kReadEnd; }
      if (b0 < 0xE0) {
        *value = (b0 & 0x1F) << 6 | (p[1] & 0x3Fu);
        *length = 2;
        return kReadChar;
      }
      if (avail < 3 || p[2] == 0) { *length = 2; return kReadEnd; }
      *value = (b0 & 0x0F) << 12 | (p[1] & 0x3Fu) << 6 | (p[2] & 0x3Fu);
      *length = 3;
      if (*value == 0) return kReadSkip;
      return kReadChar;
    }
    int n;
    uint32_t v;
    if (b0 < 0xE0) { n = 2; v = b0 & 0x1F; }
    else if (b0 < 0xF0) { n = 3; v = b0 & 0x0F; }
    else if (b0 < 0xF8) { n = 4; v = b0 & 0x07; }
    else if (b0 < 0xFC) { n = 5; v = b0 & 0x03; }
    else if (b0 < 0xFE) { n = 6; v = b0 & 0x01; }
    else { *length = 1; return kReadSkip; }
    for (int i = 1; i < n; ++i) {
      if (size_t(i) >= avail || p[i] == 0) { *length = i; return kReadEnd; }
      v = v << 6 | (p[i] & 0x3Fu);
    }
    *length = n;
    // An overlong zero is no character; it must not pass for the terminator.
    if (v == 0) return kReadSkip;
    *value = v;
    return kReadChar;
  }
}

inline int ReadCharAt(int form, const uint8_t* p, size_t avail, uint32_t* value, int* length) {
  switch (form) {
    case kFormShiftJis: return ReadCharT<kFormShiftJis>(p, avail, value, length);
    case kFormDoubleByte: return ReadCharT<kFormDoubleByte>(p, avail, value, length);
    case kFormSingleByte: return ReadCharT<kFormSingleByte>(p, avail, value, length);
    case kFormUtf16LE: return ReadCharT<kFormUtf16LE>(p, avail, value, length);
    case kFormUtf16BE: return ReadCharT<kFormUtf16BE>(p, avail, value, length);
    case kFormUtf32LE: return ReadCharT<kFormUtf32LE>(p, avail, value, length);
    case kFormUtf32BE: return ReadCharT<kFormUtf32BE>(p, avail, value, length);
    case kFormUtf8: return ReadCharT<kFormUtf8>(p, avail, value, length);
    default: *length = 0; return kReadEnd;
  }
}

// Units of the character at p as a copy sees it: malformed bytes are copied
// one unit at a time, a cut-short character up to the terminator; 0 at the
// terminator.
inline int CopyUnitsAt(int form, const uint8_t* p) {
  uint32_t value;
  int length;
  ReadCharAt(form, p, SIZE_MAX, &value, &length);
  return length / UnitSizeOfForm(form);
}

// Bytes EncodeChar would write for `value` in `form`; 0 when it cannot be
// encoded there.
template <int Form>
inline int EncodedLengthT(uint32_t value) {
  if constexpr (Form == kFormShiftJis || Form == kFormDoubleByte) return value < 256 ? 1 : 2;
  else if constexpr (Form == kFormSingleByte) return 1;
  else if constexpr (Form == kFormUtf16LE || Form == kFormUtf16BE) return value < 0x10000 ? 2 : value <= 0x10FFFF ? 4 : 0;
  else if constexpr (Form == kFormUtf32LE || Form == kFormUtf32BE) return 4;
  else {
    return value < 0x80 ? 1 : value < 0x800 ? 2 : value < 0x10000 ? 3 : value < 0x200000 ? 4
         : value < 0x4000000 ? 5 : value <= 0x7FFFFFFF ? 6 : 0;
  }
}

// Writes the `length` bytes that EncodedLengthT gave.
template <int Form>
inline void WriteCharT(uint32_t value, int length, uint8_t* dest) {
  if constexpr (Form == kFormShiftJis || Form == kFormDoubleByte) {
    if (length == 1) dest[0] = uint8_t(value);
    else { dest[0] = uint8_t(value >> 8); dest[1] = uint8_t(value); }
  } else if constexpr (Form == kFormSingleByte) {
    dest[0] = uint8_t(value);
  } else if constexpr (Form == kFormUtf16LE || Form == kFormUtf16BE) {
    auto store = Form == kFormUtf16LE ? Store16LE : Store16BE;
    if (length == 2) store(dest, value);
    else {
      store(dest, (((value >> 10) - 64) & 0x3FF) | 0xD800);
      store(dest + 2, (value & 0x3FF) | 0xDC00);
    }
  } else if constexpr (Form == kFormUtf32LE) {
    Store32LE(dest, value);
  } else if constexpr (Form == kFormUtf32BE) {
    Store32BE(dest, value);
  } else {
    if (length == 1) { dest[0] = uint8_t(value); return; }
    static const uint8_t kLeadMark[7] = {0, 0, 0xC0, 0xE0, 0xF0, 0xF8, 0xFC};
    for (int i = length - 1; i > 0; --i) {
      dest[i] = uint8_t(0x80 | (value & 0x3F));
      value >>= 6;
    }
    dest[0] = uint8_t(kLeadMark[length] | value);
  }
}

inline int EncodedLengthAt(int form, uint32_t value) {
  switch (form) {
    case kFormShiftJis: return EncodedLengthT<kFormShiftJis>(value);
    case kFormDoubleByte: return EncodedLengthT<kFormDoubleByte>(value);
    case kFormSingleByte: return EncodedLengthT<kFormSingleByte>(value);
    case kFormUtf16LE: return EncodedLengthT<kFormUtf16LE>(value);
    case kFormUtf16BE: return EncodedLengthT<kFormUtf16BE>(value);
    case kFormUtf32LE: return EncodedLengthT<kFormUtf32LE>(value);
    case kFormUtf32BE: return EncodedLengthT<kFormUtf32BE>(value);
    case kFormUtf8: return EncodedLengthT<kFormUtf8>(value);
    default: return 0;
  }
}

inline void WriteCharAt(int form, uint32_t value, int length, uint8_t* dest) {
  switch (form) {
    case kFormShiftJis: WriteCharT<kFormShiftJis>(value, length, dest); break;
    case kFormDoubleByte: WriteCharT<kFormDoubleByte>(value, length, dest); break;
    case kFormSingleByte: WriteCharT<kFormSingleByte>(value, length, dest); break;
    case kFormUtf16LE: WriteCharT<kFormUtf16LE>(value, length, dest); break;
    case kFormUtf16BE: WriteCharT<kFormUtf16BE>(value, length, dest); break;
    case kFormUtf32LE: WriteCharT<kFormUtf32LE>(value, length, dest); break;
    case kFormUtf32BE: WriteCharT<kFormUtf32BE>(value, length, dest); break;
    case kFormUtf8: WriteCharT<kFormUtf8>(value, length, dest); break;
    default: break;
  }
}

// Walks the characters of a terminated string, dropping malformed bytes.
// `left` bounds the characters taken (a scan field width).
struct CharCursor {
  const uint8_t* p;
  int form;
  int left = 0x7FFFFFFF;
  const uint8_t* start = nullptr;  // first byte of the character Next returned

  // The next character without taking it; 0 at the end.
  uint32_t Peek() const {
    CharCursor copy = *this;
    return copy.Next();
  }
  // Takes the next character; 0 at the end, where the cursor stays.
  uint32_t Next(int* length = nullptr) {
    if (left <= 0) return 0;
    for (;;) {
      uint32_t value;
      int n;
      int kind = ReadCharAt(form, p, SIZE_MAX, &value, &n);
      if (kind == kReadEnd) return 0;
      start = p;
      p += n;
      if (kind == kReadChar) {
        --left;
        if (length) *length = n;
        return value;
      }
    }
  }
};

inline bool IsScanSpace(uint32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// Reads a real number (sign, digits, '.', fraction, e/E exponent) from the
// cursor; false, with the cursor unspecified, when no digit was found.
bool ParseReal(CharCursor* in, double* out);

}  // namespace vnchar

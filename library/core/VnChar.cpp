// Character codes: detection of the narrow code, single-character
// operations, the code tables and the string converter.
#include "core/VnChar.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "core/VnCharInternal.h"
#include "base/VnDebugCriticalSection.h"
#include "base/VnWinAPI.h"

using namespace vnchar;

// Tables are large (six codes, 256 KiB each) but live for the whole
// process, so they sit in static storage rather than on the tracked heap.
CharCodeSystem CharCode;

namespace {
int TableSlotOf(int code);
CharCodeTable* EnsureTable(int code);
bool IsUnicodeCode(int code);
int DirectPathIndex(int code);
int ConvertSameCode(int form, const uint8_t* src, size_t srcBytes, uint8_t* dest, size_t destBytes);
int ConvertGeneric(int srcCode, int srcForm, const uint8_t* src, size_t srcBytes, uint8_t* dest, size_t destBytes,
                   int destCode);
using DirectPath = int (*)(const uint8_t* src, size_t srcBytes, uint8_t* dest, size_t destBytes,
                           const CharCodeTable* shiftJis);
extern const DirectPath kDirectPaths[7][7];
}  // namespace

// ---- Set-up

int InitCharCodeModule() {
  CharCode.initialized = 1;
  return 0;
}

int DetectNarrowCharCode() {
  if (CharCode.narrowCharSet != 0) return 0;
  CharCode.wideCharCode = VN_CHARCODE_UTF16LE;
  UINT oem = 0;
  // Without a system table there is no code page to ask; 932 is the
  // answer for every value not listed below, so it covers this case too.
  if (EnsureSystemApi() == 0 && WinAPI.GetOEMCP != nullptr) oem = WinAPI.GetOEMCP();
  switch (oem) {
    case 936: CharCode.narrowCharSet = VN_CHARSET_GB2312; CharCode.narrowCharCode = VN_CHARCODE_GB2312; break;
    case 949: CharCode.narrowCharSet = VN_CHARSET_UHC; CharCode.narrowCharCode = VN_CHARCODE_UHC; break;
    case 950: CharCode.narrowCharSet = VN_CHARSET_BIG5; CharCode.narrowCharCode = VN_CHARCODE_BIG5; break;
    case 1252:
      CharCode.narrowCharSet = VN_CHARSET_WINDOWS_1252;
      CharCode.narrowCharCode = VN_CHARCODE_WINDOWS_1252;
      break;
    case 32764:
      CharCode.narrowCharSet = VN_CHARSET_ISO_8859_15;
      CharCode.narrowCharCode = VN_CHARCODE_ISO_8859_15;
      break;
    default:
      CharCode.narrowCharSet = VN_CHARSET_SHIFT_JIS;
      CharCode.narrowCharCode = VN_CHARCODE_SHIFT_JIS;
      break;
  }
  return 0;
}

namespace {
// The first query detects the codes; the log asks from any thread, so the
// check and the detection happen under one lock.
int DetectedCode(const int CharCodeSystem::*field) {
  static DebugCriticalSection guard;
  static const int ready = [] {
    DebugCriticalSectionInit(&guard);
    return 1;
  }();
  (void)ready;
  VN_LOCK(&guard);
  if (CharCode.narrowCharCode == 0 || CharCode.wideCharCode == 0) DetectNarrowCharCode();
  const int value = CharCode.*field;
  VN_UNLOCK(&guard);
  return value;
}
}  // namespace

int GetNarrowCharCode() { return DetectedCode(&CharCodeSystem::narrowCharCode); }

int GetWideCharCode() { return DetectedCode(&CharCodeSystem::wideCharCode); }

int GetNarrowCharSet() { return DetectedCode(&CharCodeSystem::narrowCharSet); }

// ---- Single characters

int GetCharCodeUnitSize(int code) {
  int form = CharFormOf(code);
  return form < 0 ? -1 : UnitSizeOfForm(form);
}

int GetCharByteLength(const void* bytes, int code) {
  int form = CharFormOf(code);
  if (form < 0) return -1;
  uint32_t value;
  int length;
  int kind = ReadCharAt(form, static_cast<const uint8_t*>(bytes), SIZE_MAX, &value, &length);
  if (kind == kReadSkip && length == 1 && form == kFormUtf8) return -1;  // invalid first byte
  // A character cut short by the terminator measures up to it, so that a
  // caller stepping by this length lands on the terminator, not past it.
  if (kind == kReadEnd && length == 0) return UnitSizeOfForm(form);
  return length;
}

uint32_t DecodeChar(const void* bytes, int code, int* byteLength) {
  int form = CharFormOf(code);
  int dummy;
  if (byteLength == nullptr) byteLength = &dummy;
  if (form < 0) {
    *byteLength = 0;
    return 0;
  }
  uint32_t value;
  int length;
  int kind = ReadCharAt(form, static_cast<const uint8_t*>(bytes), SIZE_MAX, &value, &length);
  if (kind == kReadChar) {
    *byteLength = length;
    return value;
  }
  if (kind == kReadEnd) {
    // A cut-short character gives no value; its length leads to the terminator.
    *byteLength = length == 0 ? UnitSizeOfForm(form) : length;
    return 0;
  }
  // Malformed: an invalid first byte has no length, an overlong zero has its own.
  *byteLength = length == 1 ? 0 : length;
  return 0;
}

int EncodeChar(uint32_t value, int code, void* dest) {
  int form = CharFormOf(code);
  if (form < 0) return 0;
  int length = EncodedLengthAt(form, value);
  if (length > 0 && dest != nullptr) WriteCharAt(form, value, length, static_cast<uint8_t*>(dest));
  return length;
}

int EncodeCharBounded(uint32_t value, int code, void* dest, size_t capacity) {
  int form = CharFormOf(code);
  if (form < 0) return 0;
  int length = EncodedLengthAt(form, value);
  if (length == 0 || size_t(length) > capacity) return 0;
  if (dest != nullptr) WriteCharAt(form, value, length, static_cast<uint8_t*>(dest));
  return length;
}

uint32_t ConvertChar(uint32_t value, int fromCode, int toCode) {
  if (!CharCode.initialized) InitCharCodeModule();
  const CharCodeTable* from = EnsureTable(fromCode);
  const CharCodeTable* to = EnsureTable(toCode);
  if (fromCode == toCode) return value;
  if (fromCode == VN_CHARCODE_ASCII) return value;
  if (from != nullptr) {
    if (toCode == VN_CHARCODE_ASCII) return value <= 255 ? value : 0;
    if (value > 0xFFFF) return 0;
    uint32_t unit = from->forward[value];
    if (IsUnicodeCode(toCode)) return unit;
    if (to != nullptr) return unit == 0 ? 0 : to->reverse[unit];
    return 0;
  }
  if (IsUnicodeCode(fromCode)) {
    if (IsUnicodeCode(toCode)) return value;
    if (to != nullptr) return value > 0xFFFF ? 0 : to->reverse[value];
    if (toCode == VN_CHARCODE_ASCII) return value < 256 ? value : 0;
  }
  return 0;
}

// ---- Strings

int ConvertString(const void* src, int srcUnits, int srcCode, void* dest, size_t destBytes, int destCode) {
  if (!CharCode.initialized) InitCharCodeModule();
  int srcForm = CharFormOf(srcCode);
  int destForm = CharFormOf(destCode);
  if (srcForm < 0 || destForm < 0) return 0;
  EnsureTable(srcCode);
  EnsureTable(destCode);
  const uint8_t* in = static_cast<const uint8_t*>(src);
  uint8_t* out = static_cast<uint8_t*>(dest);
  size_t srcBytes = srcUnits < 0 ? SIZE_MAX : size_t(srcUnits) * UnitSizeOfForm(srcForm);

  if (srcCode == destCode) return ConvertSameCode(srcForm, in, srcBytes, out, destBytes);

  int from = DirectPathIndex(srcCode);
  int to = DirectPathIndex(destCode);
  if (from >= 0 && to >= 0 && kDirectPaths[from][to] != nullptr) {
    return kDirectPaths[from][to](in, srcBytes, out, destBytes,
                                  &CharCode.tables[VN_CHARTABLE_SHIFT_JIS]);
  }
  return ConvertGeneric(srcCode, srcForm, in, srcBytes, out, destBytes, destCode);
}

int DecodeToCodePoints(const void* src, int code, uint32_t* out) {
  if (!CharCode.initialized) InitCharCodeModule();
  int form = CharFormOf(code);
  if (form < 0) return 0;
  const uint8_t* p = static_cast<const uint8_t*>(src);
  int count = 0;
  for (;;) {
    uint32_t value;
    int length;
    int kind = ReadCharAt(form, p, SIZE_MAX, &value, &length);
    if (kind == kReadEnd) break;
    p += length;
    if (kind != kReadChar) continue;
    if (out != nullptr) out[count] = value;
    ++count;
  }
  if (out != nullptr) out[count] = 0;
  return 4 * (count + 1);
}

int CountChars(const void* str, int code) {
  int form = CharFormOf(code);
  if (form < 0) return 0;
  CharCursor cursor{static_cast<const uint8_t*>(str), form};
  int count = 0;
  while (cursor.Next() != 0) ++count;
  return count;
}

const void* SkipChars(const void* str, int code, int n) {
  int form = CharFormOf(code);
  if (form < 0) return nullptr;
  CharCursor cursor{static_cast<const uint8_t*>(str), form};
  for (int i = 0; i < n; ++i) {
    if (cursor.Next() == 0) return nullptr;
  }
  return cursor.p;
}

// ---- Internal helpers

namespace {

int TableSlotOf(int code) {
  switch (code) {
    case VN_CHARCODE_SHIFT_JIS: return VN_CHARTABLE_SHIFT_JIS;
    case VN_CHARCODE_GB2312: return VN_CHARTABLE_GB2312;
    case VN_CHARCODE_UHC: return VN_CHARTABLE_UHC;
    case VN_CHARCODE_BIG5: return VN_CHARTABLE_BIG5;
    case VN_CHARCODE_WINDOWS_1252: return VN_CHARTABLE_WINDOWS_1252;
    case VN_CHARCODE_ISO_8859_15: return VN_CHARTABLE_ISO_8859_15;
    default: return -1;
  }
}

bool IsUnicodeCode(int code) {
  return code == VN_CHARCODE_UTF16LE || code == VN_CHARCODE_UTF16BE || code == VN_CHARCODE_UTF32LE ||
         code == VN_CHARCODE_UTF32BE || code == VN_CHARCODE_UTF8;
}

// Asks the platform for one candidate (NUL-terminated, 8 units of output)
// and, when accepted, records it in both directions. Ascending candidates
// make the reverse entry keep the largest of several that share a unit.
void TryCandidate(CharCodeTable* table, UINT codePage, uint32_t candidate, int acceptExactly) {
  char text[3];
  if (candidate < 256) {
    text[0] = char(candidate);
    text[1] = 0;
  } else {
    text[0] = char(candidate >> 8);
    text[1] = char(candidate);
    text[2] = 0;
  }
  WCHAR units[8];
  int result = WinAPI.MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, text, -1, units, 8);
  bool accepted = acceptExactly != 0 ? result == acceptExactly : result != 0;
  if (!accepted) return;
  uint16_t unit = units[0];
  table->forward[candidate] = unit;
  table->reverse[unit] = uint16_t(candidate);
}

// Whether the one-byte characters the block widening assumes map as it
// computes them; a platform table that differs anywhere keeps the lookups.
int ShiftJisSinglesAreLinear(const CharCodeTable* table) {
  for (uint32_t b = 0x01; b <= 0xDF; ++b) {
    if (b >= 0x80 && b < 0xA1) continue;
    if (table->forward[b] != (b < 0x80 ? b : b + 0xFEC0)) return 0;
  }
  return 1;
}

void BuildTable(int code, CharCodeTable* table) {
  if (EnsureSystemApi() != 0 || WinAPI.MultiByteToWideChar == nullptr) return;
  memset(table->forward, 0, sizeof(table->forward));
  memset(table->reverse, 0, sizeof(table->reverse));
  switch (code) {
    case VN_CHARCODE_SHIFT_JIS:
      for (uint32_t b = 0; b < 256; ++b) TryCandidate(table, 932, b, 0);
      for (uint32_t lead = 0x81; lead <= 0xFC; ++lead) {
        if (!IsShiftJisLead(lead)) continue;
        for (uint32_t trail = 0; trail < 256; ++trail) TryCandidate(table, 932, lead << 8 | trail, 0);
      }
      CharCode.shiftJisSinglesLinear = ShiftJisSinglesAreLinear(table);
      break;
    case VN_CHARCODE_GB2312:
    case VN_CHARCODE_UHC:
    case VN_CHARCODE_BIG5:
      // One unit plus the terminator: anything else is not one character.
      for (uint32_t b = 0; b < 256; ++b) TryCandidate(table, UINT(code), b, 2);
      for (uint32_t lead = 0; lead < 256; ++lead) {
        for (uint32_t trail = 1; trail < 256; ++trail) TryCandidate(table, UINT(code), lead << 8 | trail, 2);
      }
      break;
    case VN_CHARCODE_WINDOWS_1252:
      for (uint32_t b = 0; b < 256; ++b) TryCandidate(table, 1252, b, 0);
      break;
    case VN_CHARCODE_ISO_8859_15: {
      for (uint32_t b = 0; b < 256; ++b) TryCandidate(table, 1252, b, 0);
      // Only the replaced code points change their reverse entry; the
      // characters 1252 had at these bytes keep theirs.
      static const uint16_t kReplaced[8][2] = {
          {0xA4, 0x20AC}, {0xA6, 0x0160}, {0xA8, 0x0161}, {0xB4, 0x017D},
          {0xB8, 0x017E}, {0xBC, 0x0152}, {0xBD, 0x0153}, {0xBE, 0x0178},
      };
      for (const auto& pair : kReplaced) {
        table->forward[pair[0]] = pair[1];
        table->reverse[pair[1]] = pair[0];
      }
      break;
    }
    default:
      return;
  }
  table->built = 1;
}

CharCodeTable* EnsureTable(int code) {
  int slot = TableSlotOf(code);
  if (slot < 0) return nullptr;
  CharCodeTable* table = &CharCode.tables[slot];
  if (!table->built) BuildTable(code, table);
  return table;
}

int ConvertSameCode(int form, const uint8_t* src, size_t srcBytes, uint8_t* dest, size_t destBytes) {
  const int unit = UnitSizeOfForm(form);
  size_t room = SIZE_MAX;
  if (dest != nullptr) {
    if (destBytes < size_t(unit)) return 0;
    room = (destBytes / unit - 1) * unit;
  }
  // Whole characters only, so that a full destination never ends in half of one.
  size_t used = 0;
  for (;;) {
    uint32_t value;
    int length;
    if (ReadCharAt(form, src, srcBytes, &value, &length) == kReadEnd) break;
    if (size_t(length) > room - used) break;
    if (dest != nullptr) memcpy(dest + used, src, length);
    used += length;
    src += length;
    srcBytes -= length;
  }
  if (dest != nullptr) memset(dest + used, 0, unit);
  return int(used + unit);
}

int ConvertGeneric(int srcCode, int srcForm, const uint8_t* src, size_t srcBytes, uint8_t* dest, size_t destBytes,
                   int destCode) {
  size_t capacity = dest != nullptr ? destBytes : SIZE_MAX;
  int terminator = EncodeCharBounded(0, destCode, nullptr, capacity);
  if (terminator == 0) return 0;
  size_t used = 0;
  for (;;) {
    uint32_t value;
    int length;
    int kind = ReadCharAt(srcForm, src, srcBytes, &value, &length);
    if (kind == kReadEnd) break;
    src += length;
    srcBytes -= length;
    if (kind != kReadChar) continue;
    uint32_t mapped = ConvertChar(value, srcCode, destCode);
    if (mapped == 0) continue;
    int n = EncodeCharBounded(mapped, destCode, dest != nullptr ? dest + used : nullptr,
                              capacity - used - terminator);
    if (n == 0) break;
    used += n;
  }
  if (dest != nullptr) EncodeChar(0, destCode, dest + used);
  return int(used + terminator);
}

// ---- Direct paths: one routine per ordered pair of the codes below.

enum { kDirectUtf16LE, kDirectUtf16BE, kDirectUtf32LE, kDirectUtf32BE, kDirectUtf8, kDirectShiftJis, kDirectAscii };

int DirectPathIndex(int code) {
  switch (code) {
    case VN_CHARCODE_UTF16LE: return kDirectUtf16LE;
    case VN_CHARCODE_UTF16BE: return kDirectUtf16BE;
    case VN_CHARCODE_UTF32LE: return kDirectUtf32LE;
    case VN_CHARCODE_UTF32BE: return kDirectUtf32BE;
    case VN_CHARCODE_UTF8: return kDirectUtf8;
    case VN_CHARCODE_SHIFT_JIS: return kDirectShiftJis;
    case VN_CHARCODE_ASCII: return kDirectAscii;
    default: return -1;
  }
}

constexpr int kFormOfDirect[7] = {kFormUtf16LE, kFormUtf16BE, kFormUtf32LE, kFormUtf32BE,
                                  kFormUtf8, kFormShiftJis, kFormSingleByte};

// Widens 16 bytes into 16 UTF-16LE units when all are ASCII other than 0;
// false (and nothing written) otherwise. A null dest only checks.
inline bool WidenAsciiBlock(const uint8_t* src, uint8_t* dest) {
  uint64_t a, b;
  memcpy(&a, src, 8);
  memcpy(&b, src + 8, 8);
  constexpr uint64_t kHigh = 0x8080808080808080ull, kLow = 0x0101010101010101ull;
  // A byte with its top bit set, or a zero byte, stops the block.
  if (((a | b) & kHigh) != 0 || (((a - kLow) & ~a) | ((b - kLow) & ~b)) & kHigh) return false;
  if (dest == nullptr) return true;
#if defined(__SSE2__)
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i zero = _mm_setzero_si128();
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dest), _mm_unpacklo_epi8(bytes, zero));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 16), _mm_unpackhi_epi8(bytes, zero));
#else
  for (int i = 0; i < 16; ++i) {
    dest[2 * i] = src[i];
    dest[2 * i + 1] = 0;
  }
#endif
  return true;
}

// UTF-8 (srcBytes of it, no zero among them) to UTF-16LE where the
// destination has room for two bytes per source byte, so no character is
// checked against the room. The one-, two- and three-byte forms are decoded
// in one step each; the rest go through ReadCharT. Returns the bytes written.
size_t WidenUtf8Roomy(const uint8_t* src, size_t srcBytes, uint8_t* dest) {
  uint8_t* out = dest;
  while (srcBytes != 0) {
    uint32_t b0 = src[0];
    if (b0 < 0x80) {
      if (srcBytes >= 16 && WidenAsciiBlock(src, out)) {
        src += 16;
        srcBytes -= 16;
        out += 32;
        continue;
      }
      Store16LE(out, b0);
      out += 2;
      ++src;
      --srcBytes;
      continue;
    }
    if (b0 >= 0xE0 && b0 < 0xF0 && srcBytes >= 3) {
      // Trail bytes are taken as they come, as ReadCharT takes them.
      uint32_t value = (b0 & 0x0F) << 12 | (src[1] & 0x3Fu) << 6 | (src[2] & 0x3Fu);
      Store16LE(out, value);
      out += value != 0 ? 2 : 0;  // an overlong zero is dropped
      src += 3;
      srcBytes -= 3;
      continue;
    }
    if (b0 >= 0xC2 && b0 < 0xE0 && srcBytes >= 2) {
      Store16LE(out, (b0 & 0x1F) << 6 | (src[1] & 0x3Fu));
      out += 2;
      src += 2;
      srcBytes -= 2;
      continue;
    }
    uint32_t value;
    int length;
    int kind = ReadCharT<kFormUtf8>(src, srcBytes, &value, &length);
    if (kind == kReadEnd) break;
    src += length;
    srcBytes -= size_t(length);
    if (kind != kReadChar) continue;
    int n = EncodedLengthT<kFormUtf16LE>(value);
    if (n == 0) continue;
    WriteCharT<kFormUtf16LE>(value, n, out);
    out += n;
  }
  return size_t(out - dest);
}

#if defined(__SSE2__)
// Widens the one-byte characters 0x01-0x7F and 0xA1-0xDF that open the 16
// bytes at src, by the linear rule ShiftJisSinglesAreLinear checked.
// Returns how many open the block, a multiple of 4, and stores exactly
// their units: bytes past them stay as they were.
template <bool kStore>
inline size_t WidenShiftJisSingles(const uint8_t* src, uint8_t* dest) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src));
  const __m128i ascii = _mm_cmpgt_epi8(bytes, _mm_setzero_si128());
  // 0xA1-0xDF moved to -128..-66, the bottom of the signed range.
  const __m128i kana = _mm_cmplt_epi8(_mm_sub_epi8(bytes, _mm_set1_epi8(0x21)), _mm_set1_epi8(-65));
  const unsigned simple = unsigned(_mm_movemask_epi8(_mm_or_si128(ascii, kana)));
  const size_t count = size_t(__builtin_ctz(~simple | 0x10000u)) & ~size_t(3);
  if (!kStore || count == 0) return count;
  const __m128i zero = _mm_setzero_si128();
  const __m128i shift = _mm_set1_epi16(short(0xFEC0));
  const __m128i low = _mm_add_epi16(_mm_unpacklo_epi8(bytes, zero), _mm_and_si128(_mm_unpacklo_epi8(kana, kana), shift));
  if (count == 4) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dest), low);
    return count;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dest), low);
  if (count == 8) return count;
  const __m128i high = _mm_add_epi16(_mm_unpackhi_epi8(bytes, zero), _mm_and_si128(_mm_unpackhi_epi8(kana, kana), shift));
  if (count == 12) _mm_storel_epi64(reinterpret_cast<__m128i*>(dest + 16), high);
  else _mm_storeu_si128(reinterpret_cast<__m128i*>(dest + 16), high);
  return count;
}
#endif

// Shift-JIS to UTF-16LE for the characters that start in [src, stop), with
// the bytes up to `end` readable and none of them zero. The destination must
// have room for two bytes per byte in [src, stop): no character takes more,
// so none is checked against the room. A null dest counts only.
// Returns the bytes the characters take; *next is where reading stopped.
template <bool kStore>
size_t WidenShiftJis(const uint8_t* src, const uint8_t* stop, const uint8_t* end, uint8_t* dest,
                     const uint16_t* forward, bool singlesLinear, const uint8_t** next) {
  uint8_t* out = dest;
  size_t produced = 0;
  auto put = [&](uint32_t unit) {
    if constexpr (kStore) {
      // Written also when unmapped: the next character or the terminator covers it.
      Store16LE(out, unit);
      out += unit != 0 ? 2 : 0;
    } else {
      produced += unit != 0 ? 2 : 0;
    }
  };
  while (src < stop) {
    uint32_t b0 = src[0];
    if (IsShiftJisLead(b0)) {
      // Kana and kanji come in runs: stay in this loop while they last.
      do {
        if (end - src < 2) {
          src = end;  // a lead byte cut short by the end ends the text
          break;
        }
        put(forward[b0 << 8 | src[1]]);
        src += 2;
      } while (src < stop && IsShiftJisLead(b0 = src[0]));
      continue;
    }
#if defined(__SSE2__)
    if (singlesLinear && stop - src >= 16) {
      size_t run = WidenShiftJisSingles<kStore>(src, out);
      if (run != 0) {
        src += run;
        if constexpr (kStore) out += 2 * run;
        else produced += 2 * run;
        continue;
      }
    }
#endif
    put(forward[b0]);
    ++src;
  }
  *next = src;
  if constexpr (kStore) return size_t(out - dest);
  else return produced;
}

// Shift-JIS to UTF-16LE: every character takes two bytes or none, so what
// does not fit ends the output, and whatever room there is can be filled
// by chunks of source that surely fit.
int ConvertShiftJisToUtf16(const uint8_t* src, size_t srcBytes, uint8_t* dest, size_t destBytes,
                           const CharCodeTable* shiftJis) {
  if (dest != nullptr && destBytes < 2) return 0;
  srcBytes = srcBytes == SIZE_MAX ? strlen(reinterpret_cast<const char*>(src))
                                  : strnlen(reinterpret_cast<const char*>(src), srcBytes);
  const uint8_t* end = src + srcBytes;
  const bool linear = CharCode.shiftJisSinglesLinear != 0;
  size_t used = 0;
  if (dest == nullptr) {
    used = WidenShiftJis<false>(src, end, end, nullptr, shiftJis->forward, linear, &src);
    return int(used + 2);
  }
  const size_t room = destBytes - 2;
  while (src < end && room - used >= 2) {
    const size_t sure = (room - used) / 2;
    const uint8_t* stop = size_t(end - src) <= sure ? end : src + sure;
    used += WidenShiftJis<true>(src, stop, end, dest + used, shiftJis->forward, linear, &src);
  }
  Store16LE(dest + used, 0);
  return int(used + 2);
}

// The value a source character takes in the target; 0 = dropped.
template <int From, int To>
inline uint32_t MapDirect(uint32_t value, const CharCodeTable* shiftJis) {
  if constexpr (From == kDirectShiftJis) {
    uint32_t unit = shiftJis->forward[value];
    if constexpr (To == kDirectAscii) return unit <= 255 ? unit : 0;
    else return unit;
  } else if constexpr (To == kDirectShiftJis) {
    return value > 0xFFFF ? 0 : shiftJis->reverse[value];
  } else if constexpr (To == kDirectAscii) {
    return value <= 255 ? value : 0;
  } else {
    return value;
  }
}

template <int From, int To>
int ConvertDirect(const uint8_t* src, size_t srcBytes, uint8_t* dest, size_t destBytes,
                  const CharCodeTable* shiftJis) {
  constexpr int kFrom = kFormOfDirect[From];
  constexpr int kTo = kFormOfDirect[To];
  constexpr size_t kTerminator = UnitSizeOfForm(kTo);
  if constexpr (From == kDirectShiftJis && To == kDirectUtf16LE) {
    return ConvertShiftJisToUtf16(src, srcBytes, dest, destBytes, shiftJis);
  }
  size_t room = SIZE_MAX;
  if (dest != nullptr) {
    if (destBytes < kTerminator) return 0;
    room = destBytes - kTerminator;
  }
  size_t used = 0;
  constexpr bool kAsciiBlocks = kFrom == kFormUtf8 && kTo == kFormUtf16LE;
  // The blocks below must not read past the terminator: measure the text
  // first. A terminator inside srcBytes ends the text as the end of srcBytes does.
  if constexpr (kAsciiBlocks) {
    srcBytes = srcBytes == SIZE_MAX ? strlen(reinterpret_cast<const char*>(src))
                                    : strnlen(reinterpret_cast<const char*>(src), srcBytes);
    // No character gives more than two bytes per byte it takes.
    if (dest != nullptr && room / 2 >= srcBytes) {
      used = WidenUtf8Roomy(src, srcBytes, dest);
      memset(dest + used, 0, kTerminator);
      return int(used + kTerminator);
    }
  }
  for (;;) {
    if constexpr (kAsciiBlocks) {
      // Runs of ASCII (no terminator among them) widen 16 bytes at a time.
      if (srcBytes >= 16 && *src < 0x80) {
        while (srcBytes >= 16 && room - used >= 32 && WidenAsciiBlock(src, dest != nullptr ? dest + used : nullptr)) {
          src += 16;
          srcBytes -= 16;
          used += 32;
        }
      }
    }
    uint32_t value;
    int length;
    int kind = ReadCharT<kFrom>(src, srcBytes, &value, &length);
    if (kind == kReadEnd) break;
    src += length;
    srcBytes -= length;
    if (kind != kReadChar) continue;
    uint32_t mapped = MapDirect<From, To>(value, shiftJis);
    if (mapped == 0) continue;
    int n = EncodedLengthT<kTo>(mapped);
    // What does not fit is skipped; a shorter character later may still fit.
    if (n == 0 || size_t(n) > room - used) continue;
    if (dest != nullptr) WriteCharT<kTo>(mapped, n, dest + used);
    used += n;
  }
  if (dest != nullptr) memset(dest + used, 0, kTerminator);
  return int(used + kTerminator);
}

#define VN_DIRECT_ROW(F)                                                                   \
  {ConvertDirect<F, kDirectUtf16LE>, ConvertDirect<F, kDirectUtf16BE>,                     \
   ConvertDirect<F, kDirectUtf32LE>, ConvertDirect<F, kDirectUtf32BE>,                     \
   ConvertDirect<F, kDirectUtf8>, ConvertDirect<F, kDirectShiftJis>, ConvertDirect<F, kDirectAscii>}

// Same-code pairs never get here; ASCII as a source takes the generic path.
const DirectPath kDirectPaths[7][7] = {
    VN_DIRECT_ROW(kDirectUtf16LE), VN_DIRECT_ROW(kDirectUtf16BE), VN_DIRECT_ROW(kDirectUtf32LE),
    VN_DIRECT_ROW(kDirectUtf32BE), VN_DIRECT_ROW(kDirectUtf8),    VN_DIRECT_ROW(kDirectShiftJis),
    {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr},
};

#undef VN_DIRECT_ROW

}  // namespace

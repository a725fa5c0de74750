// String helpers that take the character code as their first argument, and
// their narrow (NarrowCharCode) and wide (WideCharCode) forms. They keep no
// state of their own: the codes come from CharCode in VnChar.cpp.
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>

#include "core/VnChar.h"
#include "core/VnCharInternal.h"

using namespace vnchar;

namespace {
// Unit loops by unit width and byte order.
enum UnitForm { kUnit8, kUnit16LE, kUnit16BE, kUnit32LE, kUnit32BE };
int UnitFormOf(int code);
template <typename F, typename R>
R WithUnits(int code, F&& body, R unsupported);

int NarrowCode();
int WideCode();
template <int U> constexpr size_t kUnitBytes = U == kUnit8 ? 1 : U == kUnit16LE || U == kUnit16BE ? 2 : 4;
template <int U> uint32_t LoadUnit(const uint8_t* p, size_t i);
template <int U> void StoreUnit(uint8_t* p, size_t i, uint32_t v);
template <int U> size_t UnitLength(const uint8_t* p);
template <int U> void CopyWholeChars(int form, uint8_t* dst, size_t start, size_t capacity, const uint8_t* src);
int Sign(uint32_t a, uint32_t b);
uint32_t FoldAscii(uint32_t c);
int ChangeAsciiCase(int code, void* str, uint32_t first, uint32_t last);
template <typename Unit> int64_t ParseInt64(const Unit* str);
}  // namespace

// ---- Copies and appends

int CodeStrCopy(int code, void* dst, const void* src) {
  return WithUnits(code, [&]<int U>() {
    const uint8_t* s = static_cast<const uint8_t*>(src);
    // Measured before anything moves, and copied with memmove, so dst and src may overlap. dst
    // must have room for n + 1 units.
    size_t n = UnitLength<U>(s);
    memmove(dst, s, (n + 1) * kUnitBytes<U>);
    return 0;
  }, -1);
}

int CodeStrCopyBounded(int code, void* dst, size_t dstBytes, const void* src) {
  int form = CharFormOf(code);
  return WithUnits(code, [&]<int U>() {
    // Rounds down to whole units: 7 bytes of UTF-16 give 3 units, two for text and one for the
    // terminator. With no room for even one unit dst is left untouched, and a shortened copy still
    // returns 0.
    size_t capacity = dstBytes / kUnitBytes<U>;
    if (capacity < 1) return 0;
    CopyWholeChars<U>(form, static_cast<uint8_t*>(dst), 0, capacity, static_cast<const uint8_t*>(src));
    return 0;
  }, -1);
}

int CodeStrNCopy(int code, void* dst, size_t dstBytes, const void* src, int n) {
  return WithUnits(code, [&]<int U>() {
    // n counts units, not characters, so the cut can fall inside a multi-unit character, unlike in
    // CodeStrCopyBounded.
    size_t limit = n < 0 ? 0 : size_t(n);
    if (limit > dstBytes / kUnitBytes<U>) limit = dstBytes / kUnitBytes<U>;
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t* d = static_cast<uint8_t*>(dst);
    size_t i = 0;
    for (; i < limit; ++i) {
      uint32_t unit = LoadUnit<U>(s, i);
      if (unit == 0) break;
      StoreUnit<U>(d, i, unit);
    }
    // Fills the rest of the limit with zeros. When src has at least `limit` units nothing is
    // filled and dst gets no terminator.
    memset(d + i * kUnitBytes<U>, 0, (limit - i) * kUnitBytes<U>);
    return 0;
  }, -1);
}

int CodeStrCat(int code, void* dst, const void* src) {
  return WithUnits(code, [&]<int U>() {
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    size_t at = UnitLength<U>(d);
    // The length of src is taken before the move overwrites the old terminator, so appending a
    // string to itself doubles it.
    memmove(d + at * kUnitBytes<U>, s, (UnitLength<U>(s) + 1) * kUnitBytes<U>);
    return 0;
  }, -1);
}

int CodeStrCatBounded(int code, void* dst, size_t dstBytes, const void* src) {
  int form = CharFormOf(code);
  return WithUnits(code, [&]<int U>() {
    size_t capacity = dstBytes / kUnitBytes<U>;
    uint8_t* d = static_cast<uint8_t*>(dst);
    // The existing text must end inside the buffer; never look beyond it.
    size_t at = 0;
    while (at < capacity && LoadUnit<U>(d, at) != 0) ++at;
    // No terminator inside the buffer: dst stays as it is, and the result is still 0.
    if (at >= capacity) return 0;
    CopyWholeChars<U>(form, d, at, capacity, static_cast<const uint8_t*>(src));
    return 0;
  }, -1);
}

// ---- Length and comparison

int CodeStrLen(int code, const void* str) {
  // Counts units, neither characters nor bytes: a double-byte character or a surrogate pair counts
  // as 2.
  return WithUnits(code, [&]<int U>() { return int(UnitLength<U>(static_cast<const uint8_t*>(str))); }, 0);
}

int CodeStrCmp(int code, const void* a, const void* b) {
  return WithUnits(code, [&]<int U>() {
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    for (size_t i = 0;; ++i) {
      uint32_t u = LoadUnit<U>(x, i), v = LoadUnit<U>(y, i);
      // Units are compared as unsigned numbers after byte order is resolved. In UTF-16 this is not
      // code point order: U+10000 starts with D800 and so sorts below U+FFFD.
      if (u != v) return Sign(u, v);
      // Both units are equal here, so both strings end together. An unknown code also gives 0,
      // which callers cannot tell from equality.
      if (u == 0) return 0;
    }
  }, 0);
}

int CodeStrCmpNarrow(int code, const void* a, const char* bytes) {
  return WithUnits(code, [&]<int U>() {
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = reinterpret_cast<const uint8_t*>(bytes);
    for (size_t i = 0;; ++i) {
      // Each byte is widened to a unit without conversion, so `bytes` matches wide text only where
      // the code gives the character the same number, as for ASCII.
      uint32_t u = LoadUnit<U>(x, i), v = y[i];
      if (u != v) return Sign(u, v);
      if (u == 0) return 0;
    }
  }, 0);
}

int CodeStrICmp(int code, const void* a, const void* b) {
  int form = CharFormOf(code);
  if (form < 0) return 0;
  const int unit = UnitSizeOfForm(form);
  CharCursor x{static_cast<const uint8_t*>(a), form};
  CharCursor y{static_cast<const uint8_t*>(b), form};
  for (;;) {
    int lengthA = unit, lengthB = unit;  // the terminator's
    uint32_t u = x.Next(&lengthA), v = y.Next(&lengthB);
    if (u == 0) lengthA = unit;
    if (v == 0) lengthB = unit;
    // Byte length ranks before value, with the terminator counted as one unit. The two-byte UTF-8
    // form C1 81 therefore differs from a plain 'A', though both read as 0x41.
    if (lengthA != lengthB) return lengthA < lengthB ? -1 : 1;
    u = FoldAscii(u);
    v = FoldAscii(v);
    if (u != v) return Sign(u, v);
    if (u == 0) return 0;
  }
}

int CodeStrNCmp(int code, const void* a, const void* b, int n) {
  return WithUnits(code, [&]<int U>() {
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    // n counts units; zero or a negative n compares nothing and gives 0.
    for (int i = 0; i < n; ++i) {
      uint32_t u = LoadUnit<U>(x, i), v = LoadUnit<U>(y, i);
      if (u != v) return Sign(u, v);
      if (u == 0) return 0;
    }
    return 0;
  }, 0);
}

// ---- Searching

void* CodeStrStr(int code, const void* hay, const void* needle) {
  int form = CharFormOf(code);
  return WithUnits(code, [&]<int U>() -> void* {
    const uint8_t* h = static_cast<const uint8_t*>(hay);
    const uint8_t* n = static_cast<const uint8_t*>(needle);
    size_t needleUnits = UnitLength<U>(n);
    // Matches start only where a character starts: a Shift-JIS trail byte
    // that equals a needle byte is no match.
    for (;;) {
      // The needle's units are nonzero, so the comparison stops at the terminator of hay at the
      // latest.
      size_t i = 0;
      while (i < needleUnits && LoadUnit<U>(h, i) == LoadUnit<U>(n, i)) ++i;
      // Tested before the end of hay is looked for, so an empty needle matches at once, even in an
      // empty string.
      if (i == needleUnits) return const_cast<uint8_t*>(h);
      // A whole character is stepped over: for 83 5C in Shift-JIS the step is 2, and 5C is not
      // tried as the start of a match. Malformed bytes are stepped over as well.
      int step = CopyUnitsAt(form, h);
      if (step == 0) return nullptr;
      h += step * kUnitBytes<U>;
    }
  }, static_cast<void*>(nullptr));
}


void* CodeStrChr(int code, const void* str, uint32_t value) {
  int form = CharFormOf(code);
  if (form < 0) return nullptr;
  // As with strchr, searching for 0 finds the terminator. CodeStrLen counts units, hence the
  // factor to reach a byte address.
  if (value == 0) return static_cast<uint8_t*>(const_cast<void*>(str)) + CodeStrLen(code, str) * UnitSizeOfForm(form);
  CharCursor cursor{static_cast<const uint8_t*>(str), form};
  while (uint32_t c = cursor.Next()) {
    // `start` is the first byte of the match; the cursor's `p` has already moved past it.
    if (c == value) return const_cast<uint8_t*>(cursor.start);
  }
  return nullptr;
}

void* CodeStrRChr(int code, const void* str, uint32_t value) {
  int form = CharFormOf(code);
  if (form < 0) return nullptr;
  if (value == 0) return CodeStrChr(code, str, 0);
  CharCursor cursor{static_cast<const uint8_t*>(str), form};
  // The walk runs forward and remembers the latest match, because in double-byte text a byte read
  // backwards does not tell whether it is a lead or a trail byte.
  const uint8_t* last = nullptr;
  while (uint32_t c = cursor.Next()) {
    if (c == value) last = cursor.start;
  }
  return const_cast<uint8_t*>(last);
}

// ---- Case

int CodeStrUpper(int code, void* str) { return ChangeAsciiCase(code, str, 'a', 'z'); }

int CodeStrLower(int code, void* str) { return ChangeAsciiCase(code, str, 'A', 'Z'); }

// ---- Numbers

int CodeIntToString(int code, int value, void* dst) {
  int form = CharFormOf(code);
  if (form < 0) return -1;
  // The longest text, "-2147483648", has 11 characters; the terminator is written straight to dst,
  // which needs up to 12 units.
  char digits[12];
  int count = 0;
  // Unsigned negation also works for INT_MIN, whose magnitude 2147483648 does not fit in an int.
  uint32_t magnitude = value < 0 ? 0u - uint32_t(value) : uint32_t(value);
  // The body runs at least once so that 0 gives "0". Digits come out lowest first and are written
  // in reverse below.
  do {
    digits[count++] = char('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) digits[count++] = '-';
  uint8_t* out = static_cast<uint8_t*>(dst);
  const int unit = UnitSizeOfForm(form);
  while (count > 0) {
    WriteCharAt(form, uint8_t(digits[--count]), unit, out);
    out += unit;
  }
  memset(out, 0, unit);
  return 0;
}

int CodeStringToInt(int code, const void* str) {
  int form = CharFormOf(code);
  if (form < 0) return 0;
  CharCursor in{static_cast<const uint8_t*>(str), form};
  while (IsScanSpace(in.Peek())) in.Next();
  bool negative = false;
  uint32_t c = in.Peek();
  if (c == '+' || c == '-') {
    negative = c == '-';
    in.Next();
  }
  uint64_t magnitude = 0;
  bool anyDigit = false;
  for (c = in.Peek(); c >= '0' && c <= '9'; c = in.Peek()) {
    anyDigit = true;
    // Past the limit the value only needs to stay past it.
    if (magnitude <= 2147483648u) magnitude = magnitude * 10 + (c - '0');
    in.Next();
  }
  if (!anyDigit) return 0;
  // Results saturate: "2147483648" gives INT_MAX, and a magnitude of 2147483648 or more with a
  // minus gives INT_MIN directly, without negating an int that cannot hold it.
  if (negative) return magnitude >= 2147483648u ? INT_MIN : -int(magnitude);
  return magnitude > uint64_t(INT_MAX) ? INT_MAX : int(magnitude);
}

// Needs no code, because digits, signs and spaces are single ASCII bytes in the byte-wide codes.
int64_t CodeStringToInt64(const char* str) { return ParseInt64(reinterpret_cast<const uint8_t*>(str)); }

double CodeStringToReal(int code, const void* str) {
  int form = CharFormOf(code);
  if (form < 0) return 0.0;
  CharCursor in{static_cast<const uint8_t*>(str), form};
  while (IsScanSpace(in.Peek())) in.Next();
  double value;
  // Text without a number gives 0.0, the same as a written zero.
  return ParseReal(&in, &value) ? value : 0.0;
}

// ---- Narrow forms

int NarrowStrCopy(char* dst, const char* src) { return CodeStrCopy(NarrowCode(), dst, src); }
int NarrowStrCopyBounded(char* dst, size_t dstBytes, const char* src) {
  return CodeStrCopyBounded(NarrowCode(), dst, dstBytes, src);
}
int NarrowStrNCopy(char* dst, size_t dstBytes, const char* src, int n) {
  return CodeStrNCopy(NarrowCode(), dst, dstBytes, src, n);
}
int NarrowStrCat(char* dst, const char* src) { return CodeStrCat(NarrowCode(), dst, src); }
int NarrowStrCatBounded(char* dst, size_t dstBytes, const char* src) {
  return CodeStrCatBounded(NarrowCode(), dst, dstBytes, src);
}
int NarrowStrLen(const char* str) { return CodeStrLen(NarrowCode(), str); }
int NarrowStrCmp(const char* a, const char* b) { return CodeStrCmp(NarrowCode(), a, b); }
int NarrowStrCmpNarrow(const char* a, const char* bytes) { return CodeStrCmpNarrow(NarrowCode(), a, bytes); }
int NarrowStrICmp(const char* a, const char* b) { return CodeStrICmp(NarrowCode(), a, b); }
int NarrowStrNCmp(const char* a, const char* b, int n) { return CodeStrNCmp(NarrowCode(), a, b, n); }
char* NarrowStrStr(const char* hay, const char* needle) {
  return static_cast<char*>(CodeStrStr(NarrowCode(), hay, needle));
}
char* NarrowStrChr(const char* str, uint32_t value) { return static_cast<char*>(CodeStrChr(NarrowCode(), str, value)); }
char* NarrowStrRChr(const char* str, uint32_t value) {
  return static_cast<char*>(CodeStrRChr(NarrowCode(), str, value));
}
int NarrowStrUpper(char* str) { return CodeStrUpper(NarrowCode(), str); }
int NarrowStrLower(char* str) { return CodeStrLower(NarrowCode(), str); }
int NarrowIntToString(int value, char* dst) { return CodeIntToString(NarrowCode(), value, dst); }
int NarrowStringToInt(const char* str) { return CodeStringToInt(NarrowCode(), str); }
int64_t NarrowStringToInt64(const char* str) {
  // Called only so that the codes are detected, as in the other narrow forms; the result is not
  // needed.
  NarrowCode();
  return CodeStringToInt64(str);
}
double NarrowStringToReal(const char* str) { return CodeStringToReal(NarrowCode(), str); }

// ---- Wide forms

int WideStrCopy(char16_t* dst, const char16_t* src) { return CodeStrCopy(WideCode(), dst, src); }
// dstBytes counts bytes, not char16_t units: a buffer of 16 units is passed as 32.
int WideStrCopyBounded(char16_t* dst, size_t dstBytes, const char16_t* src) {
  return CodeStrCopyBounded(WideCode(), dst, dstBytes, src);
}
// The two limits differ in kind: dstBytes is in bytes, n in units.
int WideStrNCopy(char16_t* dst, size_t dstBytes, const char16_t* src, int n) {
  return CodeStrNCopy(WideCode(), dst, dstBytes, src, n);
}
int WideStrCat(char16_t* dst, const char16_t* src) { return CodeStrCat(WideCode(), dst, src); }
int WideStrCatBounded(char16_t* dst, size_t dstBytes, const char16_t* src) {
  return CodeStrCatBounded(WideCode(), dst, dstBytes, src);
}
int WideStrLen(const char16_t* str) { return CodeStrLen(WideCode(), str); }
int WideStrCmp(const char16_t* a, const char16_t* b) { return CodeStrCmp(WideCode(), a, b); }
int WideStrCmpNarrow(const char16_t* a, const char* bytes) { return CodeStrCmpNarrow(WideCode(), a, bytes); }
int WideStrICmp(const char16_t* a, const char16_t* b) { return CodeStrICmp(WideCode(), a, b); }
int WideStrNCmp(const char16_t* a, const char16_t* b, int n) { return CodeStrNCmp(WideCode(), a, b, n); }
char16_t* WideStrStr(const char16_t* hay, const char16_t* needle) {
  return static_cast<char16_t*>(CodeStrStr(WideCode(), hay, needle));
}
char16_t* WideStrChr(const char16_t* str, uint32_t value) {
  return static_cast<char16_t*>(CodeStrChr(WideCode(), str, value));
}
char16_t* WideStrRChr(const char16_t* str, uint32_t value) {
  return static_cast<char16_t*>(CodeStrRChr(WideCode(), str, value));
}
int WideStrUpper(char16_t* str) { return CodeStrUpper(WideCode(), str); }
int WideStrLower(char16_t* str) { return CodeStrLower(WideCode(), str); }
int WideIntToString(int value, char16_t* dst) { return CodeIntToString(WideCode(), value, dst); }
int WideStringToInt(const char16_t* str) { return CodeStringToInt(WideCode(), str); }
int64_t WideStringToInt64(const char16_t* str) {
  WideCode();
  return ParseInt64(str);
}
double WideStringToReal(const char16_t* str) { return CodeStringToReal(WideCode(), str); }

// ---- Internal helpers

namespace vnchar {

// Collects the digits as one integer with a decimal exponent and leaves the rounding to
// from_chars. "12.50e3" gives the digits 1250 with exponent -2, then +3, so "1250e1" is parsed.
// The cursor's `left` bounds the number, which is how a scan width applies.
bool ParseReal(CharCursor* in, double* out) {
  // Enough significant digits that the dropped ones cannot change a double.
  constexpr int kMaxDigits = 780;
  // The extra 24 bytes hold the 'e' and a 64-bit exponent, which takes at most 20 characters with
  // its sign.
  char text[kMaxDigits + 24];
  int count = 0;
  int64_t exponent = 0;  // value = digits x 10^exponent
  bool anyDigit = false;
  bool negative = false;
  uint32_t c = in->Peek();
  if (c == '+' || c == '-') {
    negative = c == '-';
    in->Next();
    c = in->Peek();
  }
  for (; c >= '0' && c <= '9'; in->Next(), c = in->Peek()) {
    anyDigit = true;
    // Leading zeros are not stored, so they use up none of the kMaxDigits places.
    if (count == 0 && c == '0') continue;
    if (count < kMaxDigits) text[count++] = char(c);
    else ++exponent;
  }
  if (c == '.') {
    in->Next();
    for (c = in->Peek(); c >= '0' && c <= '9'; in->Next(), c = in->Peek()) {
      anyDigit = true;
      // Zeros before the first significant digit only move the exponent: ".005" stores "5" with
      // exponent -3. Fraction digits beyond kMaxDigits change neither text nor exponent, whereas
      // dropped integer digits above each add a power of ten.
      if (count == 0 && c == '0') --exponent;
      else if (count < kMaxDigits) {
        text[count++] = char(c);
        --exponent;
      }
    }
  }
  if (!anyDigit) return false;
  if (c == 'e' || c == 'E') {
    // The exponent counts only when a digit follows the letter and its sign.
    CharCursor ahead = *in;
    ahead.Next();
    bool expNegative = false;
    uint32_t d = ahead.Peek();
    if (d == '+' || d == '-') {
      expNegative = d == '-';
      ahead.Next();
      d = ahead.Peek();
    }
    if (d >= '0' && d <= '9') {
      int64_t e = 0;
      for (; d >= '0' && d <= '9'; ahead.Next(), d = ahead.Peek()) {
        // The cap stops e at 999999999 at most, far beyond the range of a double, so long
        // exponents cannot overflow.
        if (e < 100000000) e = e * 10 + (d - '0');
      }
      exponent += expNegative ? -e : e;
      *in = ahead;
    }
  }
  double value = 0.0;
  // With only zeros read there are no stored digits, and the value stays 0 whatever the exponent
  // says.
  if (count > 0) {
    text[count] = 'e';
    // No terminator is needed, since from_chars is given the end of the text. Neither call depends
    // on the locale, so '.' is the decimal point everywhere.
    auto written = std::to_chars(text + count + 1, text + sizeof(text), exponent);
    auto parsed = std::from_chars(text, written.ptr, value);
    // from_chars leaves `value` unchanged when out of range, so the size decides: count + exponent
    // places the decimal point. "1e400" gives 401 and becomes infinity, "1e-400" gives -399 and
    // becomes 0.
    if (parsed.ec == std::errc::result_out_of_range) value = count + exponent > 0 ? HUGE_VAL : 0.0;
  }
  *out = negative ? -value : value;
  return true;
}

}  // namespace vnchar

namespace {

// The byte-wide forms share kUnit8, because finding the end and comparing units work alike for
// them. Code that must keep characters whole also needs the form from CharFormOf.
int UnitFormOf(int code) {
  switch (CharFormOf(code)) {
    case kFormShiftJis:
    case kFormDoubleByte:
    case kFormSingleByte:
    case kFormUtf8: return kUnit8;
    case kFormUtf16LE: return kUnit16LE;
    case kFormUtf16BE: return kUnit16BE;
    case kFormUtf32LE: return kUnit32LE;
    case kFormUtf32BE: return kUnit32BE;
    default: return -1;
  }
}

// Chooses the unit form once and runs `body` with it as a template argument, so the loops inside
// contain no switch. R is deduced from `unsupported` alone, which is why CodeStrStr casts its
// nullptr to void*: a bare one would make R nullptr_t.
template <typename F, typename R>
R WithUnits(int code, F&& body, R unsupported) {
  switch (UnitFormOf(code)) {
    case kUnit8: return body.template operator()<kUnit8>();
    case kUnit16LE: return body.template operator()<kUnit16LE>();
    case kUnit16BE: return body.template operator()<kUnit16BE>();
    case kUnit32LE: return body.template operator()<kUnit32LE>();
    case kUnit32BE: return body.template operator()<kUnit32BE>();
    default: return unsupported;
  }
}

int ChangeAsciiCase(int code, void* str, uint32_t first, uint32_t last) {
  int form = CharFormOf(code);
  if (form < 0) return -1;
  const int unit = UnitSizeOfForm(form);
  CharCursor cursor{static_cast<const uint8_t*>(str), form};
  int length;
  while (uint32_t c = cursor.Next(&length)) {
    // Only one-unit letters: an overlong UTF-8 form cannot be rewritten in place.
    if (c < first || c > last || length != unit) continue;
    // ASCII letters differ from their other case only in bit 0x20: 'a' 0x61 becomes 'A' 0x41. The
    // size stays the same, so the cursor's position remains valid. Trail bytes are not altered, as
    // the cursor reads whole characters.
    WriteCharAt(form, c ^ 0x20, unit, const_cast<uint8_t*>(cursor.start));
  }
  return 0;
}

template <typename Unit>
int64_t ParseInt64(const Unit* str) {
  const Unit* p = str;
  while (IsScanSpace(uint32_t(*p))) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') {
    negative = *p == '-';
    ++p;
  }
  uint64_t magnitude = 0;
  int digits = 0;
  // Overflow wraps modulo 2^64 here, where CodeStringToInt saturates.
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) magnitude = magnitude * 10 + uint32_t(*p - '0');
  // Leading zeros count too, so 256 digits or more give -1 whatever their value.
  if (digits >= 256) return -1;
  return int64_t(negative ? 0 - magnitude : magnitude);
}

int NarrowCode() {
  // A zero in either code triggers the detection, and the field is read only afterwards.
  if (CharCode.narrowCharCode == 0 || CharCode.wideCharCode == 0) DetectNarrowCharCode();
  return CharCode.narrowCharCode;
}
int WideCode() {
  if (CharCode.narrowCharCode == 0 || CharCode.wideCharCode == 0) DetectNarrowCharCode();
  return CharCode.wideCharCode;
}

template <int U>
uint32_t LoadUnit(const uint8_t* p, size_t i) {
  // i counts units. Reading byte by byte means p needs no alignment, and the result does not
  // depend on the machine's byte order.
  p += i * kUnitBytes<U>;
  if constexpr (U == kUnit8) return p[0];
  else if constexpr (U == kUnit16LE) return Load16LE(p);
  else if constexpr (U == kUnit16BE) return Load16BE(p);
  else if constexpr (U == kUnit32LE) return Load32LE(p);
  else return Load32BE(p);
}

template <int U>
void StoreUnit(uint8_t* p, size_t i, uint32_t v) {
  p += i * kUnitBytes<U>;
  if constexpr (U == kUnit8) p[0] = uint8_t(v);
  else if constexpr (U == kUnit16LE) Store16LE(p, v);
  else if constexpr (U == kUnit16BE) Store16BE(p, v);
  else if constexpr (U == kUnit32LE) Store32LE(p, v);
  else Store32BE(p, v);
}

template <int U>
size_t UnitLength(const uint8_t* p) {
  // Only a whole zero unit ends the text: the zero byte in the UTF-16LE 'A' (41 00) does not.
  // There is no limit, so the string must be terminated.
  size_t n = 0;
  while (LoadUnit<U>(p, n) != 0) ++n;
  return n;
}

// Appends the characters of src at dst + start (units) while they fit, whole,
// in `capacity` units with one left for the terminator; then terminates.
template <int U>
void CopyWholeChars(int form, uint8_t* dst, size_t start, size_t capacity, const uint8_t* src) {
  size_t at = start;
  for (;;) {
    int n = CopyUnitsAt(form, src);
    // Callers must ensure start < capacity, or capacity - 1 could wrap. With capacity 4 and "ab"
    // already copied, a three-byte UTF-8 character would need 2 + 3 > 3 units, so copying stops
    // and "ab" is terminated.
    if (n == 0 || at + n > capacity - 1) break;
    // Copies forward one character at a time, so src and dst must not overlap, unlike in
    // CodeStrCopy.
    memcpy(dst + at * kUnitBytes<U>, src, n * kUnitBytes<U>);
    at += n;
    src += n * kUnitBytes<U>;
  }
  StoreUnit<U>(dst, at, 0);
}

// Compares rather than subtracts, because the difference of two 32-bit units may not fit in an
// int.
int Sign(uint32_t a, uint32_t b) { return a < b ? -1 : a > b ? 1 : 0; }
// Folds to upper case, which decides the order against the characters between the cases: 'a'
// becomes 0x41 and sorts below '_' (0x5F).
uint32_t FoldAscii(uint32_t c) { return c >= 'a' && c <= 'z' ? c - 32 : c; }

}  // namespace

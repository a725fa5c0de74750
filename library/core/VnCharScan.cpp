// Formatted scanning of text in any character code. No state of its own:
// the codes come from CharCode in VnChar.cpp.
#include <climits>
#include <cstdarg>

#include "core/VnChar.h"
#include "core/VnCharInternal.h"

using namespace vnchar;

namespace {
// For integers kSizeDefault and kSizeLong both store 32 bits; for reals kSizeLong picks double
// over float; for text short forces the narrow code and long the wide one.
enum { kSizeDefault, kSizeShort, kSizeLong, kSize64 };

struct ScanState {
  CharCursor in;
  CharCursor format;
  // Points at the copy held by CodeScanFormat, so each va_arg in ScanField moves that one list on
  // to the next destination.
  va_list* args;
  int code;
  int wideMode;
  int narrowCode;
  int wideCode;
};

// Characters stored into a text field, in the destination's code.
struct TextSink {
  uint8_t* out;
  int srcCode;
  int destCode;
  void Put(uint32_t value) {
    if (out == nullptr) return;
    // A character that maps to 0 is dropped, because storing it would end the text early; it still
    // counts towards the field width.
    uint32_t mapped = ConvertChar(value, srcCode, destCode);
    if (mapped != 0) out += EncodeChar(mapped, destCode, out);
  }
  void Terminate() {
    if (out != nullptr) EncodeChar(0, destCode, out);
  }
};

bool ScanField(ScanState* s, uint32_t conversion, int size, int width, bool suppress, int* assigned);
void SkipSpaces(CharCursor* in);
bool ScanInteger(CharCursor* in, int base, uint64_t* out);
bool ScanSetContains(const uint8_t* body, int form, uint32_t c);
}  // namespace

int CodeScanFormat(int code, int wideMode, int narrowCode, int wideCode, const void* src, const void* format,
                   va_list args) {
  if (!CharCode.initialized) InitCharCodeModule();
  int form = CharFormOf(code);
  if (form < 0 || src == nullptr || format == nullptr) return 0;
  va_list ap;
  // The copy has type va_list even where that is an array type; there the parameter has decayed to
  // a pointer and its address would not fit ScanState.
  va_copy(ap, args);
  ScanState s{{static_cast<const uint8_t*>(src), form}, {static_cast<const uint8_t*>(format), form}, &ap,
              code, wideMode, narrowCode, wideCode};
  // Counts stored fields only, so input that ends before the first one gives 0, not EOF as C's
  // scanf does.
  int assigned = 0;
  for (;;) {
    uint32_t f = s.format.Next();
    if (f == 0) break;
    if (IsScanSpace(f)) {
      SkipSpaces(&s.in);
      continue;
    }
    if (f != '%') {
      // At the end of the input Peek gives 0, which equals no format character, so the scan stops
      // here.
      if (s.in.Peek() != f) break;
      s.in.Next();
      continue;
    }
    f = s.format.Next();
    if (f == '%') {
      SkipSpaces(&s.in);
      if (s.in.Peek() != '%') break;
      s.in.Next();
      continue;
    }
    bool suppress = false;
    if (f == '*') {
      suppress = true;
      f = s.format.Next();
    }
    int width = 0;
    for (; f >= '0' && f <= '9'; f = s.format.Next()) {
      // The cap keeps width inside int: 99999999 can still take one digit and become 999999999,
      // after which further digits are ignored.
      if (width < 100000000) width = width * 10 + int(f - '0');
    }
    int size = kSizeDefault;
    for (;;) {
      if (f == 'h' || f == 'H') size = kSizeShort;
      else if (f == 'l' || f == 'L') size = kSizeLong;
      else if (f == 'I') {
        // Read on a copy, so that "I64" is taken whole or not at all; a lone 'I' then reaches
        // ScanField, which rejects it.
        CharCursor ahead = s.format;
        if (ahead.Next() != '6' || ahead.Next() != '4') break;
        s.format = ahead;
        size = kSize64;
      } else break;
      f = s.format.Next();
    }
    if (!ScanField(&s, f, size, width, suppress, &assigned)) break;
  }
  va_end(ap);
  return assigned;
}

int NarrowScanFormat(const char* src, const char* format, ...) {
  int code = GetNarrowCharCode();
  va_list args;
  va_start(args, format);
  int result = CodeScanFormat(code, 0, code, GetWideCharCode(), src, format, args);
  va_end(args);
  return result;
}

int WideScanFormat(const char16_t* src, const char16_t* format, ...) {
  int code = GetWideCharCode();
  va_list args;
  va_start(args, format);
  int result = CodeScanFormat(code, 1, GetNarrowCharCode(), code, src, format, args);
  va_end(args);
  return result;
}

namespace {

// One conversion; false stops the scan (input ended or did not match).
bool ScanField(ScanState* s, uint32_t conversion, int size, int width, bool suppress, int* assigned) {
  CharCursor& in = s->in;
  switch (conversion) {
    case 'c':
    case 'C':
    case 's':
    case 'S':
    case '[': {
      // In wide mode 'C' and 'S' store narrow text and the other conversions wide; in narrow mode
      // 'C' and 'S' store wide and the others, '[' included, narrow.
      bool wide = s->wideMode ? conversion != 'C' && conversion != 'S' : conversion == 'C' || conversion == 'S';
      if (size == kSizeShort) wide = false;
      if (size == kSizeLong) wide = true;
      const uint8_t* body = nullptr;
      bool negate = false;
      if (conversion == '[') {
        if (s->format.Peek() == '^') {
          negate = true;
          s->format.Next();
        }
        // The set stays in the format string, where ScanSetContains reads it afresh for each input
        // character; the loop below only finds its end.
        body = s->format.p;
        // A ']' right after the bracket (or the ^) is a member, not the end.
        if (s->format.Peek() == ']') s->format.Next();
        for (;;) {
          uint32_t c = s->format.Next();
          if (c == 0) return false;
          if (c == ']') break;
        }
      }
      // A suppressed field uses up no argument. The destination must be large enough, since width
      // limits characters, not bytes.
      TextSink sink{suppress ? nullptr : static_cast<uint8_t*>(va_arg(*s->args, void*)), s->code,
                    wide ? s->wideCode : s->narrowCode};
      bool isChar = conversion == 'c' || conversion == 'C';
      if (conversion == 's' || conversion == 'S') SkipSpaces(&in);
      int limit = width > 0 ? width : isChar ? 1 : INT_MAX;
      int taken = 0;
      while (taken < limit) {
        uint32_t c = in.Peek();
        if (c == 0) break;
        if ((conversion == 's' || conversion == 'S') && IsScanSpace(c)) break;
        if (conversion == '[' && ScanSetContains(body, in.form, c) == negate) break;
        in.Next();
        sink.Put(c);
        ++taken;
      }
      // An empty field is a failure even when suppressed, and its destination is left without a
      // terminator.
      if (taken == 0) return false;
      if (!isChar) sink.Terminate();
      if (!suppress) ++*assigned;
      return true;
    }
    case 'd':
    case 'i':
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
      SkipSpaces(&in);
      // Set after the spaces are skipped, so they do not count, while a sign or prefix does: "%3d"
      // on "-1234" reads -12 and leaves "34". It has to be reset below, or later fields would
      // inherit what is left.
      in.left = width > 0 ? width : INT_MAX;
      uint64_t value;
      int base = conversion == 'i' ? 0 : conversion == 'o' ? 8 : conversion == 'x' || conversion == 'X' ? 16 : 10;
      bool ok = ScanInteger(&in, base, &value);
      in.left = INT_MAX;
      if (!ok) return false;
      if (suppress) return true;
      void* dest = va_arg(*s->args, void*);
      if (size == kSizeShort) *static_cast<int16_t*>(dest) = int16_t(value);
      else if (size == kSize64) *static_cast<int64_t*>(dest) = int64_t(value);
      else *static_cast<int32_t*>(dest) = int32_t(value);
      ++*assigned;
      return true;
    }
    case 'e':
    case 'f':
    case 'g':
    case 'E':
    case 'F':
    case 'G': {
      SkipSpaces(&in);
      in.left = width > 0 ? width : INT_MAX;
      double value;
      bool ok = ParseReal(&in, &value);
      in.left = INT_MAX;
      if (!ok) return false;
      if (suppress) return true;
      void* dest = va_arg(*s->args, void*);
      if (size == kSizeLong) *static_cast<double*>(dest) = value;
      else *static_cast<float*>(dest) = float(value);
      ++*assigned;
      return true;
    }
    default:
      return false;
  }
}

void SkipSpaces(CharCursor* in) {
  while (IsScanSpace(in->Peek())) in->Next();
}

int DigitValue(uint32_t c) {
  if (c >= '0' && c <= '9') return int(c - '0');
  if (c >= 'a' && c <= 'f') return int(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return int(c - 'A' + 10);
  return 99;
}

// base 0 takes the base from the prefix: 0x hexadecimal, 0 octal.
bool ScanInteger(CharCursor* in, int base, uint64_t* out) {
  bool negative = false;
  uint32_t c = in->Peek();
  if (c == '+' || c == '-') {
    negative = c == '-';
    in->Next();
    c = in->Peek();
  }
  int digits = 0;
  if ((base == 0 || base == 16) && c == '0') {
    CharCursor ahead = *in;
    ahead.Next();
    uint32_t x = ahead.Peek();
    if (x == 'x' || x == 'X') {
      ahead.Next();
      // The copy also carries the remaining width, so "%2x" on "0x1F" finds no digit after the
      // 'x', gives 0 and leaves "x1F".
      if (DigitValue(ahead.Peek()) < 16) {
        *in = ahead;
        base = 16;
      } else {
        // "0x" without a digit: the zero is the number.
        in->Next();
        digits = 1;
      }
    } else if (base == 0) {
      // The zero is not taken here but read as a digit below, so that "0" alone still counts as a
      // number.
      base = 8;
    }
  }
  if (base == 0) base = 10;
  uint64_t value = 0;
  for (c = in->Peek();; c = in->Peek()) {
    int d = DigitValue(c);
    if (d >= base) break;
    // Overflow wraps modulo 2^64. Negation below is unsigned too, so -12 becomes 2^64 - 12, which
    // the narrowing stores in ScanField turn back into -12.
    value = value * uint64_t(base) + uint64_t(d);
    in->Next();
    ++digits;
  }
  if (digits == 0) return false;
  *out = negative ? 0 - value : value;
  return true;
}

// body: the format right after "[" or "[^"; the set ends at the first ']'
// that is not its first member. "a-z" is a range; '-' first or last is itself.
bool ScanSetContains(const uint8_t* body, int form, uint32_t c) {
  CharCursor set{body, form};
  bool first = true;
  for (;;) {
    uint32_t x = set.Next();
    if (x == 0 || (x == ']' && !first)) return false;
    first = false;
    CharCursor ahead = set;
    if (ahead.Next() == '-') {
      uint32_t hi = ahead.Peek();
      if (hi != ']' && hi != 0) {
        ahead.Next();
        set = ahead;
        uint32_t lo = x;
        // A range written backwards, such as "z-a", means the same as "a-z".
        if (lo > hi) { uint32_t t = lo; lo = hi; hi = t; }
        if (c >= lo && c <= hi) return true;
        // Both ends are used up, so "a-c-e" is the range a to c followed by the members '-' and
        // 'e'.
        continue;
      }
    }
    if (x == c) return true;
  }
}

}  // namespace

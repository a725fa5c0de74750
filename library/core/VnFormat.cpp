// The library printf: the main loop over the decoded format, parsing of a
// directive, integer, character and string conversions. Floating point
// lives in VnFormatFloat.cpp.

#include "core/VnFormat.h"

#include <Vantle.h>

#include <climits>
#include <cstring>

#include "core/VnChar.h"
#include "core/VnFormatInternal.h"
#include "core/VnMemory.h"

namespace {

// Holds 1024 code points. The 64 slack bytes leave 1008 of them, and one more goes to the
// terminator, so a format of up to 1007 units is decoded without touching the heap.
constexpr size_t kFormatStackBytes = 4096;
// Zeros after the decoded format keep the look-ahead of "I32"/"I64" and of
// "%%" inside the scratch.
constexpr size_t kFormatSlackBytes = 64;
// Converted %s text up to this size stays on the stack in FormatText; longer text goes to the heap
// and is freed at the end of that method.
constexpr size_t kStringStackBytes = 512;
// Equal to the largest int. It is passed as the size when the caller gives none, and it is also
// the cap that keeps the returned unit count representable.
constexpr size_t kUnlimitedUnits = 0x7FFFFFFF;
// Counts the terminator, so at most 2047 units of text are written.
constexpr size_t kWideFormatV2048Units = 2048;

// The argument cursor, wrapped so that helpers share it: a va_list parameter
// cannot portably be passed on by address.
struct FormatArgs {
  va_list list;
};

// Everything a directive needs beyond its own text.
struct FormatContext {
  // Owned by FormatStringV and shared by all conversions; once its `full` is set, whatever follows
  // is discarded.
  FormatSink* sink;
  // One cursor for the whole format. Each conversion advances it, so the order in which `*` values
  // and the converted value are taken has to match the order the caller passed them.
  FormatArgs* args;
  // Nonzero makes %s and %c take wide text and %S and %C narrow text; zero swaps the two.
  int wideMode;
  // The codes that narrow and wide arguments arrive in. Either may differ from the sink's code, in
  // which case the text is converted on output.
  int narrowCode;
  int wideCode;
};


size_t FormatDirective(FormatContext* context, const uint32_t* chars, size_t index);
void SinkPutChar(FormatSink* sink, uint32_t value);
size_t SinkPutPlainText(FormatSink* sink, const uint32_t* chars, size_t index);
size_t BoundedUnitLength(const uint8_t* text, int unitSize, size_t limit);
// Cannot be mistaken for a length, since a plain format is never longer than the limit given to
// DecodePlainUnits.
constexpr size_t kNotPlain = SIZE_MAX;
size_t DecodePlainUnits(const void* format, int code, int unitSize, uint32_t* out, size_t limit);

}  // namespace

// Decodes the whole format to zero-terminated 32-bit code points first, so the parser works the
// same for every output code. It then alternates between plain text and directives, all writing
// through one bounded sink. The result is the number of units written without the terminator, even
// when the text was cut: "%d" with 12345 into 4 narrow units stores "123" and returns 3. It is 0
// when the code has no unit size or the terminator does not fit, and -1 when the scratch cannot be
// allocated.
int FormatStringV(int outputCode, int wideMode, int narrowCode, int wideCode, void* dest, size_t destUnits,
                  const void* format, va_list args) {
  int unitSize = GetCharCodeUnitSize(outputCode);
  if (unitSize <= 0) return 0;

  // A character takes at least one unit, so a format whose units fit the
  // stack scratch needs no measuring pass.
  uint32_t stackChars[kFormatStackBytes / sizeof(uint32_t)];
  // The -1 keeps a place for the terminator: (4096 - 64) / 4 - 1 = 1007. Clearing 64 bytes from
  // entry 1007 ends at entry 1023, still inside the array.
  const size_t stackUnitLimit = (sizeof stackChars - kFormatSlackBytes) / sizeof(uint32_t) - 1;
  uint32_t* chars = stackChars;
  size_t decoded = DecodePlainUnits(format, outputCode, unitSize, stackChars, stackUnitLimit);
  if (decoded == kNotPlain) {
    // Looking one unit past the limit is enough to tell whether the format fits, so a very long
    // format is not walked to its end here.
    size_t formatUnits = BoundedUnitLength((const uint8_t*)format, unitSize, stackUnitLimit + 1);
    size_t scratchBytes;
    if (formatUnits <= stackUnitLimit) {
      scratchBytes = (formatUnits + 1) * sizeof(uint32_t) + kFormatSlackBytes;
    } else {
      // Called without an output buffer, the decoder only reports the bytes it needs. That costs
      // an extra pass, which is why it is left to formats too long for the stack.
      int decodedBytes = DecodeToCodePoints(format, outputCode, nullptr);
      scratchBytes = (decodedBytes > 4 ? (size_t)decodedBytes : 4) + kFormatSlackBytes;
    }
    if (scratchBytes > sizeof stackChars) {
      chars = (uint32_t*)VN_ALLOC(scratchBytes);
      // Nothing has been written to the destination at this point, not even a terminator.
      if (chars == nullptr) return -1;
    }
    // The byte count includes the terminating 0, so one entry is taken off to get its index, the
    // same value DecodePlainUnits returns.
    decoded = (size_t)DecodeToCodePoints(format, outputCode, chars) / sizeof(uint32_t) - 1;
  }
  // Only the look-ahead past the terminator needs zeros.
  memset(chars + decoded, 0, kFormatSlackBytes);

  // The count is returned as an int, so more units than it can hold are
  // never written.
  if (destUnits > kUnlimitedUnits) destUnits = kUnlimitedUnits;
  size_t capacity = destUnits * (size_t)unitSize;
  // Asks only for the size of an encoded 0. A destination too small for it is left untouched, and
  // the heap scratch has to be released on that way out as well.
  int terminatorBytes = EncodeCharBounded(0, outputCode, nullptr, capacity);
  if (terminatorBytes <= 0) {
    if (chars != stackChars) VN_FREE(chars);
    return 0;
  }

  FormatSink sink;
  sink.cursor = (uint8_t*)dest;
  // Covers the terminator too. The space for it is held back by SinkFreeUnits and SinkPutChar
  // rather than subtracted here, so that the count computed at the end stays simple.
  sink.remaining = capacity;
  sink.terminatorBytes = (size_t)terminatorBytes;
  sink.code = outputCode;
  sink.unitSize = unitSize;
  // Only the two explicitly big-endian codes swap bytes; every other code is stored low byte
  // first.
  sink.bigEndian = outputCode == VN_CHARCODE_UTF16BE || outputCode == VN_CHARCODE_UTF32BE;
  sink.full = 0;

  FormatArgs formatArgs;
  // Works on a copy, so the caller's list is not advanced and remains the caller's to end.
  va_copy(formatArgs.list, args);
  FormatContext context = {&sink, &formatArgs, wideMode, narrowCode, wideCode};

  size_t index = 0;
  // Stops as soon as only the terminator's space is left, since nothing more could be stored; the
  // remaining directives are then not parsed and their arguments not read.
  while (chars[index] != 0 && sink.remaining > sink.terminatorBytes) {
    if (chars[index] != '%') {
      index = SinkPutPlainText(&sink, chars, index);
    } else if (chars[index + 1] == '%') {
      SinkPutAscii(&sink, '%');
      index += 2;
    } else {
      index = FormatDirective(&context, chars, index + 1);
    }
    // Needed for termination as well as speed: SinkPutPlainText returns an unchanged index when it
    // runs out of room, and without this check the loop could repeat on it.
    if (sink.full) break;
  }
  va_end(formatArgs.list);

  // Always fits, because every writer stops short of these bytes, also when the output was
  // truncated.
  memset(sink.cursor, 0, sink.terminatorBytes);
  if (chars != stackChars) VN_FREE(chars);
  return (int)((capacity - sink.remaining) / (size_t)unitSize);
}

// Has no size to enforce, so the caller must provide a destination large enough for the complete
// result and its terminator.
int FormatString(int outputCode, int wideMode, int narrowCode, int wideCode, void* dest, const void* format, ...) {
  va_list args;
  va_start(args, format);
  int result = FormatStringV(outputCode, wideMode, narrowCode, wideCode, dest, kUnlimitedUnits, format, args);
  va_end(args);
  return result;
}

// `destUnits` counts units of the output code, not bytes, and includes the terminator.
int FormatStringN(int outputCode, int wideMode, int narrowCode, int wideCode, void* dest, size_t destUnits,
                  const void* format, ...) {
  va_list args;
  va_start(args, format);
  int result = FormatStringV(outputCode, wideMode, narrowCode, wideCode, dest, destUnits, format, args);
  va_end(args);
  return result;
}

// Output and format are both in the current narrow code and mode 0 is used, so %s takes narrow
// text and %S wide text.
int NarrowFormatN(char* dest, size_t units, const char* format, ...) {
  int narrowCode = GetNarrowCharCode();
  va_list args;
  va_start(args, format);
  int result = FormatStringV(narrowCode, 0, narrowCode, GetWideCharCode(), dest, units, format, args);
  va_end(args);
  return result;
}

// Wide mode, so %s takes wide text and %S narrow text. There is no bound on the output; the
// destination must be large enough.
int WideFormat(char16_t* dest, const char16_t* format, ...) {
  int wideCode = GetWideCharCode();
  va_list args;
  va_start(args, format);
  int result = FormatStringV(wideCode, 1, GetNarrowCharCode(), wideCode, dest, kUnlimitedUnits, format, args);
  va_end(args);
  return result;
}

int WideFormatN(char16_t* dest, size_t units, const char16_t* format, ...) {
  int wideCode = GetWideCharCode();
  va_list args;
  va_start(args, format);
  int result = FormatStringV(wideCode, 1, GetNarrowCharCode(), wideCode, dest, units, format, args);
  va_end(args);
  return result;
}

// The size is fixed rather than passed in, so `dest` must have room for 2048 units whenever the
// text may be that long.
int WideFormatV2048(char16_t* dest, const char16_t* format, va_list args) {
  int wideCode = GetWideCharCode();
  return FormatStringV(wideCode, 1, GetNarrowCharCode(), wideCode, dest, kWideFormatV2048Units, format, args);
}

// ---- Output

namespace {

// Writes one unit byte by byte, so the destination needs no alignment and the result does not
// depend on the host's byte order. It makes no room check: callers must have established through
// SinkFreeUnits that a unit fits.
inline void SinkStoreUnit(FormatSink* sink, uint32_t unit) {
  uint8_t* out = sink->cursor;
  switch (sink->unitSize) {
    case 1:
      out[0] = (uint8_t)unit;
      break;
    case 2:
      if (sink->bigEndian) {
        out[0] = (uint8_t)(unit >> 8);
        out[1] = (uint8_t)unit;
      } else {
        out[0] = (uint8_t)unit;
        out[1] = (uint8_t)(unit >> 8);
      }
      break;
    default:
      if (sink->bigEndian) {
        out[0] = (uint8_t)(unit >> 24);
        out[1] = (uint8_t)(unit >> 16);
        out[2] = (uint8_t)(unit >> 8);
        out[3] = (uint8_t)unit;
      } else {
        out[0] = (uint8_t)unit;
        out[1] = (uint8_t)(unit >> 8);
        out[2] = (uint8_t)(unit >> 16);
        out[3] = (uint8_t)(unit >> 24);
      }
      break;
  }
  sink->cursor += sink->unitSize;
  sink->remaining -= (size_t)sink->unitSize;
}


// Short fills are the rule (a width of a few characters): a plain loop
// for them, memset for the long ones.
inline uint8_t* PutByteRun(uint8_t* out, char ch, size_t count) {
  if (count > 16) {
    memset(out, ch, count);
    return out + count;
  }
  for (size_t i = 0; i < count; ++i) out[i] = (uint8_t)ch;
  return out + count;
}

// Whole units that still fit in front of the terminator.
size_t SinkFreeUnits(const FormatSink* sink) {
  // A full sink reports no room even if a few bytes remain. That way, once something has been
  // dropped, shorter text after it cannot slip in, and truncated output is always a prefix of the
  // full text.
  if (sink->full || sink->remaining <= sink->terminatorBytes) return 0;
  // Units are 1, 2 or 4 bytes: a shift, where a division by the variable
  // size would cost more than the rest of a short directive.
  return (sink->remaining - sink->terminatorBytes) >> (sink->unitSize >> 1);
}

}  // namespace

// Stores the character's value directly as one unit, without going through the encoder; only ASCII
// may be passed.
void SinkPutAscii(FormatSink* sink, char ch) {
  if (SinkFreeUnits(sink) == 0) {
    sink->full = 1;
    return;
  }
  SinkStoreUnit(sink, (uint8_t)ch);
}

void SinkPutAsciiRun(FormatSink* sink, const char* text, size_t length) {
  size_t units = SinkFreeUnits(sink);
  // An empty run never marks the sink full, even with no room left, so callers can pass empty
  // prefixes freely.
  if (length > units) {
    length = units;
    sink->full = 1;
  }
  if (sink->unitSize == 1) {
    memcpy(sink->cursor, text, length);
    sink->cursor += length;
    sink->remaining -= length;
    return;
  }
  for (size_t i = 0; i < length; ++i) SinkStoreUnit(sink, (uint8_t)text[i]);
}

void SinkPutRepeated(FormatSink* sink, char ch, int64_t count) {
  // Callers pass width differences unchecked; zero or a negative value means that no padding is
  // wanted. The test also has to come before the cast to size_t, which would turn -1 into a huge
  // length.
  if (count <= 0) return;
  size_t units = SinkFreeUnits(sink);
  size_t length = (size_t)count;
  if (length > units) {
    length = units;
    sink->full = 1;
  }
  if (sink->unitSize == 1) {
    memset(sink->cursor, ch, length);
    sink->cursor += length;
    sink->remaining -= length;
    return;
  }
  for (size_t i = 0; i < length; ++i) SinkStoreUnit(sink, (uint8_t)ch);
}

// Lays out a number as spaces, sign, prefix, zero fill, precision zeros, digits, then spaces when
// left-aligned. Zero fill must come after sign and prefix: "%#08x" with 255 has fill 8 - 2 - 2 = 4
// and gives "0x0000ff". The caller has to pass zeroFill as 0 for a left-aligned field.
void SinkPutPadded(FormatSink* sink, const Directive& directive, int zeroFill, char sign, const char* prefix,
                   int prefixLength, int64_t leadingZeros, const char* digits, size_t digitCount) {
  // Computed in 64 bits because width and precision can each reach INT_MAX. A missing width is -1,
  // so the fill comes out negative and nothing is padded.
  int64_t fill = (int64_t)directive.width - (sign != 0) - prefixLength - leadingZeros - (int64_t)digitCount;
  if (sink->unitSize == 1) {
    // Byte output that fits whole: laid out in place, one store per byte.
    const size_t pad = fill > 0 ? (size_t)fill : 0;
    const size_t total = pad + (sign != 0) + (size_t)prefixLength + (size_t)leadingZeros + digitCount;
    // The total is checked once, which lets the stores below skip their own checks. Output that
    // does not fit takes the general path, where each step cuts itself off and marks the sink
    // full.
    if (total <= SinkFreeUnits(sink)) {
      uint8_t* out = sink->cursor;
      if (!directive.left && !zeroFill) out = PutByteRun(out, ' ', pad);
      if (sign != 0) *out++ = (uint8_t)sign;
      for (int i = 0; i < prefixLength; ++i) *out++ = (uint8_t)prefix[i];
      if (!directive.left && zeroFill) out = PutByteRun(out, '0', pad);
      out = PutByteRun(out, '0', (size_t)leadingZeros);
      memcpy(out, digits, digitCount);
      out += digitCount;
      if (directive.left) PutByteRun(out, ' ', pad);
      sink->cursor += total;
      sink->remaining -= total;
      return;
    }
  }
  // Same order of parts as the byte path above; a change to one has to be made in both, or narrow
  // and wide output will differ.
  if (!directive.left && !zeroFill) SinkPutRepeated(sink, ' ', fill);
  if (sign != 0) SinkPutAscii(sink, sign);
  SinkPutAsciiRun(sink, prefix, (size_t)prefixLength);
  if (!directive.left && zeroFill) SinkPutRepeated(sink, '0', fill);
  SinkPutRepeated(sink, '0', leadingZeros);
  SinkPutAsciiRun(sink, digits, digitCount);
  if (directive.left) SinkPutRepeated(sink, ' ', fill);
}

// A character of the output code. One that the code cannot encode, or 0 (an
// unmapped %c argument), is dropped: a 0 unit inside the output would end
// the text early for every reader.
namespace {

void SinkPutChar(FormatSink* sink, uint32_t value) {
  if (value < 0x80) {
    if (value != 0) SinkPutAscii(sink, (char)value);
    return;
  }
  // Measures first, with no limit, to tell two cases apart: a character the code cannot express is
  // skipped and output goes on, while one that merely lacks room ends the output.
  int length = EncodeCharBounded(value, sink->code, nullptr, SIZE_MAX);
  if (length <= 0) return;
  // A character of several bytes is written whole or not at all, so truncation here never leaves
  // half of it in front of the terminator.
  if (sink->full || sink->remaining < sink->terminatorBytes + (size_t)length) {
    sink->full = 1;
    return;
  }
  EncodeCharBounded(value, sink->code, sink->cursor, sink->remaining - sink->terminatorBytes);
  sink->cursor += length;
  sink->remaining -= (size_t)length;
}


// Ordinary format text up to the next '%'; ASCII goes straight to units.
// Returns the index after what was written.
size_t SinkPutPlainText(FormatSink* sink, const uint32_t* chars, size_t index) {
  size_t room = SinkFreeUnits(sink);
  if (sink->unitSize == 1) {
    // Byte output: the run is stored without the unit-size dispatch.
    uint8_t* out = sink->cursor;
    size_t stored = 0;
    uint32_t c;
    // Stops at non-ASCII or at the end of the room without deciding anything; the loop below
    // starts from the same index and handles either case.
    while ((c = chars[index]) != 0 && c != '%' && c < 0x80 && stored < room) {
      out[stored++] = (uint8_t)c;
      ++index;
    }
    sink->cursor += stored;
    sink->remaining -= stored;
    room -= stored;
  }
  for (;;) {
    uint32_t c = chars[index];
    if (c == 0 || c == '%') return index;
    if (c >= 0x80) {
      SinkPutChar(sink, c);
      // Returns after a single encoded character, because it may have used several units or none
      // and `room` would be out of date. The main loop calls again and measures afresh.
      return index + 1;
    }
    if (room == 0) {
      sink->full = 1;
      return index;
    }
    SinkStoreUnit(sink, c);
    --room;
    ++index;
  }
}


// Raw units of the output code, cut off where they stop fitting.
void SinkPutUnits(FormatSink* sink, const uint8_t* units, size_t count) {
  size_t room = SinkFreeUnits(sink);
  if (count > room) {
    count = room;
    sink->full = 1;
  }
  size_t bytes = count * (size_t)sink->unitSize;
  memcpy(sink->cursor, units, bytes);
  sink->cursor += bytes;
  sink->remaining -= bytes;
}


// ---- Arguments: each takes one 64-bit slot

uint64_t NextIntegerArgument(FormatArgs* args) { return va_arg(args->list, uint64_t); }

const void* NextPointerArgument(FormatArgs* args) { return va_arg(args->list, const void*); }

double NextDoubleArgument(FormatArgs* args) { return va_arg(args->list, double); }


// ---- Directives

int IsFlag(uint32_t c) { return c == '-' || c == '+' || c == ' ' || c == '#' || c == '0'; }


// Appends a decimal digit, saturating instead of overflowing.
int AccumulateDigit(int value, uint32_t digit) {
  int d = (int)(digit - '0');
  // Tests before multiplying. With 214748364, digit 7 gives exactly INT_MAX, while for digit 8 the
  // bound is 214748363 and the result saturates. A saturated value stays saturated for all further
  // digits.
  if (value > (INT_MAX - d) / 10) return INT_MAX;
  return value * 10 + d;
}

void FormatInteger(FormatContext* context, const Directive& directive);
void FormatCharacter(FormatContext* context, const Directive& directive);
void FormatText(FormatContext* context, const Directive& directive);


// Parses the directive that starts after a '%' and outputs it. Returns
// the index where ordinary text resumes.
size_t FormatDirective(FormatContext* context, const uint32_t* chars, size_t index) {
  enum { kFlags, kWidth, kPrecision, kLength } stage = kFlags;
  Directive directive = {};
  directive.width = -1;
  // -1 means no precision, which differs from an explicit 0: it is what allows zero fill for
  // integers and unlimited length for strings.
  directive.precision = -1;
  int widthFromArgument = 0;
  int precisionDigits = 0;
  int precisionFromArgument = 0;

  for (;;) {
    uint32_t c = chars[index];
    if (c == 0) return index;  // the format ends inside the directive: nothing is output

    // Must come before the digit test, so that a leading '0' is a flag: "%05d" is flag 0 with
    // width 5, while in "%10d" the 0 is reached in the width stage and counts as a digit.
    if (stage == kFlags && IsFlag(c)) {
      if (c == '-') directive.left = 1;
      if (c == '+') directive.plus = 1;
      if (c == ' ') directive.space = 1;
      if (c == '#') directive.alternate = 1;
      if (c == '0') directive.zero = 1;
      ++index;
      continue;
    }
    if (c >= '0' && c <= '9') {
      if (stage == kFlags) {
        stage = kWidth;
        directive.width = 0;
      }
      if (stage == kWidth && !widthFromArgument) {
        directive.width = AccumulateDigit(directive.width, c);
      } else if (stage == kPrecision && !precisionFromArgument) {
        directive.precision = AccumulateDigit(directive.precision, c);
        precisionDigits = 1;
      } else {
        break;  // after a length modifier or a `*`
      }
      ++index;
      continue;
    }
    if (c == '*') {
      if (stage == kFlags) {
        directive.width = (int32_t)NextIntegerArgument(context->args);
        widthFromArgument = 1;
        stage = kWidth;
      } else if (stage == kPrecision && !precisionDigits && !precisionFromArgument) {
        int precision = (int32_t)NextIntegerArgument(context->args);
        // A negative precision argument counts as no precision at all.
        directive.precision = precision < 0 ? -1 : precision;
        precisionFromArgument = 1;
      } else {
        break;
      }
      ++index;
      continue;
    }
    if (c == '.') {
      if (stage != kFlags && stage != kWidth) break;  // a second '.', or after a length modifier
      stage = kPrecision;
      // A '.' with no digits after it means precision 0. It also gives AccumulateDigit a proper
      // start value instead of -1.
      directive.precision = 0;
      ++index;
      continue;
    }
    // Several length modifiers may follow each other; each overwrites the one before. From here on
    // digits, '*' and '.' are invalid.
    if (c == 'h' || c == 'l' || c == 'I' || c == 'w') {
      stage = kLength;
      if (c == 'h') {
        directive.lengthClass = VN_FORMAT_LENGTH_H;
      } else if (c == 'w') {
        directive.lengthClass = VN_FORMAT_LENGTH_W;
      } else if (c == 'l') {
        if (chars[index + 1] == 'l') {
          directive.lengthClass = VN_FORMAT_LENGTH_LL;
          ++index;
        } else {
          directive.lengthClass = VN_FORMAT_LENGTH_L;
        }
      } else if (chars[index + 1] == '3' && chars[index + 2] == '2') {
        directive.lengthClass = VN_FORMAT_LENGTH_I32;
        index += 2;
      } else if (chars[index + 1] == '6' && chars[index + 2] == '4') {
        directive.lengthClass = VN_FORMAT_LENGTH_I64;
        index += 2;
      } else {
        directive.lengthClass = VN_FORMAT_LENGTH_I;
      }
      ++index;
      continue;
    }

    directive.letter = c;
    switch (c) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
      case 'p':
        FormatInteger(context, directive);
        return index + 1;
      case 'c':
      case 'C':
        FormatCharacter(context, directive);
        return index + 1;
      case 's':
      case 'S':
        FormatText(context, directive);
        return index + 1;
      case 'e':
      case 'E':
      case 'f':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        FormatFloatArgument(context->sink, directive, NextDoubleArgument(context->args));
        return index + 1;
      // Accepted and skipped: no output, and no argument is taken from the cursor.
      case 'n':
      case 'Z':
        return index + 1;
      default:
        break;
    }
    break;
  }

  // Invalid: nothing for the '%' and what was parsed; the offending
  // character is ordinary text.
  SinkPutChar(context->sink, chars[index]);
  return index + 1;
}


// ---- Conversions

void FormatInteger(FormatContext* context, const Directive& given) {
  static const char kDigitTable[] = "0123456789abcdef0123456789ABCDEF";
  Directive directive = given;
  uint64_t raw = NextIntegerArgument(context->args);
  int lengthClass = directive.lengthClass;
  uint64_t magnitude;
  char sign = 0;

  if (directive.letter == 'd' || directive.letter == 'i') {
    int64_t value;
    if (lengthClass == VN_FORMAT_LENGTH_H) {
      value = (int16_t)raw;
    } else if (lengthClass == VN_FORMAT_LENGTH_LL || lengthClass == VN_FORMAT_LENGTH_I64) {
      value = (int64_t)raw;
    } else {
      value = (int32_t)raw;
    }
    // Negated as unsigned, because the most negative 64-bit value has no positive counterpart and
    // negating it as signed would overflow.
    magnitude = value < 0 ? 0 - (uint64_t)value : (uint64_t)value;
    if (value < 0) {
      sign = '-';
    } else if (directive.plus) {
      sign = '+';
    } else if (directive.space) {
      sign = ' ';
    }
  } else if (directive.letter == 'p') {
    magnitude = raw;
    // Pointers show all 16 hex digits: 0x1234 becomes 0000000000001234. Having a precision also
    // switches off zero fill, so a wider field is padded with spaces.
    directive.precision = 16;
  } else if (lengthClass == VN_FORMAT_LENGTH_H) {
    magnitude = (uint16_t)raw;
  } else if (lengthClass == VN_FORMAT_LENGTH_LL || lengthClass == VN_FORMAT_LENGTH_I64 ||
             lengthClass == VN_FORMAT_LENGTH_I) {
    magnitude = raw;
  } else {
    magnitude = (uint32_t)raw;
  }

  unsigned base = 10;
  const char* prefix = "";
  int prefixLength = 0;
  const char* table = kDigitTable;
  switch (directive.letter) {
    case 'o':
      base = 8;
      if (directive.alternate) prefix = "0", prefixLength = 1;
      break;
    case 'x':
      base = 16;
      if (directive.alternate) prefix = "0x", prefixLength = 2;
      break;
    case 'X':
    case 'p':
      base = 16;
      // Moves to the upper-case half of the digit table.
      table += 16;
      if (directive.alternate) prefix = "0X", prefixLength = 2;
      break;
    default:
      break;
  }

  // The longest case is a 64-bit value in octal with 22 digits; decimal needs 20 and hex 16. Sign,
  // prefix and padding are never stored here.
  char digits[24];
  char* end = digits + sizeof digits;
  char* first = end;
  // Constant divisors: a division by a variable base is several times slower.
  if (base == 10) {
    // Runs at least once, so zero yields the digit "0", even with precision 0.
    do {
      *--first = (char)('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
  } else {
    unsigned shift = base == 16 ? 4 : 3;
    do {
      *--first = table[magnitude & (base - 1)];
      magnitude >>= shift;
    } while (magnitude != 0);
  }
  size_t digitCount = (size_t)(end - first);

  int64_t minimumDigits = directive.precision < 0 ? 1 : directive.precision;
  int64_t leadingZeros = minimumDigits > (int64_t)digitCount ? minimumDigits - (int64_t)digitCount : 0;
  // An explicit precision or left alignment overrides the '0' flag. "%05d" with -42 gives "-0042",
  // but "%8.3d" and "%08.3d" with 5 both give "005" after five spaces.
  int zeroFill = directive.zero && !directive.left && directive.precision < 0;
  SinkPutPadded(context->sink, directive, zeroFill, sign, prefix, prefixLength, leadingZeros, first, digitCount);
}


// Which code a text argument is in: %s/%c follow the mode, %S/%C the other.
int TextArgumentCode(const FormatContext* context, uint32_t letter) {
  int lowerCase = letter == 's' || letter == 'c';
  // Compares two truth values: lower case in wide mode and upper case in narrow mode both select
  // the wide code, the other two combinations the narrow one.
  return lowerCase == (context->wideMode != 0) ? context->wideCode : context->narrowCode;
}

void FormatCharacter(FormatContext* context, const Directive& directive) {
  FormatSink* sink = context->sink;
  uint64_t raw = NextIntegerArgument(context->args);
  int argumentCode = TextArgumentCode(context, directive.letter);
  int argumentUnit = GetCharCodeUnitSize(argumentCode);
  // Cutting to the unsigned unit size undoes sign extension: a narrow char of value -23 arrives as
  // a large number and becomes 0xE9.
  uint32_t value = argumentUnit == 1 ? (uint8_t)raw : argumentUnit == 2 ? (uint16_t)raw : (uint32_t)raw;
  if (argumentCode != sink->code) value = ConvertChar(value, argumentCode, sink->code);

  // The character counts as one position however many units it takes. An argument of 0 is dropped
  // by SinkPutChar but its padding is kept, so "%3c" then gives two spaces.
  int64_t fill = (int64_t)directive.width - 1;
  if (directive.left) {
    SinkPutChar(sink, value);
    SinkPutRepeated(sink, ' ', fill);
  } else {
    SinkPutRepeated(sink, directive.zero ? '0' : ' ', fill);
    SinkPutChar(sink, value);
  }
}


// Units before the terminator, looking at no more than `limit` of them (a
// string with a precision need not be terminated).
size_t BoundedUnitLength(const uint8_t* text, int unitSize, size_t limit) {
  // Multi-byte units are tested by combining their bytes, so neither byte order nor alignment of
  // the text matters. With a limit of 0 the text is not read at all.
  size_t count = 0;
  switch (unitSize) {
    case 1:
      while (count < limit && text[count] != 0) ++count;
      break;
    case 2:
      while (count < limit && (text[count * 2] | text[count * 2 + 1]) != 0) ++count;
      break;
    default:
      while (count < limit && (text[count * 4] | text[count * 4 + 1] | text[count * 4 + 2] | text[count * 4 + 3]) != 0)
        ++count;
      break;
  }
  return count;
}

// Formats are nearly always units that stand for themselves (ASCII in a
// byte code, the BMP outside the surrogates in UTF-16): those are copied in
// the one pass that measures them. Anything else, or more than `limit`
// units, answers kNotPlain and takes the full decoder.
template <int UnitSize, bool BigEndian>
size_t DecodePlainUnitsT(const uint8_t* text, uint32_t* out, size_t limit) {
  // Goes one past the limit so that a format of exactly `limit` units still has its terminator
  // seen. A nonzero unit there is stored before giving up, so `out` needs room for limit + 1
  // entries.
  for (size_t i = 0; i <= limit; ++i) {
    uint32_t unit;
    if constexpr (UnitSize == 1) {
      unit = text[i];
      if (unit >= 0x80) return kNotPlain;
    } else {
      unit = BigEndian ? (uint32_t)text[2 * i] << 8 | text[2 * i + 1] : text[2 * i] | (uint32_t)text[2 * i + 1] << 8;
      if (unit >= 0xD800 && unit < 0xE000) return kNotPlain;
    }
    if (unit == 0) return i;
    out[i] = unit;
  }
  return kNotPlain;
}

size_t DecodePlainUnits(const void* format, int code, int unitSize, uint32_t* out, size_t limit) {
  const uint8_t* text = (const uint8_t*)format;
  if (unitSize == 1) return DecodePlainUnitsT<1, false>(text, out, limit);
  if (code == VN_CHARCODE_UTF16LE) return DecodePlainUnitsT<2, false>(text, out, limit);
  if (code == VN_CHARCODE_UTF16BE) return DecodePlainUnitsT<2, true>(text, out, limit);
  // Codes with 4-byte units always take the full decoder.
  return kNotPlain;
}

// Outputs text directly when it is already in the sink's code and converts it to a temporary
// buffer otherwise. In both cases width and precision count units of the output code, not
// characters.
void FormatText(FormatContext* context, const Directive& directive) {
  FormatSink* sink = context->sink;
  const void* text = NextPointerArgument(context->args);
  // A null pointer outputs nothing, not even the padding for a width, but its argument has been
  // consumed.
  if (text == nullptr) return;

  int argumentCode = TextArgumentCode(context, directive.letter);
  size_t limit = directive.precision < 0 ? SIZE_MAX : (size_t)directive.precision;
  uint8_t stackConverted[kStringStackBytes];
  uint8_t* converted = nullptr;
  const uint8_t* units;
  size_t count;

  if (argumentCode == sink->code) {
    units = (const uint8_t*)text;
    count = BoundedUnitLength(units, sink->unitSize, limit);
  } else {
    int sourceUnits = CodeStrLen(argumentCode, text);
    if (sourceUnits < 0) sourceUnits = 0;
    // Reserves 8 output units for each source unit and for the terminator. With byte output, 63
    // source units need 64 * 8 = 512 bytes and just fit the stack buffer.
    size_t bytes = ((size_t)sourceUnits + 1) * (size_t)sink->unitSize * 8;
    converted = bytes <= sizeof stackConverted ? stackConverted : (uint8_t*)VN_ALLOC(bytes);
    // On a failed allocation only this directive is left out; the argument is already taken, so
    // later directives still match theirs.
    if (converted == nullptr) return;
    int stored = ConvertString(text, sourceUnits, argumentCode, converted, bytes, sink->code);
    // The converted size is in bytes and includes the terminator, hence the -1. A result shorter
    // than one unit counts as empty, which keeps the subtraction from wrapping.
    count = stored >= sink->unitSize ? (size_t)stored / (size_t)sink->unitSize - 1 : 0;
    if (count > limit) count = limit;
    units = converted;
  }

  int64_t fill = (int64_t)directive.width - (int64_t)count;
  if (directive.left) {
    SinkPutUnits(sink, units, count);
    SinkPutRepeated(sink, ' ', fill);
  } else {
    SinkPutRepeated(sink, directive.zero ? '0' : ' ', fill);
    SinkPutUnits(sink, units, count);
  }
  // `converted` is null when the argument was used in place and may point to the stack buffer;
  // only a heap block is freed.
  if (converted != nullptr && converted != stackConverted) VN_FREE(converted);
}

}  // namespace

// Floating-point conversions of the library printf. Digits are the exact
// decimal digits of the binary value, so "%f" of the largest double shows
// its 309 true integer digits and rounding sees the true rest: it goes up
// only when the rest is more than half a unit of the last digit.

#include <cstring>

#include "core/VnFormatInternal.h"
#include "core/VnMemory.h"

namespace {

constexpr int kDigitAllocPrecision = 1024;
// Room beside the precision: the 309 integer digits of the largest double,
// a carry digit, the point, the exponent and the forms' own characters.
constexpr size_t kDigitSlackBytes = 309 + 64;
constexpr size_t kDigitStackBytes = kDigitAllocPrecision + kDigitSlackBytes;
constexpr int kDefaultPrecision = 6;

// |value| = integer digits, then the fraction f / 2^k; each multiplication
// of f by ten moves the next decimal digit above bit k. Values with k <= 60
// keep f in one 64-bit word.
struct ExactDigits {
  char integerDigits[320];
  int integerCount;  // 0 when the integer part is 0
  int integerNext;   // integer digits already handed out
  int fractionBits;  // k
  int fractionZero;
  int smallFraction;
  uint64_t fraction64;
  uint32_t fraction[40];  // little-endian words when k > 60
  int fractionWords;
  int fractionLow;  // words below it are zero and stay zero
};


void InitExactDigits(ExactDigits* x, uint64_t mantissa, int exponent2);
size_t BuildFixed(ExactDigits* x, char* body, int precision, int alternate, const char** start);
size_t BuildExponent(ExactDigits* x, char* body, int precision, int alternate, char letter);
size_t BuildGeneral(ExactDigits* x, char* body, int precision, int alternate, char letter);
size_t BuildHex(uint64_t bits, char* body, int precision, int alternate, int upper);
size_t BuildNonFinite(char* body, int isNan, int precision, int alternate, int trailingZeros);

}  // namespace

void FormatFloatArgument(FormatSink* sink, const Directive& directive, double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  int negative = (int)(bits >> 63);
  int biasedExponent = (int)((bits >> 52) & 0x7FF);
  uint64_t mantissa = bits & ((1ull << 52) - 1);
  int isNan = biasedExponent == 0x7FF && mantissa != 0;
  int isInfinity = biasedExponent == 0x7FF && mantissa == 0;
  int isZero = biasedExponent == 0 && mantissa == 0;

  // NaN and negative zero show no minus sign.
  char sign = 0;
  if (negative && !isNan && !isZero) {
    sign = '-';
  } else if (directive.plus) {
    sign = '+';
  } else if (directive.space) {
    sign = ' ';
  }

  int precision = directive.precision;
  char stackDigits[kDigitStackBytes];
  char* scratch = stackDigits;
  char* allocated = nullptr;
  if (precision >= kDigitAllocPrecision) {
    allocated = (char*)VN_ALLOC((size_t)precision + kDigitSlackBytes);
    if (allocated != nullptr) {
      scratch = allocated;
    } else {
      precision = kDigitAllocPrecision;
    }
  }

  uint32_t letter = directive.letter;
  int upper = letter == 'E' || letter == 'G' || letter == 'A';
  int hex = letter == 'a' || letter == 'A';
  const char* body = scratch;
  size_t length;

  if (isNan || isInfinity) {
    if (letter == 'g' || letter == 'G') {
      int shown = precision < 0 ? 5 : precision == 0 ? 0 : precision - 1;
      length = BuildNonFinite(scratch, isNan, shown, directive.alternate, 0);
    } else {
      length = BuildNonFinite(scratch, isNan, precision < 0 ? kDefaultPrecision : precision, directive.alternate, 1);
      if (letter == 'e' || letter == 'E') {
        memcpy(scratch + length, upper ? "E+000" : "e+000", 5);
        length += 5;
      } else if (hex) {
        memcpy(scratch + length, upper ? "P+0" : "p+0", 3);
        length += 3;
      }
    }
  } else if (hex) {
    length = BuildHex(bits, scratch, precision < 0 ? kDefaultPrecision : precision, directive.alternate, upper);
  } else {
    ExactDigits exact;
    if (biasedExponent == 0) {
      InitExactDigits(&exact, mantissa, -1074);
    } else {
      InitExactDigits(&exact, mantissa | (1ull << 52), biasedExponent - 1075);
    }
    if (precision < 0) precision = kDefaultPrecision;
    if (letter == 'f') {
      length = BuildFixed(&exact, scratch, precision, directive.alternate, &body);
    } else if (letter == 'e' || letter == 'E') {
      length = BuildExponent(&exact, scratch, precision, directive.alternate, (char)letter);
    } else {
      length = BuildGeneral(&exact, scratch, precision, directive.alternate, upper ? 'E' : 'e');
    }
  }

  // "0x" of the hexadecimal form sits where an integer prefix sits: before
  // the '0' fill.
  SinkPutPadded(sink, directive, directive.zero && !directive.left, sign, hex ? "0x" : "", hex ? 2 : 0, 0, body, length);
  if (allocated != nullptr) VN_FREE(allocated);
}

// ---- Exact decimal digits

namespace {

void WriteIntegerDigits(ExactDigits* x, uint64_t value) {
  char reversed[24];
  int count = 0;
  do {
    reversed[count++] = (char)('0' + value % 10);
    value /= 10;
  } while (value != 0);
  for (int i = 0; i < count; ++i) x->integerDigits[i] = reversed[count - 1 - i];
  x->integerCount = count;
}


// mantissa << exponent2 for values of 2^63 and more: chunks of nine digits
// by repeated division by 10^9.
void WriteLargeIntegerDigits(ExactDigits* x, uint64_t mantissa, int exponent2) {
  uint32_t words[36] = {};
  int wordShift = exponent2 / 32;
  unsigned __int128 shifted = (unsigned __int128)mantissa << (exponent2 % 32);
  words[wordShift] = (uint32_t)shifted;
  words[wordShift + 1] = (uint32_t)(shifted >> 32);
  words[wordShift + 2] = (uint32_t)(shifted >> 64);
  int wordCount = wordShift + 3;
  while (wordCount > 0 && words[wordCount - 1] == 0) --wordCount;

  uint32_t chunks[40];
  int chunkCount = 0;
  while (wordCount > 0) {
    uint64_t remainder = 0;
    for (int i = wordCount - 1; i >= 0; --i) {
      uint64_t current = remainder << 32 | words[i];
      words[i] = (uint32_t)(current / 1000000000u);
      remainder = current % 1000000000u;
    }
    chunks[chunkCount++] = (uint32_t)remainder;
    while (wordCount > 0 && words[wordCount - 1] == 0) --wordCount;
  }

  WriteIntegerDigits(x, chunks[chunkCount - 1]);
  char* out = x->integerDigits + x->integerCount;
  for (int c = chunkCount - 2; c >= 0; --c) {
    uint32_t chunk = chunks[c];
    for (int i = 8; i >= 0; --i) {
      out[i] = (char)('0' + chunk % 10);
      chunk /= 10;
    }
    out += 9;
  }
  x->integerCount = (int)(out - x->integerDigits);
}


// |value| = mantissa * 2^exponent2.
void InitExactDigits(ExactDigits* x, uint64_t mantissa, int exponent2) {
  x->integerCount = 0;
  x->integerNext = 0;
  x->fractionBits = 0;
  x->fractionZero = 1;
  x->smallFraction = 1;
  x->fraction64 = 0;
  x->fractionWords = 0;
  x->fractionLow = 0;
  if (mantissa == 0) return;

  if (exponent2 >= 0) {
    if (exponent2 <= 10) {
      WriteIntegerDigits(x, mantissa << exponent2);
    } else {
      WriteLargeIntegerDigits(x, mantissa, exponent2);
    }
    return;
  }

  int k = -exponent2;
  uint64_t integerPart = k >= 64 ? 0 : mantissa >> k;
  uint64_t fraction = k >= 64 ? mantissa : mantissa & ((1ull << k) - 1);
  if (integerPart != 0) WriteIntegerDigits(x, integerPart);
  x->fractionBits = k;
  x->fractionZero = fraction == 0;
  if (k <= 60) {
    x->fraction64 = fraction;
    return;
  }
  x->smallFraction = 0;
  x->fractionWords = k / 32 + 2;
  memset(x->fraction, 0, sizeof(uint32_t) * (size_t)x->fractionWords);
  x->fraction[0] = (uint32_t)fraction;
  x->fraction[1] = (uint32_t)(fraction >> 32);
}

int NextFractionDigit(ExactDigits* x) {
  if (x->fractionZero) return 0;
  int k = x->fractionBits;
  if (x->smallFraction) {
    uint64_t scaled = x->fraction64 * 10;
    x->fraction64 = scaled & ((1ull << k) - 1);
    x->fractionZero = x->fraction64 == 0;
    return (int)(scaled >> k);
  }

  uint64_t carry = 0;
  for (int w = x->fractionLow; w < x->fractionWords; ++w) {
    uint64_t t = (uint64_t)x->fraction[w] * 10 + carry;
    x->fraction[w] = (uint32_t)t;
    carry = t >> 32;
  }
  int w = k / 32;
  int b = k % 32;
  uint64_t top = (uint64_t)x->fraction[w] | (uint64_t)x->fraction[w + 1] << 32;
  int digit = (int)((top >> b) & 0xF);
  x->fraction[w] = (uint32_t)(top & ((1ull << b) - 1));
  x->fraction[w + 1] = 0;

  while (x->fractionLow < x->fractionWords && x->fraction[x->fractionLow] == 0) ++x->fractionLow;
  x->fractionZero = x->fractionLow == x->fractionWords;
  return digit;
}

int NextDigit(ExactDigits* x) {
  if (x->integerNext < x->integerCount) return x->integerDigits[x->integerNext++] - '0';
  return NextFractionDigit(x);
}


// Writes `count` digits of the stream; the zeros after the end of the
// fraction go in one step (a precision may ask for millions).
void PutDigits(ExactDigits* x, char* out, size_t count) {
  size_t i = 0;
  while (i < count && !(x->integerNext >= x->integerCount && x->fractionZero)) out[i++] = (char)('0' + NextDigit(x));
  memset(out + i, '0', count - i);
}


// f / 2^k > 1/2, i.e. the rest after the fraction digits handed out is more
// than half a unit of the last one.
int FractionAboveHalf(const ExactDigits* x) {
  if (x->fractionZero) return 0;
  int k = x->fractionBits;
  if (x->smallFraction) return x->fraction64 > (1ull << (k - 1));
  int halfWord = (k - 1) / 32;
  uint32_t halfBit = 1u << ((k - 1) % 32);
  if ((x->fraction[halfWord] & halfBit) == 0) return 0;
  if ((x->fraction[halfWord] & (halfBit - 1)) != 0) return 1;
  for (int w = x->fractionLow; w < halfWord; ++w)
    if (x->fraction[w] != 0) return 1;
  return 0;
}


// The rest after the digits handed out so far, against half a unit.
int RestAboveHalf(const ExactDigits* x) {
  if (x->integerNext >= x->integerCount) return FractionAboveHalf(x);
  char next = x->integerDigits[x->integerNext];
  if (next != '5') return next > '5';
  for (int i = x->integerNext + 1; i < x->integerCount; ++i)
    if (x->integerDigits[i] != '0') return 1;
  return !x->fractionZero;
}


// Adds one unit of the last digit; a '.' is passed over. Returns the carry
// out of the first digit.
int IncrementDigits(char* digits, size_t count) {
  for (size_t i = count; i-- > 0;) {
    if (digits[i] == '.') continue;
    if (digits[i] != '9') {
      ++digits[i];
      return 0;
    }
    digits[i] = '0';
  }
  return 1;
}


// `count` significant digits, rounded; returns the decimal exponent. Zero
// gives zeros with exponent 0.
int CollectSignificant(ExactDigits* x, char* out, size_t count) {
  if (x->integerCount == 0 && x->fractionZero) {
    memset(out, '0', count);
    return 0;
  }
  int exponent;
  size_t produced = 0;
  if (x->integerCount > 0) {
    exponent = x->integerCount - 1;
  } else {
    int digit;
    exponent = 0;
    do {
      digit = NextFractionDigit(x);
      --exponent;
    } while (digit == 0);
    out[produced++] = (char)('0' + digit);
  }
  PutDigits(x, out + produced, count - produced);
  if (RestAboveHalf(x) && IncrementDigits(out, count)) {
    out[0] = '1';  // 9.99 became 10.0: the mantissa is rescaled
    ++exponent;
  }
  return exponent;
}

size_t PutExponent(char* out, char letter, int exponent, int minimumDigits) {
  size_t length = 0;
  out[length++] = letter;
  out[length++] = exponent < 0 ? '-' : '+';
  unsigned magnitude = exponent < 0 ? (unsigned)-exponent : (unsigned)exponent;
  char reversed[12];
  int count = 0;
  do {
    reversed[count++] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  while (count < minimumDigits) reversed[count++] = '0';
  while (count > 0) out[length++] = reversed[--count];
  return length;
}


// ---- The forms

// body[0] is kept for a carry out of the first digit; *start tells where
// the form begins.
size_t BuildFixed(ExactDigits* x, char* body, int precision, int alternate, const char** start) {
  char* out = body + 1;
  size_t length = 0;
  if (x->integerCount == 0) {
    out[length++] = '0';
  } else {
    memcpy(out, x->integerDigits, (size_t)x->integerCount);
    length = (size_t)x->integerCount;
    x->integerNext = x->integerCount;
  }
  if (precision > 0 || alternate) out[length++] = '.';
  PutDigits(x, out + length, (size_t)precision);
  length += (size_t)precision;

  if (FractionAboveHalf(x) && IncrementDigits(out, length)) {
    body[0] = '1';
    *start = body;
    return length + 1;
  }
  *start = out;
  return length;
}

size_t BuildExponent(ExactDigits* x, char* body, int precision, int alternate, char letter) {
  // The digits go one place to the right; the first moves back in front of
  // the point.
  int exponent = CollectSignificant(x, body + 1, (size_t)precision + 1);
  body[0] = body[1];
  size_t length = 1;
  if (precision > 0 || alternate) {
    body[1] = '.';
    length = (size_t)precision + 2;
  }
  return length + PutExponent(body + length, letter, exponent, 3);
}

size_t BuildGeneral(ExactDigits* x, char* body, int precision, int alternate, char letter) {
  int digitCount = precision == 0 ? 1 : precision;
  // Significant digits sit after room for "0.000" so that every layout
  // below only moves them to the left.
  char* digits = body + 8;
  int exponent = CollectSignificant(x, digits, (size_t)digitCount);
  int lastNonZero = -1;  // among the digits after the first
  for (int i = digitCount - 1; i >= 1; --i) {
    if (digits[i] != '0') {
      lastNonZero = i - 1;
      break;
    }
  }

  if (exponent >= -4 && exponent < digitCount) {
    int fractionDigits = alternate ? digitCount - exponent - 1 : lastNonZero - exponent + 1;
    if (fractionDigits < 0) fractionDigits = 0;
    if (exponent >= 0) {
      memmove(body, digits, (size_t)exponent + 1);
      size_t length = (size_t)exponent + 1;
      if (fractionDigits > 0 || alternate) body[length++] = '.';
      memmove(body + length, digits + exponent + 1, (size_t)fractionDigits);
      return length + (size_t)fractionDigits;
    }
    int leadingZeros = -exponent - 1;
    int significant = fractionDigits - leadingZeros;
    memmove(body + 2 + leadingZeros, digits, (size_t)significant);
    body[0] = '0';
    body[1] = '.';
    memset(body + 2, '0', (size_t)leadingZeros);
    return 2 + (size_t)fractionDigits;
  }

  int shown = alternate ? digitCount : lastNonZero + 2;
  body[0] = digits[0];
  size_t length = 1;
  if (shown > 1 || alternate) {
    body[1] = '.';
    memmove(body + 2, digits + 1, (size_t)shown - 1);
    length = (size_t)shown + 1;
  }
  return length + PutExponent(body + length, letter, exponent, 3);
}

size_t BuildHex(uint64_t bits, char* body, int precision, int alternate, int upper) {
  const char* table = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  int biasedExponent = (int)((bits >> 52) & 0x7FF);
  uint64_t fraction = bits & ((1ull << 52) - 1);  // 13 hexadecimal digits after the leading one
  int leading = 1;
  int exponent;
  if (biasedExponent == 0 && fraction == 0) {
    leading = 0;
    exponent = 0;
  } else if (biasedExponent == 0) {
    exponent = -1022;
    while ((fraction & (1ull << 52)) == 0) {
      fraction <<= 1;
      --exponent;
    }
    fraction &= (1ull << 52) - 1;
  } else {
    exponent = biasedExponent - 1023;
  }

  if (precision < 13) {
    int droppedBits = 52 - 4 * precision;
    uint64_t rest = fraction & ((1ull << droppedBits) - 1);
    fraction -= rest;
    if (rest > 1ull << (droppedBits - 1)) {
      fraction += 1ull << droppedBits;
      if (fraction >> 52) {  // 1.fff.. became 2.0: rescaled to 1.0
        fraction = 0;
        ++exponent;
      }
    }
  }

  size_t length = 0;
  body[length++] = table[leading];
  if (precision > 0 || alternate) body[length++] = '.';
  int shown = precision < 13 ? precision : 13;
  for (int i = 0; i < shown; ++i) body[length++] = table[(fraction >> (48 - 4 * i)) & 0xF];
  memset(body + length, '0', (size_t)(precision - shown));
  length += (size_t)(precision - shown);
  return length + PutExponent(body + length, upper ? 'P' : 'p', exponent, 1);
}


// "1.#INF" and "1.#QNAN" cut to the precision, rounded as digits would be.
size_t BuildNonFinite(char* body, int isNan, int precision, int alternate, int trailingZeros) {
  static const char* const kInfinityForms[] = {"1.$", "1.#J", "1.#IO", "1.#INF"};
  static const char* const kNanForms[] = {"1.$", "1.#R", "1.#QO", "1.#QNB", "1.#QNAN"};
  int letters = isNan ? 5 : 4;
  if (precision == 0) {
    body[0] = '1';
    if (!alternate) return 1;
    body[1] = '.';
    return 2;
  }
  int kept = precision < letters ? precision : letters;
  const char* form = isNan ? kNanForms[kept - 1] : kInfinityForms[kept - 1];
  size_t length = (size_t)kept + 2;
  memcpy(body, form, length);
  if (trailingZeros && precision > letters) {
    memset(body + length, '0', (size_t)(precision - letters));
    length += (size_t)(precision - letters);
  }
  return length;
}

}  // namespace

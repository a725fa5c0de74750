// X file tokens: the text form (separators, comments, Shift-JIS pairs,
// numbers, strings) and the binary form (token numbers and their sizes,
// integer and float lists). Every read is checked against the image's end.
#include <charconv>
#include <cstring>

#include "core/VnMemory.h"
#include "model/VnModelX.h"

namespace {
// Moves one cursor, p->at, through a file image in memory that is either text or binary. XReadInt,
// XReadFloat, XReadString and XSkipBlock branch on p->binary; the other readers assume their own
// form. Text readers work byte by byte and treat comments as gaps, while binary readers test a
// token's number and length against p->size before they move the cursor. A binary integer list can
// feed several XReadInt calls through p->intList and p->intLeft, so other value readers call
// XEndValues first to drop what is left of it.
bool IsSeparator(uint8_t c) { return c == ' ' || c == '\r' || c == '\n' || c == '\t' || c == ',' || c == ';'; }
// First byte of a two-byte Shift-JIS character. The second byte can have the value of "{" or "}",
// so scanners must step over both bytes together or they would see braces inside names.
bool IsLeadByte(uint8_t c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }
// Past the end of the line of a comment that starts at the cursor.
bool SkipComment(XParser* p);
uint32_t Read32(const uint8_t* at) {
  // The top byte is widened before the shift, since as an int a value of 0x80 or more would reach
  // the sign bit.
  return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
}
uint32_t Read16(const uint8_t* at) { return at[0] | (at[1] << 8); }
// The sum is 64-bit, so a 32-bit length from the file, even times 8, cannot wrap round and pass.
bool Have(const XParser* p, int64_t bytes) { return bytes >= 0 && p->at + bytes <= p->size; }
int ParseInt(const char* text, int* value);
int ParseFloat(const char* text, float* value);
int ReadBinaryInt(XParser* p, int* value);
}  // namespace

int XSkipTextSeparators(XParser* p) {
  while (p->at < p->size) {
    uint8_t c = p->data[p->at];
    if (IsSeparator(c)) {
      p->at++;
    } else if (!SkipComment(p)) {
      break;
    }
  }
  // The end of the image is -1, so after a 0 the caller may read p->data[p->at] without another
  // check.
  return p->at < p->size ? 0 : -1;
}

// Leaves the cursor on the byte it returns. The end of the image gives 0, the same as a zero byte
// in the data.
int XPeekTextByte(XParser* p) {
  if (XSkipTextSeparators(p) != 0) return 0;
  return p->data[p->at];
}

// With braces set, a brace ends the token and stays unread, so "Frame{" gives "Frame" and the next
// peek sees "{". A token that would start with a brace is empty and fails.
int XReadTextToken(XParser* p, char* out, int capacity, int braces) {
  if (XSkipTextSeparators(p) != 0) return -1;
  int length = 0;
  while (p->at < p->size) {
    uint8_t c = p->data[p->at];
    if (IsSeparator(c) || (braces && (c == '{' || c == '}'))) break;
    int bytes = IsLeadByte(c) && p->at + 1 < p->size ? 2 : 1;
    // Keeps one byte for the terminator: a capacity of 64 takes at most 63 bytes, and a longer
    // token fails instead of being cut.
    if (length + bytes >= capacity) return -1;
    for (int k = 0; k < bytes; k++) out[length++] = static_cast<char>(p->data[p->at++]);
  }
  out[length] = 0;
  return length > 0 ? 0 : -1;
}

// Stops just behind the first byte that is in the set, so the caller can look back at
// p->data[p->at - 1] to learn which one it was.
int XSkipTextPast(XParser* p, const char* set) {
  while (p->at < p->size) {
    uint8_t c = p->data[p->at];
    if (c == '/' || c == '#') {
      if (SkipComment(p)) continue;
    }
    if (IsLeadByte(c)) {
      // May step one past the end when the lead byte is the last one; the loop then stops and the
      // cursor is set back to the size.
      p->at += 2;
      continue;
    }
    p->at++;
    // strchr also finds the set's own terminator, so a zero byte in the data has to be ruled out
    // separately.
    if (std::strchr(set, c) != nullptr && c != 0) return 0;
  }
  p->at = p->size;
  return -1;
}

// Skips whatever stands before the next opening brace, then everything up to its matching closing
// brace.
int XSkipBlock(XParser* p) {
  if (p->binary) {
    for (;;) {
      int token = XPeekBinaryToken(p);
      if (token < 0) return -1;
      // Whole tokens are skipped, so bytes inside a string or a list are not mistaken for brace
      // tokens.
      if (XSkipBinaryToken(p) != 0) return -1;
      if (token == XB_OBRACE) break;
    }
    for (int depth = 1; depth > 0;) {
      int token = XPeekBinaryToken(p);
      if (token < 0 || XSkipBinaryToken(p) != 0) return -1;
      if (token == XB_OBRACE) depth++;
      if (token == XB_CBRACE) depth--;
    }
    return 0;
  }
  if (XSkipTextPast(p, "{") != 0) return -1;
  for (int depth = 1; depth > 0;) {
    if (XSkipTextPast(p, "{}") != 0) return -1;
    // For "{ a { } }" the depth runs 1, 2, 1, 0, and the cursor ends behind the last brace.
    depth += p->data[p->at - 1] == '{' ? 1 : -1;
  }
  return 0;
}

int XReadInt(XParser* p, int* value) {
  if (p->binary) return ReadBinaryInt(p, value);
  char number[64];
  if (XReadTextToken(p, number, sizeof(number), 1) != 0) return -1;
  return ParseInt(number, value);
}

int XReadFloat(XParser* p, float* value) {
  if (p->binary) {
    int count = 0;
    const uint8_t* elements = nullptr;
    // A single binary float is a list of exactly one element. A longer list fails with the cursor
    // already behind it.
    if (XReadFloatList(p, &count, &elements) != 0 || count != 1) return -1;
    *value = XFloatAt(p, elements, 0);
    return 0;
  }
  char number[128];
  if (XReadTextToken(p, number, sizeof(number), 1) != 0) return -1;
  return ParseFloat(number, value);
}

// Gives the caller a zero-terminated copy to free. Failure is -1 for bad input and -2 when memory
// runs out; out is set only on success.
int XReadString(XParser* p, char** out) {
  const uint8_t* text = nullptr;
  int64_t length = 0;
  if (p->binary) {
    XEndValues(p);
    if (!Have(p, 6) || Read16(p->data + p->at) != XB_STRING) return -1;
    length = Read32(p->data + p->at + 2);
    // The 8 is the token number (2), the length (4) and two more bytes that follow the text.
    if (!Have(p, 8 + length)) return -1;
    text = p->data + p->at + 6;
    p->at += 8 + length;
  } else {
    if (XSkipTextSeparators(p) != 0 || p->data[p->at] != '"') return -1;
    int64_t start = ++p->at;
    while (p->at < p->size && p->data[p->at] != '"') p->at += IsLeadByte(p->data[p->at]) ? 2 : 1;
    if (p->at >= p->size) return -1;
    text = p->data + start;
    length = p->at - start;
    p->at++;
  }
  char* copy = static_cast<char*>(VN_ALLOC(static_cast<size_t>(length) + 1));
  if (copy == nullptr) return -2;
  std::memcpy(copy, text, static_cast<size_t>(length));
  copy[length] = 0;
  *out = copy;
  return 0;
}

int XPeekBinaryToken(XParser* p) {
  if (!Have(p, 2)) return -1;
  return static_cast<int>(Read16(p->data + p->at));
}

int XReadBinaryName(XParser* p, char* out, int capacity) {
  if (!Have(p, 6) || Read16(p->data + p->at) != XB_NAME) return -1;
  int64_t length = Read32(p->data + p->at + 2);
  // The length must stay below the capacity to leave room for the terminator. The cursor has not
  // moved on failure.
  if (!Have(p, 6 + length) || length >= capacity) return -1;
  std::memcpy(out, p->data + p->at + 6, static_cast<size_t>(length));
  out[length] = 0;
  p->at += 6 + length;
  return 0;
}

// Steps over one token of any kind. Numbers not listed in the switch count as bare two-byte
// tokens.
int XSkipBinaryToken(XParser* p) {
  int token = XPeekBinaryToken(p);
  if (token < 0) return -1;
  int64_t bytes = 2;
  switch (token) {
    case XB_NAME:
    case XB_STRING:
    case XB_INTEGER_LIST:
    case XB_FLOAT_LIST: {
      if (!Have(p, 6)) return -1;
      int64_t n = Read32(p->data + p->at + 2);
      // A name of 4 characters takes 2 + 4 + 4 = 10 bytes.
      if (token == XB_NAME) bytes = 6 + n;
      else if (token == XB_STRING) bytes = 8 + n;
      else if (token == XB_INTEGER_LIST) bytes = 6 + 4 * n;
      else bytes = 6 + (p->doubles ? 8 : 4) * n;
      break;
    }
    case XB_INTEGER: bytes = 6; break;
    case XB_GUID: bytes = 18; break;
    default: break;
  }
  if (!Have(p, bytes)) return -1;
  p->at += bytes;
  return 0;
}

// Hands out a pointer into the image, not a copy, so it is valid only as long as p->data. Elements
// are 8 bytes wide when p->doubles is set, otherwise 4; read them with XFloatAt.
int XReadFloatList(XParser* p, int* count, const uint8_t** elements) {
  XEndValues(p);
  if (!Have(p, 6) || Read16(p->data + p->at) != XB_FLOAT_LIST) return -1;
  int64_t n = Read32(p->data + p->at + 2);
  int64_t bytes = n * (p->doubles ? 8 : 4);
  if (n > 0x7FFFFFFF || !Have(p, 6 + bytes)) return -1;
  *count = static_cast<int>(n);
  *elements = p->data + p->at + 6;
  p->at += 6 + bytes;
  return 0;
}

float XFloatAt(const XParser* p, const uint8_t* elements, int64_t i) {
  if (p->doubles) {
    double d;
    // Copied because elements can lie at any address in the image, not just at multiples of 8.
    std::memcpy(&d, elements + 8 * i, 8);
    return static_cast<float>(d);
  }
  float f;
  std::memcpy(&f, elements + 4 * i, 4);
  return f;
}

int XReadIntegerList(XParser* p, int* count, const uint8_t** elements) {
  XEndValues(p);
  if (!Have(p, 6) || Read16(p->data + p->at) != XB_INTEGER_LIST) return -1;
  int64_t n = Read32(p->data + p->at + 2);
  if (n > 0x7FFFFFFF || !Have(p, 6 + 4 * n)) return -1;
  *count = static_cast<int>(n);
  *elements = p->data + p->at + 6;
  p->at += 6 + 4 * n;
  return 0;
}

int XIntAt(const uint8_t* elements, int64_t i) { return static_cast<int>(Read32(elements + 4 * i)); }

// The cursor already stands behind the list, since XReadIntegerList passes it whole; forgetting
// the rest is enough.
void XEndValues(XParser* p) {
  p->intList = nullptr;
  p->intLeft = 0;
}

// Rejects absurd counts before memory is taken for them. With 100 bytes ahead, 5 integers left and
// 12-byte items, left is 120 and the limit is 10 + 1 = 11.
bool XCountFits(const XParser* p, int64_t count, int64_t itemBytes) {
  // Binary integers already taken into the current list still count.
  const int64_t left = p->size - p->at + 4 * static_cast<int64_t>(p->intLeft);
  return count >= 0 && count <= left / (itemBytes > 0 ? itemBytes : 1) + 1;
}

namespace {

bool SkipComment(XParser* p) {
  const uint8_t* s = p->data;
  bool slashes = s[p->at] == '/' && p->at + 1 < p->size && s[p->at + 1] == '/';
  // A single "/" is not a comment; false leaves the cursor in place.
  if (!slashes && s[p->at] != '#') return false;
  while (p->at < p->size && s[p->at] != '\n') p->at++;
  return true;
}

int ParseInt(const char* text, int* value) {
  const char* end = text + std::strlen(text);
  long long v = 0;
  auto result = std::from_chars(text, end, v);
  // from_chars leaves v untouched when out of range, so the sign comes from the text and the value
  // is clamped.
  if (result.ec == std::errc::result_out_of_range) v = text[0] == '-' ? -2147483647ll - 1 : 2147483647ll;
  else if (result.ec != std::errc() || result.ptr == text) return -1;
  if (v > 2147483647ll) v = 2147483647ll;
  if (v < -2147483647ll - 1) v = -2147483647ll - 1;
  *value = static_cast<int>(v);
  return 0;
}

int ParseFloat(const char* text, float* value) {
  const char* end = text + std::strlen(text);
  double v = 0;
  auto result = std::from_chars(text, end, v);
  // Unlike ParseInt, a number out of range fails here. Characters behind a valid number are
  // ignored.
  if (result.ec != std::errc() || result.ptr == text) return -1;
  *value = static_cast<float>(v);
  return 0;
}

// The next integer: from the current integer list, or an integer token, or
// the first element of the next integer list.
int ReadBinaryInt(XParser* p, int* value) {
  // A loop, because a list may be empty and the next token then has to supply the value.
  while (p->intLeft == 0) {
    int token = XPeekBinaryToken(p);
    if (token == XB_INTEGER) {
      if (!Have(p, 6)) return -1;
      *value = static_cast<int>(Read32(p->data + p->at + 2));
      p->at += 6;
      return 0;
    }
    int count = 0;
    const uint8_t* elements = nullptr;
    if (token != XB_INTEGER_LIST || XReadIntegerList(p, &count, &elements) != 0) return -1;
    // A list of 3 serves this call and the next two before another token is read.
    p->intList = elements;
    p->intLeft = static_cast<uint32_t>(count);
  }
  *value = static_cast<int>(Read32(p->intList));
  p->intList += 4;
  p->intLeft--;
  return 0;
}

}  // namespace

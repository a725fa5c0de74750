// Embedded data: standard Base64 text, no padding. Six characters give the
// byte count as a little-endian 32-bit value (one group for bytes 0-2, the
// first two characters of a group for byte 3); the bytes that follow, in
// groups of four characters with a partial last group, are an LZ stream.
#include "file/VnCodec.h"

#include "core/VnMemory.h"

namespace {

constexpr size_t kPrefixChars = 6;

int Base64Value(char c);
size_t Base64Chars(size_t byteCount);
bool Base64Decode(const char* text, size_t byteCount, uint8_t* out);

}  // namespace

int64_t EmbeddedDecode(const char* text, size_t textLength, void* out, size_t outCapacity) {
  if (text == nullptr || textLength < kPrefixChars) return -1;
  uint8_t prefix[4];
  if (!Base64Decode(text, 4, prefix)) return -1;
  const size_t byteCount = static_cast<size_t>(prefix[0]) | static_cast<size_t>(prefix[1]) << 8 |
                           static_cast<size_t>(prefix[2]) << 16 |
                           static_cast<size_t>(prefix[3]) << 24;
  const char* body = text + kPrefixChars;
  if (byteCount < VN_LZ_HEADER_SIZE || Base64Chars(byteCount) > textLength - kPrefixChars) {
    return -1;
  }

  if (out == nullptr) {
    // The LZ header alone tells the size; its 9 bytes are the first 12 characters.
    uint8_t header[VN_LZ_HEADER_SIZE];
    if (!Base64Decode(body, VN_LZ_HEADER_SIZE, header)) return -1;
    const uint32_t totalSize = static_cast<uint32_t>(header[4]) |
                               static_cast<uint32_t>(header[5]) << 8 |
                               static_cast<uint32_t>(header[6]) << 16 |
                               static_cast<uint32_t>(header[7]) << 24;
    if (totalSize < VN_LZ_HEADER_SIZE || totalSize > byteCount) return -1;
    return static_cast<int64_t>(header[0]) | static_cast<int64_t>(header[1]) << 8 |
           static_cast<int64_t>(header[2]) << 16 | static_cast<int64_t>(header[3]) << 24;
  }

  uint8_t* stream = static_cast<uint8_t*>(VN_ALLOC(byteCount));
  if (stream == nullptr) return -1;
  int64_t result = -1;
  if (Base64Decode(body, byteCount, stream)) result = LzDecode(stream, byteCount, out, outCapacity);
  VN_FREE(stream);
  return result;
}

namespace {

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Characters that byteCount bytes take: 4 per 3 bytes, 2 or 3 for the rest.
size_t Base64Chars(size_t byteCount) {
  const size_t rest = byteCount % 3;
  return byteCount / 3 * 4 + (rest == 0 ? 0 : rest + 1);
}

// Decodes the characters of byteCount bytes; false on a character outside
// the alphabet. The caller has checked that the characters are there.
bool Base64Decode(const char* text, size_t byteCount, uint8_t* out) {
  size_t written = 0;
  while (written < byteCount) {
    const size_t bytes = byteCount - written < 3 ? byteCount - written : 3;
    uint32_t group = 0;
    for (size_t i = 0; i < 4; ++i) {
      int value = 0;
      if (i <= bytes) {
        value = Base64Value(*text++);
        if (value < 0) return false;
      }
      group = group << 6 | static_cast<uint32_t>(value);
    }
    out[written++] = static_cast<uint8_t>(group >> 16);
    if (bytes > 1) out[written++] = static_cast<uint8_t>(group >> 8);
    if (bytes > 2) out[written++] = static_cast<uint8_t>(group);
  }
  return true;
}

}  // namespace

// LZ decoding. A byte other than the escape byte is a literal; the escape
// byte starts either a literal escape byte or a match (length, distance).
#include "file/VnCodec.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Bytes a wide copy may write past its end; it only does so when the
// destination has that much room left, and the next copy overwrites them.
constexpr size_t kWideCopySlack = 16;

uint32_t ReadU32(const uint8_t* p);
void CopyMatch(uint8_t* dst, size_t distance, size_t length, const uint8_t* dstEnd);
void CopyLiterals(uint8_t* dst, const uint8_t* src, size_t length, const uint8_t* dstEnd,
                  const uint8_t* srcEnd);

}  // namespace

int64_t LzDecode(const void* stream, size_t streamSize, void* out, size_t outCapacity) {
  const uint8_t* src = static_cast<const uint8_t*>(stream);
  if (src == nullptr || streamSize < VN_LZ_HEADER_SIZE) return -1;
  const uint32_t decodedSize = ReadU32(src);
  const uint32_t totalSize = ReadU32(src + 4);
  if (totalSize < VN_LZ_HEADER_SIZE || totalSize > streamSize) return -1;
  if (out == nullptr) return decodedSize;
  if (decodedSize > outCapacity) return -1;

  const uint8_t escape = src[8];
  const uint8_t* in = src + VN_LZ_HEADER_SIZE;
  const uint8_t* const inEnd = src + totalSize;
  uint8_t* const dstBegin = static_cast<uint8_t*>(out);
  uint8_t* dst = dstBegin;
  uint8_t* const dstEnd = dstBegin + decodedSize;
  size_t lastDistance = 0;  // so that code 3 in the first match means 1

  while (in < inEnd) {
#if defined(__SSE2__)
    if (*in != escape && inEnd - in >= 16 && dstEnd - dst >= 16) {
      // Most literal runs are short: the next 16 bytes show where the run
      // ends; they are copied whole, the bytes past the run are written over next.
      const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
      const unsigned escapes =
          static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(next, _mm_set1_epi8(static_cast<char>(escape)))));
      if (escapes != 0) {
        const unsigned run = static_cast<unsigned>(__builtin_ctz(escapes));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), next);
        dst += run;
        in += run;
        continue;
      }
    }
#endif
    if (*in != escape) {
      // A run of literals up to the next escape byte, copied as one block.
      const void* found = memchr(in, escape, static_cast<size_t>(inEnd - in));
      const uint8_t* runEnd = found ? static_cast<const uint8_t*>(found) : inEnd;
      const size_t run = static_cast<size_t>(runEnd - in);
      if (run > static_cast<size_t>(dstEnd - dst)) return -1;
      CopyLiterals(dst, in, run, dstEnd, inEnd);
      dst += run;
      in = runEnd;
      continue;
    }
    if (inEnd - in < 2) return -1;
    const uint8_t code = in[1];
    in += 2;
    if (code == escape) {
      if (dst == dstEnd) return -1;
      *dst++ = escape;
      continue;
    }
    const unsigned v = code > escape ? code - 1u : code;
    size_t length = v >> 3;
    if (v & 4) {
      if (in == inEnd) return -1;
      length |= static_cast<size_t>(*in++) << 5;
    }
    length += 4;
    size_t distance;
    const unsigned fieldBytes = v & 3;
    if (fieldBytes == 3) {
      distance = lastDistance + 1;
    } else if (inEnd - in >= 4) {
      // One load for the 1 to 3 field bytes, without a branch on their count.
      static constexpr uint32_t kFieldMask[3] = {0xFFu, 0xFFFFu, 0xFFFFFFu};
      distance = (ReadU32(in) & kFieldMask[fieldBytes]) + 1;
      in += fieldBytes + 1;
    } else {
      if (static_cast<size_t>(inEnd - in) < fieldBytes + 1) return -1;
      size_t field = in[0];
      if (fieldBytes >= 1) field |= static_cast<size_t>(in[1]) << 8;
      if (fieldBytes >= 2) field |= static_cast<size_t>(in[2]) << 16;
      in += fieldBytes + 1;
      distance = field + 1;
    }
    lastDistance = distance;
    if (distance > static_cast<size_t>(dst - dstBegin)) return -1;
    if (length > static_cast<size_t>(dstEnd - dst)) return -1;
    CopyMatch(dst, distance, length, dstEnd);
    dst += length;
  }
  // A body that ends before the announced size leaves part of out unwritten.
  if (dst != dstEnd) return -1;
  return decodedSize;
}

namespace {

uint32_t ReadU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

// Copies length bytes from distance bytes back. Non-overlapping matches are
// block copies; an overlapping one doubles the copied run (distance bytes,
// then twice as many, ...), which repeats the period exactly as a byte-by-
// byte copy would.
void CopyMatch(uint8_t* dst, size_t distance, size_t length, const uint8_t* dstEnd) {
  const uint8_t* from = dst - distance;
  if (distance >= kWideCopySlack && static_cast<size_t>(dstEnd - dst) >= length + kWideCopySlack &&
      static_cast<size_t>(dstEnd - dst) >= 2 * kWideCopySlack) {
    // Each 16-byte step reads only bytes written before it (distance >= 16).
    // The first two steps are taken whatever the length, so that the usual
    // match of up to 32 bytes costs no branch on it.
    memcpy(dst, from, 16);
    memcpy(dst + 16, from + 16, 16);
    for (size_t done = 32; done < length; done += 16) memcpy(dst + done, from + done, 16);
    return;
  }
  if (distance >= length) {
    memcpy(dst, from, length);
    return;
  }
  if (distance == 1) {
    memset(dst, *from, length);
    return;
  }
  size_t done = 0;
  while (done < length) {
    size_t chunk = distance + done;  // always a whole number of periods
    if (chunk > length - done) chunk = length - done;
    memcpy(dst + done, from, chunk);
    done += chunk;
  }
}

void CopyLiterals(uint8_t* dst, const uint8_t* src, size_t length, const uint8_t* dstEnd,
                  const uint8_t* srcEnd) {
  if (length <= kWideCopySlack && static_cast<size_t>(dstEnd - dst) >= kWideCopySlack &&
      static_cast<size_t>(srcEnd - src) >= kWideCopySlack) {
    memcpy(dst, src, kWideCopySlack);
    return;
  }
  memcpy(dst, src, length);
}

}  // namespace

// Mersenne Twister, MT19937. The seeding is the 1998 reference one (two
// steps of the 69069 generator per word), so a seed gives the sequence
// programs written against that reference expect.
#include "core/VnRandom.h"

RandomState Random;

namespace {

void Regenerate();

}  // namespace

int32_t SeedRandom(uint32_t seed) {
  uint32_t x = seed;
  for (int i = 0; i < kRandomStateWords; ++i) {
    Random.words[i] = (x & 0xFFFF0000u) | ((x * 69069u + 1u) >> 16);
    x = x * 475559465u + 69070u;  // two steps of x * 69069 + 1
  }
  Random.index = kRandomStateWords;
  Random.seeded = 1;
  return 0;
}

// Rejection keeps every value equally likely: the top partial range of the
// 32-bit words, which a plain modulo would favour, is drawn again.
int32_t RandomBelow(int32_t limit) {
  if (limit <= 0) return -1;
  const uint32_t range = static_cast<uint32_t>(limit);
  const uint32_t usable = 0xFFFFFFFFu - (0xFFFFFFFFu % range + 1u) % range;
  uint32_t word;
  do {
    word = NextRandom32();
  } while (word > usable);
  return static_cast<int32_t>(word % range);
}

uint32_t NextRandom32() {
  if (!Random.seeded) SeedRandom(4357u);  // the reference default seed
  if (Random.index >= kRandomStateWords) Regenerate();
  uint32_t y = Random.words[Random.index++];
  y ^= y >> 11;
  y ^= (y << 7) & 0x9D2C5680u;
  y ^= (y << 15) & 0xEFC60000u;
  y ^= y >> 18;
  return y;
}

namespace {

void Regenerate() {
  constexpr int kMiddle = 397;
  constexpr uint32_t kMatrix = 0x9908B0DFu;
  for (int i = 0; i < kRandomStateWords; ++i) {
    const uint32_t y = (Random.words[i] & 0x80000000u) | (Random.words[(i + 1) % kRandomStateWords] & 0x7FFFFFFFu);
    Random.words[i] = Random.words[(i + kMiddle) % kRandomStateWords] ^ (y >> 1) ^ ((y & 1u) ? kMatrix : 0u);
  }
  Random.index = 0;
}

}  // namespace

// The library's random numbers: a Mersenne Twister (MT19937) with the
// 1998 reference seeding, seeded by the window start-up from the clock.
#pragma once

#include <cstdint>

#include "Vantle.h"  // SeedRandom and RandomBelow are public

constexpr int kRandomStateWords = 624;

struct RandomState {
  uint32_t words[kRandomStateWords];
  int index;  // next word to temper; kRandomStateWords = regenerate first
  int seeded;
};

extern RandomState Random;

uint32_t NextRandom32();

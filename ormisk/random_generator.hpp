// The toolchain's pseudo-random generator.
//
// A linear congruential generator of integers 0..32767 with a 32-bit unsigned
// state that starts at 1:
//
//   state <- state * 214013 + 2531011   (mod 2^32)
//   draw   = (state >> 16) & 0x7FFF
//
// Each program has one process-wide generator (`processGenerator`), never
// seeded and never reset, so every run draws the same sequence and the
// sequence runs on from one image (or one view) to the next. The state is a
// plain value: a copy can be taken, compared, or moved ahead by a known number
// of draws without drawing them.
#pragma once

#include <cstdint>

struct RandomGenerator {
  uint32_t state = 1;
};

inline bool operator==(const RandomGenerator& a, const RandomGenerator& b) {
  return a.state == b.state;
}
inline bool operator!=(const RandomGenerator& a, const RandomGenerator& b) {
  return a.state != b.state;
}

// Advances the state by one step and returns the draw, 0..32767.
inline int32_t nextRandom(RandomGenerator& generator) {
  generator.state = generator.state * 214013u + 2531011u;
  return static_cast<int32_t>((generator.state >> 16) & 0x7FFFu);
}

// Moves the state ahead by `draws` steps in O(log draws), exactly as that many
// calls of `nextRandom` would.
inline void advanceRandom(RandomGenerator& generator, uint64_t draws) {
  // Compose the affine step x -> a*x + c with itself by repeated squaring.
  uint32_t a = 214013u, c = 2531011u;
  uint32_t accA = 1u, accC = 0u;
  while (draws > 0) {
    if (draws & 1u) {
      accA = accA * a;
      accC = accC * a + c;
    }
    c = c * (a + 1u);
    a = a * a;
    draws >>= 1;
  }
  generator.state = accA * generator.state + accC;
}

// The program's one generator. Only the program's own steps draw from it.
inline RandomGenerator& processGenerator() {
  static RandomGenerator generator;
  return generator;
}

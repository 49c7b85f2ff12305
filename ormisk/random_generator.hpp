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

namespace ormisk {

// The step state <- state * randomMultiplier + randomIncrement (mod 2^32).
constexpr uint32_t randomMultiplier = 214013u;
constexpr uint32_t randomIncrement = 2531011u;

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
  generator.state = generator.state * randomMultiplier + randomIncrement;
  return static_cast<int32_t>((generator.state >> 16) & 0x7FFFu);
}

// The affine map x -> a x + c (mod 2^32) of a number of generator steps.
struct RandomJump {
  uint32_t a = 1u;
  uint32_t c = 0u;
};

// The map of `draws` steps, in O(log draws): the step composed with itself by
// repeated squaring. `static`: every translation unit keeps its own copy, so
// the contrast kernels built for wider instruction sets (contrast_kernel.hpp)
// use it without lending their build of it to the rest of the program.
static constexpr RandomJump randomJump(uint64_t draws) {
  uint32_t a = randomMultiplier, c = randomIncrement;
  RandomJump acc;
  while (draws > 0) {
    if (draws & 1u) {
      acc.a = acc.a * a;
      acc.c = acc.c * a + c;
    }
    c = c * (a + 1u);
    a = a * a;
    draws >>= 1;
  }
  return acc;
}

// Moves the state ahead by `draws` steps in O(log draws), exactly as that many
// calls of `nextRandom` would.
inline void advanceRandom(RandomGenerator& generator, uint64_t draws) {
  const RandomJump jump = randomJump(draws);
  generator.state = jump.a * generator.state + jump.c;
}

// The program's one generator. Only the program's own steps draw from it.
inline RandomGenerator& processGenerator() {
  static RandomGenerator generator;
  return generator;
}

}  // namespace ormisk

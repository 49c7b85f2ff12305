// The rows of a contrast map in bands on threads of the call's own, each band drawing
// from the generator exactly as the sequential loop would there.
#pragma once

#include <cstdint>

#include <opencv2/core.hpp>

#include "common/task_runner.hpp"
#include "ormisk/contrast_constants.hpp"
#include "ormisk/random_generator.hpp"

namespace ormisk {

// Runs body(first, last, bandGenerator) for bands of the rows 0..height-1,
// about `bands` of them, on up to `threads` threads (tulvane::runBands; 0: one per
// core; on the calling thread alone when there is one band or one thread). Each band's generator is
// `generator` as the row-by-row loop has it at the band's first row; `generator` ends advanced by
// drawsPerPixel * width * height draws, as after that loop.
template <typename Body>
void inRowBands(int width, int height, int bands, int threads, RandomGenerator& generator,
                const Body& body) {
  const RandomGenerator start = generator;
  const auto band = [&](int first, int last) {
    RandomGenerator at = start;
    advanceRandom(at, drawsPerPixel * static_cast<uint64_t>(first) * static_cast<uint64_t>(width));
    body(first, last, at);
  };
  if (height > 0) {
    if (bands > height) bands = height;
    if (tulvane::threadCount(threads) <= 1 || bands <= 1) {
      band(0, height);
    } else {
      tulvane::runBands(bands, threads, [&](int k) {
        const int64_t first = static_cast<int64_t>(height) * k / bands;
        const int64_t last = static_cast<int64_t>(height) * (k + 1) / bands;
        if (first < last) band(static_cast<int>(first), static_cast<int>(last));
      });
    }
  }
  advanceRandom(generator,
                drawsPerPixel * static_cast<uint64_t>(width) * static_cast<uint64_t>(height));
}

// Enough bands for the threads to even out; a band of rows is the unit.
inline int rowBandsForThreads(int threads) {
  threads = tulvane::threadCount(threads);
  return threads <= 1 ? 1 : threads * 8;
}

}  // namespace ormisk

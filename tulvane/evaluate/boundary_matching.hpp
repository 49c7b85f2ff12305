// Matching a thinned boundary map's pixels to one human's boundary pixels.
//
// A map pixel and a human pixel may be paired when they lie at most the
// tolerance apart: dx*dx + dy*dy <= tolerance * tolerance, in pixels. A
// matching pairs each pixel at most once; the benchmark counts the pixels of a
// matching of maximum size. (The benchmark's own code solves a min-cost
// assignment whose outlier cost exceeds every allowed distance, so it matches
// as many pixels as a maximum matching does; which pixels are paired may
// differ where several maximum matchings exist.)
//
// `matchBoundaries` is Hopcroft-Karp on the pixels within the tolerance,
// started from a greedy matching, searching from the side with fewer pixels
// (the map's when equal). Everything is visited in a fixed order (pixels
// row-major, a pixel's partners nearest first, then by dy, then by dx), so the
// same input always gives the same pairs. `matchBoundariesReference` is
// the slow, obvious algorithm kept for the tests: every pair of pixels tried,
// then augmenting paths one at a time (Kuhn).
#pragma once

#include <cstdint>
#include <vector>

#include "formats/benchmark/truth_files.hpp"

namespace tulvane {

// The benchmark's tolerance: `maxDist` times the image diagonal, in pixels.
double toleranceInPixels(int width, int height, double maxDist);

// One human's boundary pixels, indexed for repeated matching against maps of
// one size. Build it once per human with `indexHumanPixels`.
struct HumanPixels {
  int width = 0;
  int height = 0;
  int pad = 0;                  // margin of `index` on every side
  std::vector<int32_t> index;   // (width + 2 pad) x (height + 2 pad): human pixel number or -1
  std::vector<int32_t> pixels;  // the boundary pixels, y * width + x, increasing
  int64_t count = 0;            // boundary pixels
  // The same padded picture one bit a pixel (bit x % 64 of word x / 64 of
  // its row), each row `rowWords` words with a spare word at its end.
  std::vector<uint64_t> bits;
  size_t rowWords = 0;
};

// A matcher for one image size and tolerance, holding the scratch space that
// repeated calls reuse.
struct BoundaryMatcher {
  int width = 0;
  int height = 0;
  double tolerance = 0;
  int radius = 0;                     // ceil(tolerance)
  std::vector<int> offsetX, offsetY;  // every offset within the tolerance, nearest first
  // Results of the last call: for each map pixel given, the human pixel number
  // it is paired with, or -1.
  std::vector<int32_t> matchOfMap;
  // Scratch.
  std::vector<int32_t> edgeStart, edges, matchOfHuman, dist, next, stack, mapIndex;
};

// ---- create ---------------------------------------------------------------------------
void prepareMatcher(BoundaryMatcher& matcher, int width, int height, double tolerance);
// `pad` must be at least the matcher's radius (prepareMatcher's).
HumanPixels indexHumanPixels(const BoundaryImage& human, int pad);

// ---- process --------------------------------------------------------------------------
// Matches the map pixels `mapPixels` (indices y * width + x, increasing) to the
// human's. Returns the number of pairs; `matcher.matchOfMap` tells which map
// pixels are paired.
int64_t matchBoundaries(BoundaryMatcher& matcher, const std::vector<int32_t>& mapPixels,
                        const HumanPixels& human);

// The slow reference: both images of one size (1 = boundary pixel). Fills
// `mapMatched` (one byte per pixel, 1 for a paired map pixel) when given.
int64_t matchBoundariesReference(const BoundaryImage& map, const BoundaryImage& human,
                                 double tolerance, std::vector<uint8_t>* mapMatched = nullptr);

}  // namespace tulvane

/*
 * Scores pixels by comparing mean values in randomly sized and shifted rectangle pairs. In the
 * reference loop a sampler draws and clamps a pair, then addPair turns integral sums into means
 * and adds their squared differences to the pixel's running score. The contrastMap forms lead to
 * contrastMapFast instead, supplying the process generator or the output plane where the caller
 * gives none. Both routes must agree bit for bit, so the order of draws, the grouping of terms and
 * the points of rounding are all part of the result.
 */
#include "ormisk/contrast.hpp"

#include <cstddef>
#include <vector>

#include "ormisk/contrast_fast.hpp"

namespace ormisk {

namespace {

// Sum of one integral sums plane over an (already clamped) rectangle, in
// double, with the grouping of terms that fixes its rounding.
inline double rectangleSum(const float* sums, int width, const Rect& r) {
  auto at = [sums, width](int x, int y) {
    return static_cast<double>(
        sums[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)]);
  };
  // An entry holds the sum of everything above and to the left, itself included. On a plane of
  // ones, columns 1..2 and rows 1..2 give (9 - 3) + (1 - 3) = 4. A rectangle touching column 0 or
  // row 0 has nothing to subtract on that side, and index -1 would read a wrong entry or outside
  // the plane.
  double s = at(r.x1, r.y1);
  if (r.x0 > 0 && r.y0 > 0) {
    s = (s - at(r.x0 - 1, r.y1)) + (at(r.x0 - 1, r.y0 - 1) - at(r.x1, r.y0 - 1));
  } else if (r.x0 > 0) {
    s = s - at(r.x0 - 1, r.y1);
  } else if (r.y0 > 0) {
    s = s - at(r.x1, r.y0 - 1);
  }
  return s;
}

// Beyond this half-size the reciprocals are computed, not looked up.
constexpr int largestTabledHalf = 64;

// Shared by the table and the direct path, so both yield the same float.
inline float reciprocal(int count) { return static_cast<float>(1.0 / count); }

// The float reciprocal of a rectangle's pixel count, from `table` (entry c
// holding 1 / c) when there is one: the division is the slowest step of a pair.
inline float reciprocalCount(const Rect& r, const float* table) {
  // Both ends are inclusive: columns 4..8 and rows 2..4 make 5 * 3 = 15 pixels.
  const int count = (r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1);
  return table ? table[count] : reciprocal(count);
}

// Adds the n squared mean differences of one pair to acc, rounding once.
inline float addPair(float acc, const float* sums, size_t planeSize, int width, int n,
                     const float* reciprocals, const Rect& first, const Rect& second) {
  // Widened to double after being rounded to float; dividing in double here would change the low
  // bits of the means.
  const double rFirst = reciprocalCount(first, reciprocals);
  const double rSecond = reciprocalCount(second, reciprocals);
  double total = acc;
  for (int k = 0; k < n; ++k) {
    const float* plane = sums + static_cast<size_t>(k) * planeSize;
    const double meanFirst = rectangleSum(plane, width, first) * rFirst;
    const double meanSecond = rectangleSum(plane, width, second) * rSecond;
    const double difference = meanFirst - meanSecond;
    total += difference * difference;
  }
  return static_cast<float>(total);
}

}  // namespace

void clampRect(Rect& rect, int width, int height) {
  if (rect.x0 < 0) rect.x0 = 0;
  if (rect.y0 < 0) rect.y0 = 0;
  if (rect.x1 >= width) rect.x1 = width - 1;
  if (rect.y1 >= height) rect.y1 = height - 1;
}

void sampleHorizontalPair(int x, int y, int width, int height, int maxHalf, Rect& first,
                          Rect& second, RandomGenerator& generator) {
  // One draw per statement fixes which draw feeds which value. With maxHalf 3, draws 4, 7, 9 give
  // hx 2, hy 2, t 2; at (10, 10) first is columns 10..14, rows 10..14 and second columns 6..10,
  // rows 6..10. As t stays within -hy..hy, both keep the pixel's row.
  const int hx = nextRandom(generator) % maxHalf + 1;
  const int hy = nextRandom(generator) % maxHalf + 1;
  const int t = nextRandom(generator) % (2 * hy + 1) - hy;
  first.x0 = x;
  first.x1 = x + 2 * hx;
  first.y0 = y - hy + t;
  first.y1 = y + hy + t;
  second.x0 = x - 2 * hx;
  second.x1 = x;
  second.y0 = y - hy - t;
  second.y1 = y + hy - t;
  // Clamping may leave the two with different pixel counts: at x = 0 second shrinks to one column.
  // Their means therefore use separate reciprocals.
  clampRect(first, width, height);
  clampRect(second, width, height);
}

void sampleHorizontalPair(int x, int y, int width, int height, int maxHalf, Rect& first,
                          Rect& second) {
  sampleHorizontalPair(x, y, width, height, maxHalf, first, second, processGenerator());
}

void sampleVerticalPair(int x, int y, int width, int height, int maxHalf, Rect& first, Rect& second,
                        RandomGenerator& generator) {
  const int hx = nextRandom(generator) % maxHalf + 1;
  const int hy = nextRandom(generator) % maxHalf + 1;
  // The shift now runs along x, so its range comes from hx, while the order of draws stays as in
  // the horizontal pair.
  const int t = nextRandom(generator) % (2 * hx + 1) - hx;
  first.x0 = x - hx + t;
  first.x1 = x + hx + t;
  first.y0 = y;
  first.y1 = y + 2 * hy;
  second.x0 = x - hx - t;
  second.x1 = x + hx - t;
  second.y0 = y - 2 * hy;
  second.y1 = y;
  clampRect(first, width, height);
  clampRect(second, width, height);
}

void sampleVerticalPair(int x, int y, int width, int height, int maxHalf, Rect& first,
                        Rect& second) {
  sampleVerticalPair(x, y, width, height, maxHalf, first, second, processGenerator());
}

float* contrastMapReference(const float* sums, int width, int height, int n, int maxHalf,
                            float* out, RandomGenerator& generator) {
  const float scale = static_cast<float>(1.0 / (2.0 * contrastSamples * n));
  const size_t planeSize = static_cast<size_t>(width) * static_cast<size_t>(height);
  std::vector<float> table;
  if (maxHalf <= largestTabledHalf) {
    // A side is at most 2 * maxHalf + 1 and clamping only shrinks it, so every count fits: maxHalf
    // 3 gives 7 * 7 = 49, hence 50 entries with entry 0 unused.
    const int largest = (2 * maxHalf + 1) * (2 * maxHalf + 1);
    table.assign(static_cast<size_t>(largest) + 1, 0.0f);
    for (int count = 1; count <= largest; ++count) table[count] = reciprocal(count);
  }
  const float* reciprocals = table.empty() ? nullptr : table.data();
  // A local copy of the state stays in a register; it is written back at the end.
  RandomGenerator local = generator;
  Rect first, second;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float acc = 0.0f;
      for (int s = 0; s < contrastSamples; ++s) {
        // Horizontal before vertical, within samples, within pixels in row order: swapping any of
        // these hands the draws to other rectangles and changes the map.
        sampleHorizontalPair(x, y, width, height, maxHalf, first, second, local);
        acc = addPair(acc, sums, planeSize, width, n, reciprocals, first, second);
        sampleVerticalPair(x, y, width, height, maxHalf, first, second, local);
        acc = addPair(acc, sums, planeSize, width, n, reciprocals, first, second);
      }
      out[static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)] =
          static_cast<float>(static_cast<double>(acc) * static_cast<double>(scale));
    }
  }
  // Without this the caller's generator would stay where it was, and the next map would repeat the
  // same draws.
  generator = local;
  return out;
}

float* contrastMap(const float* sums, int width, int height, int n, int maxHalf, float* out,
                   RandomGenerator& generator, int threads) {
  return contrastMapFast(sums, width, height, n, maxHalf, out, generator, threads);
}

float* contrastMap(const float* sums, int width, int height, int n, int maxHalf, float* out) {
  return contrastMap(sums, width, height, n, maxHalf, out, processGenerator());
}

// Allocates the output itself and draws from the process generator, so consecutive calls on the
// same sums generally give different maps.
FloatPlane contrastMap(const float* sums, int width, int height, int n, int maxHalf) {
  FloatPlane out = makeFloatPlane(width, height);
  contrastMap(sums, width, height, n, maxHalf, out.data());
  return out;
}

}  // namespace ormisk

/*
 * Scores each pixel by comparing the means of random rectangle pairs, read from integer tables of
 * sums. preciseIntegralSum has to fill one table per plane, back to back, before
 * preciseContrastMap runs. Each pixel adds up squared differences over its horizontal and vertical
 * pairs and scales the total. Bands of rows write separate parts of the output, each with a
 * generator of its own.
 */
#include "ormisk/precise_contrast.hpp"

#include <cmath>
#include <cstddef>

#include <opencv2/core.hpp>

#include "ormisk/contrast.hpp"
#include "ormisk/row_bands.hpp"

namespace ormisk {

using namespace tulvane;

namespace {

// Widened before multiplying, because y * width can pass the range of int.
size_t at(int width, int x, int y) {
  return static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x);
}

// Four-corner rule on inclusive sums. At the left or top edge the missing corners count as zero:
// with x0 = 0 and y0 = 2 just the entry (x1, 1) is taken off.
int64_t rectangleSum(const int64_t* sums, int width, const Rect& r) {
  int64_t s = sums[at(width, r.x1, r.y1)];
  if (r.x0 > 0) s -= sums[at(width, r.x0 - 1, r.y1)];
  if (r.y0 > 0) s -= sums[at(width, r.x1, r.y0 - 1)];
  if (r.x0 > 0 && r.y0 > 0) s += sums[at(width, r.x0 - 1, r.y0 - 1)];
  return s;
}

// A rectangle's mean: its exact sum (at most 49 values of at most 2^31 units,
// so exact in double) scaled by a power of two, then divided once.
double rectangleMean(const int64_t* sums, int width, const Rect& r) {
  const double count = static_cast<double>((r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1));
  return static_cast<double>(rectangleSum(sums, width, r)) * preciseSumUnit / count;
}

float addPair(float acc, const int64_t* sums, size_t planeSize, int width, int n, const Rect& first,
              const Rect& second) {
  // Rounding to float after each plane instead of once at the end would change the low bits of the
  // scores.
  double total = acc;
  for (int k = 0; k < n; ++k) {
    const int64_t* plane = sums + static_cast<size_t>(k) * planeSize;
    const double difference =
        rectangleMean(plane, width, first) - rectangleMean(plane, width, second);
    total += difference * difference;
  }
  return static_cast<float>(total);
}

}  // namespace

int64_t* preciseIntegralSum(const float* source, int width, int height, int64_t* destination) {
  for (int y = 0; y < height; ++y) {
    int64_t row = 0;
    for (int x = 0; x < width; ++x) {
      // Counts units of 2^-31: 0.5 becomes 1073741824.
      row += static_cast<int64_t>(
          std::llround(std::ldexp(static_cast<double>(source[at(width, x, y)]), 31)));
      destination[at(width, x, y)] = row + (y > 0 ? destination[at(width, x, y - 1)] : 0);
    }
  }
  return destination;
}

std::vector<int64_t> preciseIntegralSum(const float* source, int width, int height) {
  std::vector<int64_t> sums(static_cast<size_t>(width) * static_cast<size_t>(height));
  preciseIntegralSum(source, width, height, sums.data());
  return sums;
}

float* preciseContrastMap(const int64_t* sums, int width, int height, int n, int maxHalf,
                          float* out, RandomGenerator& generator, int threads) {
  // Each sample adds two pairs over n planes, so this factor turns the total into a mean squared
  // difference.
  const float scale = static_cast<float>(1.0 / (2.0 * contrastSamples * n));
  const size_t planeSize = static_cast<size_t>(width) * static_cast<size_t>(height);
  inRowBands(width, height, rowBandsForThreads(threads), threads, generator,
             [&](int firstRow, int lastRow, RandomGenerator& local) {
               Rect first, second;
               for (int y = firstRow; y < lastRow; ++y) {
                 for (int x = 0; x < width; ++x) {
                   float acc = 0.0f;
                   for (int s = 0; s < contrastSamples; ++s) {
                     // Horizontal before vertical, pixel by pixel: an added, skipped or swapped
                     // draw would shift the sequence away from contrastMap's.
                     sampleHorizontalPair(x, y, width, height, maxHalf, first, second, local);
                     acc = addPair(acc, sums, planeSize, width, n, first, second);
                     sampleVerticalPair(x, y, width, height, maxHalf, first, second, local);
                     acc = addPair(acc, sums, planeSize, width, n, first, second);
                   }
                   out[at(width, x, y)] =
                       static_cast<float>(static_cast<double>(acc) * static_cast<double>(scale));
                 }
               }
             });
  return out;
}

}  // namespace ormisk

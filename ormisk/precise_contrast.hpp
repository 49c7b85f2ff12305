// Exact integral sums and the contrast over them (Ormisk --precise).
//
// Why: the float integral sums of float_planes.hpp lose bits as they grow
// towards the bottom-right corner (a 1400 x 1400 plane of 0.5 sums to 980000,
// where a float's step is 0.0625), so a rectangle sum read from four large
// corners carries a rounding error that depends on the position. On an image
// without strong edges the per-image stretch of the map turns those errors
// into full-scale stripes. Here nothing is rounded until a rectangle's mean:
//
// - Sums are 64-bit integers counting units of 2^-31. Every plane readChannel
//   makes holds multiples of 2^-31 in 0..1 (its smallest non-zero value,
//   0.0039, has a float step of 2^-31), so each plane value, each running sum
//   and each rectangle sum is exact, for any image of fewer than 2^32 pixels.
// - A rectangle's mean is its exact sum divided by its pixel count in double,
//   so rectangles of equal content have equal means, whatever their size.
//
// Everything else is the contrast of contrast.hpp: the same draws in the
// same order, the same pairs, squared differences added in double into a
// float accumulator rounded once per pair, the same final scale.
#pragma once

#include <cstdint>
#include <vector>

#include "ormisk/random_generator.hpp"

namespace ormisk {

// The value of one unit of a precise sum.
constexpr double preciseSumUnit = 1.0 / 2147483648.0;  // 2^-31

// --- process ---------------------------------------------------------------

// The inclusive integral sums of a W x H float plane (layout as
// integralSum's: entry (x, y) holds the sum over columns 0..x and rows 0..y,
// no extra zero row or column) in units of preciseSumUnit. Each value is
// first taken to the nearest unit (exact for the planes described above).
// `destination` holds W * H entries.
int64_t* preciseIntegralSum(const float* source, int width, int height, int64_t* destination);
std::vector<int64_t> preciseIntegralSum(const float* source, int width, int height);

// The raw score of every pixel into `out` (W * H floats), returned, from n
// precise sums planes of W x H back to back. Draws exactly as contrastMap
// does (180 per pixel, pixels in row order) and leaves `generator` where
// contrastMap would. Rows are shared among up to `threads` threads (0: one
// per core), each starting its generator at its first pixel's draw: the
// result is the same for any number of threads.
float* preciseContrastMap(const int64_t* sums, int width, int height, int n, int maxHalf,
                          float* out, RandomGenerator& generator, int threads = 0);

}  // namespace ormisk

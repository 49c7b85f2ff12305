// Random rectangle-pair contrast: the raw boundary score of every pixel.
//
// For each pixel, 30 samples are drawn, each a horizontal pair of rectangles
// (side by side along x) followed by a vertical pair (one above the other
// along y). The two rectangles of a pair are mirror images through the pixel
// and both contain it. The score is the mean, over the 60 pairs and the n
// channels, of the squared difference of the two rectangles' mean values,
// read from integral sums (see float_planes.hpp for their layout).
//
// Draws: every pair takes three draws from the random generator
// (random_generator.hpp), so a pixel takes 180, pixels in row order. The
// forms without a generator argument draw from processGenerator(); the
// pixel at (x, y) consumes draws 180 * (y * W + x) + 1 .. 180 * (y * W + x + 1)
// counted from the state on entry to contrastMap.
#pragma once

#include <cstdint>

#include "ormisk/contrast_constants.hpp"
#include "ormisk/float_planes.hpp"
#include "ormisk/random_generator.hpp"

namespace ormisk {

// An inclusive pixel rectangle: columns x0..x1, rows y0..y1.
struct Rect {
  int32_t x0 = 0;
  int32_t y0 = 0;
  int32_t x1 = 0;
  int32_t y1 = 0;
};

// --- rectangles ------------------------------------------------------------

// Pulls `rect` inside a width x height image, in place: x0 and y0 no lower
// than 0, x1 no higher than width - 1, y1 no higher than height - 1. Nothing
// else is checked: a rectangle holding a pixel of the image never needs more.
void clampRect(Rect& rect, int width, int height);

// Fills a horizontal pair for pixel (x, y) of a width x height image from
// three draws r1, r2, r3 (maxHalf >= 1):
//   hx = r1 % maxHalf + 1, hy = r2 % maxHalf + 1, t = r3 % (2 hy + 1) - hy
//   first:  columns x .. x + 2 hx,       rows y - hy + t .. y + hy + t
//   second: columns x - 2 hx .. x,       rows y - hy - t .. y + hy - t
// then clamps first, then second. `first` is on the side of larger columns.
void sampleHorizontalPair(int x, int y, int width, int height, int maxHalf, Rect& first,
                          Rect& second, RandomGenerator& generator);
void sampleHorizontalPair(int x, int y, int width, int height, int maxHalf, Rect& first,
                          Rect& second);

// The same along y, `first` on the side of larger rows:
//   hx = r1 % maxHalf + 1, hy = r2 % maxHalf + 1, t = r3 % (2 hx + 1) - hx
//   first:  columns x - hx + t .. x + hx + t, rows y .. y + 2 hy
//   second: columns x - hx - t .. x + hx - t, rows y - 2 hy .. y
void sampleVerticalPair(int x, int y, int width, int height, int maxHalf, Rect& first, Rect& second,
                        RandomGenerator& generator);
void sampleVerticalPair(int x, int y, int width, int height, int maxHalf, Rect& first,
                        Rect& second);

// --- contrast ---------------------------------------------------------------

// The raw score of every pixel of a width x height image into `out` (W * H
// floats), returned. `sums` holds n >= 1 integral sums planes of that size
// back to back (read only); maxHalf >= 1 is the largest rectangle half-size.
//
// Per pixel: acc (a float) starts at 0; for each pair, r = 1 / (pixel count)
// is a float per rectangle, a rectangle's mean is S * r in double with S its
// sum from the integral sums in double, and the n squared differences of the
// means are added in double to acc, which is rounded to a float once the
// pair is done. The pixel's score is acc * (1 / (60 n) as a float), rounded
// to a float. With planes in 0..1 the score is in 0..1. With width or height
// 0 no pixel is visited and no draw made.
//
// contrastMap runs on every core and vector unit (contrast_fast.hpp) and
// gives exactly the bits, and the generator end state, of
// contrastMapReference, the plain pixel-by-pixel loop kept as its check;
// `threads` as in tulvane::threadCount (0: one per core).
float* contrastMap(const float* sums, int width, int height, int n, int maxHalf, float* out,
                   RandomGenerator& generator, int threads = 0);
float* contrastMap(const float* sums, int width, int height, int n, int maxHalf, float* out);
FloatPlane contrastMap(const float* sums, int width, int height, int n, int maxHalf);

float* contrastMapReference(const float* sums, int width, int height, int n, int maxHalf,
                            float* out, RandomGenerator& generator);

}  // namespace ormisk

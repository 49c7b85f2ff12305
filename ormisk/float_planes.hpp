// Float planes: one image channel on the 0..1 scale, integral sums,
// normalisation and median smoothing of a map.
//
// Numbers: planes and sums hold 32-bit floats; arithmetic on them is done in
// double precision and each result rounded to a float when it is stored.
// Every operation visits pixels row by row, y = 0 .. H-1 outside and
// x = 0 .. W-1 inside; pixel (x, y) is entry y * W + x.
//
// Destinations: an operation that takes a destination fills it when one is
// given (a block of W * H floats, or an image) and returns it; the overload
// without one creates the result, which then belongs to the caller. A
// destination may be the source itself where the header says so.
#pragma once

#include <cstddef>
#include <vector>

#include <opencv2/core.hpp>

namespace ormisk {

// W x H 32-bit floats in one block, row-major with x varying fastest.
struct FloatPlane {
  int width = 0;
  int height = 0;
  std::vector<float> values;  // width * height entries

  float* data() { return values.data(); }
  const float* data() const { return values.data(); }
};

// `count` planes of one size back to back in one block; plane k starts at
// entry k * W * H.
struct PlaneStack {
  int width = 0;
  int height = 0;
  int count = 0;
  std::vector<float> values;  // count * width * height entries

  float* plane(int k) { return values.data() + static_cast<size_t>(k) * planeSize(); }
  const float* plane(int k) const { return values.data() + static_cast<size_t>(k) * planeSize(); }
  size_t planeSize() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
};

// --- create ----------------------------------------------------------------

// A zero-filled plane of W x H floats. Throws std::bad_alloc when the block
// cannot be had.
FloatPlane makeFloatPlane(int width, int height);

// A zero-filled stack of `count` W x H planes, one allocation. Throws
// std::bad_alloc when the block cannot be had.
PlaneStack makePlaneStack(int width, int height, int count);

// --- image <-> plane -------------------------------------------------------

// Channel `channel` of the 8-bit image `image` on the 0..1 scale: each byte v
// times the float constant 0.003921569f (the float nearest to 1/255), the
// product rounded to a float. A multiplication, not a division: byte 0 gives
// 0, byte 255 gives exactly 1, byte 3 gives the float just above the one
// nearest to 3/255. The plane is image.cols x image.rows.
float* readChannel(const cv::Mat& image, int channel, float* destination);
FloatPlane readChannel(const cv::Mat& image, int channel);

// An 8-bit image of W x H with `channels` channels, every channel of pixel
// (x, y) set to plane[y * W + x] * 255 (double precision), rounded to
// nearest, ties to even, and saturated: 1.0 -> 255, 0.5 -> 128, 0.01 -> 3,
// 2.0 -> 255, -0.1 -> 0. A given destination is (re)made that kind of image.
cv::Mat planeToImage(const float* plane, int width, int height, int channels,
                     cv::Mat* destination = nullptr);

// --- process ---------------------------------------------------------------

// The inclusive integral sums of `source`: entry (x, y) is the sum of the
// source over columns 0..x and rows 0..y, with no extra zero row or column.
// The row pass (running sums along each row) covers the whole plane before
// the column pass (running sums down each column), each partial sum rounded
// to a float as it is stored; the last bits depend on that order. The sum
// over (x0, y0)..(x1, y1), corners included, is
// S(x1, y1) - S(x0-1, y1) - S(x1, y0-1) + S(x0-1, y0-1), a term with an index
// of -1 counting as 0. `destination` may be `source`.
// integralSum runs the column pass a row at a time (the same additions per
// entry, in the same order); integralSumReference goes down each column, the
// plain form kept as its check.
float* integralSum(const float* source, int width, int height, float* destination);
FloatPlane integralSum(const float* source, int width, int height);
float* integralSumReference(const float* source, int width, int height, float* destination);

// Stretches the plane to 0..1 in place: min and max (floats, starting at 1e20
// and -1e20; NaN changes neither) are found in storage order, range =
// max - min in double (1 when not greater than 0), and each value becomes
// (v - min) * (1 / range), the reciprocal taken once in double. A constant
// plane becomes all 0.
void normalizeRange(float* plane, int width, int height);

// Median-smooths a map in place through an 8-bit image: planeToImage (value
// * 255, rounded and saturated), a square median of 2 * halfSize + 1 pixels
// (edges replicated), read back with readChannel. The result is clamped to
// 0..1 and holds only the 256 values readChannel produces. An empty plane is
// left as it is.
void smoothMap(float* plane, int width, int height, int halfSize);

}  // namespace ormisk

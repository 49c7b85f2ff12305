/*
 * Moves image channels between 8-bit pixels and packed float planes, and sums, stretches and
 * smooths those planes. Both forms of the integral sums start from the same row pass and differ
 * only in how they walk the columns. smoothMap chains the two conversions around OpenCV's median
 * filter, so its result carries their rounding. Nothing is kept between calls: the pointer forms
 * work in the caller's block, which must already hold width * height floats.
 */
#include "ormisk/float_planes.hpp"

#include <opencv2/imgproc.hpp>

namespace ormisk {

namespace {

// Widens both factors before multiplying, so a large plane does not overflow int. With a row
// number as height it gives the offset of that row's first entry.
size_t entries(int width, int height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height);
}

// The float nearest to 1/255; widened to double for the product.
constexpr float byteScale = 0.003921569f;

// Running sums along each row, over the whole plane: the first pass of both
// forms of the integral sums.
void rowSums(const float* source, int width, int height, float* destination) {
  for (int y = 0; y < height; ++y) {
    const float* in = source + entries(width, y);
    float* out = destination + entries(width, y);
    // A plane of zero width has no first entry to copy.
    if (width > 0) out[0] = in[0];
    for (int x = 1; x < width; ++x) {
      // Adds to the stored float rather than to a double total, so rounding happens at every step.
      // in[x] is read before out[x] is written, which lets source and destination be the same
      // block.
      out[x] = static_cast<float>(static_cast<double>(out[x - 1]) + static_cast<double>(in[x]));
    }
  }
}

}  // namespace

FloatPlane makeFloatPlane(int width, int height) {
  FloatPlane plane;
  plane.width = width;
  plane.height = height;
  plane.values.assign(entries(width, height), 0.0f);
  return plane;
}

PlaneStack makePlaneStack(int width, int height, int count) {
  PlaneStack stack;
  stack.width = width;
  stack.height = height;
  stack.count = count;
  stack.values.assign(entries(width, height) * static_cast<size_t>(count), 0.0f);
  return stack;
}

float* readChannel(const cv::Mat& image, int channel, float* destination) {
  CV_Assert(image.depth() == CV_8U && channel >= 0 && channel < image.channels());
  const int channels = image.channels();
  float* out = destination;
  for (int y = 0; y < image.rows; ++y) {
    // Rows of a cv::Mat may have gaps between them, so the pointer is fetched anew for each row,
    // while the output stays packed.
    const uchar* row = image.ptr<uchar>(y);
    for (int x = 0; x < image.cols; ++x) {
      *out++ = static_cast<float>(static_cast<double>(row[x * channels + channel]) *
                                  static_cast<double>(byteScale));
    }
  }
  return destination;
}

FloatPlane readChannel(const cv::Mat& image, int channel) {
  FloatPlane plane = makeFloatPlane(image.cols, image.rows);
  readChannel(image, channel, plane.data());
  return plane;
}

cv::Mat planeToImage(const float* plane, int width, int height, int channels,
                     cv::Mat* destination) {
  cv::Mat image;
  // Shares the caller's pixels, so create reuses that buffer when size and type already match.
  if (destination) image = *destination;
  image.create(height, width, CV_8UC(channels));
  for (int y = 0; y < height; ++y) {
    uchar* row = image.ptr<uchar>(y);
    const float* values = plane + entries(width, y);
    for (int x = 0; x < width; ++x) {
      // saturate_cast rounds to nearest, ties to even, and clips to 0..255.
      const uchar byte = cv::saturate_cast<uchar>(static_cast<double>(values[x]) * 255.0);
      for (int c = 0; c < channels; ++c) row[x * channels + c] = byte;
    }
  }
  // create may have allocated a new buffer, which the caller's Mat would not otherwise see.
  if (destination) *destination = image;
  return image;
}

float* integralSum(const float* source, int width, int height, float* destination) {
  rowSums(source, width, height, destination);
  // The column pass a row at a time: each entry gets the same single
  // addition as going down its column, without striding through memory.
  for (int y = 1; y < height; ++y) {
    // Row y - 1 is already final here. Rows 1 2 and 3 4 become 1 3 and 3 7 after the row pass,
    // then 1 3 and 4 10.
    const float* above = destination + entries(width, y - 1);
    float* here = destination + entries(width, y);
    for (int x = 0; x < width; ++x) {
      here[x] = static_cast<float>(static_cast<double>(above[x]) + static_cast<double>(here[x]));
    }
  }
  return destination;
}

float* integralSumReference(const float* source, int width, int height, float* destination) {
  rowSums(source, width, height, destination);
  // Then columns, on the row sums.
  for (int x = 0; x < width; ++x) {
    for (int y = 1; y < height; ++y) {
      float* here = destination + entries(width, y) + x;
      const float above = *(here - width);
      *here = static_cast<float>(static_cast<double>(above) + static_cast<double>(*here));
    }
  }
  return destination;
}

FloatPlane integralSum(const float* source, int width, int height) {
  FloatPlane sums = makeFloatPlane(width, height);
  integralSum(source, width, height, sums.data());
  return sums;
}

void normalizeRange(float* plane, int width, int height) {
  const size_t count = entries(width, height);
  float low = 1e20f;
  float high = -1e20f;
  for (size_t i = 0; i < count; ++i) {
    const float v = plane[i];
    if (v < low) low = v;
    if (v > high) high = v;
  }
  double range = static_cast<double>(high) - static_cast<double>(low);
  // Also covers an empty or all-NaN plane, where high - low is about -2e20. For 2, 4, 6 the range
  // is 4 and the results are 0, 0.5, 1.
  if (!(range > 0.0)) range = 1.0;
  const double reciprocal = 1.0 / range;
  for (size_t i = 0; i < count; ++i) {
    plane[i] =
        static_cast<float>((static_cast<double>(plane[i]) - static_cast<double>(low)) * reciprocal);
  }
}

void smoothMap(float* plane, int width, int height, int halfSize) {
  if (width <= 0 || height <= 0) return;
  cv::Mat bytes = planeToImage(plane, width, height, 1);
  cv::Mat smoothed(height, width, CV_8UC1);
  // cv::medianBlur accepts only odd sizes, which 2 * halfSize + 1 ensures; halfSize 2 gives a 5 x
  // 5 window.
  cv::medianBlur(bytes, smoothed, 2 * halfSize + 1);
  readChannel(smoothed, 0, plane);
}

}  // namespace ormisk

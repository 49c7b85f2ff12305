/*
 * Tests contrast and boundary maps made from 64-bit integer sums against slow, direct
 * calculations. Random planes go through preciseIntegralSum, whose sums feed preciseContrastMap;
 * the result must match referenceContrast bit for bit and leave the random generator in the same
 * state. The later tests run computeBoundaryMap in its precise mode, with a working set made for
 * that mode, on flat images, a faint square and noise. Generator state matters throughout: runs
 * that are compared start from equal generators, and the test that counts draws first resets the
 * process-wide one.
 */
#include "ormisk/precise_contrast.hpp"

#include <cmath>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ormisk/boundary_map.hpp"
#include "ormisk/contrast.hpp"
#include "ormisk/float_planes.hpp"

using namespace ormisk;

namespace {

// A half-size of 3 allows rectangles of up to 7 x 7 pixels, which is where the limit of 49 values
// in directMean comes from.
constexpr int kMaxHalf = 3;

// Channel k of a random 8-bit image: the planes the pipeline makes.
std::vector<float> randomPlanes(int width, int height, int n, uint64_t seed) {
  cv::Mat image(height, width, CV_8UC(n));
  // The upper bound is exclusive, so 256 lets the value 255 occur.
  cv::RNG(seed).fill(image, cv::RNG::UNIFORM, 0, 256);
  // Channels lie one after another, not interleaved: channel k starts at k * width * height, the
  // layout that the sums use too.
  std::vector<float> planes(static_cast<size_t>(width) * height * n);
  for (int k = 0; k < n; ++k)
    readChannel(image, k, planes.data() + static_cast<size_t>(k) * width * height);
  return planes;
}

// The plain definition: the mean of a rectangle summed directly from the
// plane in double (at most 49 multiples of 2^-31 below 1: exact), divided by
// its pixel count.
double directMean(const float* plane, int width, const Rect& r) {
  // Both corners of the rectangle are inclusive, hence the + 1 in each side of the pixel count: x0
  // = 2, x1 = 4 is three columns. Nothing is bounds-checked, so the rectangle must lie inside the
  // plane.
  double sum = 0.0;
  for (int y = r.y0; y <= r.y1; ++y)
    for (int x = r.x0; x <= r.x1; ++x) sum += plane[static_cast<size_t>(y) * width + x];
  return sum / ((r.x1 - r.x0 + 1) * (r.y1 - r.y0 + 1));
}

// Computes the contrast map pixel by pixel from the definition: for each sample it draws a
// horizontal and a vertical pair of rectangles and adds the squared differences of their means
// over all channels. The generator is advanced in place, so the pixel order and the
// horizontal-then-vertical order are part of the expected result.
std::vector<float> referenceContrast(const std::vector<float>& planes, int width, int height, int n,
                                     RandomGenerator& generator) {
  std::vector<float> out(static_cast<size_t>(width) * height);
  // Each sample adds two pairs over n channels, so this turns the sum into a mean. The factor is
  // rounded to float first, and that rounding is part of the expected bits.
  const float scale = static_cast<float>(1.0 / (2.0 * contrastSamples * n));
  const size_t planeSize = static_cast<size_t>(width) * height;
  auto add = [&](float acc, const Rect& a, const Rect& b) {
    // The channels are summed in double on top of the float total and rounded back to float once
    // per pair. Rounding after each channel, or only at the end, could change the last bits.
    double total = acc;
    for (int k = 0; k < n; ++k) {
      const float* plane = planes.data() + k * planeSize;
      const double d = directMean(plane, width, a) - directMean(plane, width, b);
      total += d * d;
    }
    return static_cast<float>(total);
  };
  Rect first, second;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      float acc = 0.0f;
      for (int s = 0; s < contrastSamples; ++s) {
        sampleHorizontalPair(x, y, width, height, kMaxHalf, first, second, generator);
        acc = add(acc, first, second);
        sampleVerticalPair(x, y, width, height, kMaxHalf, first, second, generator);
        acc = add(acc, first, second);
      }
      out[static_cast<size_t>(y) * width + x] =
          static_cast<float>(static_cast<double>(acc) * scale);
    }
  }
  return out;
}

// Compares bytes rather than values, so 0.0 and -0.0 count as different. The size check comes
// first because memcmp reads a.size() floats from both vectors.
bool sameBits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Width comes first, so {1, 7} is a single column. Several sizes have a side shorter than the
// 7-pixel rectangle limit, which exercises the sampling at the borders.
const cv::Size kSizes[] = {{1, 1}, {1, 7}, {7, 1}, {2, 3}, {9, 8}, {16, 16}, {33, 17}, {64, 5}};

TEST(PreciseIntegralSum, EveryEntryIsTheExactSumOfItsCorner) {
  for (const cv::Size& size : kSizes) {
    SCOPED_TRACE(testing::PrintToString(size));
    const std::vector<float> plane = randomPlanes(size.width, size.height, 1, size.area());
    const std::vector<int64_t> sums = preciseIntegralSum(plane.data(), size.width, size.height);
    for (int y = 0; y < size.height; ++y) {
      for (int x = 0; x < size.width; ++x) {
        int64_t expected = 0;
        for (int v = 0; v <= y; ++v)
          for (int u = 0; u <= x; ++u) {
            // Scaling by 2^31 turns a plane value into the integer unit of the sums: 1.0 becomes
            // 2147483648. The floor check makes sure that the cast below drops no fraction.
            const double units = std::ldexp(static_cast<double>(plane[v * size.width + u]), 31);
            ASSERT_EQ(units, std::floor(units)) << "a plane value off the 2^-31 grid";
            expected += static_cast<int64_t>(units);
          }
        ASSERT_EQ(sums[y * size.width + x], expected) << x << "," << y;
      }
    }
  }
}

TEST(PreciseIntegralSum, LargePlaneLosesNothingAtTheFarCorner) {
  // 2000 x 2000 of the largest value: the float sums have long lost their
  // last bits here (2^22 exceeds a float's 24-bit step at this magnitude).
  const int side = 2000;
  const std::vector<float> plane(static_cast<size_t>(side) * side, 1.0f);
  const std::vector<int64_t> sums = preciseIntegralSum(plane.data(), side, side);
  // The total is 4,000,000 * 2^31, about 8.6e15, well within int64_t. The entry before it leaves
  // out the last column and so covers 1999 x 2000 pixels.
  EXPECT_EQ(sums.back(), int64_t{side} * side * (int64_t{1} << 31));
  EXPECT_EQ(sums[static_cast<size_t>(side) * side - 2],
            int64_t{side - 1} * side * (int64_t{1} << 31));
}

TEST(PreciseContrastMap, EqualsTheDirectDefinitionBitForBit) {
  for (const cv::Size& size : kSizes) {
    for (int n : {1, 3}) {
      SCOPED_TRACE(testing::PrintToString(size) + " n=" + std::to_string(n));
      const std::vector<float> planes =
          randomPlanes(size.width, size.height, n, 7 * size.area() + n);
      const size_t planeSize = static_cast<size_t>(size.area());
      std::vector<int64_t> sums(planeSize * n);
      for (int k = 0; k < n; ++k)
        preciseIntegralSum(planes.data() + k * planeSize, size.width, size.height,
                           sums.data() + k * planeSize);

      RandomGenerator start;
      advanceRandom(start, 12345);
      // Both runs get their own copy of the same advanced state, so they draw the same rectangles,
      // and their end states can be compared.
      RandomGenerator direct = start, precise = start;
      const std::vector<float> expected =
          referenceContrast(planes, size.width, size.height, n, direct);
      std::vector<float> out(planeSize);
      preciseContrastMap(sums.data(), size.width, size.height, n, kMaxHalf, out.data(), precise);
      EXPECT_TRUE(sameBits(out, expected));
      EXPECT_EQ(precise, direct) << "the generator ends where the plain contrast leaves it";
    }
  }
}

TEST(PreciseContrastMap, SameBitsForEveryThreadCount) {
  // Neither 41 nor 37 divides evenly by 2, 5 or 8, so equal shares of rows or columns are
  // impossible with several threads.
  const int width = 41, height = 37;
  const std::vector<float> planes = randomPlanes(width, height, 3, 99);
  const size_t planeSize = static_cast<size_t>(width) * height;
  std::vector<int64_t> sums(planeSize * 3);
  for (int k = 0; k < 3; ++k)
    preciseIntegralSum(planes.data() + k * planeSize, width, height, sums.data() + k * planeSize);
  std::vector<std::vector<float>> maps;
  for (int threads : {1, 2, 5, 8}) {
    // A fresh generator for each thread count gives every run the same draws; a shared one would
    // make the maps differ for that reason alone.
    RandomGenerator generator;
    std::vector<float> out(planeSize);
    preciseContrastMap(sums.data(), width, height, 3, kMaxHalf, out.data(), generator, threads);
    maps.push_back(out);
  }
  for (size_t i = 1; i < maps.size(); ++i) EXPECT_TRUE(sameBits(maps[i], maps[0])) << i;
}

TEST(PreciseBoundaryMap, UniformImagesGiveAllZeroMaps) {
  for (const cv::Vec3b& colour :
       {cv::Vec3b(255, 255, 255), cv::Vec3b(128, 128, 128), cv::Vec3b(10, 200, 90)}) {
    for (const cv::Size& size : {cv::Size(100, 100), cv::Size(1, 1), cv::Size(37, 5)}) {
      SCOPED_TRACE(testing::PrintToString(colour) + " " + testing::PrintToString(size));
      const cv::Mat image(size, CV_8UC3, cv::Scalar(colour[0], colour[1], colour[2]));
      MapWorkingSet work = makeWorkingSet(size.width, size.height, true);
      const cv::Mat map = computeBoundaryMap(image, work, nullptr, true);
      // The size is checked first so that a map of the wrong size cannot pass merely by having no
      // nonzero pixel.
      ASSERT_EQ(map.size(), size);
      EXPECT_EQ(cv::countNonZero(map), 0);
    }
  }
  // The float sums' rounding alone gives the default map full-scale values here.
  const cv::Mat white(100, 100, CV_8UC3, cv::Scalar::all(255));
  // This is the control: the default map of a uniform image reaches 255, so the zeros above come
  // from the precise mode and not from the image being trivial.
  double highest = 0;
  cv::minMaxLoc(boundaryMap(white), nullptr, &highest);
  EXPECT_EQ(highest, 255.0);
}

TEST(PreciseBoundaryMap, FlatAreasStayZeroBesideAFaintSquare) {
  // A grey image with a faint square: only the square's edge may show.
  cv::Mat image(240, 240, CV_8UC3, cv::Scalar::all(128));
  cv::rectangle(image, cv::Rect(20, 20, 40, 40), cv::Scalar::all(140), cv::FILLED);
  MapWorkingSet work = makeWorkingSet(image.cols, image.rows, true);
  const cv::Mat map = computeBoundaryMap(image, work, nullptr, true);
  double edge = 0;
  cv::minMaxLoc(map(cv::Rect(10, 10, 60, 60)), nullptr, &edge);
  EXPECT_EQ(edge, 255.0);
  // The square covers pixels 20 to 59 in both directions, so this region starts beyond a 20-pixel
  // gap. The step of only 12 grey levels must still peak at 255 above, while nothing may appear
  // here.
  cv::Mat far = map(cv::Rect(80, 80, 160, 160));
  EXPECT_EQ(cv::countNonZero(far), 0);
}

TEST(PreciseBoundaryMap, SameStageLinesAndDrawsAsTheDefault) {
  cv::Mat image(13, 11, CV_8UC3);
  cv::RNG(4).fill(image, cv::RNG::UNIFORM, 0, 256);
  std::FILE* progress = std::tmpfile();
  // The generator is shared by the whole process and may already have been advanced by earlier
  // tests, so it is reset before the draws are counted.
  processGenerator() = RandomGenerator{};
  MapWorkingSet work = makeWorkingSet(image.cols, image.rows, true);
  EXPECT_TRUE(work.sums.empty()) << "no float sums are made";
  computeBoundaryMap(image, work, progress, true);
  RandomGenerator expected;
  // The expected count is 180 draws per pixel, 25740 for this image of 11 x 13 pixels.
  advanceRandom(expected, 180u * 13u * 11u);
  EXPECT_EQ(processGenerator(), expected);
  std::rewind(progress);
  char text[200] = {};
  // The string takes its length from fread, so the text needs no terminator. The rewind above is
  // required between writing to the stream and reading from it.
  EXPECT_EQ(std::string(text, std::fread(text, 1, sizeof text, progress)),
            "compute features\t\tDONE\ncompute acc arrays\t\tDONE\n");
  std::fclose(progress);
}

}  // namespace

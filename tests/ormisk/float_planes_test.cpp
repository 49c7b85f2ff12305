/*
 * Checks the conversion of 8-bit image channels to float planes and back, running sums over a
 * plane, range normalisation and median smoothing. Float results are compared exactly, because
 * rounding and the order of additions are part of what is tested. Expected values come from small
 * worked cases, from slow rewrites of the same arithmetic kept beside the tests, or from
 * integralSumReference. Random planes come from generators with fixed seeds, so a failure comes
 * back on the next run.
 */
#include "ormisk/float_planes.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace ormisk;

namespace {

TEST(ReadChannel, ByteValuesOnTheUnitScale) {
  cv::Mat image(1, 4, CV_8UC1);
  image.at<uchar>(0, 0) = 0;
  image.at<uchar>(0, 1) = 255;
  image.at<uchar>(0, 2) = 128;
  image.at<uchar>(0, 3) = 3;
  const FloatPlane plane = readChannel(image, 0);
  ASSERT_EQ(plane.width, 4);
  ASSERT_EQ(plane.height, 1);
  EXPECT_EQ(plane.values[0], 0.0f);
  EXPECT_EQ(plane.values[1], 1.0f);
  EXPECT_EQ(plane.values[2], static_cast<float>(128.0 / 255.0));
  // The product with the float constant is rounded, not the quotient.
  const float nearest = static_cast<float>(3.0 / 255.0);
  // For 3 the two ways differ: the float constant lies slightly above 1/255, and the product
  // rounds to the float just above the one nearest to 3/255. For 128 above, both round to the same
  // value.
  EXPECT_EQ(plane.values[3], std::nextafter(nearest, 1.0f));
}

TEST(ReadChannel, IsAMultiplicationByTheFloatConstant) {
  cv::Mat image(16, 16, CV_8UC1);
  // The 256 byte values fill the image row by row, so value v sits at index v of the plane: 37
  // goes to row 2, column 5, and 2 * 16 + 5 = 37.
  for (int v = 0; v < 256; ++v) image.at<uchar>(v / 16, v % 16) = static_cast<uchar>(v);
  const FloatPlane plane = readChannel(image, 0);
  int differFromQuotient = 0;
  for (int v = 0; v < 256; ++v) {
    const float product = static_cast<float>(v * static_cast<double>(0.003921569f));
    ASSERT_EQ(plane.values[v], product) << v;
    if (plane.values[v] != static_cast<float>(v / 255.0)) ++differFromQuotient;
  }
  // Of the 256 bytes, 126 come out differently under a plain division by 255, so a change to that
  // formula cannot pass unnoticed.
  EXPECT_EQ(differFromQuotient, 126);
}

TEST(ReadChannel, PicksTheChannelAndFillsAGivenPlane) {
  // Two rows of three BGR pixels.
  const uchar bytes[2][9] = {{0, 10, 255, 1, 11, 254, 2, 12, 253},
                             {3, 13, 252, 4, 14, 251, 5, 15, 250}};
  cv::Mat image(2, 3, CV_8UC3, const_cast<uchar*>(&bytes[0][0]));
  for (int channel = 0; channel < 3; ++channel) {
    std::vector<float> destination(6, -1.0f);
    float* result = readChannel(image, channel, destination.data());
    EXPECT_EQ(result, destination.data());
    for (int y = 0; y < 2; ++y) {
      for (int x = 0; x < 3; ++x) {
        const float expected =
            static_cast<float>(bytes[y][x * 3 + channel] * static_cast<double>(0.003921569f));
        EXPECT_EQ(destination[y * 3 + x], expected) << channel << " " << x << "," << y;
      }
    }
  }
}

TEST(PlaneToImage, RoundsHalfToEvenAndSaturates) {
  struct Case {
    float value;
    uchar byte;
  };
  // Scaled by 255, 0.5 gives 127.5 and goes to the even 128, 0.01 gives 2.55 and goes to 3, while
  // 2.0 gives 510 and -0.1 gives -25.5, which are cut to 255 and 0.
  const Case cases[] = {{1.0f, 255}, {0.5f, 128}, {0.01f, 3}, {2.0f, 255}, {-0.1f, 0}, {0.0f, 0}};
  for (const Case& c : cases) {
    const cv::Mat image = planeToImage(&c.value, 1, 1, 1);
    ASSERT_EQ(image.type(), CV_8UC1);
    EXPECT_EQ(image.at<uchar>(0, 0), c.byte) << c.value;
  }
}

TEST(PlaneToImage, EveryChannelGetsTheValueAndADestinationIsFilled) {
  const float plane[2 * 3] = {0.0f, 0.25f, 1.0f, 0.5f, 0.75f, 3.0f};
  const uchar expected[2 * 3] = {0, 64, 255, 128, 191, 255};  // 63.75, 127.5 (even), 191.25
  cv::Mat destination(2, 3, CV_8UC3, cv::Scalar::all(9));
  const uchar* storage = destination.data;
  const cv::Mat image = planeToImage(plane, 3, 2, 3, &destination);
  EXPECT_EQ(image.data, storage);
  for (int i = 0; i < 6; ++i) {
    for (int c = 0; c < 3; ++c) EXPECT_EQ(image.data[i * 3 + c], expected[i]) << i << " " << c;
  }
}

TEST(IntegralSum, SmallExample) {
  const float plane[2 * 3] = {1, 2, 3, 4, 5, 6};
  const float expected[2 * 3] = {1, 3, 6, 5, 12, 21};
  const FloatPlane sums = integralSum(plane, 3, 2);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(sums.values[i], expected[i]) << i;

  // Source and destination may be one buffer, so no input value may be overwritten before its last
  // use.
  std::vector<float> inPlace(plane, plane + 6);
  EXPECT_EQ(integralSum(inPlace.data(), 3, 2, inPlace.data()), inPlace.data());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(inPlace[i], expected[i]) << i;
}

// Rows first over the whole plane, then columns, in float steps.
std::vector<float> slowIntegral(const std::vector<float>& p, int w, int h) {
  // Float addition rounds at each step, so another order of the same additions can end in other
  // bits. This fixed order is therefore what integralSum has to reproduce, not just the
  // mathematical sum.
  std::vector<float> rows(p.size());
  for (int y = 0; y < h; ++y) {
    float running = 0.0f;
    for (int x = 0; x < w; ++x) {
      running = x == 0 ? p[y * w] : running + p[y * w + x];
      rows[y * w + x] = running;
    }
  }
  std::vector<float> s(p.size());
  for (int x = 0; x < w; ++x) {
    float running = 0.0f;
    for (int y = 0; y < h; ++y) {
      running = y == 0 ? rows[x] : running + rows[y * w + x];
      s[y * w + x] = running;
    }
  }
  return s;
}

TEST(IntegralSum, MatchesTheRowThenColumnOrderOnRandomPlanes) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  for (int trial = 0; trial < 20; ++trial) {
    const int w = 1 + static_cast<int>(rng() % 40), h = 1 + static_cast<int>(rng() % 40);
    std::vector<float> p(static_cast<size_t>(w) * h);
    for (float& v : p) v = value(rng);
    const FloatPlane sums = integralSum(p.data(), w, h);
    ASSERT_EQ(sums.values, slowIntegral(p, w, h)) << w << " x " << h;
  }
}

TEST(IntegralSum, RowAtATimeIdenticalToColumnByColumn) {
  // Powers of two, single rows and columns, odd sizes; values whose sums round.
  struct Case {
    int w, h;
  };
  const Case cases[] = {{1, 1},   {1, 64},  {64, 1},    {7, 5},
                        {64, 64}, {256, 3}, {128, 129}, {333, 17}};
  std::mt19937 rng(8);
  std::uniform_real_distribution<float> value(0.0f, 1.0f);
  for (const Case& c : cases) {
    std::vector<float> p(static_cast<size_t>(c.w) * c.h);
    for (float& v : p) v = value(rng);
    std::vector<float> expected(p.size()), got(p.size()), inPlace = p;
    integralSumReference(p.data(), c.w, c.h, expected.data());
    EXPECT_EQ(integralSum(p.data(), c.w, c.h, got.data()), got.data());
    integralSum(inPlace.data(), c.w, c.h, inPlace.data());
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    EXPECT_EQ(std::memcmp(got.data(), expected.data(), got.size() * sizeof(float)), 0);
    EXPECT_EQ(std::memcmp(inPlace.data(), expected.data(), got.size() * sizeof(float)), 0);
  }
}

TEST(NormalizeRange, Examples) {
  struct Case {
    std::vector<float> in, out;
  };
  // In the first case 4 becomes (4 - 2) / (6 - 2) = 0.5. A plane with a single value has a range
  // of zero; it becomes all 0 instead of dividing 0 by 0.
  const Case cases[] = {
      {{2, 4, 6}, {0, 0.5f, 1}},
      {{5, 5, 5}, {0, 0, 0}},
      {{-3, 1}, {0, 1}},
      {{0.25f}, {0}},
  };
  for (const Case& c : cases) {
    std::vector<float> plane = c.in;
    normalizeRange(plane.data(), static_cast<int>(plane.size()), 1);
    EXPECT_EQ(plane, c.out);
  }
}

TEST(NormalizeRange, NanChangesNeitherBound) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The NaN comes first, where a search that starts from the first element would keep it, since
  // comparisons with NaN are false. The bounds are 2 and 4, so 3 becomes 0.5.
  float plane[2 * 2] = {nan, 2.0f, 4.0f, 3.0f};
  normalizeRange(plane, 2, 2);
  EXPECT_TRUE(std::isnan(plane[0]));
  EXPECT_EQ(plane[1], 0.0f);
  EXPECT_EQ(plane[2], 1.0f);
  EXPECT_EQ(plane[3], 0.5f);
}

TEST(NormalizeRange, ReciprocalAndDifferenceInDouble) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> value(-2.0f, 3.0f);
  std::vector<float> plane(257);
  for (float& v : plane) v = value(rng);
  const std::vector<float> in = plane;
  normalizeRange(plane.data(), 257, 1);
  const float low = *std::min_element(in.begin(), in.end());
  const float high = *std::max_element(in.begin(), in.end());
  // The rounding to float comes last. Subtracting in float, or dividing instead of multiplying by
  // the reciprocal, can change the last bit.
  const double reciprocal = 1.0 / (static_cast<double>(high) - low);
  for (size_t i = 0; i < in.size(); ++i) {
    ASSERT_EQ(plane[i], static_cast<float>((static_cast<double>(in[i]) - low) * reciprocal)) << i;
  }
}

TEST(SmoothMap, LonePeakVanishes) {
  std::vector<float> plane(5 * 4, 0.0f);
  plane[2 * 5 + 2] = 1.0f;
  smoothMap(plane.data(), 5, 4, 1);
  for (float v : plane) EXPECT_EQ(v, 0.0f);
}

// Quantise like planeToImage, 3 x 3 median with replicated edges, back like readChannel.
std::vector<float> slowSmooth(const std::vector<float>& p, int w, int h) {
  std::vector<int> q(p.size());
  for (size_t i = 0; i < p.size(); ++i) {
    const double scaled = std::nearbyint(static_cast<double>(p[i]) * 255.0);  // ties to even
    // Clamped while still a double, so that values outside the byte range, such as 1.5 * 255 =
    // 382.5 rounded to 382, end at 255.
    q[i] = static_cast<int>(std::clamp(scaled, 0.0, 255.0));
  }
  std::vector<float> out(p.size());
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      std::vector<int> window;
      for (int dy = -1; dy <= 1; ++dy) {
        for (int dx = -1; dx <= 1; ++dx) {
          // Clamping the coordinates repeats the edge pixels, so the window holds nine values even
          // in a 1 x 1 plane, where the same one is taken nine times.
          window.push_back(q[std::clamp(y + dy, 0, h - 1) * w + std::clamp(x + dx, 0, w - 1)]);
        }
      }
      std::nth_element(window.begin(), window.begin() + 4, window.end());
      out[y * w + x] = static_cast<float>(window[4] * static_cast<double>(0.003921569f));
    }
  }
  return out;
}

TEST(SmoothMap, MatchesQuantisedMedianAndStaysInUnitRange) {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> value(-0.5f, 1.5f);
  for (int trial = 0; trial < 10; ++trial) {
    const int w = 1 + static_cast<int>(rng() % 30), h = 1 + static_cast<int>(rng() % 30);
    std::vector<float> plane(static_cast<size_t>(w) * h);
    for (float& v : plane) v = value(rng);
    const std::vector<float> expected = slowSmooth(plane, w, h);
    smoothMap(plane.data(), w, h, 1);
    ASSERT_EQ(plane, expected) << w << " x " << h;
    // The upper bound can be met exactly: 255 times the constant lies a little above 1 but rounds
    // to 1.0f.
    for (float v : plane) ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << v;
  }
}

TEST(Planes, StackLayout) {
  PlaneStack stack = makePlaneStack(4, 3, 3);
  // Planes lie one after another without gaps: 4 * 3 * 3 = 36 values, with plane 2 starting at 2 *
  // 12 = 24.
  ASSERT_EQ(stack.values.size(), 36u);
  EXPECT_EQ(stack.plane(0), stack.values.data());
  EXPECT_EQ(stack.plane(2), stack.values.data() + 24);
  const FloatPlane plane = makeFloatPlane(4, 3);
  EXPECT_EQ(plane.values, std::vector<float>(12, 0.0f));
}

}  // namespace

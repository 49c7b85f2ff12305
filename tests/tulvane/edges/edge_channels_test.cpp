/*
 * Checks the channels computed from a photo from the small parts up: index reflection, the
 * triangle filter, then whole grids. The filter is compared with a slow direct sum that itself
 * calls reflectIndex, so the table in the first test is what pins the reflection down. Grids are
 * read as consecutive planes, with cell x, y of channel c at c * plane + y * width + x.
 */
#include "tulvane/edges/edge_channels.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "edge_test_models.hpp"
#include "tests/support/images.hpp"

using namespace tulvane;

namespace {

// Indices run forward and then backward with a period of 2n. For n = 3, -4 is 2 modulo 6 and gives
// 2; for n = 5, 41 is 1 modulo 10 and gives 1.
TEST(ReflectIndex, RepeatsTheEdgeAndStaysInside) {
  struct Case {
    int i, n, expected;
  };
  const Case cases[] = {
      {0, 1, 0}, {-5, 1, 0}, {7, 1, 0}, {-1, 3, 0}, {-2, 3, 1}, {-3, 3, 2}, {-4, 3, 2},  {3, 3, 2},
      {4, 3, 1}, {5, 3, 0},  {6, 3, 0}, {2, 3, 2},  {-1, 2, 0}, {2, 2, 1},  {-40, 3, 2}, {41, 5, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.i) + " in " + std::to_string(c.n));
    EXPECT_EQ(reflectIndex(c.i, c.n), c.expected);
  }
}

// The filter as a plain two-dimensional sum.
std::vector<float> slowTriangle(const std::vector<float>& p, int w, int h, int r) {
  std::vector<float> out(p.size(), 0.0f);
  // The weights r + 1 - |d| along one axis add up to (r + 1)^2, so norm, applied once per axis,
  // keeps the total at 1. For r = 1 they are 1/4, 2/4 and 1/4.
  const double norm = 1.0 / ((r + 1.0) * (r + 1.0));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double s = 0.0;
      for (int dy = -r; dy <= r; ++dy)
        for (int dx = -r; dx <= r; ++dx)
          s += (r + 1 - std::abs(dx)) * norm * (r + 1 - std::abs(dy)) * norm *
               p[static_cast<size_t>(reflectIndex(y + dy, h)) * w + reflectIndex(x + dx, w)];
      out[static_cast<size_t>(y) * w + x] = static_cast<float>(s);
    }
  return out;
}

TEST(TriangleFilter, EqualsThePlainSum) {
  struct Case {
    int w, h, r;
  };
  // At width 3 and radius 4 the window of 9 overhangs the map on both sides at once; radius 0 must
  // leave the values unchanged.
  const Case cases[] = {{1, 1, 1}, {2, 3, 1}, {7, 5, 2}, {20, 13, 4}, {3, 17, 4}, {9, 9, 0}};
  uint64_t seed = 5;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h) + " r " + std::to_string(c.r));
    std::vector<float> p(static_cast<size_t>(c.w) * c.h);
    for (float& v : p) v = static_cast<float>(edge_tests::nextDraw(seed) % 1000) / 1000.0f;
    const std::vector<float> expected = slowTriangle(p, c.w, c.h, c.r);
    std::vector<float> got = p;
    triangleFilter(got, c.w, c.h, c.r);
    for (size_t i = 0; i < p.size(); ++i) EXPECT_NEAR(got[i], expected[i], 1e-5) << "at " << i;
  }
}

TEST(EdgeChannels, SizesFollowThePadding) {
  struct Case {
    int w, h;
  };
  const Case cases[] = {{1, 1}, {2, 3}, {17, 9}, {40, 33}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    const EdgeChannels ch = computeEdgeChannels(test_support::noiseImage(c.w, c.h, 3));
    // An odd size gets one more pixel before halving. With a radius of 16, a width of 17 gives (17
    // + 32 + 1) / 2 = 25 cells.
    EXPECT_EQ(ch.width, (c.w + 2 * edgePatchRadius + c.w % 2) / 2);
    EXPECT_EQ(ch.height, (c.h + 2 * edgePatchRadius + c.h % 2) / 2);
    const size_t size = static_cast<size_t>(ch.width) * ch.height * edgeChannelCount;
    EXPECT_EQ(ch.reg.size(), size);
    EXPECT_EQ(ch.sim.size(), size);
  }
}

TEST(EdgeChannels, AUniformPhotoHasNoGradientAndOneColour) {
  const cv::Mat photo(12, 10, CV_8UC3, cv::Scalar(40, 120, 200));
  const EdgeChannels ch = computeEdgeChannels(photo);
  const size_t plane = static_cast<size_t>(ch.width) * ch.height;
  for (int c = 0; c < edgeChannelCount; ++c) {
    SCOPED_TRACE("channel " + std::to_string(c));
    for (size_t i = 0; i < plane; ++i) {
      // Channels 0 to 2 hold colour and need only be constant within their plane; the later ones
      // hold gradients and must be exactly 0.
      if (c >= 3) {
        ASSERT_EQ(ch.reg[c * plane + i], 0);
        ASSERT_EQ(ch.sim[c * plane + i], 0);
      } else {
        ASSERT_EQ(ch.reg[c * plane + i], ch.reg[c * plane]);
      }
    }
  }
}

TEST(EdgeChannels, AColourStepLightsTheGradientThere) {
  const cv::Mat photo = edge_tests::splitPhoto(40, 30, 20, 1);
  const EdgeChannels ch = computeEdgeChannels(photo);
  const size_t plane = static_cast<size_t>(ch.width) * ch.height;
  // Column 20 of the photo lies in cell (20 + 16) / 2 = 18 of the padded grid.
  const int row = (15 + edgePatchRadius) / 2;
  // Reads one row through the middle of the photo, away from the top and bottom borders. Cell 12
  // lies at photo column 12 * 2 - 16 = 8, well clear of the step.
  auto value = [&](int c, int x) {
    return ch.reg[c * plane + static_cast<size_t>(row) * ch.width + x];
  };
  // The magnitude is normalised by its local mean, which the step itself
  // raises: about 1 on the step, about a half in the noise.
  EXPECT_GT(value(3, 18), value(3, 12) * 3 / 2);
  // Across a vertical step: the bin of 0 degrees, not that of 90.
  EXPECT_GT(value(4, 18), 4 * value(6, 18));
}

TEST(EdgeChannels, SamePhotoSameChannels) {
  const cv::Mat photo = test_support::noiseImage(31, 22, 9);
  // The clone has equal pixels in other memory, so the channels may depend on nothing but the
  // pixel values.
  const EdgeChannels a = computeEdgeChannels(photo), b = computeEdgeChannels(photo.clone());
  EXPECT_EQ(a.reg, b.reg);
  EXPECT_EQ(a.sim, b.sim);
}

TEST(EdgeChannels, RefusesOtherImages) {
  EXPECT_THROW(computeEdgeChannels(cv::Mat()), std::invalid_argument);
  EXPECT_THROW(computeEdgeChannels(cv::Mat(4, 4, CV_8UC1, cv::Scalar(0))), std::invalid_argument);
}

}  // namespace

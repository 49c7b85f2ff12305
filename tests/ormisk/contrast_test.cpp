/*
 * Checks the contrast score from its parts to the whole map: clamping, the sampling of rectangle
 * pairs, then contrastMap against slowContrast, which adds up pixels directly. Both sides start
 * from equal generators, so they see the same rectangles, and their end states are compared as
 * well. Where the integral sums are exact the results must be equal; elsewhere they need only be
 * close. The remaining tests use inputs with a known score, such as constant planes, a single
 * pixel or an empty image.
 */
#include "ormisk/contrast.hpp"

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include <gtest/gtest.h>

using namespace ormisk;

// The test printers of Rect live in its namespace, where the tests' lookups find them.
namespace ormisk {

static bool operator==(const Rect& a, const Rect& b) {
  return a.x0 == b.x0 && a.y0 == b.y0 && a.x1 == b.x1 && a.y1 == b.y1;
}

// Prints the column range before the row range, unlike the field order x0, y0, x1, y1.
static std::ostream& operator<<(std::ostream& out, const Rect& r) {
  return out << "[" << r.x0 << ".." << r.x1 << " x " << r.y0 << ".." << r.y1 << "]";
}

}  // namespace ormisk

namespace {

TEST(ClampRect, PullsEachSideInside) {
  struct Case {
    Rect in, out;
  };
  // Corners are inclusive, so a 10 x 8 image allows columns 0 to 9 and rows 0 to 7: {-1, 2, 12, 3}
  // becomes {0, 2, 9, 3}. The last case shrinks to the single corner pixel and not to nothing.
  const Case cases[] = {
      {{-6, -6, 0, 0}, {0, 0, 0, 0}}, {{2, 3, 4, 5}, {2, 3, 4, 5}},
      {{-1, 2, 12, 3}, {0, 2, 9, 3}}, {{4, -2, 5, 8}, {4, 0, 5, 7}},
      {{9, 7, 15, 13}, {9, 7, 9, 7}},
  };
  for (const Case& c : cases) {
    Rect r = c.in;
    clampRect(r, 10, 8);
    EXPECT_EQ(r, c.out) << "from " << c.in;
  }
}

TEST(Samplers, FirstDrawsOfARunAtTheOrigin) {
  // The sampler calls below pass no generator, so they draw from the process-wide one, which
  // earlier tests may have moved.
  processGenerator() = RandomGenerator{};
  Rect first, second;
  // Draws 1..3 give hx 3, hy 3, t 3.
  sampleHorizontalPair(0, 0, 9, 8, 3, first, second);
  // Before clamping, the first spans columns 0 to 2 * 3 = 6 and rows 0 - 3 + 3 = 0 to 0 + 3 + 3 =
  // 6. The second spans -6 to 0 both ways and is cut down to the pixel itself.
  EXPECT_EQ(first, (Rect{0, 0, 6, 6}));
  EXPECT_EQ(second, (Rect{0, 0, 0, 0}));
  // Draws 4..6 give hx 2, hy 3, t 2.
  sampleVerticalPair(0, 0, 9, 8, 3, first, second);
  // Columns run from 0 - 2 + 2 = 0 to 0 + 2 + 2 = 4 and rows from 0 to 2 * 3 = 6; in the vertical
  // pair the offset moves the columns.
  EXPECT_EQ(first, (Rect{0, 0, 4, 6}));
  EXPECT_EQ(second, (Rect{0, 0, 0, 0}));

  RandomGenerator expected;
  advanceRandom(expected, 6);
  EXPECT_EQ(processGenerator(), expected);
}

TEST(Samplers, PairsAreMirroredAndHoldThePixel) {
  RandomGenerator generator;
  const int x = 20, y = 30;  // far from every border: nothing is clamped
  for (int maxHalf : {1, 2, 3, 5}) {
    for (int i = 0; i < 300; ++i) {
      for (bool horizontal : {true, false}) {
        Rect a, b;
        const RandomGenerator before = generator;
        if (horizontal) {
          sampleHorizontalPair(x, y, 64, 64, maxHalf, a, b, generator);
        } else {
          sampleVerticalPair(x, y, 64, 64, maxHalf, a, b, generator);
        }
        RandomGenerator threeOn = before;
        advanceRandom(threeOn, 3);
        ASSERT_EQ(generator, threeOn) << "three draws per pair";
        // Point symmetry through the pixel.
        ASSERT_EQ(a.x0 + b.x1, 2 * x);
        // For a horizontal pair these corners are x + 2hx and x - 2hx, which add up to 2x.
        // Clamping would break the symmetry, so the pixel has to sit away from the borders.
        ASSERT_EQ(a.x1 + b.x0, 2 * x);
        ASSERT_EQ(a.y0 + b.y1, 2 * y);
        ASSERT_EQ(a.y1 + b.y0, 2 * y);
        for (const Rect& r : {a, b}) {
          ASSERT_TRUE(r.x0 <= x && x <= r.x1 && r.y0 <= y && y <= r.y1) << r;
          // Sides are 2 * half + 1 with a half-size of 1 to maxHalf, which makes them odd and at
          // least 3.
          const int w = r.x1 - r.x0 + 1, h = r.y1 - r.y0 + 1;
          ASSERT_TRUE(w % 2 == 1 && w >= 3 && w <= 2 * maxHalf + 1) << r;
          ASSERT_TRUE(h % 2 == 1 && h >= 3 && h <= 2 * maxHalf + 1) << r;
        }
        if (horizontal) {
          ASSERT_EQ(a.x0, x);  // first on the side of larger columns
        } else {
          ASSERT_EQ(a.y0, y);  // first on the side of larger rows
        }
      }
    }
  }
}

TEST(Samplers, LastColumnClampsTheFirstHorizontalRectangle) {
  RandomGenerator generator;
  for (int y = 0; y < 5; ++y) {
    for (int i = 0; i < 50; ++i) {
      Rect a, b;
      sampleHorizontalPair(7, y, 8, 5, 3, a, b, generator);
      // The first rectangle runs from the pixel towards larger columns. At the last column, 7 to 7
      // + 2hx is cut to 7 to 7, whatever was drawn.
      ASSERT_EQ(a.x0, 7);
      ASSERT_EQ(a.x1, 7);
      for (const Rect& r : {a, b}) {
        ASSERT_TRUE(r.x0 >= 0 && r.x1 < 8 && r.y0 >= 0 && r.y1 < 5 && r.x0 <= r.x1 && r.y0 <= r.y1)
            << r;
      }
    }
  }
}

// The obvious computation: its own draws and clamps, rectangle sums added up
// pixel by pixel in double from the planes themselves.
std::vector<float> slowContrast(const std::vector<float>& planes, int w, int h, int n, int maxHalf,
                                RandomGenerator& generator) {
  std::vector<float> out(static_cast<size_t>(w) * h);
  const size_t size = out.size();
  // Both corners belong to the rectangle, as in Rect.
  auto sumOver = [&](int k, int x0, int y0, int x1, int y1) {
    double s = 0;
    for (int yy = y0; yy <= y1; ++yy) {
      for (int xx = x0; xx <= x1; ++xx) s += planes[k * size + yy * w + xx];
    }
    return s;
  };
  // Averages over 60 pairs and n channels. It is rounded to float here and widened again at the
  // end; doing the whole division in double could change the last bit.
  const float scale = static_cast<float>(1.0 / (60.0 * n));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      float acc = 0;
      for (int pair = 0; pair < 60; ++pair) {
        const bool horizontal = pair % 2 == 0;
        // The order hx, hy, t is part of what is tested: swapping two draws changes the rectangles
        // though the number of draws stays the same.
        const int hx = nextRandom(generator) % maxHalf + 1;
        const int hy = nextRandom(generator) % maxHalf + 1;
        const int across = horizontal ? hy : hx;
        // The offset runs from -across to across, for half-size 3 a draw modulo 7 less 3. That is
        // as far as the rectangle can slide along the pixel's line and still hold the pixel.
        const int t = nextRandom(generator) % (2 * across + 1) - across;
        int a[4], b[4];  // x0, y0, x1, y1 before clamping
        if (horizontal) {
          const int fa[4] = {x, y - hy + t, x + 2 * hx, y + hy + t};
          const int fb[4] = {x - 2 * hx, y - hy - t, x, y + hy - t};
          std::copy(fa, fa + 4, a);
          std::copy(fb, fb + 4, b);
        } else {
          const int fa[4] = {x - hx + t, y, x + hx + t, y + 2 * hy};
          const int fb[4] = {x - hx - t, y - 2 * hy, x + hx - t, y};
          std::copy(fa, fa + 4, a);
          std::copy(fb, fb + 4, b);
        }
        for (int* r : {a, b}) {
          // Low corners need only the lower limit and high corners the upper one, because the
          // rectangle holds a pixel that lies inside the image.
          r[0] = std::max(r[0], 0);
          r[1] = std::max(r[1], 0);
          r[2] = std::min(r[2], w - 1);
          r[3] = std::min(r[3], h - 1);
        }
        // The reciprocal uses the area after clamping and is rounded to float before it is used in
        // double. The exact comparison below depends on that rounding.
        const double ra = static_cast<float>(1.0 / ((a[2] - a[0] + 1) * (a[3] - a[1] + 1)));
        const double rb = static_cast<float>(1.0 / ((b[2] - b[0] + 1) * (b[3] - b[1] + 1)));
        double total = acc;
        for (int k = 0; k < n; ++k) {
          const double d =
              sumOver(k, a[0], a[1], a[2], a[3]) * ra - sumOver(k, b[0], b[1], b[2], b[3]) * rb;
          total += d * d;
        }
        // Channels are added in double, but the running score drops back to float after each pair.
        // Keeping it in double would give different last bits.
        acc = static_cast<float>(total);
      }
      out[y * w + x] = static_cast<float>(static_cast<double>(acc) * scale);
    }
  }
  return out;
}

// Expects planes one after the other and sums each separately, so no total carries over from one
// channel to the next.
std::vector<float> integralStack(const std::vector<float>& planes, int w, int h, int n) {
  std::vector<float> sums(planes.size());
  const size_t size = static_cast<size_t>(w) * h;
  for (int k = 0; k < n; ++k) integralSum(planes.data() + k * size, w, h, sums.data() + k * size);
  return sums;
}

TEST(ContrastMap, MatchesDirectSumsWhereIntegralSumsAreExact) {
  // Multiples of 1/256 on planes this small keep every integral sum exact,
  // so the fast and the direct computation must agree to the last bit.
  std::mt19937 rng(21);
  // Half-sizes beyond 64 take the path without a reciprocal table.
  const int halves[] = {1, 2, 3, 4, 70};
  for (int trial = 0; trial < 15; ++trial) {
    const int w = 1 + static_cast<int>(rng() % 19), h = 1 + static_cast<int>(rng() % 19);
    // Three channel counts against five half-sizes repeat only after 15 trials, so the loop meets
    // each combination once.
    const int n = 1 + trial % 3, maxHalf = halves[trial % 5];
    std::vector<float> planes(static_cast<size_t>(w) * h * n);
    // Values are k/256 with k up to 256. A plane has at most 19 x 19 = 361 pixels, so a sum stays
    // within 92416 steps of 1/256, well below the 2^24 that float holds exactly.
    for (float& v : planes) v = static_cast<float>(rng() % 257) / 256.0f;
    const std::vector<float> sums = integralStack(planes, w, h, n);

    RandomGenerator fast, slow;
    advanceRandom(fast, trial * 1000);
    // Copied after the advance, so both computations begin at the same draw.
    slow = fast;
    std::vector<float> out(static_cast<size_t>(w) * h, -1.0f);
    EXPECT_EQ(contrastMap(sums.data(), w, h, n, maxHalf, out.data(), fast), out.data());
    const std::vector<float> expected = slowContrast(planes, w, h, n, maxHalf, slow);
    ASSERT_EQ(out, expected) << w << " x " << h << " n " << n << " maxHalf " << maxHalf;
    EXPECT_EQ(fast, slow);
  }
}

TEST(ContrastMap, CloseToDirectSumsOnImageLikePlanes) {
  std::mt19937 rng(22);
  const int w = 31, h = 23, n = 3;
  std::vector<float> planes(static_cast<size_t>(w) * h * n);
  for (float& v : planes) v = static_cast<float>((rng() % 256) * static_cast<double>(0.003921569f));
  const std::vector<float> sums = integralStack(planes, w, h, n);
  RandomGenerator fast, slow;
  std::vector<float> out(planes.size() / n);
  contrastMap(sums.data(), w, h, n, 3, out.data(), fast);
  const std::vector<float> expected = slowContrast(planes, w, h, n, 3, slow);
  for (size_t i = 0; i < out.size(); ++i) {
    // Multiples of this byte scale round in the integral sums, so only closeness can be asked for.
    ASSERT_NEAR(out[i], expected[i], 1e-5) << i;
    // Two means between 0 and 1 differ by at most 1, and averaging the squares keeps the score in
    // that range.
    ASSERT_TRUE(out[i] >= 0.0f && out[i] <= 1.0f);
  }
}

TEST(ContrastMap, DrawsFromTheProcessGeneratorAndCreatesItsPlane) {
  const int w = 5, h = 4;
  const std::vector<float> sums = integralStack(std::vector<float>(w * h * 3, 0.0f), w, h, 3);
  processGenerator() = RandomGenerator{};
  const FloatPlane map = contrastMap(sums.data(), w, h, 3, 3);
  EXPECT_EQ(map.width, w);
  EXPECT_EQ(map.height, h);
  EXPECT_EQ(map.values, std::vector<float>(w * h, 0.0f)) << "all-zero planes give an all-zero map";
  RandomGenerator expected;
  advanceRandom(expected, 180 * w * h);
  EXPECT_EQ(processGenerator(), expected);
}

TEST(ContrastMap, SinglePixelScoresZero) {
  // In a 1 x 1 image the integral sum is the pixel itself. Both rectangles clamp to it with
  // reciprocal 1, so the differences are exactly 0.
  const float sums[3] = {0.2f, 0.7f, 1.0f};
  RandomGenerator generator;
  float out = -1.0f;
  contrastMap(sums, 1, 1, 3, 3, &out, generator);
  EXPECT_EQ(out, 0.0f);
}

TEST(ContrastMap, ConstantPlanesScoreZeroUpToTheFloatReciprocals) {
  const int w = 12, h = 9;
  const std::vector<float> sums = integralStack(std::vector<float>(w * h * 3, 0.5f), w, h, 3);
  RandomGenerator generator;
  std::vector<float> out(w * h);
  contrastMap(sums.data(), w, h, 3, 3, out.data(), generator);
  // A reciprocal rounded to float is off by at most about 6e-8 of its value. For two means of 0.5
  // that gives a difference of up to 6e-8, whose square is about 3.6e-15.
  for (float v : out) ASSERT_LT(v, 1e-14f);
}

TEST(ContrastMap, UniformSurroundingScoresZero) {
  // A uniform 13 x 13 square around (10, 10) inside noise.
  const int w = 21, h = 21;
  std::mt19937 rng(4);
  std::vector<float> plane(w * h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // Rectangles of half-size up to 3 reach 2 * 3 = 6 pixels from the centre, so those of pixel
      // (10, 10) stay within the uniform square.
      const bool inside = std::abs(x - 10) <= 6 && std::abs(y - 10) <= 6;
      plane[y * w + x] = inside ? 0.25f : static_cast<float>(rng() % 256) / 255.0f;
    }
  }
  const std::vector<float> sums = integralStack(plane, w, h, 1);
  RandomGenerator generator;
  std::vector<float> out(w * h);
  contrastMap(sums.data(), w, h, 1, 3, out.data(), generator);
  // Not exactly zero: the integral sums run through the noise above and to the left, and their
  // rounding remains in the differences.
  EXPECT_LT(out[10 * w + 10], 1e-10f);
  EXPECT_GT(*std::max_element(out.begin(), out.end()), 1e-3f) << "the noise itself scores";
}

TEST(ContrastMap, LaterImagesUseLaterDraws) {
  const int w = 9, h = 7;
  std::mt19937 rng(9);
  std::vector<float> plane(w * h * 3);
  for (float& v : plane) v = static_cast<float>(rng() % 256) / 255.0f;
  const std::vector<float> sums = integralStack(plane, w, h, 3);
  RandomGenerator generator;
  std::vector<float> first(w * h), second(w * h), again(w * h);
  contrastMap(sums.data(), w, h, 3, 3, first.data(), generator);
  contrastMap(sums.data(), w, h, 3, 3, second.data(), generator);
  RandomGenerator fresh;
  // A new generator repeats the first map, which shows that the second differs because of its
  // draws and not because of state kept elsewhere.
  contrastMap(sums.data(), w, h, 3, 3, again.data(), fresh);
  EXPECT_NE(first, second);
  EXPECT_EQ(first, again);
}

TEST(ContrastMap, EmptyImageDrawsNothing) {
  RandomGenerator generator;
  advanceRandom(generator, 17);
  const RandomGenerator before = generator;
  const float sums[1] = {0};
  float out[1] = {42.0f};
  // One dimension is zero at a time, and the other is positive. The marker 42 and the saved state
  // show that nothing was written or drawn.
  EXPECT_EQ(contrastMap(sums, 0, 5, 3, 3, out, generator), out);
  EXPECT_EQ(contrastMap(sums, 4, 0, 3, 3, out, generator), out);
  EXPECT_EQ(out[0], 42.0f);
  EXPECT_EQ(generator, before);
}

}  // namespace

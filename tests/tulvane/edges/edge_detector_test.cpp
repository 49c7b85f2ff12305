/*
 * Checks edge detection against a random forest, then the steps around it: thinning, halving and
 * conversion to an image. The votes are compared with a slow walk that computes the same channels
 * but visits trees and pixels one by one. Both take their channels from computeEdgeChannels, so a
 * mistake in the channels themselves would not show here. The remaining tests use small inputs
 * whose results can be worked out by hand, or check range, size and repeatability.
 */
#include "tulvane/edges/edge_detector.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "edge_test_models.hpp"
#include "tests/support/images.hpp"
#include "tulvane/edges/edge_channels.hpp"

using namespace tulvane;

namespace {

// The votes as the plain walk: every node's feature read through
// edgeFeatureOffsets, every location and tree in turn.
std::vector<float> slowVotes(const EdgeModel& model, const cv::Mat& photo) {
  const EdgeChannels ch = computeEdgeChannels(photo);
  const size_t plane = static_cast<size_t>(ch.width) * ch.height;
  const int w = photo.cols, h = photo.rows;
  // Leaf values are whole numbers, which a double adds exactly, so the order of the votes cannot
  // change a sum. The single division by 255 comes last, which lets the test compare without a
  // tolerance.
  std::vector<double> sums(static_cast<size_t>(w) * h, 0.0);
  for (int y = 0; y < h; y += 2)
    for (int x = 0; x < w; x += 2)
      for (const EdgeForestTree& tree : model.trees) {
        // The grid starts 16 pixels, or 8 cells, before the photo, so cell (x / 2, y / 2) is the
        // top left corner of a patch centred on pixel x, y.
        const size_t base = static_cast<size_t>(y / 2) * ch.width + x / 2;
        uint32_t k = 0;
        // A negative feature marks a leaf. Until then child is the node for values up to the
        // threshold and child + 1 the one for larger values; at a leaf, child is instead the
        // number of its block of 256 votes.
        while (tree.nodes[k].feature >= 0) {
          const EdgeFeatureOffsets f = edgeFeatureOffsets(tree.nodes[k].feature, ch.width, plane);
          // A pair feature compares two cells of sim, shifted so that equal cells give (0 + 255) /
          // 2 = 127.
          const int v =
              f.pair ? (ch.sim[base + f.a] - ch.sim[base + f.b] + 255) / 2 : ch.reg[base + f.a];
          k = v <= tree.nodes[k].threshold ? tree.nodes[k].child : tree.nodes[k].child + 1;
        }
        const uint8_t* leaf = &tree.leaves[static_cast<size_t>(tree.nodes[k].child) * 256];
        for (int ly = 0; ly < 16; ++ly)
          for (int lx = 0; lx < 16; ++lx) {
            const int px = x - 8 + lx, py = y - 8 + ly;
            // Votes outside the photo are dropped, not reflected: at x = 0, lx from 0 to 7 falls
            // to the left of it.
            if (px >= 0 && py >= 0 && px < w && py < h)
              sums[static_cast<size_t>(py) * w + px] += leaf[ly * 16 + lx];
          }
      }
  std::vector<float> out(sums.size());
  for (size_t i = 0; i < sums.size(); ++i) out[i] = static_cast<float>(sums[i] / 255.0);
  return out;
}

TEST(EdgeVotes, EqualThePlainWalk) {
  struct Case {
    int w, h;
  };
  // Sizes below 16 make leaf blocks overhang the photo on opposite sides, and odd sizes end on a
  // location in the last column or row.
  const Case cases[] = {{1, 1}, {2, 3}, {3, 2}, {17, 9}, {40, 33}, {64, 5}};
  const EdgeModel model = edge_tests::randomModel(3, 40, 17);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + " x " + std::to_string(c.h));
    const cv::Mat photo =
        test_support::noiseImage(c.w, c.h, static_cast<uint64_t>(c.w * 100 + c.h));
    EXPECT_EQ(edgeVotes(model, photo), slowVotes(model, photo));
  }
}

TEST(DetectEdges, StrengthsInRangeAndTheSameEveryRun) {
  const EdgeModel model = edge_tests::randomModel(2, 30, 3);
  for (bool thin : {true, false})
    for (bool half : {false, true}) {
      SCOPED_TRACE(std::string(thin ? "thin" : "plain") + (half ? " half" : ""));
      EdgeSettings settings;
      settings.thin = thin;
      settings.halfScale = half;
      const cv::Mat photo = test_support::noiseImage(23, 19, 5);
      const std::vector<float> a = detectEdges(model, photo, settings);
      EXPECT_EQ(a, detectEdges(model, photo.clone(), settings));
      // The map keeps the photo's size even with halfScale, and the odd sides would reveal a pixel
      // lost in halving.
      ASSERT_EQ(a.size(), 23u * 19u);
      for (float v : a) {
        EXPECT_GE(v, 0.0f);
        EXPECT_LE(v, 1.0f);
      }
    }
}

TEST(DetectEdges, RefusesBadInput) {
  const EdgeModel model = edge_tests::randomModel(1, 2, 3);
  EXPECT_THROW(detectEdges(model, cv::Mat()), std::invalid_argument);
  EXPECT_THROW(detectEdges(model, cv::Mat(5, 5, CV_8UC1, cv::Scalar(0))), std::invalid_argument);
  // A default-made model is refused as well, even with a valid photo.
  EXPECT_THROW(detectEdges(EdgeModel(), test_support::noiseImage(5, 5, 1)), std::invalid_argument);
}

TEST(ThinEdges, KeepsTheCrestOfARidge) {
  // A vertical ridge at column 10 of a 21 x 21 map.
  const int w = 21, h = 21;
  const float profile[] = {0.1f, 0.4f, 0.8f, 0.4f, 0.1f};
  std::vector<float> e(static_cast<size_t>(w) * h, 0.0f);
  for (int y = 0; y < h; ++y)
    for (int d = -2; d <= 2; ++d) e[static_cast<size_t>(y) * w + 10 + d] = profile[d + 2];
  const std::vector<float> t = thinEdges(e, w, h);
  // Rows 5 to 15 lie beyond the reach of the border fade, so the crest must keep exactly 0.8 and
  // its flanks drop to 0.
  for (int y = 5; y < h - 5; ++y)
    for (int x = 0; x < w; ++x) {
      SCOPED_TRACE(std::to_string(x) + ", " + std::to_string(y));
      EXPECT_EQ(t[static_cast<size_t>(y) * w + x], x == 10 ? 0.8f : 0.0f);
    }
  // Faded towards the border: row 2 keeps 2 / 5 of the crest.
  EXPECT_FLOAT_EQ(t[2 * w + 10], 0.8f * 2.0f / 5.0f);
}

TEST(HalvePhoto, MeansOfBlocksWithTheLastRowRepeated) {
  // clang-format off
  const uint8_t pixels[3][3] = {
      {10, 20, 30},
      {40, 50, 60},
      {70, 80, 91},
  };
  // clang-format on
  cv::Mat photo(3, 3, CV_8UC3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 3; ++x) photo.at<cv::Vec3b>(y, x) = cv::Vec3b(pixels[y][x], 0, 255);
  const cv::Mat half = halvePhoto(photo);
  ASSERT_EQ(half.cols, 2);
  ASSERT_EQ(half.rows, 2);
  // Adding 2 before the division rounds to the nearest: 122 / 4 gives 30 and 302 / 4 gives 75. The
  // corner block is 91 four times over and stays 91.
  const int expected[2][2] = {{(10 + 20 + 40 + 50 + 2) / 4, (30 + 30 + 60 + 60 + 2) / 4},
                              {(70 + 80 + 70 + 80 + 2) / 4, (91 * 4 + 2) / 4}};
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x) {
      EXPECT_EQ(half.at<cv::Vec3b>(y, x)[0], expected[y][x]);
      // Four values of 255 exceed a byte when added, so this channel shows that the sum is held in
      // a wider type.
      EXPECT_EQ(half.at<cv::Vec3b>(y, x)[2], 255);
    }
}

TEST(EdgeMapImage, RoundsAndClamps) {
  const std::vector<float> s = {0.0f, 1.0f / 255.0f, 0.5f, 1.0f, 1.5f, -0.2f};
  const cv::Mat m = edgeMapImage(s, 3, 2);
  // 0.5 becomes 127.5 and rounds to 128, where cutting off would give 127; 1.5 and -0.2 are held
  // to 255 and 0 instead of wrapping round.
  const uint8_t expected[] = {0, 1, 128, 255, 255, 0};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(m.at<uint8_t>(i / 3, i % 3), expected[i]) << i;
}

}  // namespace

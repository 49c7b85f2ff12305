/*
 * Trains small forests on made-up photos and checks the steps from photo to samples, from samples
 * to model and from model to edge strengths. splitPhotoAt supplies photo i with its human
 * drawings, collectEdgeSamples draws labelled windows from them, and trainEdgeModel grows the
 * forest. Photos depend only on their index, so a difference between two runs comes from the
 * settings alone.
 */
#include "tulvane/edges/edge_training.hpp"

#include <gtest/gtest.h>

#include "edge_test_models.hpp"
#include "tulvane/edges/edge_detector.hpp"

using namespace tulvane;

namespace {

// Photographs of two colours split at a column that moves from photo to
// photo; every human draws the split.
bool splitPhotoAt(size_t i, EdgeTrainingPhoto& p) {
  // The split steps through columns 14, 19, 24 and 29 and starts again at photo 4, while the noise
  // seed differs for every photo.
  const int w = 48, h = 40, split = 14 + static_cast<int>(i * 5 % 20);
  p.photo = edge_tests::splitPhoto(w, h, split, 100 + i);
  for (int human = 0; human < 2; ++human) {
    std::vector<uint8_t> b(static_cast<size_t>(w) * h, 0);
    // The second human draws one column to the left of the first, so no pixel is marked by both.
    for (int y = 0; y < h; ++y) b[static_cast<size_t>(y) * w + split - human] = 1;
    p.boundaries.push_back(b);
  }
  return true;
}

EdgeTrainingSettings smallSettings(int threads) {
  EdgeTrainingSettings s;
  s.positives = 40;
  s.negatives = 40;
  s.trees = 3;
  s.minLeaf = 4;
  s.featuresPerNode = 20;
  s.threads = threads;
  s.seed = 7;
  return s;
}

TEST(EdgeTraining, SameDataAndSeedSameModelForEveryThreadCount) {
  std::string first;
  for (int threads : {1, 2, 5}) {
    SCOPED_TRACE(threads);
    EdgeSamples samples;
    ASSERT_TRUE(collectEdgeSamples(6, splitPhotoAt, smallSettings(threads), samples));
    // 40 positives and 40 negatives from each of 6 photos.
    EXPECT_EQ(samples.count, 6u * 80u);
    const std::string bytes = encodeEdgeModel(trainEdgeModel(samples, smallSettings(threads)));
    // The run with one thread sets the bytes that the runs with 2 and 5 threads must equal.
    if (first.empty()) first = bytes;
    EXPECT_EQ(bytes, first);
  }
  EdgeSamples samples;
  EdgeTrainingSettings other = smallSettings(1);
  other.seed = 8;
  ASSERT_TRUE(collectEdgeSamples(6, splitPhotoAt, other, samples));
  EXPECT_NE(encodeEdgeModel(trainEdgeModel(samples, other)), first);
}

TEST(EdgeTraining, LabelsAreTheHumansMeanAroundTheSample) {
  EdgeTrainingSettings s = smallSettings(1);
  s.negatives = 0;
  EdgeSamples samples;
  ASSERT_TRUE(collectEdgeSamples(1, splitPhotoAt, s, samples));
  ASSERT_GT(samples.count, 0u);
  // Photo 0 splits at column 14; the humans draw columns 14 and 13, so a
  // label row holds one or two columns at 128 (half the humans) and no other.
  for (size_t k = 0; k < samples.count; ++k) {
    const uint8_t* l = &samples.labels[k * 256];
    int marked = 0;
    for (int x = 0; x < 16; ++x) {
      // Row 8 of the 16 x 16 label can stand for the others because the human lines run the full
      // height of the photo.
      const uint8_t v = l[8 * 16 + x];
      EXPECT_TRUE(v == 0 || v == 128) << int(v);
      marked += v == 128;
    }
    EXPECT_GE(marked, 1);
    EXPECT_LE(marked, 2);
  }
}

TEST(EdgeTraining, TheTrainedForestFindsTheSplit) {
  EdgeSamples samples;
  ASSERT_TRUE(collectEdgeSamples(8, splitPhotoAt, smallSettings(2), samples));
  const EdgeModel model = trainEdgeModel(samples, smallSettings(2));
  // Column 25 is none of the training splits, and the noise seed is new too.
  const cv::Mat photo = edge_tests::splitPhoto(48, 40, 25, 999);
  EdgeSettings plain;
  plain.thin = false;
  const std::vector<float> e = detectEdges(model, photo, plain);
  double on = 0.0, off = 0.0;
  int offCount = 0;
  for (int y = 8; y < 32; ++y)
    for (int x = 6; x < 42; ++x) {
      const float v = e[static_cast<size_t>(y) * 48 + x];
      // Columns 24 and 25 touch the split. Columns 20 to 23 and 26 to 29 count for neither side,
      // as a response may spread that far.
      if (x == 24 || x == 25) {
        on += v;
      } else if (x < 20 || x > 29) {
        off += v;
        ++offCount;
      }
    }
  on /= 2 * 24;
  off /= offCount;
  // The added 0.05 keeps the test from passing on a nearly blank map, where off is close to 0.
  EXPECT_GT(on, 4 * off + 0.05);
}

TEST(EdgeTraining, APhotoThatCannotBeHadFailsTheRun) {
  EdgeSamples samples;
  // Only photo 2 of the 4 fails, and that alone must fail the whole collection.
  EXPECT_FALSE(collectEdgeSamples(
      4, [](size_t i, EdgeTrainingPhoto& p) { return i != 2 && splitPhotoAt(i, p); },
      smallSettings(2), samples));
}

}  // namespace

/*
 * Checks the boundary map from its thresholding step up to the whole image-to-map path. The map is
 * computed with random draws from a generator shared by the process, so a test that depends on the
 * draws first resets that generator and then compares its end state with a separate one advanced
 * by the expected count. The other tests hold for any draws: flat areas are black, a colour edge
 * is bright and the progress text is fixed.
 */
#include "ormisk/boundary_map.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "ormisk/path_names.hpp"
#include "ormisk/random_generator.hpp"
#include "tests/fixtures/console_lines.hpp"
#include "tests/support/files.hpp"
#include "tests/support/images.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sanitizer.hpp"

using namespace ormisk;

namespace {

using test_support::ChildResult;
using test_support::filesIn;
using test_support::runInChild;
using test_support::TempDir;

using test_support::noiseImage;

TEST(ThresholdMap, NotGreaterThanOneHundredthBecomesZero) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // 0.01f lies just below the double 0.01, so it goes too.
  const float above = std::nextafter(0.01f, 1.0f);
  // NaN compares false with everything, so it becomes 0 only if the code keeps values greater than
  // the limit; zeroing those less than or equal to it would let NaN through.
  float plane[2 * 3] = {0.01f, above, nan, -1.0f, 0.5f, 0.0f};
  const float expected[2 * 3] = {0.0f, above, 0.0f, 0.0f, 0.5f, 0.0f};
  thresholdMap(plane, 3, 2);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(plane[i], expected[i]) << i;
}

// Rectangles clamped to a single pixel are identical, so the score is zero and the normalising
// step meets a map with no range.
TEST(BoundaryMap, SinglePixelImageGivesZero) {
  const cv::Mat image(1, 1, CV_8UC3, cv::Scalar(10, 200, 30));
  const cv::Mat map = boundaryMap(image);
  ASSERT_EQ(map.type(), CV_8UC1);
  ASSERT_EQ(map.size(), cv::Size(1, 1));
  EXPECT_EQ(map.at<uchar>(0, 0), 0);
}

TEST(BoundaryMap, ColourEdgeIsBrightAndFlatAreasAreDark) {
  // Red on the left, blue from column 10 on. Far from the edge the raw scores
  // are rounding-level, so after normalising they fall under the threshold.
  cv::Mat image(12, 20, CV_8UC3, cv::Scalar(0, 0, 255));
  image.colRange(10, 20).setTo(cv::Scalar(255, 0, 0));
  const cv::Mat map = boundaryMap(image);
  for (int y = 0; y < 12; ++y) {
    for (int x = 0; x < 20; ++x) {
      // No rectangle of a pixel this far from the edge reaches across it.
      if (x <= 3 || x >= 16) {
        // Half-sizes up to 3 let a rectangle reach 6 columns: from x = 3 to column 9, the last red
        // one, and from x = 16 back to column 10, the first blue one.
        EXPECT_EQ(map.at<uchar>(y, x), 0) << x << "," << y;
      }
    }
    // Scores depend on the draws, so it is enough that one of the two columns beside the edge is
    // bright.
    EXPECT_GT(std::max(map.at<uchar>(y, 9), map.at<uchar>(y, 10)), 128) << y;
  }
}

TEST(BoundaryMap, ShapeValuesAndDraws) {
  const int w = 37, h = 26;
  const cv::Mat image = noiseImage(w, h, 1);
  // Earlier tests in the same process may have advanced the generator; the comparison at the end
  // assumes a fresh start.
  processGenerator() = RandomGenerator{};
  const cv::Mat map = boundaryMap(image);
  ASSERT_EQ(map.type(), CV_8UC1);
  ASSERT_EQ(map.size(), cv::Size(w, h));
  int high = 0;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uchar v = map.at<uchar>(y, x);
      // A value just above 0.01 scales to just above 2.55 and rounds to 3. Truncation would give 2
      // and fail here.
      ASSERT_TRUE(v != 1 && v != 2) << "values up to 0.01 become 0, the rest exceed 2.55";
      high = std::max<int>(high, v);
    }
  }
  EXPECT_EQ(high, 255) << "normalised: the strongest boundary is full white";
  RandomGenerator expected;
  // 60 rectangle pairs of 3 draws make 180 per pixel, 173160 for this image.
  advanceRandom(expected, 180ull * w * h);
  EXPECT_EQ(processGenerator(), expected);
}

TEST(BoundaryMap, ProgressLines) {
  const cv::Mat image = noiseImage(8, 6, 2);
  char* text = nullptr;
  size_t length = 0;
  std::FILE* progress = open_memstream(&text, &length);
  ASSERT_NE(progress, nullptr);
  MapWorkingSet work = makeWorkingSet(8, 6);
  const cv::Mat map = computeBoundaryMap(image, work, progress);
  // The buffer and its length are dependable only after a flush or close, and the buffer then
  // belongs to the caller, hence the free below.
  std::fclose(progress);
  EXPECT_EQ(std::string(text, length), fixtures::ormiskStageLines);
  std::free(text);
  // The result shares its pixels with the working set and is not a copy.
  EXPECT_EQ(map.data, work.boundary.data);
}

}  // namespace

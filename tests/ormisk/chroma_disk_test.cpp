/*
 * Checks the conversion of BGR images to chroma-disk pixels and the 3 x 3 median filter. A table
 * of hand-set values pins chromaDiskPixel first; that function, applied to OpenCV's own HSV
 * conversion, then serves as the expected result for chromaDiskImage on random images and on all
 * 2^24 colours. The median filter is compared with a plain sorting version. Both image functions
 * are also checked for where the result is stored: a new image leaves the source alone, a given
 * destination keeps its buffer.
 */
#include "ormisk/chroma_disk.hpp"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgproc.hpp>

using namespace ormisk;

namespace {

struct HsvCase {
  int h, s, v;
  cv::Vec3b chroma;
};

// HSV (hue in half degrees) to the stored chroma-disk pixel.
const HsvCase kHsvCases[] = {
    {0, 255, 255, {255, 128, 0}}, {45, 255, 255, {128, 255, 0}},  {60, 255, 255, {64, 238, 0}},
    {90, 255, 255, {0, 128, 0}},  {20, 200, 100, {204, 192, 17}}, {170, 60, 30, {156, 117, 86}},
    {0, 0, 0, {128, 128, 128}},
};

// The entries fit 127.5 * (1 + S/255 * cos) and the same with sin for the first two channels,
// taken at the angle 2H degrees, and (255 - V) * (1 - S/255) / 2 for the third. For HSV 20 200 100
// the angle is 40 degrees: 127.5 + 76.6 gives 204, 127.5 + 64.3 gives 192, and 155 * 55/255 / 2 =
// 16.7 gives 17.
TEST(ChromaDisk, PixelTable) {
  for (const HsvCase& c : kHsvCases) {
    SCOPED_TRACE(testing::Message() << "HSV " << c.h << " " << c.s << " " << c.v);
    EXPECT_EQ(chromaDiskPixel(c.h, c.s, c.v), c.chroma);
  }
}

TEST(ChromaDisk, GreyPixelsIgnoreHueAndRoundHalvesToEven) {
  struct GreyCase {
    int v;
    cv::Vec3b chroma;
  };
  // 255 - V halved: 0, 0.5 (-> 0), 1, 2.5 (-> 2).
  const GreyCase cases[] = {
      {255, {128, 128, 0}}, {254, {128, 128, 0}}, {253, {128, 128, 1}}, {250, {128, 128, 2}}};
  for (const GreyCase& c : cases) {
    // With saturation 0 the hue term vanishes, so all 180 hues of OpenCV's 8-bit range must agree.
    // The centre 127.5 rounds to the even 128.
    for (int h = 0; h < 180; ++h) {
      SCOPED_TRACE(testing::Message() << "H " << h << " V " << c.v);
      EXPECT_EQ(chromaDiskPixel(h, 0, c.v), c.chroma);
    }
  }
}

TEST(ChromaDisk, FullySaturatedPixelsHaveNoThirdChannel) {
  for (int h = 0; h < 180; ++h) {
    // Full saturation cancels the third channel whatever V is. Steps of 5 include both ends, 0 and
    // 255.
    for (int v = 0; v < 256; v += 5) ASSERT_EQ(chromaDiskPixel(h, 255, v)[2], 0) << h << " " << v;
  }
}

// Rows of BGR pixels whose HSV forms appear in the tables above.
cv::Mat bgrFixture() {
  cv::Mat image(2, 3, CV_8UC3);
  image.at<cv::Vec3b>(0, 0) = {0, 0, 255};      // red:    HSV (0, 255, 255)
  image.at<cv::Vec3b>(0, 1) = {0, 255, 0};      // green:  HSV (60, 255, 255)
  image.at<cv::Vec3b>(0, 2) = {0, 0, 0};        // black:  HSV (0, 0, 0)
  image.at<cv::Vec3b>(1, 0) = {255, 255, 255};  // white:  HSV (0, 0, 255)
  image.at<cv::Vec3b>(1, 1) = {254, 254, 254};  // grey:   HSV (0, 0, 254)
  image.at<cv::Vec3b>(1, 2) = {250, 250, 250};  // grey:   HSV (0, 0, 250)
  return image;
}

// Laid out like bgrFixture, row by row. White and grey 254 share one entry because 0.5 rounds to
// the even 0, while black's 127.5 rounds to 128.
const cv::Vec3b kFixtureChroma[2][3] = {
    {{255, 128, 0}, {64, 238, 0}, {128, 128, 128}},
    {{128, 128, 0}, {128, 128, 0}, {128, 128, 2}},
};

TEST(ChromaDisk, ImageOfKnownColours) {
  const cv::Mat source = bgrFixture();
  // Copying a cv::Mat shares its pixels, so without clone this would change along with the source
  // and prove nothing.
  const cv::Mat before = source.clone();
  const cv::Mat chroma = chromaDiskImage(source);
  ASSERT_EQ(chroma.type(), CV_8UC3);
  ASSERT_EQ(chroma.size(), source.size());
  for (int y = 0; y < 2; ++y) {
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(chroma.at<cv::Vec3b>(y, x), kFixtureChroma[y][x]) << x << "," << y;
  }
  EXPECT_EQ(cv::norm(source, before, cv::NORM_INF), 0.0) << "the source must stay unchanged";
  EXPECT_NE(chroma.data, source.data);
}

TEST(ChromaDisk, EveryPixelFollowsItsHsvForm) {
  cv::Mat source(17, 23, CV_8UC3);
  cv::RNG rng(12345);
  // The upper bound is exclusive, so bytes cover 0 to 255.
  rng.fill(source, cv::RNG::UNIFORM, 0, 256);
  cv::Mat hsv;
  cv::cvtColor(source, hsv, cv::COLOR_BGR2HSV);

  // Filled with 7 so that pixels the conversion skips do not look like a plausible result.
  cv::Mat destination(source.size(), CV_8UC3, cv::Scalar::all(7));
  const uchar* storage = destination.data;
  const cv::Mat result = chromaDiskImage(source, &destination);
  EXPECT_EQ(result.data, storage) << "a given destination is filled, not replaced";
  for (int y = 0; y < source.rows; ++y) {
    for (int x = 0; x < source.cols; ++x) {
      const cv::Vec3b p = hsv.at<cv::Vec3b>(y, x);
      ASSERT_EQ(result.at<cv::Vec3b>(y, x), chromaDiskPixel(p[0], p[1], p[2])) << x << "," << y;
    }
  }
}

// Every one of the 2^24 colours, on OpenCV's threads (the image is made from
// tables of chromaDiskPixel): each pixel as the function gives it.
TEST(ChromaDisk, EveryColourAsThePixelFunction) {
  cv::Mat source(4096, 4096, CV_8UC3);
  for (int y = 0; y < source.rows; ++y)
    for (int x = 0; x < source.cols; ++x) {
      // The pixel's index is its colour, lowest byte in blue. Row 1, column 2 gives 4098, which is
      // blue 2, green 16, red 0; 4096 x 4096 indices use up the 24 bits exactly.
      const uint32_t c = uint32_t(y) * 4096 + uint32_t(x);
      source.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(c), uchar(c >> 8), uchar(c >> 16));
    }
  cv::Mat hsv;
  cv::cvtColor(source, hsv, cv::COLOR_BGR2HSV);
  const cv::Mat result = chromaDiskImage(source);
  int64_t differ = 0;
  for (int y = 0; y < source.rows; ++y)
    for (int x = 0; x < source.cols; ++x) {
      const cv::Vec3b p = hsv.at<cv::Vec3b>(y, x);
      // Mismatches are counted and asserted once, which avoids a test macro for each of 16 million
      // pixels.
      differ += result.at<cv::Vec3b>(y, x) != chromaDiskPixel(p[0], p[1], p[2]);
    }
  EXPECT_EQ(differ, 0);
}

// 3 x 3 median per channel with edge pixels replicated.
cv::Mat slowMedian3(const cv::Mat& source) {
  cv::Mat out(source.size(), source.type());
  const int channels = source.channels();
  for (int y = 0; y < source.rows; ++y) {
    for (int x = 0; x < source.cols; ++x) {
      for (int c = 0; c < channels; ++c) {
        std::vector<uchar> window;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            // Clamping the coordinates repeats the border pixel: at x = 0 the columns read are 0,
            // 0 and 1.
            const int yy = std::clamp(y + dy, 0, source.rows - 1);
            const int xx = std::clamp(x + dx, 0, source.cols - 1);
            // Channels are interleaved, so the column is scaled by the channel count before the
            // channel is added.
            window.push_back(source.ptr<uchar>(yy)[xx * channels + c]);
          }
        }
        // Nine values have their median at index 4, with four on either side; nth_element places
        // that one without a full sort.
        std::nth_element(window.begin(), window.begin() + 4, window.end());
        out.ptr<uchar>(y)[x * channels + c] = window[4];
      }
    }
  }
  return out;
}

TEST(MedianFilter, NewImageLeavesSourceUnchanged) {
  cv::Mat source(9, 14, CV_8UC3);
  cv::RNG rng(7);
  rng.fill(source, cv::RNG::UNIFORM, 0, 256);
  const cv::Mat before = source.clone();
  // A null destination asks for a new image, and half-size 1 means a 3 x 3 window.
  const cv::Mat filtered = medianFilter(source, nullptr, 1);
  EXPECT_NE(filtered.data, source.data);
  EXPECT_EQ(cv::norm(source, before, cv::NORM_INF), 0.0);
  EXPECT_EQ(cv::norm(filtered, slowMedian3(before), cv::NORM_INF), 0.0);
}

TEST(MedianFilter, InPlaceFiltersTheSource) {
  cv::Mat source(11, 6, CV_8UC3);
  cv::RNG rng(8);
  rng.fill(source, cv::RNG::UNIFORM, 0, 256);
  // Has to be computed before the call below, which overwrites the source.
  const cv::Mat expected = slowMedian3(source);
  const uchar* storage = source.data;
  const cv::Mat result = medianFilter(source, &source, 1);
  EXPECT_EQ(result.data, storage);
  EXPECT_EQ(source.data, storage);
  EXPECT_EQ(cv::norm(source, expected, cv::NORM_INF), 0.0);
}

// The window holds nine copies of the one pixel, so the median changes nothing.
TEST(MedianFilter, SinglePixelImage) {
  cv::Mat source(1, 1, CV_8UC3, cv::Scalar(3, 100, 250));
  const cv::Mat result = medianFilter(source, &source, 1);
  EXPECT_EQ(result.at<cv::Vec3b>(0, 0), cv::Vec3b(3, 100, 250));
}

}  // namespace

namespace {

// Every colour there is, as one 4096 x 4096 image and in awkward shapes,
// against OpenCV's whole-image conversion and chromaDiskPixel pixel by pixel:
// rows converted one at a time in bands give the same bytes on any number of
// threads.
TEST(ChromaDisk, EveryColourAsTheWholeImageConversionOnAnyThreads) {
  cv::Mat all(4096, 4096, CV_8UC3);
  for (int y = 0; y < all.rows; ++y)
    for (int x = 0; x < all.cols; ++x) {
      const int colour = y * all.cols + x;
      all.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(colour), uchar(colour >> 8), uchar(colour >> 16));
    }
  // Besides the full image: colours 0 to 999 as a single row, one full row, one column 4096 high,
  // and a 333 x 77 cut-out. In the last two a row's end is not followed by the next row's start,
  // so code that walks the pixels as one run would read the wrong ones.
  const cv::Mat shapes[] = {all, all.reshape(3, 1 << 24).rowRange(0, 1000).reshape(3, 1),
                            all.rowRange(5, 6), all.colRange(0, 1), all(cv::Rect(3, 7, 333, 77))};
  for (const cv::Mat& source : shapes) {
    SCOPED_TRACE(testing::Message() << source.size());
    cv::Mat hsv;
    cv::cvtColor(source, hsv, cv::COLOR_BGR2HSV);
    cv::Mat expected(source.size(), CV_8UC3);
    for (int y = 0; y < hsv.rows; ++y)
      for (int x = 0; x < hsv.cols; ++x) {
        const cv::Vec3b p = hsv.at<cv::Vec3b>(y, x);
        expected.at<cv::Vec3b>(y, x) = chromaDiskPixel(p[0], p[1], p[2]);
      }
    // The expected image is made once, outside this loop, so results for different thread counts
    // are held to the same bytes.
    for (const int threads : {1, 3, 0}) {
      SCOPED_TRACE(threads);
      const cv::Mat got = chromaDiskImage(source, nullptr, threads);
      ASSERT_EQ(got.size(), expected.size());
      EXPECT_EQ(cv::norm(got, expected, cv::NORM_INF), 0.0);
    }
  }
}

}  // namespace

/*
 * Holds bgrToLab to OpenCV's 8-bit COLOR_BGR2Lab conversion, byte for byte with no tolerance. One
 * test runs through all 24-bit colours, one goes through a few by value, and one varies the size
 * and memory layout of the image. Both forms of bgrToLab are used: one takes cv::Mat images, the
 * other takes source and destination pointers and a pixel count.
 */
#include "tulvane/segment/lab_colour.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include <opencv2/imgproc.hpp>

using namespace tulvane;

namespace {

// Every 8-bit colour once: 4096 x 4096 pixels, B in the low byte of the index.
cv::Mat everyColour() {
  cv::Mat all(4096, 4096, CV_8UC3);
  // A newly created Mat has no gaps between rows, so one pointer can run through all 4096 * 4096 =
  // 2^24 pixels. Index 66051 = 0x010203, for instance, becomes B 3, G 2, R 1.
  uint8_t* p = all.ptr<uint8_t>(0);
  for (uint32_t c = 0; c < (1u << 24); ++c) {
    p[3 * c] = uint8_t(c);
    p[3 * c + 1] = uint8_t(c >> 8);
    p[3 * c + 2] = uint8_t(c >> 16);
  }
  return all;
}

TEST(LabColour, EqualsOpenCvOnEveryColour) {
  const cv::Mat all = everyColour();
  cv::Mat reference, lab;
  cv::cvtColor(all, reference, cv::COLOR_BGR2Lab);
  bgrToLab(all, lab);
  ASSERT_EQ(lab.type(), CV_8UC3);
  ASSERT_EQ(lab.size(), all.size());
  const uint8_t* want = reference.ptr<uint8_t>(0);
  const uint8_t* got = lab.ptr<uint8_t>(0);
  int64_t mismatches = 0;
  for (uint32_t c = 0; c < (1u << 24); ++c) {
    const bool same = want[3 * c] == got[3 * c] && want[3 * c + 1] == got[3 * c + 1] &&
                      want[3 * c + 2] == got[3 * c + 2];
    // The count goes on past five but the printing stops there, so a broken conversion cannot
    // flood the log with millions of lines.
    if (!same && ++mismatches <= 5)
      ADD_FAILURE() << "BGR " << int(c & 255) << ' ' << int((c >> 8) & 255) << ' ' << int(c >> 16)
                    << ": OpenCV " << int(want[3 * c]) << ' ' << int(want[3 * c + 1]) << ' '
                    << int(want[3 * c + 2]) << ", ours " << int(got[3 * c]) << ' '
                    << int(got[3 * c + 1]) << ' ' << int(got[3 * c + 2]);
  }
  EXPECT_EQ(mismatches, 0);
}

// Known colours of the 8-bit scale: black, white, the primaries.
TEST(LabColour, LiteralColours) {
  struct Case {
    uint8_t bgr[3];
  };
  const Case cases[] = {{{0, 0, 0}},   {{255, 255, 255}}, {{0, 0, 255}},
                        {{0, 255, 0}}, {{255, 0, 0}},     {{128, 128, 128}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << int(c.bgr[0]) << ' ' << int(c.bgr[1]) << ' ' << int(c.bgr[2]));
    cv::Mat one(1, 1, CV_8UC3, cv::Scalar(c.bgr[0], c.bgr[1], c.bgr[2])), want;
    cv::cvtColor(one, want, cv::COLOR_BGR2Lab);
    uint8_t got[3];
    bgrToLab(c.bgr, got, 1);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(got[k], want.ptr<uint8_t>(0)[k]) << "channel " << k;
  }
  uint8_t black[3] = {0, 0, 0}, white[3] = {255, 255, 255};
  // Source and destination are the same buffer. 128 stands for zero on the a and b axes, so greys
  // give 128 in both.
  bgrToLab(black, black, 1);
  bgrToLab(white, white, 1);
  EXPECT_EQ(black[0], 0);
  EXPECT_EQ(black[1], 128);
  EXPECT_EQ(black[2], 128);
  EXPECT_EQ(white[0], 255);
  EXPECT_EQ(white[1], 128);
  EXPECT_EQ(white[2], 128);
}

// Awkward sizes and views: empty, one pixel, odd widths, a column range of a
// larger image (rows not contiguous), converted in place too.
TEST(LabColour, ShapesViewsAndInPlace) {
  std::mt19937 random(39);
  const cv::Size sizes[] = {{0, 0}, {1, 1}, {7, 3}, {1, 17}, {481, 321}, {33, 2}};
  for (const cv::Size& size : sizes) {
    SCOPED_TRACE(testing::Message() << size.width << " x " << size.height);
    // The view taken below leaves out 2 columns on the left and 3 on the right, so 15 bytes lie
    // between one row's end and the next row's start.
    cv::Mat big(size.height, size.width + 5, CV_8UC3);
    for (int y = 0; y < big.rows; ++y)
      for (int x = 0; x < big.cols * 3; ++x) big.ptr<uint8_t>(y)[x] = uint8_t(random());
    const cv::Mat photo = big.colRange(2, 2 + size.width);
    cv::Mat want, got;
    // cvtColor throws on an empty image, so for 0 x 0 only the size and type of the result are
    // checked.
    if (!photo.empty()) cv::cvtColor(photo, want, cv::COLOR_BGR2Lab);
    bgrToLab(photo, got);
    EXPECT_EQ(got.size(), photo.size());
    EXPECT_EQ(got.type(), CV_8UC3);
    if (photo.empty()) continue;
    EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0);
    cv::Mat copy = photo.clone();
    for (int y = 0; y < copy.rows; ++y)
      bgrToLab(copy.ptr<uint8_t>(y), copy.ptr<uint8_t>(y), size_t(copy.cols));
    EXPECT_EQ(cv::norm(copy, want, cv::NORM_INF), 0);
  }
}

}  // namespace

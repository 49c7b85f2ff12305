/*
 * Exercises the two checks that stand before image decoding: checkJpeg, which classifies a stream
 * by its JPEG marker structure, and imageFileLoadable, which accepts or refuses a path. The first
 * runs over a table of byte strings written by hand. For the second, noise pictures are encoded in
 * several formats, written to one temporary path at many shortened lengths, and passed to
 * cv::imread when the check lets them through. The last test asks about a FIFO, a device, a
 * directory and a missing path from a child process and compares what the child printed.
 */
#include "formats/images/image_loading.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "tests/support/files.hpp"
#include "tests/support/images.hpp"
#include "tests/support/process.hpp"

using namespace tulvane;

namespace {

using test_support::TempDir;

// Taking ints lets a table write 0xFF without a narrowing error where char is signed. The bytes
// are appended one by one, so zero bytes are kept, which a C string literal would lose.
std::string bytes(std::initializer_list<int> values) {
  std::string text;
  for (int v : values) text += static_cast<char>(v);
  return text;
}

const char* checkName(JpegCheck c) {
  switch (c) {
    case JpegCheck::notJpeg:
      return "notJpeg";
    case JpegCheck::complete:
      return "complete";
    case JpegCheck::endsEarly:
      return "endsEarly";
    case JpegCheck::damaged:
      return "damaged";
  }
  return "?";
}

struct JpegCase {
  const char* name;
  std::string bytes;
  JpegCheck expected;
};

TEST(CheckJpeg, MarkerStructures) {
  // A segment's length counts its own two bytes. In "segment, end" the length 4 therefore covers
  // AA BB, and FF D9 is the end marker; in "segment cut" the length 16 promises 14 more bytes and
  // one is there. In the thumbnail case the length 6 swallows FF D8 FF D9, so the later scan is
  // still without an end.
  const JpegCase cases[] = {
      {"empty", "", JpegCheck::notJpeg},
      {"PNG signature", bytes({0x89, 'P', 'N', 'G'}), JpegCheck::notJpeg},
      {"start marker alone", bytes({0xFF, 0xD8}), JpegCheck::notJpeg},
      {"start and end", bytes({0xFF, 0xD8, 0xFF, 0xD9}), JpegCheck::complete},
      {"start only", bytes({0xFF, 0xD8, 0xFF}), JpegCheck::endsEarly},
      {"segment, end", bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0xAA, 0xBB, 0xFF, 0xD9}),
       JpegCheck::complete},
      {"segment cut", bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0xAA}), JpegCheck::endsEarly},
      {"length cut", bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00}), JpegCheck::endsEarly},
      {"length below two", bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xD9}),
       JpegCheck::damaged},
      // Entropy-coded data: 0xFF 0x00 is a data byte, a restart marker belongs to it.
      {"scan, end",
       bytes({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF, 0x00, 0x34, 0xFF, 0xD0, 0x56, 0xFF,
              0xD9}),
       JpegCheck::complete},
      {"scan cut", bytes({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF, 0x00, 0x34}),
       JpegCheck::endsEarly},
      {"scan cut after a restart marker",
       bytes({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF, 0xD3}), JpegCheck::endsEarly},
      {"scan cut at a marker prefix", bytes({0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02, 0x12, 0xFF}),
       JpegCheck::endsEarly},
      // A thumbnail's end marker lies inside its segment.
      {"thumbnail, then cut",
       bytes({0xFF, 0xD8, 0xFF, 0xE1, 0x00, 0x06, 0xFF, 0xD8, 0xFF, 0xD9, 0xFF, 0xDA, 0x00, 0x02,
              0x11}),
       JpegCheck::endsEarly},
      {"fill bytes before the end", bytes({0xFF, 0xD8, 0xFF, 0xFF, 0xFF, 0xD9}),
       JpegCheck::complete},
      {"stray bytes between segments",
       bytes({0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x02, 0x33, 0x44, 0xFF, 0xD9}), JpegCheck::complete},
      {"bytes after the end", bytes({0xFF, 0xD8, 0xFF, 0xD9, 0x00, 0x11}), JpegCheck::complete},
  };
  for (const JpegCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::istringstream in(c.bytes);
    EXPECT_STREQ(checkName(checkJpeg(in)), checkName(c.expected));
  }
}

cv::Mat noise(int width, int height, int type) {
  // cv::Mat takes rows before columns, hence height first. The fixed seed repeats the same pixels
  // on each run, and the upper bound 256 is exclusive, which gives values from 0 to 255.
  cv::Mat image(height, width, type);
  cv::RNG rng(7);
  rng.fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

// Every format the decoder reads here, cut at many points: a file that ends
// early is never a silent success. A cut either is refused (by the check or
// by the decoder) or decodes to exactly the whole file's picture (a format
// may end in bytes the picture does not need).
TEST(ImageFileLoadable, AFileThatEndsEarlyIsNeverASilentSuccess) {
  struct Format {
    const char* ext;
    std::vector<int> params;
    int type;
  };
  const Format formats[] = {
      {".jpg", {}, CV_8UC3},
      {".jpg", {}, CV_8UC1},
      {".jpg", {cv::IMWRITE_JPEG_PROGRESSIVE, 1}, CV_8UC3},
      {".jpg", {cv::IMWRITE_JPEG_RST_INTERVAL, 2}, CV_8UC3},
      {".png", {}, CV_8UC3},
      {".tif", {}, CV_8UC3},
      {".tif", {}, CV_8UC1},
      {".bmp", {}, CV_8UC3},
      {".webp", {}, CV_8UC3},
      {".ppm", {}, CV_8UC3},
      {".pgm", {}, CV_8UC1},
      {".sr", {}, CV_8UC3},
      {".pam", {}, CV_8UC3},
      {".hdr", {}, CV_8UC3},
      {".pfm", {}, CV_8UC3},
      {".jp2", {}, CV_8UC3},
  };
  TempDir dir;
  const std::string path = dir.file("image");
  for (const Format& f : formats) {
    SCOPED_TRACE(std::string(f.ext) + " type " + std::to_string(f.type) + " params " +
                 std::to_string(f.params.size()));
    std::vector<uchar> encoded;
    // JPEG 2000's encoder wants a larger picture than the others.
    const bool large = std::string(f.ext) == ".jp2";
    ASSERT_TRUE(
        cv::imencode(f.ext, noise(large ? 80 : 37, large ? 64 : 23, f.type), encoded, f.params));
    const std::string whole(encoded.begin(), encoded.end());
    test_support::writeWholeFile(path, whole);
    ASSERT_TRUE(imageFileLoadable(path));
    // IMREAD_COLOR turns the one-channel files into three channels as well, so the whole and the
    // cut picture are compared in the same layout.
    const cv::Mat full = cv::imread(path, cv::IMREAD_COLOR);
    ASSERT_FALSE(full.empty());
    // Every cut near both ends, some 100 in between.
    const size_t step = std::max<size_t>(1, whole.size() / 100);
    // For 5000 bytes the step is 50: cuts 1 to 64 one at a time, then 114, 164 and so on, and
    // single bytes again from the first cut above 4936 up to 4999. The full length is left out
    // because it is the reference.
    for (size_t n = 1; n < whole.size(); n += (n < 64 || n + 64 > whole.size()) ? 1 : step) {
      test_support::writeWholeFile(path, whole.substr(0, n));
      if (!imageFileLoadable(path)) continue;
      const cv::Mat cut = cv::imread(path, cv::IMREAD_COLOR);
      EXPECT_TRUE(cut.empty() || test_support::sameImage(cut, full)) << "cut at " << n;
    }
  }
}

TEST(ImageFileLoadable, OnlyRegularFilesWithoutOpeningThemBlocking) {
  TempDir dir;
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here.
  ASSERT_EQ(mkfifo(dir.file("fifo.png").c_str(), 0600), 0);
  const test_support::ChildResult r = test_support::runInChild(
      [&] {
        std::printf("%d %d %d %d\n", int(imageFileLoadable(dir.file("fifo.png"))),
                    int(imageFileLoadable("/dev/zero")), int(imageFileLoadable(dir.path)),
                    int(imageFileLoadable(dir.file("missing.png"))));
      },
      "", 10);
  EXPECT_EQ(r.output, "0 0 0 0\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace

#include "ormisk/chroma_disk.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "common/task_runner.hpp"

namespace ormisk {

using namespace tulvane;

cv::Vec3b chromaDiskPixel(int hue, int saturation, int value) {
  const double s = saturation * 0.00392156862745098;  // 1/255
  const double theta = hue * 0.03490658503988659;     // pi/90
  const double c0 = (s * std::cos(theta) + 1.0) * 127.5;
  const double c1 = (s * std::sin(theta) + 1.0) * 127.5;
  const double c2 = (255.0 - value) * (1.0 - s) * 0.5;
  // saturate_cast rounds to nearest, ties to even, and clips to 0..255.
  return cv::Vec3b(cv::saturate_cast<uchar>(c0), cv::saturate_cast<uchar>(c1),
                   cv::saturate_cast<uchar>(c2));
}

namespace {

// chromaDiskPixel tabled: channels 0 and 1 depend on hue and saturation
// only, channel 2 on saturation and value only, so two tables made by the
// function itself give its bytes. Made once, on the first caller's threads.
struct ChromaTables {
  std::vector<cv::Vec2b> disk;  // [hue * 256 + saturation]: channels 0, 1
  std::vector<uchar> darkness;  // [saturation * 256 + value]: channel 2
};

constexpr int hues = 180;

const ChromaTables& chromaTables(int threads) {
  static ChromaTables tables;
  static std::once_flag made;
  std::call_once(made, [threads] {
    tables.disk.resize(size_t(hues) * 256);
    tables.darkness.resize(size_t(256) * 256);
    runBands(16, threads, [](int band) {
      for (int i = band * 16; i < band * 16 + 16; ++i) {
        for (int j = 0; j < 256; ++j) {
          if (i < hues) {
            const cv::Vec3b p = chromaDiskPixel(i, j, 0);
            tables.disk[size_t(i) * 256 + j] = cv::Vec2b(p[0], p[1]);
          }
          tables.darkness[size_t(i) * 256 + j] = chromaDiskPixel(0, i, j)[2];
        }
      }
    });
  });
  return tables;
}

}  // namespace

cv::Mat chromaDiskImage(const cv::Mat& source, cv::Mat* destination, int threads) {
  CV_Assert(source.type() == CV_8UC3);
  cv::Mat result;
  if (destination) {
    CV_Assert(source.empty() || destination->data != source.data);
    result = *destination;
  }
  result.create(source.size(), CV_8UC3);
  const ChromaTables& tables = chromaTables(threads);
  // Each pixel on its own, so rows in bands give the same bytes as one pass.
  // A one-row conversion is too small for OpenCV to share out, so it starts
  // no worker of its own (a program short of memory or threads keeps going).
  const int rows = source.rows;
  const int bands = std::min(rows, threadCount(threads) <= 1 ? 1 : threadCount(threads) * 4);
  runBands(bands, bands <= 1 ? 1 : threads, [&](int band) {
    const int first = int(int64_t(rows) * band / bands);
    const int last = int(int64_t(rows) * (band + 1) / bands);
    for (int y = first; y < last; ++y) {
      cv::Mat hsv = result.row(y);
      cv::cvtColor(source.row(y), hsv, cv::COLOR_BGR2HSV);
      cv::Vec3b* row = result.ptr<cv::Vec3b>(y);
      // OpenCV's hue is below 180; a pixel of another hue (never made) would
      // be computed directly.
      for (int x = 0; x < result.cols; ++x) {
        const int h = row[x][0], s = row[x][1], v = row[x][2];
        if (h >= hues) {
          row[x] = chromaDiskPixel(h, s, v);
          continue;
        }
        const cv::Vec2b disk = tables.disk[size_t(h) * 256 + s];
        row[x] = cv::Vec3b(disk[0], disk[1], tables.darkness[size_t(s) * 256 + v]);
      }
    }
  });
  if (destination) *destination = result;
  return result;
}

cv::Mat medianFilter(const cv::Mat& source, cv::Mat* destination, int halfSize) {
  cv::Mat temporary;
  if (source.empty()) {
    temporary.create(source.size(), source.type());
  } else {
    cv::medianBlur(source, temporary, 2 * halfSize + 1);
  }
  if (!destination) return temporary;
  temporary.copyTo(*destination);
  return *destination;
}

}  // namespace ormisk

#include "ormisk/chroma_disk.hpp"

#include <cmath>

#include <opencv2/imgproc.hpp>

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

cv::Mat chromaDiskImage(const cv::Mat& source, cv::Mat* destination) {
  CV_Assert(source.type() == CV_8UC3);
  cv::Mat result;
  if (destination) {
    CV_Assert(source.empty() || destination->data != source.data);
    result = *destination;
  }
  if (source.empty()) {
    // OpenCV refuses to convert an empty image; there is nothing to convert.
    result.create(source.size(), CV_8UC3);
  } else {
    cv::cvtColor(source, result, cv::COLOR_BGR2HSV);
  }
  // Each pixel on its own, so rows in bands on OpenCV's threads give the
  // same bytes as one pass.
  cv::parallel_for_(cv::Range(0, result.rows), [&result](const cv::Range& rows) {
    for (int y = rows.start; y < rows.end; ++y) {
      cv::Vec3b* row = result.ptr<cv::Vec3b>(y);
      for (int x = 0; x < result.cols; ++x) {
        row[x] = chromaDiskPixel(row[x][0], row[x][1], row[x][2]);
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

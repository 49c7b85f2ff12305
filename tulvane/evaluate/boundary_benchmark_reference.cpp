// OpenCV's Guo-Hall thinning (ximgproc), the reference of the interior
// thinning: a library of its own, for the tests and benchmarks, so that
// TulvaneEvaluate does not load ximgproc and the codec module it stands on.
#include <opencv2/core.hpp>
#include <opencv2/ximgproc.hpp>

#include "tulvane/evaluate/boundary_thinning.hpp"

namespace tulvane {

void thinInteriorGuoHallOpenCv(std::vector<uint8_t>& img, int w, int h) {
  cv::Mat in(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) in.at<uint8_t>(y, x) = img[size_t(y) * w + x] ? 255 : 0;
  cv::Mat out;
  cv::ximgproc::thinning(in, out, cv::ximgproc::THINNING_GUOHALL);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img[size_t(y) * w + x] = out.at<uint8_t>(y, x) != 0;
}

}  // namespace tulvane

// The benchmark's references, with OpenCV's thinning (ximgproc): a library of
// their own, for the tests and benchmarks, so that TulvaneEvaluate does not
// load ximgproc and the codec module it stands on.
#include <opencv2/core.hpp>
#include <opencv2/ximgproc.hpp>

#include "tulvane/evaluate/boundary_benchmark.hpp"
#include "tulvane/evaluate/boundary_matching.hpp"

void thinBoundariesReference(std::vector<uint8_t>& img, int w, int h) {
  cv::Mat in(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) in.at<uint8_t>(y, x) = img[size_t(y) * w + x] ? 255 : 0;
  cv::Mat out;
  cv::ximgproc::thinning(in, out, cv::ximgproc::THINNING_GUOHALL);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img[size_t(y) * w + x] = out.at<uint8_t>(y, x) != 0;
}

std::vector<BoundaryCounts> evaluateBoundaryMapReference(const GreyMap& map,
                                                         const std::vector<BoundaryImage>& humans,
                                                         int n, double maxDist) {
  std::vector<BoundaryCounts> counts(size_t(std::max(n, 0)));
  const double tolerance = toleranceInPixels(map.width, map.height, maxDist);
  for (int t = 1; t <= n; ++t) {
    BoundaryImage thinned{map.width, map.height, {}};
    binariseMap(map, t, n, thinned.pixels);
    thinBoundariesReference(thinned.pixels, map.width, map.height);
    std::vector<uint8_t> anyMatch(thinned.pixels.size(), 0), matched;
    BoundaryCounts& c = counts[t - 1];
    for (const BoundaryImage& human : humans) {
      c.cntR += matchBoundariesReference(thinned, human, tolerance, &matched);
      for (uint8_t p : human.pixels) c.sumR += p != 0;
      for (size_t i = 0; i < matched.size(); ++i) anyMatch[i] |= matched[i];
    }
    for (size_t i = 0; i < anyMatch.size(); ++i) {
      c.sumP += thinned.pixels[i] != 0;
      c.cntP += anyMatch[i];
    }
  }
  return counts;
}

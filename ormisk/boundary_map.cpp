#include "ormisk/boundary_map.hpp"

#include <cstdio>

#include "common/console.hpp"
#include "ormisk/chroma_disk.hpp"
#include "ormisk/contrast.hpp"
#include "ormisk/precise_contrast.hpp"

namespace {

constexpr int channels = 3;

}  // namespace

MapWorkingSet makeWorkingSet(int width, int height) {
  MapWorkingSet work;
  work.chroma.create(height, width, CV_8UC3);
  work.planes = makePlaneStack(width, height, channels);
  work.sums = makePlaneStack(width, height, channels);
  work.map = makeFloatPlane(width, height);
  work.boundary.create(height, width, CV_8UC1);
  return work;
}

MapWorkingSet makeWorkingSet(int width, int height, bool precise) {
  if (!precise) return makeWorkingSet(width, height);
  MapWorkingSet work;
  work.chroma.create(height, width, CV_8UC3);
  work.planes = makePlaneStack(width, height, channels);
  work.preciseSums.assign(work.planes.values.size(), 0);
  work.map = makeFloatPlane(width, height);
  work.boundary.create(height, width, CV_8UC1);
  return work;
}

void thresholdMap(float* plane, int width, int height) {
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < count; ++i) {
    // Written as "not greater" so that NaN becomes 0 as well.
    if (!(static_cast<double>(plane[i]) > mapThreshold)) plane[i] = 0.0f;
  }
}

cv::Mat computeBoundaryMap(const cv::Mat& colour, MapWorkingSet& work, std::FILE* progress) {
  return computeBoundaryMap(colour, work, progress, false, processGenerator());
}

cv::Mat computeBoundaryMap(const cv::Mat& colour, MapWorkingSet& work, std::FILE* progress,
                           bool precise) {
  return computeBoundaryMap(colour, work, progress, precise, processGenerator());
}

namespace {

cv::Mat fastBoundaryMap(const cv::Mat& colour, MapWorkingSet& work, std::FILE* progress,
                        RandomGenerator& generator) {
  const int width = colour.cols;
  const int height = colour.rows;
  chromaDiskImage(colour, &work.chroma);
  medianFilter(work.chroma, &work.chroma, prefilterHalfSize);

  printAndFlush(progress, "compute features");
  // The three planes are independent: one thread each when there are threads.
  cv::parallel_for_(cv::Range(0, channels), [&work](const cv::Range& planes) {
    for (int k = planes.start; k < planes.end; ++k)
      readChannel(work.chroma, k, work.planes.plane(k));
  });
  printAndFlush(progress, "\t\tDONE\n");

  printAndFlush(progress, "compute acc arrays");
  cv::parallel_for_(cv::Range(0, channels), [&work, width, height](const cv::Range& planes) {
    for (int k = planes.start; k < planes.end; ++k) {
      integralSum(work.planes.plane(k), width, height, work.sums.plane(k));
    }
  });
  printAndFlush(progress, "\t\tDONE\n");

  float* map = work.map.data();
  contrastMap(work.sums.plane(0), width, height, channels, rectangleMaxHalf, map, generator);
  normalizeRange(map, width, height);
  smoothMap(map, width, height, smoothHalfSize);
  normalizeRange(map, width, height);
  thresholdMap(map, width, height);
  return planeToImage(map, width, height, 1, &work.boundary);
}

cv::Mat preciseBoundaryMap(const cv::Mat& colour, MapWorkingSet& work, std::FILE* progress,
                           RandomGenerator& generator) {
  const int width = colour.cols;
  const int height = colour.rows;
  chromaDiskImage(colour, &work.chroma);
  medianFilter(work.chroma, &work.chroma, prefilterHalfSize);

  printAndFlush(progress, "compute features");
  for (int k = 0; k < channels; ++k) readChannel(work.chroma, k, work.planes.plane(k));
  printAndFlush(progress, "\t\tDONE\n");

  printAndFlush(progress, "compute acc arrays");
  const size_t planeSize = work.planes.planeSize();
  for (int k = 0; k < channels; ++k) {
    preciseIntegralSum(work.planes.plane(k), width, height,
                       work.preciseSums.data() + static_cast<size_t>(k) * planeSize);
  }
  printAndFlush(progress, "\t\tDONE\n");

  float* map = work.map.data();
  preciseContrastMap(work.preciseSums.data(), width, height, channels, rectangleMaxHalf, map,
                     generator);
  normalizeRange(map, width, height);
  smoothMap(map, width, height, smoothHalfSize);
  normalizeRange(map, width, height);
  thresholdMap(map, width, height);
  return planeToImage(map, width, height, 1, &work.boundary);
}

}  // namespace

cv::Mat computeBoundaryMap(const cv::Mat& colour, MapWorkingSet& work, std::FILE* progress,
                           bool precise, RandomGenerator& generator) {
  return precise ? preciseBoundaryMap(colour, work, progress, generator)
                 : fastBoundaryMap(colour, work, progress, generator);
}

cv::Mat boundaryMap(const cv::Mat& colour) {
  MapWorkingSet work = makeWorkingSet(colour.cols, colour.rows);
  return computeBoundaryMap(colour, work, nullptr);
}

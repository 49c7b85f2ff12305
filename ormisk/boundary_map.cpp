/*
 * Turns a colour image into an 8-bit boundary image by running the stages in a fixed order over
 * buffers allocated beforehand in one MapWorkingSet. The shorter overloads fill in defaults and
 * end in the six-argument computeBoundaryMap, which chooses between a float and an exact integer
 * pipeline. The two differ in how integral sums are built and read, and share the colour
 * conversion, the median and the finishing stage. Stages receive bare pointers into the working
 * set, so it must have been made for the same size and the same pipeline.
 */
#include "ormisk/boundary_map.hpp"

#include <cstdio>

#include "common/console.hpp"
#include "common/task_runner.hpp"
#include "ormisk/chroma_disk.hpp"
#include "ormisk/contrast.hpp"
#include "ormisk/precise_contrast.hpp"

namespace ormisk {

using namespace tulvane;

namespace {

// Also the channel count of the CV_8UC3 chroma image, so the two must change together.
constexpr int channels = 3;

}  // namespace

MapWorkingSet makeWorkingSet(int width, int height) {
  MapWorkingSet work;
  // cv::Mat takes rows first, the plane makers take width first.
  work.chroma.create(height, width, CV_8UC3);
  work.sums = makePlaneBlock(width, height, channels);
  work.map = makePlaneBlock(width, height, 1);
  work.boundary.create(height, width, CV_8UC1);
  return work;
}

MapWorkingSet makeWorkingSet(int width, int height, bool precise) {
  if (!precise) return makeWorkingSet(width, height);
  MapWorkingSet work;
  work.chroma.create(height, width, CV_8UC3);
  work.planes = makePlaneStack(width, height, channels);
  // One 64-bit sum per plane value, so plane k starts at k * planeSize in both buffers. The float
  // sums stay empty here, which is why a working set of one pipeline cannot serve the other.
  work.preciseSums.assign(work.planes.values.size(), 0);
  work.map = makePlaneBlock(width, height, 1);
  work.boundary.create(height, width, CV_8UC1);
  return work;
}

void thresholdMap(float* plane, int width, int height) {
  // Widened before multiplying: a 50000 x 50000 plane has 2.5e9 values, more than an int holds.
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < count; ++i) {
    // Written as "not greater" so that NaN becomes 0 as well.
    if (!(static_cast<double>(plane[i]) > mapThreshold)) plane[i] = 0.0f;
  }
}

cv::Mat computeBoundaryMap(const cv::Mat& colour, MapWorkingSet& work, std::FILE* progress) {
  return computeBoundaryMap(colour, work, progress, false, processGenerator(), 0);
}

cv::Mat computeBoundaryMap(const cv::Mat& colour, MapWorkingSet& work, std::FILE* progress,
                           bool precise) {
  return computeBoundaryMap(colour, work, progress, precise, processGenerator(), 0);
}

namespace {

cv::Mat fastBoundaryMap(const cv::Mat& colour, MapWorkingSet& work, std::FILE* progress,
                        RandomGenerator& generator, int threads) {
  const int width = colour.cols;
  const int height = colour.rows;
  // The conversion asserts that its destination does not share the source's pixels, so `colour`
  // must not be work.chroma.
  chromaDiskImage(colour, &work.chroma, threads);
  // The filtered image takes the unfiltered one's place: no copy back.
  work.chroma = medianInBands(work.chroma, prefilterHalfSize, threads);

  // The channel values go straight into the row sums (channelRowSums), then
  // the column pass completes the integral sums.
  printAndFlush(progress, "compute features");
  // Has to follow the median, which replaces work.chroma, and precede columnSums, which works in
  // place on these row sums. A 2 x 2 plane of ones holds 1 2 / 1 2 after this pass and 1 2 / 2 4
  // after the column pass.
  channelRowSums(work.chroma, work.sums.data(), threads);
  printAndFlush(progress, "\t\tDONE\n");

  printAndFlush(progress, "compute acc arrays");
  columnSums(work.sums.data(), width, height, channels, threads);
  printAndFlush(progress, "\t\tDONE\n");

  float* map = work.map.data();
  // plane(0) stands for all three planes: they lie back to back, and the contrast code steps from
  // one to the next by width * height.
  contrastMap(work.sums.plane(0), width, height, channels, rectangleMaxHalf, map, generator,
              threads);
  return finishMap(map, width, height, smoothHalfSize, work.boundary, threads);
}

cv::Mat preciseBoundaryMap(const cv::Mat& colour, MapWorkingSet& work, std::FILE* progress,
                           RandomGenerator& generator, int threads) {
  const int width = colour.cols;
  const int height = colour.rows;
  chromaDiskImage(colour, &work.chroma, threads);
  work.chroma = medianInBands(work.chroma, prefilterHalfSize, threads);

  // The three planes are independent: one thread each when there are threads.
  printAndFlush(progress, "compute features");
  runBands(channels, threads,
           [&work](int k) { readChannel(work.chroma, k, work.planes.plane(k)); });
  printAndFlush(progress, "\t\tDONE\n");

  printAndFlush(progress, "compute acc arrays");
  const size_t planeSize = work.planes.planeSize();
  // Band k reads plane k and writes its own stretch of preciseSums, so the bands need no locking.
  // The sums must all be complete before the contrast stage reads them.
  runBands(channels, threads, [&](int k) {
    preciseIntegralSum(work.planes.plane(k), width, height,
                       work.preciseSums.data() + static_cast<size_t>(k) * planeSize);
  });
  printAndFlush(progress, "\t\tDONE\n");

  float* map = work.map.data();
  preciseContrastMap(work.preciseSums.data(), width, height, channels, rectangleMaxHalf, map,
                     generator, threads);
  return finishMap(map, width, height, smoothHalfSize, work.boundary, threads);
}

}  // namespace

// `kept` must be a named local: an unnamed temporary would be destroyed at the end of its own
// statement, before the stages run.
cv::Mat computeBoundaryMap(const cv::Mat& colour, MapWorkingSet& work, std::FILE* progress,
                           bool precise, RandomGenerator& generator, int threads) {
  // The stages' bands share one set of threads, started once.
  const BandThreads kept(threads);
  return precise ? preciseBoundaryMap(colour, work, progress, generator, threads)
                 : fastBoundaryMap(colour, work, progress, generator, threads);
}

// The returned header shares the pixels of work.boundary, and cv::Mat counts its references, so
// the image outlives the local working set.
cv::Mat boundaryMap(const cv::Mat& colour, int threads) {
  MapWorkingSet work = makeWorkingSet(colour.cols, colour.rows);
  return computeBoundaryMap(colour, work, nullptr, false, processGenerator(), threads);
}

}  // namespace ormisk

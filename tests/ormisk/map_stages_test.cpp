// The banded stages against the plain functions they replace, byte for byte,
// on every thread count, awkward sizes and values chosen to catch an order
// or a rounding that differs (0 and -0, NaN, ties of the byte rounding).
#include "ormisk/map_stages.hpp"

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "ormisk/boundary_map.hpp"
#include "ormisk/chroma_disk.hpp"
#include "ormisk/contrast.hpp"
#include "ormisk/float_planes.hpp"
#include "ormisk/precise_contrast.hpp"
#include "ormisk/random_generator.hpp"

using namespace ormisk;

namespace {

// A machine with 8 CPUs gives {1, 2, 3, 5, 8}; one with 4 gives {1, 2, 3, 5}, so the last count
// then asks for more threads than there are CPUs. The CPU count is added only above 5, so that no
// count runs twice.
std::vector<int> threadCounts() {
  std::vector<int> counts = {1, 2, 3, 5};
  const int all = cv::getNumberOfCPUs();
  if (all > 5) counts.push_back(all);
  return counts;
}

// Width comes first: {1, 9} is one column of nine rows and {9, 1} a single row. {256, 3} has fewer
// rows than the five threads asked for, so bands must cope with having no row to work on, and 97
// rows do not divide evenly by 2, 3 or 5.
const cv::Size awkwardSizes[] = {{1, 1},   {1, 9},   {9, 1},    {2, 2},    {7, 5},
                                 {64, 64}, {65, 63}, {128, 33}, {131, 97}, {256, 3}};

// Compares bit patterns, not values. Under == a 0 would equal -0 and a NaN would differ from
// itself; here 0 and -0 differ, and a NaN matches a NaN of the same bits.
bool sameFloats(const float* a, const float* b, size_t n) {
  return std::memcmp(a, b, n * sizeof(float)) == 0;
}

// Goes row by row because a cv::Mat may have padding between its rows, whose bytes mean nothing.
// Size and type are checked first, so that the row lengths agree before memcmp reads them.
bool sameBytes(const cv::Mat& a, const cv::Mat& b) {
  if (a.size() != b.size() || a.type() != b.type()) return false;
  for (int y = 0; y < a.rows; ++y)
    if (std::memcmp(a.ptr(y), b.ptr(y), size_t(a.cols) * a.elemSize()) != 0) return false;
  return true;
}

// The upper bound is exclusive, so bytes run from 0 to 255. The generator is local and seeded,
// which makes a failing case repeatable and leaves OpenCV's shared generator alone.
cv::Mat noise(cv::Size size, int type, uint64_t seed) {
  cv::Mat image(size, type);
  cv::RNG(seed).fill(image, cv::RNG::UNIFORM, 0, 256);
  return image;
}

TEST(MapStages, IntegralSumsAsReadChannelAndIntegralSum) {
  uint64_t seed = 1;
  for (const cv::Size size : awkwardSizes) {
    for (const int channels : {1, 3}) {
      const cv::Mat image = noise(size, CV_8UC(channels), seed++);
      const size_t planeSize = size_t(size.area());
      // The channels lie one after another, not interleaved: for 7 x 5 with three channels there
      // are 105 floats, and channel 2 starts at 70. The block under test must have the same
      // layout, as both are compared in one go.
      std::vector<float> expected(planeSize * channels);
      for (int k = 0; k < channels; ++k) {
        const FloatPlane plane = readChannel(image, k);
        integralSumReference(plane.data(), size.width, size.height,
                             expected.data() + k * planeSize);
      }
      for (const int threads : threadCounts()) {
        SCOPED_TRACE(testing::Message() << size << " x" << channels << ", threads " << threads);
        PlaneBlock sums = makePlaneBlock(size.width, size.height, channels);
        // The two stages work on one block: the first leaves the sums along the rows there and the
        // second turns them into the full integral sums in place, so they cannot be swapped.
        channelRowSums(image, sums.data(), threads);
        columnSums(sums.data(), size.width, size.height, channels, threads);
        EXPECT_TRUE(sameFloats(sums.data(), expected.data(), expected.size()));
      }
    }
  }
}

TEST(MapStages, MedianInBandsAsTheWholeImagesMedian) {
  uint64_t seed = 20;
  for (const cv::Size size : awkwardSizes) {
    for (const int type : {CV_8UC1, CV_8UC3}) {
      // Half sizes 1 and 2 stand for windows of 3 and 5, by 2 * halfSize + 1; medianBlur accepts
      // odd sizes only.
      for (const int halfSize : {1, 2}) {
        cv::Mat image = noise(size, type, seed++);
        // Runs of one value, where a band edge would show.
        if (size.height > 3) image.rowRange(1, 3).setTo(cv::Scalar::all(7));
        cv::Mat expected;
        cv::medianBlur(image, expected, 2 * halfSize + 1);
        for (const int threads : threadCounts()) {
          SCOPED_TRACE(testing::Message() << size << " type " << type << " half " << halfSize
                                          << ", threads " << threads);
          EXPECT_TRUE(sameBytes(medianInBands(image, halfSize, threads), expected));
        }
      }
    }
  }
}

// The plain sequence finishMap replaces.
cv::Mat plainFinish(std::vector<float>& map, int width, int height) {
  // Every step overwrites map, so the caller's vector ends up holding the final floats and can be
  // compared as well as the returned bytes. The second stretch has to follow the smoothing, which
  // changes the range, and come before the threshold, which acts on the stretched values.
  normalizeRange(map.data(), width, height);
  smoothMap(map.data(), width, height, smoothHalfSize);
  normalizeRange(map.data(), width, height);
  thresholdMap(map.data(), width, height);
  return planeToImage(map.data(), width, height, 1);
}

// Random scores, with runs of equal values, zeros of both signs, NaN, and
// values whose byte rounding is a tie.
std::vector<float> awkwardScores(size_t n, uint32_t seed, bool specials) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<float> uniform(0.0f, 0.05f);
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) {
    const unsigned pick = random() % 16;
    // Of 16 picks, three give 0 and one gives 0.0125, which makes the equal runs; the others draw
    // from the uniform range. The specials below overwrite a value after that draw, so switching
    // them on does not shift the random sequence for later elements.
    v[i] = pick < 3 ? 0.0f : pick == 3 ? 0.0125f : uniform(random);
    if (specials && pick == 4) v[i] = -0.0f;
    // The second condition keeps NaN rare, about one value in 112, so that ordinary values still
    // fill most of the map.
    if (specials && pick == 5 && i % 7 == 0) v[i] = std::numeric_limits<float>::quiet_NaN();
    // Times 255 this is 0.5, halfway between the bytes 0 and 1: rounding half to even gives 0,
    // rounding half up gives 1.
    if (specials && pick == 6) v[i] = float(0.5 / 255.0);
  }
  return v;
}

TEST(MapStages, FinishMapAsTheStretchesSmoothingThresholdAndBytes) {
  uint32_t seed = 3;
  for (const cv::Size size : awkwardSizes) {
    for (const bool specials : {false, true}) {
      const size_t n = size_t(size.area());
      const std::vector<float> scores = awkwardScores(n, seed++, specials);
      std::vector<float> expectedMap = scores;
      const cv::Mat expected = plainFinish(expectedMap, size.width, size.height);
      for (const int threads : threadCounts()) {
        SCOPED_TRACE(testing::Message()
                     << size << (specials ? " with specials" : "") << ", threads " << threads);
        // A fresh copy for each thread count, because finishMap overwrites the scores it is given.
        std::vector<float> map = scores;
        cv::Mat boundary;
        const cv::Mat got =
            finishMap(map.data(), size.width, size.height, smoothHalfSize, boundary, threads);
        // The returned image must share its pixels with boundary, so the result lies in the
        // caller's buffer and not in a second one.
        EXPECT_EQ(got.data, boundary.data);
        EXPECT_TRUE(sameBytes(got, expected));
        EXPECT_TRUE(sameFloats(map.data(), expectedMap.data(), n));
      }
    }
  }
  // A constant map and a map of one pixel: range 1, all zero.
  for (const cv::Size size : {cv::Size(1, 1), cv::Size(5, 4)}) {
    // The declarators are initialised from left to right, so plain copies the filled map. The half
    // size 1 below need not match the one in plainFinish: the first stretch has already turned the
    // constant into zeros.
    std::vector<float> map(size_t(size.area()), 0.25f), plain = map;
    cv::Mat boundary;
    EXPECT_TRUE(sameBytes(finishMap(map.data(), size.width, size.height, 1, boundary),
                          plainFinish(plain, size.width, size.height)));
    EXPECT_EQ(cv::countNonZero(boundary), 0);
  }
  // With no pixels the null pointer must not be read, and the result is an empty image.
  cv::Mat empty;
  EXPECT_TRUE(finishMap(nullptr, 0, 0, 1, empty).empty());
}

// The whole pipeline against the plain one it replaced (separate planes,
// reference integral sums, the plain finishing steps), on every thread count:
// the same map bytes and the same draws.
TEST(MapStages, PipelineAsThePlainPipeline) {
  uint64_t seed = 40;
  for (const cv::Size size :
       {cv::Size(1, 1), cv::Size(3, 2), cv::Size(37, 23), cv::Size(64, 48), cv::Size(101, 67)}) {
    cv::Mat colour = noise(size, CV_8UC3, seed++);
    // Flat parts too, where the stretches matter most.
    if (size.height > 4) colour.rowRange(0, size.height / 3).setTo(cv::Scalar(10, 200, 30));
    // processGenerator() gives access to one generator shared by the process. It is reset before
    // each pipeline, or a later one would continue the sequence and draw other rectangles.
    processGenerator() = RandomGenerator{};
    const int w = size.width, h = size.height;
    cv::Mat chroma = medianFilter(chromaDiskImage(colour, nullptr, 1), nullptr, prefilterHalfSize);
    // The planes serve twice: for the fast reference here and for the exact sums of the precise
    // one below.
    PlaneStack planes = makePlaneStack(w, h, 3), sums = makePlaneStack(w, h, 3);
    for (int k = 0; k < 3; ++k) {
      readChannel(chroma, k, planes.plane(k));
      integralSumReference(planes.plane(k), w, h, sums.plane(k));
    }
    std::vector<float> map(size_t(w) * h);
    contrastMapReference(sums.plane(0), w, h, 3, rectangleMaxHalf, map.data(), processGenerator());
    const cv::Mat expected = plainFinish(map, w, h).clone();
    // The state after the fast reference. Equal states later mean that the banded pipeline drew as
    // many numbers, however many threads shared the work.
    const RandomGenerator after = processGenerator();
    // The precise pipeline the same way: its planes, exact sums and scores,
    // then the plain finishing steps.
    processGenerator() = RandomGenerator{};
    std::vector<int64_t> exact(size_t(w) * h * 3);
    for (int k = 0; k < 3; ++k)
      preciseIntegralSum(planes.plane(k), w, h, exact.data() + size_t(k) * w * h);
    std::vector<float> preciseMap(size_t(w) * h);
    preciseContrastMap(exact.data(), w, h, 3, rectangleMaxHalf, preciseMap.data(),
                       processGenerator(), 1);
    const cv::Mat preciseExpected = plainFinish(preciseMap, w, h).clone();
    for (const int threads : threadCounts()) {
      SCOPED_TRACE(testing::Message() << size << ", threads " << threads);
      processGenerator() = RandomGenerator{};
      // A new working set for each run, so no result can come from what an earlier thread count
      // left in the buffers.
      MapWorkingSet work = makeWorkingSet(w, h);
      EXPECT_TRUE(sameBytes(
          computeBoundaryMap(colour, work, nullptr, false, processGenerator(), threads), expected));
      EXPECT_TRUE(sameFloats(work.map.data(), map.data(), map.size()));
      EXPECT_TRUE(processGenerator() == after);
      processGenerator() = RandomGenerator{};
      // The flag that asks for the precise buffers goes together with the true passed to
      // computeBoundaryMap below.
      MapWorkingSet precise = makeWorkingSet(w, h, true);
      EXPECT_TRUE(
          sameBytes(computeBoundaryMap(colour, precise, nullptr, true, processGenerator(), threads),
                    preciseExpected));
      EXPECT_TRUE(sameFloats(precise.map.data(), preciseMap.data(), preciseMap.size()));
    }
  }
}

}  // namespace

namespace {

// Calls on several threads at once, each with a thread count of its own, give
// the one-thread map, and no call changes OpenCV's process-wide thread count.
TEST(MapStages, CallsOnSeveralThreadsWithTheirOwnCountsGiveTheSameMap) {
  const cv::Mat colour = noise(cv::Size(131, 97), CV_8UC3, 77);
  const int poolBefore = cv::getNumThreads();
  for (const bool precise : {false, true}) {
    SCOPED_TRACE(precise ? "precise" : "fast");
    RandomGenerator start;
    MapWorkingSet one = makeWorkingSet(colour.cols, colour.rows, precise);
    // The clone has pixels of its own, so the reference does not depend on the working set.
    const cv::Mat reference = computeBoundaryMap(colour, one, nullptr, precise, start, 1).clone();
    // Sized before the threads start: each one writes its own element and the vector does not
    // grow, so no lock is needed.
    std::vector<cv::Mat> maps(8);
    std::vector<std::thread> callers;
    for (size_t k = 0; k < maps.size(); ++k)
      callers.emplace_back([&, k] {
        // k is captured by value because the loop goes on changing its own k while the threads
        // run; everything else is shared by reference.
        for (int round = 0; round < 3; ++round) {
          RandomGenerator generator;
          MapWorkingSet own = makeWorkingSet(colour.cols, colour.rows, precise);
          // Caller 3 uses 4, 1 and 2 threads in its three rounds, so calls with different counts
          // overlap.
          const int threads = int((k + size_t(round)) % 4) + 1;
          const cv::Mat map =
              computeBoundaryMap(colour, own, nullptr, precise, generator, threads).clone();
          // Keeps the first round's map and replaces it only by one that differs from the
          // reference. A wrong map from any round therefore survives until the check after the
          // joins.
          if (round == 0 || !sameBytes(map, reference)) maps[k] = map;
        }
      });
    // Joining first makes the threads' writes to maps visible here and keeps the assertions on the
    // test's own thread.
    for (std::thread& t : callers) t.join();
    for (size_t k = 0; k < maps.size(); ++k) EXPECT_TRUE(sameBytes(maps[k], reference)) << k;
  }
  EXPECT_EQ(cv::getNumThreads(), poolBefore);
}

}  // namespace

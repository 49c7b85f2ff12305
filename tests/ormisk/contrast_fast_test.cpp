/*
 * Holds the fast contrast map to the reference version bit for bit, in both the floats and the
 * generator state left behind. Inputs are built as stacks of integral sums, from random planes or
 * photographs; the reference runs once per input, and the fast version then runs on each available
 * instruction path and thread count. The path is a process-wide setting and the thread count
 * travels through a global in this file, so the loop helper sets both before each check. Further
 * tests cover the kernel's own arithmetic: remainders without division and jumps ahead in the
 * random sequence.
 */
#include "ormisk/contrast_fast.hpp"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ormisk/boundary_map.hpp"
#include "ormisk/chroma_disk.hpp"
#include "ormisk/contrast.hpp"
#include "ormisk/float_planes.hpp"

#define CONTRAST_KERNEL_BODY
#include "ormisk/contrast_kernel.hpp"

using namespace ormisk;

namespace {

// Puts back the contrast path when a test ends.
struct SettingsGuard {
  // Read when the guard is created, so a guard must be declared before the path is changed. The
  // destructor also runs when a failed ASSERT leaves the test early.
  ContrastPath path = contrastPath();
  ~SettingsGuard() { setContrastPath(path); }
};

// The thread count the fast map of the check under way is given.
int checkThreads = 0;

// Thread counts to try: 1, 2, 3 and every core.
std::vector<int> threadCounts() {
  std::vector<int> counts = {1, 2, 3};
  const int all = cv::getNumberOfCPUs();
  // Added only above 3, so that a small machine does not repeat a count already listed.
  if (all > 3) counts.push_back(all);
  return counts;
}

// The values hold n planes of width x height floats, one after the other. Width 0 marks a
// photograph that could not be read.
struct Sums {
  int width = 0, height = 0, n = 0;
  std::vector<float> values;
};

// Each plane is summed by itself, again with the reference code, so the input does not depend on
// anything fast. The planes vector must hold w * h * n values.
Sums integralStack(const std::vector<float>& planes, int w, int h, int n) {
  Sums sums{w, h, n, std::vector<float>(planes.size())};
  const size_t size = static_cast<size_t>(w) * h;
  for (int k = 0; k < n; ++k) {
    integralSumReference(planes.data() + k * size, w, h, sums.values.data() + k * size);
  }
  return sums;
}

// Planes as the pipeline makes them: bytes on the 0..1 scale.
Sums randomSums(int w, int h, int n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<float> planes(static_cast<size_t>(w) * h * n);
  // The float constant is widened and the product formed in double, so there is a single rounding
  // to float at the end.
  for (float& v : planes) v = static_cast<float>((rng() % 256) * static_cast<double>(0.003921569f));
  return integralStack(planes, w, h, n);
}

// The pipeline's sums of a sample photograph, resized when a size is given.
Sums photographSums(const std::string& name, cv::Size size = cv::Size()) {
  cv::Mat image = cv::imread(std::string(SAMPLES_DIR "/images/") + name, cv::IMREAD_COLOR);
  // A missing file gives an empty result instead of a failure here; callers assert that the width
  // is positive.
  if (image.empty()) return Sums{};
  if (size.area() > 0) cv::resize(image, image, size);
  cv::Mat chroma = chromaDiskImage(image);
  // Filters in place: source and destination are the same image.
  medianFilter(chroma, &chroma, prefilterHalfSize);
  const int w = image.cols, h = image.rows;
  std::vector<float> planes(static_cast<size_t>(w) * h * 3);
  for (int k = 0; k < 3; ++k)
    readChannel(chroma, k, planes.data() + static_cast<size_t>(k) * w * h);
  return integralStack(planes, w, h, 3);
}

// A score plane together with the generator state after its last draw. Both are compared, because
// a run that drew too often would still spoil the next image.
struct Map {
  std::vector<float> values;
  RandomGenerator end;
};

// The plane starts at -1, which a sum of squares cannot produce, so a pixel left unwritten stands
// out. The start state comes in by value and is advanced inside the result, leaving the caller's
// generator ready for the next run.
Map reference(const Sums& s, int maxHalf, RandomGenerator start) {
  Map map{std::vector<float>(static_cast<size_t>(s.width) * s.height, -1.0f), start};
  contrastMapReference(s.values.data(), s.width, s.height, s.n, maxHalf, map.values.data(),
                       map.end);
  return map;
}

Map fast(const Sums& s, int maxHalf, RandomGenerator start) {
  Map map{std::vector<float>(static_cast<size_t>(s.width) * s.height, -1.0f), start};
  // The function also has to return the output pointer it was given.
  EXPECT_EQ(contrastMapFast(s.values.data(), s.width, s.height, s.n, maxHalf, map.values.data(),
                            map.end, checkThreads),
            map.values.data());
  return map;
}

// Byte identity of the floats and equality of the end states.
void expectIdentical(const Map& got, const Map& expected) {
  // A size mismatch must end this helper before memcmp reads past the shorter buffer. Comparing
  // bytes is stricter than comparing floats: 0.0 and -0.0 differ here.
  ASSERT_EQ(got.values.size(), expected.values.size());
  EXPECT_EQ(
      std::memcmp(got.values.data(), expected.values.data(), got.values.size() * sizeof(float)), 0);
  EXPECT_EQ(got.end, expected.end);
}

// Every path this processor runs, on every thread count.
template <typename Check>
void onEveryPathAndThreadCount(const Check& check) {
  SettingsGuard guard;
  for (ContrastPath path : availableContrastPaths()) {
    ASSERT_TRUE(setContrastPath(path));
    for (int threads : threadCounts()) {
      // Set before check() runs, because fast() reads the thread count from this global and not
      // from an argument.
      checkThreads = threads;
      SCOPED_TRACE(std::string(contrastPathName(path)) + ", threads " + std::to_string(threads));
      check();
    }
  }
}

TEST(ContrastPaths, PortableFirstAndTheWidestChosen) {
  const std::vector<ContrastPath> paths = availableContrastPaths();
  ASSERT_FALSE(paths.empty());
  EXPECT_EQ(paths.front(), ContrastPath::portable);
  SettingsGuard guard;
  EXPECT_TRUE(setContrastPath(ContrastPath::portable));
  EXPECT_EQ(contrastPath(), ContrastPath::portable);
  for (ContrastPath path : {ContrastPath::avx2, ContrastPath::avx512}) {
    bool listed = false;
    for (ContrastPath p : paths) listed = listed || p == path;
    // Choosing a path must succeed exactly when it is listed as available; on a processor without
    // it the call has to report false.
    EXPECT_EQ(setContrastPath(path), listed) << contrastPathName(path);
  }
}

TEST(ContrastMapFast, IdenticalToTheReferenceOnAwkwardSizes) {
  struct Case {
    int width, height;
  };
  // Single pixels, lines, sizes without interior columns (4 maxHalf wide or
  // less), an interior shorter than one vector group or one chunk, chunks
  // with a short tail, powers of two, and odd sizes.
  const Case cases[] = {{1, 1},   {1, 17},  {17, 1},   {2, 2},    {12, 5},  {13, 7},
                        {15, 4},  {20, 13}, {21, 21},  {31, 23},  {64, 64}, {81, 9},
                        {76, 14}, {77, 15}, {128, 32}, {16, 128}, {203, 3}, {3, 203}};
  uint32_t seed = 1;
  for (const Case& c : cases) {
    const Sums sums = randomSums(c.width, c.height, 3, seed++);
    RandomGenerator start;
    // The seed was already incremented above, so the first case starts 2 * 7919 = 15838 draws into
    // the sequence. Varied starts keep the match from depending on the initial state.
    advanceRandom(start, seed * 7919u);
    const Map expected = reference(sums, rectangleMaxHalf, start);
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    onEveryPathAndThreadCount(
        [&] { expectIdentical(fast(sums, rectangleMaxHalf, start), expected); });
  }
}

TEST(ContrastMapFast, IdenticalForOtherHalfSizesAndChannelCounts) {
  struct Case {
    int maxHalf, n, width, height;
  };
  // maxHalf 1..3 with up to 3 channels take the table; the rest go pixel by
  // pixel (70 also beyond the reciprocal table).
  const Case cases[] = {{1, 1, 19, 11}, {1, 3, 40, 9},   {2, 2, 37, 12}, {2, 3, 9, 30},
                        {3, 1, 45, 17}, {3, 2, 70, 8},   {3, 4, 33, 14}, {4, 3, 41, 20},
                        {5, 1, 29, 29}, {70, 3, 23, 18}, {1, 5, 10, 10}};
  uint32_t seed = 100;
  for (const Case& c : cases) {
    const Sums sums = randomSums(c.width, c.height, c.n, seed++);
    // Computed once per case and shared by the runs below, so different paths are also identical
    // to one another.
    const Map expected = reference(sums, c.maxHalf, RandomGenerator{});
    SCOPED_TRACE("maxHalf " + std::to_string(c.maxHalf) + ", n " + std::to_string(c.n));
    onEveryPathAndThreadCount(
        [&] { expectIdentical(fast(sums, c.maxHalf, RandomGenerator{}), expected); });
  }
}

TEST(ContrastMapFast, IdenticalOnUniformRandomFloats) {
  // Values that are not bytes on the 0..1 scale, and sums that round.
  std::mt19937 rng(5);
  std::uniform_real_distribution<float> value(0.0f, 50.0f);
  const int w = 57, h = 33;
  std::vector<float> planes(static_cast<size_t>(w) * h * 3);
  for (float& v : planes) v = value(rng);
  const Sums sums = integralStack(planes, w, h, 3);
  const Map expected = reference(sums, 3, RandomGenerator{});
  onEveryPathAndThreadCount([&] { expectIdentical(fast(sums, 3, RandomGenerator{}), expected); });
}

TEST(ContrastMapFast, IdenticalOnPhotographs) {
  struct Case {
    const char* name;
    cv::Size size;
  };
  // An empty size keeps the photograph as it is. cv::Size takes the width first, so the last case
  // is 97 wide and 256 high.
  const Case cases[] = {{"coffee.png", cv::Size()},
                        {"chelsea.png", cv::Size()},
                        {"coffee.png", cv::Size(128, 128)},
                        {"chelsea.png", cv::Size(97, 256)}};
  for (const Case& c : cases) {
    const Sums sums = photographSums(c.name, c.size);
    ASSERT_GT(sums.width, 0) << c.name;
    SCOPED_TRACE(std::string(c.name) + " " + std::to_string(sums.width) + " x " +
                 std::to_string(sums.height));
    const Map expected = reference(sums, rectangleMaxHalf, RandomGenerator{});
    onEveryPathAndThreadCount(
        [&] { expectIdentical(fast(sums, rectangleMaxHalf, RandomGenerator{}), expected); });
  }
}

TEST(ContrastMapFast, TwoImagesInOneRun) {
  // The second image starts from the state the first left.
  const Sums first = photographSums("coffee.png", cv::Size(90, 61));
  const Sums second = randomSums(47, 38, 3, 77);
  ASSERT_GT(first.width, 0);
  const Map expectedFirst = reference(first, rectangleMaxHalf, RandomGenerator{});
  const Map expectedSecond = reference(second, rectangleMaxHalf, expectedFirst.end);
  // Chains the fast runs through gotFirst.end. An error in the end state of the first image would
  // shift the draws of the second.
  onEveryPathAndThreadCount([&] {
    const Map gotFirst = fast(first, rectangleMaxHalf, RandomGenerator{});
    expectIdentical(gotFirst, expectedFirst);
    expectIdentical(fast(second, rectangleMaxHalf, gotFirst.end), expectedSecond);
  });
}

TEST(ContrastMapFast, PublicEntryDrawsFromTheProcessGenerator) {
  const Sums sums = randomSums(30, 20, 3, 9);
  RandomGenerator start;
  advanceRandom(start, 12345);
  const Map expected = reference(sums, rectangleMaxHalf, start);
  // The entry without a generator argument draws from the process generator, so it is set to the
  // state the reference began with.
  processGenerator() = start;
  const FloatPlane map =
      contrastMap(sums.values.data(), sums.width, sums.height, 3, rectangleMaxHalf);
  EXPECT_EQ(map.values, expected.values);
  EXPECT_EQ(processGenerator(), expected.end);
}

TEST(ContrastMapFast, EmptyImageDrawsNothingAndWritesNothing) {
  onEveryPathAndThreadCount([] {
    RandomGenerator generator;
    advanceRandom(generator, 17);
    const RandomGenerator before = generator;
    const float sums[1] = {0};
    // 42 is a marker: with no width or no height, neither it nor the generator may change.
    float out[1] = {42.0f};
    EXPECT_EQ(contrastMapFast(sums, 0, 5, 3, 3, out, generator, checkThreads), out);
    EXPECT_EQ(contrastMapFast(sums, 4, 0, 3, 3, out, generator, checkThreads), out);
    EXPECT_EQ(out[0], 42.0f);
    EXPECT_EQ(generator, before);
  });
}

// The division-free remainders against the division, for every draw.
TEST(ContrastKernel, RemaindersOfEveryDraw) {
  for (uint32_t r = 0; r < 32768; ++r) {
    ASSERT_EQ(kernel::SmallDivisor<1>::remainder(r), r % 1) << r;
    ASSERT_EQ(kernel::SmallDivisor<2>::remainder(r), r % 2) << r;
    ASSERT_EQ(kernel::SmallDivisor<3>::remainder(r), r % 3) << r;
    for (uint32_t h = 0; h < 3; ++h) {
      // With h as the half-size less one, an offset is drawn from 2(h + 1) + 1 = 2h + 3 values, so
      // the divisors are 3, 5 and 7. The template argument is the largest half-size and h must
      // stay below it, hence the narrower checks that follow.
      ASSERT_EQ(kernel::oddRemainder<3>(r, h), r % (2 * h + 3)) << r << " h " << h;
      if (h < 2) {
        ASSERT_EQ(kernel::oddRemainder<2>(r, h), r % (2 * h + 3)) << r << " h " << h;
      }
    }
    ASSERT_EQ(kernel::oddRemainder<1>(r, 0), r % 3) << r;
    // Mixes 1, powers of two, odd divisors such as 129 = 2 * 64 + 1, and the largest draw, 32767,
    // against the whole range of draws.
    for (uint32_t d : {1u, 2u, 3u, 4u, 5u, 7u, 9u, 64u, 129u, 1000u, 32767u}) {
      ASSERT_EQ(kernel::remainderOf(r, d, kernel::magicOf(d)), r % d) << r << " d " << d;
    }
  }
}

// The jump-ahead against the plain loop of draws, and composed for counts
// too large to draw one by one (2^40 = 2^39 + 2^39).
TEST(ContrastKernel, JumpIsTheSameAsDrawing) {
  // Includes no draw at all, one pixel's 180 draws and one more, 64 pixels, and a count that ends
  // partway through a pixel.
  for (uint64_t draws : {0ull, 1ull, 2ull, 180ull, 181ull, 180ull * 64, 180ull * 1000 + 7}) {
    RandomGenerator stepped;
    for (uint64_t i = 0; i < draws; ++i) nextRandom(stepped);
    // A default generator has state 1, so jumping from 1 must land where the plain loop ends.
    EXPECT_EQ(kernel::jumped(1u, randomJump(draws)), stepped.state) << draws;
    RandomGenerator advanced;
    advanceRandom(advanced, draws);
    EXPECT_EQ(advanced, stepped) << draws;
  }
  const RandomJump half = randomJump(1ull << 39);
  EXPECT_EQ(kernel::jumped(kernel::jumped(1u, half), half),
            kernel::jumped(1u, randomJump(1ull << 40)));
}

}  // namespace

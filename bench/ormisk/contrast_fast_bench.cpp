// The fast contrast map against the reference loop, side by side in one run,
// on the sample photograph resized to 481 x 321, 512 x 512 and 2048 x 2048:
// the contrast stage alone per vector path and thread count, the integral
// sums, and the whole pipeline from decoded image to 8-bit map with the
// reference stages and with the fast ones. Figures: ms per image; the
// ratios are the reference's time over the fast one's.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ormisk/boundary_map.hpp"
#include "ormisk/chroma_disk.hpp"
#include "ormisk/contrast.hpp"
#include "ormisk/contrast_fast.hpp"
#include "ormisk/float_planes.hpp"

using namespace ormisk;

namespace {

// Gives an empty Mat when the sample cannot be read, which callers test before use. The resize
// ignores the aspect ratio: 512 x 512 squeezes the picture rather than cropping it. SAMPLES_DIR
// has to be a string literal, since it is joined to the path at compile time.
cv::Mat photograph(int width, int height) {
  const cv::Mat full = cv::imread(SAMPLES_DIR "/images/coffee.png", cv::IMREAD_COLOR);
  if (full.empty()) return cv::Mat();
  cv::Mat resized;
  cv::resize(full, resized, cv::Size(width, height));
  return resized;
}

// Input for the timed loops: the integral sums are computed from planes, the contrast from sums. A
// width of 0 means the photograph could not be read, and the stacks are then unfilled.
struct Stages {
  int width = 0, height = 0;
  PlaneStack planes, sums;
};

// The pipeline's stages up to the integral sums, outside the timed loops.
Stages stagesOf(int width, int height) {
  Stages s;
  const cv::Mat image = photograph(width, height);
  if (image.empty()) return s;
  // Set after the image check, so a failed read leaves width at 0 for the callers' test.
  s.width = width;
  s.height = height;
  cv::Mat chroma = chromaDiskImage(image);
  medianFilter(chroma, &chroma, prefilterHalfSize);
  s.planes = makePlaneStack(width, height, 3);
  s.sums = makePlaneStack(width, height, 3);
  for (int k = 0; k < 3; ++k) {
    readChannel(chroma, k, s.planes.plane(k));
    // Both contrast benchmarks start from these reference sums, so their times differ by the
    // contrast stage and not by its input.
    integralSumReference(s.planes.plane(k), width, height, s.sums.plane(k));
  }
  return s;
}

// Thread code to thread count: 0 becomes the CPU count (8 on an 8-CPU machine), other codes stand
// for themselves.
int threadsOf(int64_t code) { return code == 0 ? cv::getNumberOfCPUs() : static_cast<int>(code); }

int setThreads(benchmark::State& state, int64_t code) {
  const int threads = threadsOf(code);
  state.counters["threads"] = threads;
  return threads;
}

void BM_ContrastReference(benchmark::State& state) {
  // The library may call a benchmark function several times while it settles the iteration count.
  // This preparation then repeats, but the clock covers the loop alone.
  const Stages s = stagesOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (s.width == 0) return state.SkipWithError("sample photograph missing");
  FloatPlane map = makeFloatPlane(s.width, s.height);
  for (auto _ : state) {
    // Constructed anew in each pass, so no pass carries on from the generator state the previous
    // one left.
    RandomGenerator generator;
    // Just plane 0 is passed, with the count 3: the other two channels are reached from that
    // pointer, so the stack's layout matters here.
    contrastMapReference(s.sums.plane(0), s.width, s.height, 3, rectangleMaxHalf, map.data(),
                         generator);
    benchmark::DoNotOptimize(map.data());
    // Together with DoNotOptimize on the pointer, this makes the compiler treat the map's contents
    // as read, so the stores cannot be dropped.
    benchmark::ClobberMemory();
  }
}

// range(2): threads (0 = every core); range(3): the ContrastPath.
void BM_ContrastFast(benchmark::State& state) {
  const Stages s = stagesOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (s.width == 0) return state.SkipWithError("sample photograph missing");
  const ContrastPath path = static_cast<ContrastPath>(state.range(3));
  // The path is a setting outside the call, not an argument of contrastMapFast, so it must be
  // chosen before the loop. An unavailable one skips the case instead of timing another path under
  // its name.
  if (!setContrastPath(path)) return state.SkipWithError("path not available here");
  state.SetLabel(contrastPathName(path));
  const int threads = setThreads(state, state.range(2));
  FloatPlane map = makeFloatPlane(s.width, s.height);
  for (auto _ : state) {
    RandomGenerator generator;
    contrastMapFast(s.sums.plane(0), s.width, s.height, 3, rectangleMaxHalf, map.data(), generator,
                    threads);
    benchmark::DoNotOptimize(map.data());
    benchmark::ClobberMemory();
  }
  // The setting outlives this function; put back the last available path so that later benchmarks
  // do not inherit this case's choice.
  setContrastPath(availableContrastPaths().back());
}

// range(2): 0 the reference, 1 the row-at-a-time column pass.
void BM_IntegralSums(benchmark::State& state) {
  const Stages s = stagesOf(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  if (s.width == 0) return state.SkipWithError("sample photograph missing");
  const bool fast = state.range(2) == 1;
  state.SetLabel(fast ? "row at a time" : "reference");
  // Output apart from s.sums, allocated once so that the loop times the summing and not the
  // allocation.
  PlaneStack sums = makePlaneStack(s.width, s.height, 3);
  for (auto _ : state) {
    for (int k = 0; k < 3; ++k) {
      if (fast) {
        integralSum(s.planes.plane(k), s.width, s.height, sums.plane(k));
      } else {
        integralSumReference(s.planes.plane(k), s.width, s.height, sums.plane(k));
      }
    }
    benchmark::DoNotOptimize(sums.values.data());
    benchmark::ClobberMemory();
  }
}

// The pipeline of boundary_map.cpp with the reference integral sums and
// contrast: what the program computed before the fast paths.
cv::Mat referenceBoundaryMap(const cv::Mat& colour) {
  const int width = colour.cols, height = colour.rows;
  // The working set and the planes are allocated on every call, so BM_Pipeline's reference time
  // includes that cost.
  MapWorkingSet work = makeWorkingSet(width, height);
  PlaneStack planes = makePlaneStack(width, height, 3);
  chromaDiskImage(colour, &work.chroma);
  medianFilter(work.chroma, &work.chroma, prefilterHalfSize);
  for (int k = 0; k < 3; ++k) readChannel(work.chroma, k, planes.plane(k));
  for (int k = 0; k < 3; ++k) {
    integralSumReference(planes.plane(k), width, height, work.sums.plane(k));
  }
  float* map = work.map.data();
  contrastMapReference(work.sums.plane(0), width, height, 3, rectangleMaxHalf, map,
                       processGenerator());
  // The stages from here on rewrite the one map in place, so their order matters: smoothing
  // changes the values, hence the second normalization before the threshold.
  normalizeRange(map, width, height);
  smoothMap(map, width, height, smoothHalfSize);
  normalizeRange(map, width, height);
  thresholdMap(map, width, height);
  return planeToImage(map, width, height, 1, &work.boundary);
}

// range(2): 0 the reference pipeline, 1 the program's; range(3): threads.
void BM_Pipeline(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const cv::Mat image = photograph(width, height);
  if (image.empty()) return state.SkipWithError("sample photograph missing");
  const bool fast = state.range(2) == 1;
  state.SetLabel(fast ? "fast" : "reference");
  // The reference pipeline takes no thread count, so its cases report 1 whatever range(3) holds.
  const int threads = setThreads(state, fast ? state.range(3) : 1);
  for (auto _ : state) {
    cv::Mat map = fast ? boundaryMap(image, threads) : referenceBoundaryMap(image);
    benchmark::DoNotOptimize(map.data);
  }
}

// Must stay above the BENCHMARK lines: Apply runs the argument functions during static
// initialization, which follows definition order within a file, and they read this vector.
const std::vector<std::vector<int64_t>> sizes = {{481, 321}, {512, 512}, {2048, 2048}};

void referenceArgs(benchmark::internal::Benchmark* b) {
  for (const auto& s : sizes) b->Args({s[0], s[1]});
}

// Registers 3 sizes x 2 thread codes x 3 paths = 18 cases without asking which paths exist;
// BM_ContrastFast skips the unavailable ones when it runs.
void fastArgs(benchmark::internal::Benchmark* b) {
  for (const auto& s : sizes) {
    for (int64_t threads : {1, 0}) {
      for (ContrastPath path : {ContrastPath::portable, ContrastPath::avx2, ContrastPath::avx512}) {
        b->Args({s[0], s[1], threads, static_cast<int64_t>(path)});
      }
    }
  }
}

void integralArgs(benchmark::internal::Benchmark* b) {
  for (const auto& s : sizes) {
    for (int64_t fast : {0, 1}) b->Args({s[0], s[1], fast});
  }
}

void pipelineArgs(benchmark::internal::Benchmark* b) {
  for (const auto& s : sizes) {
    // Three cases per size: the reference, the program on one thread, the program on every core.
    // The first two compare the algorithms, the last two the threading.
    b->Args({s[0], s[1], 0, 1});
    b->Args({s[0], s[1], 1, 1});
    b->Args({s[0], s[1], 1, 0});
  }
}

// The scaling of the widest path with the thread count on 2048 x 2048.
void scalingArgs(benchmark::internal::Benchmark* b) {
  const int64_t widest = static_cast<int64_t>(availableContrastPaths().back());
  // One case per thread count, so the number registered depends on the machine: 8 CPUs give 8
  // cases.
  for (int64_t threads = 1; threads <= cv::getNumberOfCPUs(); ++threads) {
    b->Args({2048, 2048, threads, widest});
  }
}

}  // namespace

BENCHMARK(BM_ContrastReference)->Apply(referenceArgs)->Unit(benchmark::kMillisecond)->MinTime(0.5);
// Wall-clock time, because the default CPU time counts the main thread alone and would leave out
// the work of other threads.
BENCHMARK(BM_ContrastFast)
    ->Apply(fastArgs)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->UseRealTime();
// The same function registered a second time; the name of its own keeps the scaling cases apart in
// the output and in filters.
BENCHMARK(BM_ContrastFast)
    ->Name("BM_ContrastFastScaling")
    ->Apply(scalingArgs)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->UseRealTime();
BENCHMARK(BM_IntegralSums)->Apply(integralArgs)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pipeline)
    ->Apply(pipelineArgs)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(0.5)
    ->UseRealTime();

BENCHMARK_MAIN();

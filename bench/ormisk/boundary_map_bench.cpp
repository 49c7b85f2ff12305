// The boundary map's cost on a photograph: the whole pipeline (decoded image
// to 8-bit map, and PNG bytes to JPEG bytes) and the contrast stage alone,
// which dominates it. Figures: seconds per image and megapixels per second.
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ormisk/boundary_map.hpp"
#include "ormisk/chroma_disk.hpp"
#include "ormisk/contrast.hpp"
#include "ormisk/float_planes.hpp"

using namespace ormisk;

namespace {

// The sample photograph resized to width x height (481 x 321 is the size of
// the usual segmentation benchmark photographs).
cv::Mat photograph(int width, int height) {
  const cv::Mat full = cv::imread(SAMPLES_DIR "/images/coffee.png", cv::IMREAD_COLOR);
  if (full.empty()) return cv::Mat();
  cv::Mat resized;
  cv::resize(full, resized, cv::Size(width, height));
  return resized;
}

void setRates(benchmark::State& state, int width, int height) {
  const double pixels = static_cast<double>(width) * height;
  state.counters["s/image"] =
      benchmark::Counter(static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["MP/s"] = benchmark::Counter(
      static_cast<double>(state.iterations()) * pixels / 1e6, benchmark::Counter::kIsRate);
}

void BM_BoundaryMap(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const cv::Mat image = photograph(width, height);
  if (image.empty()) return state.SkipWithError("sample photograph missing");
  for (auto _ : state) {
    cv::Mat map = boundaryMap(image, 1);
    benchmark::DoNotOptimize(map.data);
  }
  setRates(state, width, height);
}

void BM_BoundaryMapFromFileBytes(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  std::vector<uchar> png;
  const cv::Mat image = photograph(width, height);
  if (image.empty() || !cv::imencode(".png", image, png)) return state.SkipWithError("no sample");
  for (auto _ : state) {
    const cv::Mat colour = cv::imdecode(png, cv::IMREAD_COLOR);
    std::vector<uchar> jpeg;
    cv::imencode(".jpg", boundaryMap(colour, 1), jpeg);
    benchmark::DoNotOptimize(jpeg.data());
  }
  setRates(state, width, height);
}

void BM_ContrastMap(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
  const cv::Mat image = photograph(width, height);
  if (image.empty()) return state.SkipWithError("sample photograph missing");
  // The pipeline's stages up to the integral sums, outside the timed loop.
  cv::Mat chroma = chromaDiskImage(image, nullptr, 1);
  medianFilter(chroma, &chroma, prefilterHalfSize);
  PlaneStack planes = makePlaneStack(width, height, 3);
  PlaneStack sums = makePlaneStack(width, height, 3);
  for (int k = 0; k < 3; ++k) {
    readChannel(chroma, k, planes.plane(k));
    integralSum(planes.plane(k), width, height, sums.plane(k));
  }
  FloatPlane map = makeFloatPlane(width, height);
  for (auto _ : state) {
    contrastMap(sums.plane(0), width, height, 3, rectangleMaxHalf, map.data());
    benchmark::DoNotOptimize(map.data());
    benchmark::ClobberMemory();
  }
  setRates(state, width, height);
}

}  // namespace

BENCHMARK(BM_BoundaryMap)->Args({481, 321})->Args({241, 161})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BoundaryMapFromFileBytes)->Args({481, 321})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ContrastMap)
    ->Args({481, 321})
    ->Args({241, 161})
    ->Args({962, 642})
    ->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  // Like the program: one thread.
  cv::setNumThreads(0);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

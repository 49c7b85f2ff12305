// The boundary benchmark at the size of the standard dataset: one 481 x 321
// image, 5 human segmentations, 99 thresholds, one core. The map is the
// gradient magnitude of the bundled photograph; the humans are five levels of
// the bundled segmentation (85 to 165: 74 down to 13 regions, 5600 down to 2300
// boundary pixels, as many as a human of the standard dataset draws), scaled
// to 481 x 321 by nearest neighbour; the region measures take all 51 levels of
// the sample. Inputs are made once, outside the timed loops. The fast thinning
// and matching run beside the references they replace.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "formats/benchmark/truth_files.hpp"
#include "tulvane/evaluate/boundary_assignment.hpp"
#include "tulvane/evaluate/boundary_benchmark.hpp"
#include "tulvane/evaluate/boundary_matching.hpp"
#include "tulvane/evaluate/boundary_thinning.hpp"
#include "tulvane/evaluate/edge_suppression.hpp"
#include "tulvane/evaluate/region_measures.hpp"

using namespace tulvane;

namespace {

const std::string samples = SAMPLES_DIR;
constexpr int width = 481, height = 321;

const GreyMap& benchMap() {
  static const GreyMap map = [] {
    cv::Mat photo = cv::imread(samples + "/images/coffee.png", cv::IMREAD_GRAYSCALE);
    cv::resize(photo, photo, cv::Size(width, height), 0, 0, cv::INTER_AREA);
    cv::Mat gx, gy, magnitude;
    cv::Sobel(photo, gx, CV_32F, 1, 0);
    cv::Sobel(photo, gy, CV_32F, 0, 1);
    cv::magnitude(gx, gy, magnitude);
    cv::normalize(magnitude, magnitude, 0, 255, cv::NORM_MINMAX);
    GreyMap m{width, height, {}};
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) m.values.push_back(uint8_t(magnitude.at<float>(y, x)));
    return m;
  }();
  return map;
}

// Level t of the sample, scaled to 481 x 321.
LabelImage scaledLevel(int t) {
  LabelImage level;
  std::string error;
  const std::string name = "coffee_" + std::to_string(t) + ".label";
  if (!readLevelFile(samples + "/segmentations/labels/coffee/" + name, level, error)) std::abort();
  LabelImage scaled{width, height, {}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      scaled.labels.push_back(level.labels[size_t(y * level.height / height) * level.width +
                                           size_t(x * level.width / width)]);
  return scaled;
}

const std::vector<LabelImage>& benchHumanLabels() {
  static const std::vector<LabelImage> humans = [] {
    std::vector<LabelImage> h;
    for (int t : {85, 105, 125, 145, 165}) h.push_back(scaledLevel(t));
    return h;
  }();
  return humans;
}

const std::vector<BoundaryImage>& benchHumans() {
  static const std::vector<BoundaryImage> humans = [] {
    std::vector<BoundaryImage> h;
    for (const LabelImage& l : benchHumanLabels()) h.push_back(boundariesOfLabels(l));
    return h;
  }();
  return humans;
}

void BM_EvaluateImage(benchmark::State& state) {
  for (auto _ : state) {
    auto counts =
        evaluateBoundaryMap(strengthOf(benchMap()), benchHumans(), benchmarkThresholds(99), 0.0075);
    benchmark::DoNotOptimize(counts.data());
  }
}
BENCHMARK(BM_EvaluateImage)->Unit(benchmark::kMillisecond);

// Thinning at a low, a middle and a high threshold (of 99).
template <bool fast>
void BM_Thin(benchmark::State& state) {
  std::vector<uint8_t> on;
  binariseMap(strengthOf(benchMap()), benchmarkThresholds(99)[size_t(state.range(0) - 1)], on);
  for (auto _ : state) {
    std::vector<uint8_t> image = on;
    if (fast)
      thinBoundaries(image, width, height);
    else
      thinBoundariesPlain(image, width, height);
    benchmark::DoNotOptimize(image.data());
  }
}
BENCHMARK_TEMPLATE(BM_Thin, true)
    ->Name("BM_ThinFast")
    ->Arg(5)
    ->Arg(30)
    ->Arg(70)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Thin, false)
    ->Name("BM_ThinPlain")
    ->Arg(5)
    ->Arg(30)
    ->Arg(70)
    ->Unit(benchmark::kMicrosecond);

// One matching of the thinned map at threshold 30 against the finest human.
template <bool fast>
void BM_Match(benchmark::State& state) {
  BoundaryImage thinned{width, height, {}};
  binariseMap(strengthOf(benchMap()), benchmarkThresholds(99)[29], thinned.pixels);
  thinBoundaries(thinned.pixels, width, height);
  const double tolerance = toleranceInPixels(width, height, 0.0075);
  BoundaryMatcher matcher;
  prepareMatcher(matcher, width, height, tolerance);
  const HumanPixels human = indexHumanPixels(benchHumans()[0], matcher.radius);
  std::vector<int32_t> pixels;
  for (int32_t p = 0; p < width * height; ++p)
    if (thinned.pixels[p]) pixels.push_back(p);
  int64_t matched = 0;
  for (auto _ : state) {
    matched = fast ? matchBoundaries(matcher, pixels, human)
                   : matchBoundariesReference(thinned, benchHumans()[0], tolerance);
    benchmark::DoNotOptimize(matched);
  }
  state.counters["map_pixels"] = double(pixels.size());
  state.counters["human_pixels"] = double(human.count);
  state.counters["matched"] = double(matched);
}
BENCHMARK_TEMPLATE(BM_Match, true)->Name("BM_MatchHopcroftKarp")->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Match, false)->Name("BM_MatchReference")->Unit(benchmark::kMillisecond);

// The benchmark's minimum-cost assignment of the same map at a low, a middle
// and a high threshold (of 99) against the finest human: the fast solver
// from scratch, and the auction it replaces.
template <bool fast>
void BM_Assign(benchmark::State& state) {
  BoundaryImage thinned{width, height, {}};
  binariseMap(strengthOf(benchMap()), benchmarkThresholds(99)[size_t(state.range(0) - 1)],
              thinned.pixels);
  thinBoundaries(thinned.pixels, width, height);
  BoundaryAssigner assigner;
  prepareAssigner(assigner, width, height, toleranceInPixels(width, height, 0.0075));
  const HumanPixels human = indexHumanPixels(benchHumans()[0], assigner.geometry.radius);
  std::vector<int32_t> pixels;
  for (int32_t p = 0; p < width * height; ++p)
    if (thinned.pixels[p]) pixels.push_back(p);
  int64_t matched = 0;
  for (auto _ : state) {
    matched = fast ? assignBoundaries(assigner, pixels, human)
                   : assignBoundariesAuction(assigner, pixels, human);
    benchmark::DoNotOptimize(matched);
  }
  state.counters["map_pixels"] = double(pixels.size());
  state.counters["human_pixels"] = double(human.count);
  state.counters["matched"] = double(matched);
  const AssignStatistics& s = assigner.statistics;
  const double calls = double(std::max<int64_t>(1, s.calls));
  state.counters["searches_per_call"] = double(s.searches) / calls;
  state.counters["settled_per_call"] = double(s.scanned) / calls;
  state.counters["components_per_call"] = double(s.components + s.singles) / calls;
}
BENCHMARK_TEMPLATE(BM_Assign, true)->Arg(5)->Arg(30)->Arg(70)->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_Assign, false)
    ->Name("BM_AssignAuction")
    ->Arg(5)
    ->Arg(30)
    ->Arg(70)
    ->Unit(benchmark::kMillisecond);

// The map at all 99 thresholds against the finest human, as one image's
// boundary benchmark runs them: each threshold started from the last one's
// pairs and duals, or every one from scratch.
template <bool remembered>
void BM_AssignThresholds(benchmark::State& state) {
  const StrengthMap strength = strengthOf(benchMap());
  std::vector<std::vector<int32_t>> maps;
  for (double t : benchmarkThresholds(99)) {
    std::vector<uint8_t> on;
    binariseMap(strength, t, on);
    thinBoundaries(on, width, height);
    maps.emplace_back();
    for (int32_t p = 0; p < width * height; ++p)
      if (on[p]) maps.back().push_back(p);
  }
  BoundaryAssigner assigner;
  prepareAssigner(assigner, width, height, toleranceInPixels(width, height, 0.0075));
  const HumanPixels human = indexHumanPixels(benchHumans()[0], assigner.geometry.radius);
  for (auto _ : state) {
    AssignmentMemory memory;
    int64_t matched = 0;
    for (const std::vector<int32_t>& pixels : maps)
      matched += assignBoundaries(assigner, pixels, human, nullptr, remembered ? &memory : nullptr);
    benchmark::DoNotOptimize(matched);
  }
  const AssignStatistics& s = assigner.statistics;
  const double calls = double(std::max<int64_t>(1, s.calls));
  state.counters["searches_per_call"] = double(s.searches) / calls;
  state.counters["settled_per_call"] = double(s.scanned) / calls;
}
BENCHMARK_TEMPLATE(BM_AssignThresholds, true)
    ->Name("BM_AssignThresholdsRemembered")
    ->Unit(benchmark::kMillisecond);
BENCHMARK_TEMPLATE(BM_AssignThresholds, false)
    ->Name("BM_AssignThresholdsFromScratch")
    ->Unit(benchmark::kMillisecond);

// The same map suppressed first (--nms): the suppression alone, and the
// whole image, beside BM_EvaluateImage.
void BM_SuppressEdges(benchmark::State& state) {
  const StrengthMap map = strengthOf(benchMap());
  for (auto _ : state) {
    StrengthMap thin = suppressEdges(map);
    benchmark::DoNotOptimize(thin.values.data());
  }
}
BENCHMARK(BM_SuppressEdges)->Unit(benchmark::kMillisecond);

void BM_EvaluateImageNms(benchmark::State& state) {
  for (auto _ : state) {
    auto counts = evaluateBoundaryMap(suppressEdges(strengthOf(benchMap())), benchHumans(),
                                      benchmarkThresholds(99), 0.0075);
    benchmark::DoNotOptimize(counts.data());
  }
}
BENCHMARK(BM_EvaluateImageNms)->Unit(benchmark::kMillisecond);

// Region measures of all 51 levels of the sample (902 regions down to 1)
// against the five humans, without and with objects and parts (the ratio of
// the two is Fop's cost).
template <bool objectsParts>
void BM_RegionLevels(benchmark::State& state) {
  std::vector<LabelImage> levels;
  std::vector<int64_t> numbers;
  for (int t = 5; t <= 255; t += 5) {
    levels.push_back(scaledLevel(t));
    numbers.push_back(t);
  }
  for (auto _ : state) {
    ImageRegionScores scores =
        evaluateRegionLevels(levels, numbers, benchHumanLabels(), objectsParts);
    benchmark::DoNotOptimize(scores.bestCnt);
  }
}
BENCHMARK(BM_RegionLevels<false>)->Name("BM_RegionLevels")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RegionLevels<true>)->Name("BM_RegionLevelsWithFop")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The segmenter's cost on a 481 x 321 photograph (the size of the usual
// segmentation benchmark photographs; the sample resized), one core: each
// stage from the 8-bit map on, the whole run from map to files and from map
// to the edge hierarchy in process (on disk and in a memory file system), and
// the boundary map itself for the ratio of the two.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "ormisk/boundary_map.hpp"
#include "tulvane/pipeline/segment_command.hpp"
#include "tulvane/segment/cue_merging.hpp"
#include "tulvane/segment/level_cuts.hpp"
#include "tulvane/segment/merge_tree.hpp"
#include "tulvane/segment/region_merging.hpp"
#include "tulvane/segment/segmentation_levels.hpp"
#include "tulvane/segment/watershed.hpp"

using namespace ormisk;
using namespace tulvane;

namespace {

constexpr int width = 481, height = 321;

const cv::Mat& photograph() {
  static const cv::Mat photo = [] {
    const cv::Mat full = cv::imread(SAMPLES_DIR "/images/coffee.png", cv::IMREAD_COLOR);
    cv::Mat resized;
    if (!full.empty()) cv::resize(full, resized, cv::Size(width, height));
    return resized;
  }();
  return photo;
}

// The map of the process generator's first draws, as Ormisk's of this photo:
// taken before BM_BoundaryMap draws on.
const cv::Mat& boundary() {
  static const cv::Mat map = photograph().empty() ? cv::Mat() : boundaryMap(photograph());
  return map;
}

// An output folder of its own under `parent`, with labels/ and regions/,
// removed at exit.
std::string makeOutputDir(const std::string& parent) {
  std::string pattern = parent + "/segment_bench_XXXXXX";
  if (mkdtemp(&pattern[0]) == nullptr) std::abort();
  static std::vector<std::string> made;
  if (made.empty())
    std::atexit([] {
      for (const std::string& dir : made) std::filesystem::remove_all(dir);
    });
  made.push_back(pattern);
  mkdir((pattern + "/labels").c_str(), 0755);
  mkdir((pattern + "/regions").c_str(), 0755);
  return pattern + "/";
}

// On disk (/tmp), and in memory (/dev/shm) where the file system's syncs cost
// next to nothing: the difference is the disk's share.
SegmentationFiles files(bool inMemory = false) {
  static const std::string onDisk = makeOutputDir("/tmp");
  static const std::string memory =
      makeOutputDir(std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp");
  SegmentationFiles s;
  const std::string& dir = inMemory ? memory : onDisk;
  s.labelsDir = dir + "labels/";
  s.regionsDir = dir + "regions/";
  s.imageName = "coffee";
  return s;
}

// The merges TulvaneSegment makes: by the learned criterion, with the photo's cues.
std::vector<RegionMerge> learnedMerges(const cv::Mat& map, const std::vector<int32_t>& basins,
                                       int32_t n) {
  return mergeRegionsByCues(basinAdjacency(map, basins), basinCues(photograph(), basins, n),
                            int64_t(map.rows) * map.cols);
}

// From the 8-bit map to the leaves and the merge tree.
SegmentSource sourceOfMap(const cv::Mat& map) {
  SegmentSource source;
  source.width = map.cols;
  source.height = map.rows;
  const int32_t n = watershedBasins(map, source.leaves);
  source.tree = mergeTreeOf(n, learnedMerges(map, source.leaves, n));
  source.thresholds = builderThresholds();
  return source;
}

// Writes what `options` asks for from the map; false when it fails.
bool writeFromMap(const cv::Mat& map, const SegmentOptions& options) {
  const SegmentSource source = sourceOfMap(map);
  const LevelPlan plan = planLevels(source.tree, source.width, source.height, source.thresholds);
  SegmentSummary summary;
  return writeSegmentOutputs(options, source, plan, summary, nullptr) == SegmentStatus::ok;
}

// The files of `s`: label files and tables, or the hierarchy alone.
SegmentOptions outputsOf(const SegmentationFiles& s, bool hierarchyOnly) {
  SegmentOptions options;
  options.files = s;
  options.labels = options.regions = !hierarchyOnly;
  if (hierarchyOnly) options.hierarchyDir = s.labelsDir;
  return options;
}

void BM_BoundaryMap(benchmark::State& state) {
  if (boundary().empty()) return state.SkipWithError("sample photograph missing");
  for (auto _ : state) {
    cv::Mat map = boundaryMap(photograph());
    benchmark::DoNotOptimize(map.data);
  }
}

void BM_Watershed(benchmark::State& state) {
  if (boundary().empty()) return state.SkipWithError("sample photograph missing");
  std::vector<int32_t> basins;
  for (auto _ : state) benchmark::DoNotOptimize(watershedBasins(boundary(), basins));
  state.counters["basins"] = watershedBasins(boundary(), basins);
}

void BM_AdjacencyAndMerging(benchmark::State& state) {
  if (boundary().empty()) return state.SkipWithError("sample photograph missing");
  std::vector<int32_t> basins;
  const int32_t n = watershedBasins(boundary(), basins);
  for (auto _ : state) {
    std::vector<RegionMerge> merges = mergeRegions(n, basinAdjacency(boundary(), basins));
    benchmark::DoNotOptimize(merges.data());
  }
}

// Beside the merging by the map alone: the cues and the learned merging.
void BM_AdjacencyCuesAndLearnedMerging(benchmark::State& state) {
  if (boundary().empty()) return state.SkipWithError("sample photograph missing");
  std::vector<int32_t> basins;
  const int32_t n = watershedBasins(boundary(), basins);
  for (auto _ : state) {
    std::vector<RegionMerge> merges = learnedMerges(boundary(), basins, n);
    benchmark::DoNotOptimize(merges.data());
  }
}

void BM_Levels(benchmark::State& state) {
  if (boundary().empty()) return state.SkipWithError("sample photograph missing");
  std::vector<int32_t> basins;
  const int32_t n = watershedBasins(boundary(), basins);
  const std::vector<RegionMerge> merges = learnedMerges(boundary(), basins, n);
  for (auto _ : state) {
    HierarchicalSegmentation seg = cutLevels(basins, width, height, n, merges);
    benchmark::DoNotOptimize(seg.regions.data());
  }
  const HierarchicalSegmentation seg = cutLevels(basins, width, height, n, merges);
  state.counters["levels"] = double(seg.labelMaps.size());
  state.counters["records"] = double(seg.regions.size());
}

// The whole run after the map: watershed to the label files and tables
// (range 0: on disk, 1: in memory).
void BM_MapToFiles(benchmark::State& state) {
  if (boundary().empty()) return state.SkipWithError("sample photograph missing");
  const SegmentOptions options = outputsOf(files(state.range(0) == 1), false);
  for (auto _ : state)
    if (!writeFromMap(boundary(), options)) return state.SkipWithError("cannot write");
}

// The whole run after the map to the edge hierarchy alone, in process.
void BM_MapToHierarchy(benchmark::State& state) {
  if (boundary().empty()) return state.SkipWithError("sample photograph missing");
  const SegmentOptions options = outputsOf(files(state.range(0) == 1), true);
  for (auto _ : state)
    if (!writeFromMap(boundary(), options)) return state.SkipWithError("cannot write");
}

}  // namespace

BENCHMARK(BM_BoundaryMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Watershed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdjacencyAndMerging)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AdjacencyCuesAndLearnedMerging)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Levels)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapToFiles)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapToHierarchy)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();

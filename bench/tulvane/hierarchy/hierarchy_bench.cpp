// The edge-hierarchy builder on the bundled segmentation (samples/segmentations,
// image "coffee", 240 x 160, 50 used levels): every stage on its own and the
// whole build. Inputs are read once, outside the timed loops.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tulvane/hierarchy/segmentation/edge_extraction.hpp"
#include "tulvane/hierarchy/tree/build_routine.hpp"
#include "tulvane/hierarchy/tree/tree_construction.hpp"
#include "tulvane/hierarchy/segmentation/region_contours.hpp"

namespace {

const std::string sampleDir = std::string(SAMPLES_DIR) + "/segmentations/";

// An output directory of its own for the benchmarks that write.
const std::string& outputDir() {
  static const std::string dir = [] {
    char name[] = "/tmp/hierarchy_bench_XXXXXX";
    if (mkdtemp(name) == nullptr) std::abort();
    static const std::string made = name;
    std::atexit([] { std::filesystem::remove_all(made); });
    return made + "/";
  }();
  return dir;
}

const HierarchySettings& settings() {
  static const HierarchySettings s{sampleDir + "labels/", sampleDir + "regions/", outputDir(),
                                   "coffee"};
  return s;
}

const SegmentationLevels& levels() {
  static const SegmentationLevels l = [] {
    SegmentationLevels read;
    readSegmentationLevels(settings(), read);
    return read;
  }();
  return l;
}

const std::vector<LevelEdges>& levelEdges() {
  static const std::vector<LevelEdges> e = [] {
    std::vector<LevelEdges> extracted;
    extractLevelEdges(levels(), extracted);
    return extracted;
  }();
  return e;
}

// Standard output to /dev/null while the routine prints its stage lines.
struct QuietStdout {
  int saved;
  QuietStdout() {
    std::fflush(stdout);
    saved = dup(1);
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    close(null);
  }
  ~QuietStdout() {
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
  }
};

void BM_ReadLevels(benchmark::State& state) {
  for (auto _ : state) {
    SegmentationLevels read;
    benchmark::DoNotOptimize(readSegmentationLevels(settings(), read));
  }
}
BENCHMARK(BM_ReadLevels)->Unit(benchmark::kMillisecond);

// Every region's contour of one level (argument: the level, 0 the finest).
void BM_RegionContours(benchmark::State& state) {
  const SegmentationLevels& l = levels();
  const size_t level = size_t(state.range(0));
  for (auto _ : state) {
    for (int32_t r = 0; r < l.nRegions[level]; ++r) {
      int32_t n = 0;
      benchmark::DoNotOptimize(regionContour(l.labelMaps[level], r, l.width, l.height, n));
    }
  }
  state.counters["regions"] = l.nRegions[level];
}
BENCHMARK(BM_RegionContours)->Arg(0)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_RegionAdjacency(benchmark::State& state) {
  const SegmentationLevels& l = levels();
  const size_t level = size_t(state.range(0));
  const int32_t n = l.nRegions[level];
  std::vector<std::vector<Point>> contours(static_cast<size_t>(n));
  std::vector<int32_t> counts(static_cast<size_t>(n));
  for (int32_t r = 0; r < n; ++r)
    contours[size_t(r)] = regionContour(l.labelMaps[level], r, l.width, l.height, counts[size_t(r)]);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        regionAdjacency(contours, counts, l.labelMaps[level], n, l.width, l.height));
}
BENCHMARK(BM_RegionAdjacency)->Arg(0)->Arg(10)->Arg(30)->Unit(benchmark::kMillisecond);

void BM_ExtractLevel(benchmark::State& state) {
  const SegmentationLevels& l = levels();
  const size_t level = size_t(state.range(0));
  int32_t edges = 0;
  for (auto _ : state) {
    LevelEdges out;
    extractEdges(l.labelMaps[level], l.nRegions[level], l.width, l.height, out);
    edges = out.numEdges;
    benchmark::DoNotOptimize(out);
  }
  state.counters["edges"] = edges;
}
BENCHMARK(BM_ExtractLevel)->Arg(0)->Arg(10)->Arg(30)->Arg(49)->Unit(benchmark::kMillisecond);

// Argument: the number of threads (0: one per core); 1 is the plain loop.
void BM_ExtractAllLevels(benchmark::State& state) {
  levels();
  int32_t edges = 0;
  for (auto _ : state) {
    std::vector<LevelEdges> all;
    extractLevelEdges(levels(), all, maxNEdges, int32_t(state.range(0)));
    edges = 0;
    for (const LevelEdges& e : all) edges += e.numEdges;
    benchmark::DoNotOptimize(all);
  }
  state.counters["edges"] = edges;
}
BENCHMARK(BM_ExtractAllLevels)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BuildTree(benchmark::State& state) {
  const SegmentationLevels& l = levels();
  levelEdges();  // extracted before the clock runs
  int32_t nodes = 0;
  for (auto _ : state) {
    EdgeHierarchy tree;
    createTree(&tree);
    buildTree(&tree, l.numLevels, levelEdges(), l.width, l.height);
    nodes = tree.nodes->count;
    releaseHierarchy(tree);
  }
  state.counters["nodes"] = nodes;
}
BENCHMARK(BM_BuildTree)->Unit(benchmark::kMillisecond);

void BM_ReadTables(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<RegionRecord> regions;
    CorrTable corr;
    readSegmentationTables(settings(), levels(), regions, corr);
    benchmark::DoNotOptimize(regions);
  }
}
BENCHMARK(BM_ReadTables)->Unit(benchmark::kMillisecond);

void BM_WriteFiles(benchmark::State& state) {
  const SegmentationLevels& l = levels();
  EdgeHierarchy tree;
  createTree(&tree);
  buildTree(&tree, l.numLevels, levelEdges(), l.width, l.height);
  std::vector<RegionRecord> regions;
  CorrTable corr;
  readSegmentationTables(settings(), l, regions, corr);
  for (auto _ : state) {
    writeEdgeFile(tree, regions, corr, edgeFilePath(settings()));
    writeHierarchyFile(tree, hierarchyFilePath(settings()));
  }
  releaseHierarchy(tree);
}
BENCHMARK(BM_WriteFiles)->Unit(benchmark::kMillisecond);

void BM_WholeBuild(benchmark::State& state) {
  for (auto _ : state) {
    QuietStdout quiet;
    benchmark::DoNotOptimize(buildEdgeHierarchy(settings()));
  }
}
BENCHMARK(BM_WholeBuild)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

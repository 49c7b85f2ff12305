// The edge-hierarchy builder's steps, the plain reference and the fast
// version side by side in one run: region contours, adjacency and edge
// extraction of level 0, hierarchy construction from every level's edges, and
// the two together over all levels. Inputs: the bundled segmentation
// (samples/segmentations, image "coffee", 240 x 160, 902 regions at level 0,
// 50 used levels) and generated 640 x 480 segmentations of 2500, 5000, 10000
// and 20000 regions at level 0 (segmentation_generator.hpp). Inputs are made
// once, outside the timed loops. The references of the large inputs take
// minutes: run them alone with --benchmark_filter.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bench/tulvane/hierarchy/segmentation_generator.hpp"
#include "formats/segmentation/segmentation_files.hpp"
#include "tulvane/hierarchy/segmentation/edge_extraction.hpp"
#include "tulvane/hierarchy/segmentation/region_contours.hpp"
#include "tulvane/hierarchy/tree/build_routine.hpp"
#include "tulvane/hierarchy/tree/tree_construction.hpp"

using namespace tulvane;

namespace {

// One segmentation's used levels (those before the first single-region level).
struct Input {
  std::string name;
  int32_t width = 0;
  int32_t height = 0;
  std::vector<LabelMap> labelMaps;
  std::vector<int32_t> nRegions;
};

Input sample() {
  Input in;
  in.name = "coffee";
  const std::string dir = std::string(SAMPLES_DIR) + "/segmentations/labels/coffee/coffee_";
  for (int32_t t = 5; t <= 255; t += 5) {
    std::ifstream file(dir + std::to_string(t) + ".label", std::ios::binary);
    LabelMap labels;
    int32_t n = 0;
    if (readLabels(file, labels, in.width, in.height, n) != ReadStatus::ok) {
      std::fprintf(stderr, "cannot read the bundled sample\n");
      std::exit(1);
    }
    if (n == 1) break;
    in.labelMaps.push_back(std::move(labels));
    in.nRegions.push_back(n);
  }
  return in;
}

Input generated(int32_t regions) {
  GeneratedSegmentation s = generateSegmentation(640, 480, regions, uint32_t(regions));
  Input in;
  in.name = "cells" + std::to_string(regions);
  in.width = s.width;
  in.height = s.height;
  for (size_t l = 0; l < s.labelMaps.size() && s.nRegions[l] > 1; ++l) {
    in.labelMaps.push_back(std::move(s.labelMaps[l]));
    in.nRegions.push_back(s.nRegions[l]);
  }
  return in;
}

// Inputs made on first use, so that a filtered run makes only its own.
const Input& input(int32_t which) {
  static std::unique_ptr<Input> made[5];
  static const int32_t regions[5] = {0, 2500, 5000, 10000, 20000};
  if (!made[which])
    made[which] = std::make_unique<Input>(which == 0 ? sample() : generated(regions[which]));
  return *made[which];
}

const char* const inputNames[5] = {"coffee", "cells2500", "cells5000", "cells10000", "cells20000"};

std::vector<LevelEdges> extractAll(const Input& in, bool reference) {
  std::vector<LevelEdges> all(in.labelMaps.size());
  for (size_t l = 0; l < all.size(); ++l) {
    if (reference)
      extractEdgesReference(in.labelMaps[l], in.nRegions[l], in.width, in.height, all[l]);
    else
      extractEdges(in.labelMaps[l], in.nRegions[l], in.width, in.height, all[l]);
  }
  return all;
}

// Every level's edges, extracted once (both extractions give the same).
const std::vector<LevelEdges>& edgesOf(int32_t which) {
  static std::unique_ptr<std::vector<LevelEdges>> made[5];
  if (!made[which])
    made[which] = std::make_unique<std::vector<LevelEdges>>(extractAll(input(which), false));
  return *made[which];
}

void contoursReference(benchmark::State& state, int32_t which) {
  const Input& in = input(which);
  for (auto _ : state)
    for (int32_t r = 0; r < in.nRegions[0]; ++r) {
      int32_t n = 0;
      benchmark::DoNotOptimize(regionContourReference(in.labelMaps[0], r, in.width, in.height, n));
    }
  state.counters["regions"] = in.nRegions[0];
}

void contoursFast(benchmark::State& state, int32_t which) {
  const Input& in = input(which);
  for (auto _ : state) {
    const LabelIndex index = indexLabels(in.labelMaps[0], in.nRegions[0], in.width, in.height);
    for (int32_t label : index.labels) {
      int32_t n = 0;
      benchmark::DoNotOptimize(regionContour(index, label, n));
    }
  }
  state.counters["regions"] = in.nRegions[0];
}

// Level 0's contours, traced before the clock runs.
std::vector<std::vector<Point>> contoursOf(const LabelIndex& index) {
  std::vector<std::vector<Point>> contours(index.labels.size());
  for (size_t k = 0; k < contours.size(); ++k) {
    int32_t n = 0;
    contours[k] = regionContour(index, index.labels[k], n);
  }
  return contours;
}

void adjacencyReference(benchmark::State& state, int32_t which) {
  const Input& in = input(which);
  const LabelIndex index = indexLabels(in.labelMaps[0], in.nRegions[0], in.width, in.height);
  const std::vector<std::vector<Point>> contours = contoursOf(index);
  std::vector<int32_t> counts(contours.size());
  for (size_t k = 0; k < contours.size(); ++k) counts[k] = int32_t(contours[k].size());
  for (auto _ : state)
    benchmark::DoNotOptimize(regionAdjacencyReference(contours, counts, in.labelMaps[0],
                                                      in.nRegions[0], in.width, in.height));
}

void adjacencyFast(benchmark::State& state, int32_t which) {
  const Input& in = input(which);
  const LabelIndex index = indexLabels(in.labelMaps[0], in.nRegions[0], in.width, in.height);
  const std::vector<std::vector<Point>> contours = contoursOf(index);
  size_t pairs = 0;
  for (auto _ : state) {
    const std::vector<RegionPair> found = regionAdjacency(index, contours);
    pairs = found.size();
    benchmark::DoNotOptimize(found);
  }
  state.counters["pairs"] = double(pairs);
}

template <bool reference>
void extractLevel0(benchmark::State& state, int32_t which) {
  const Input& in = input(which);
  int32_t edges = 0;
  for (auto _ : state) {
    LevelEdges out;
    if (reference)
      extractEdgesReference(in.labelMaps[0], in.nRegions[0], in.width, in.height, out);
    else
      extractEdges(in.labelMaps[0], in.nRegions[0], in.width, in.height, out);
    edges = out.numEdges;
    benchmark::DoNotOptimize(out);
  }
  state.counters["edges"] = edges;
}

template <bool reference>
int32_t buildOnce(const Input& in, const std::vector<LevelEdges>& edges) {
  EdgeHierarchy* tree = createTree();
  if (reference)
    buildTreeReference(tree, int32_t(edges.size()), edges, in.width, in.height);
  else
    buildTree(tree, int32_t(edges.size()), edges, in.width, in.height);
  const int32_t nodes = tree->nodes->count;
  destroyTree(tree);
  return nodes;
}

template <bool reference>
void constructTree(benchmark::State& state, int32_t which) {
  const Input& in = input(which);
  const std::vector<LevelEdges>& edges = edgesOf(which);
  int32_t nodes = 0;
  for (auto _ : state) nodes = buildOnce<reference>(in, edges);
  state.counters["nodes"] = nodes;
}

// A line of /proc/self/status in megabytes ("VmRSS", "VmHWM"), or -1.
double statusMegabytes(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, key.size() + 1, key + ":") == 0)
      return std::stod(line.substr(key.size() + 1)) / 1024.0;
  return -1.0;
}

// Hands the heap's free memory back and sets the process's peak resident
// size to its present size.
void resetPeakMemory() {
  malloc_trim(0);
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// Every level's edges and the hierarchy: the builder's work between reading
// the files and writing them. Counters: `inputMB`, the resident size with the
// input made; `workMB`, the most resident memory the work added to it (run
// one case per process for figures undisturbed by the others).
template <bool reference>
void extractAndConstruct(benchmark::State& state, int32_t which) {
  const Input& in = input(which);
  int32_t nodes = 0;
  resetPeakMemory();
  const double before = statusMegabytes("VmRSS");
  for (auto _ : state) nodes = buildOnce<reference>(in, extractAll(in, reference));
  state.counters["nodes"] = nodes;
  state.counters["levels"] = double(in.labelMaps.size());
  state.counters["inputMB"] = before;
  state.counters["workMB"] = statusMegabytes("VmHWM") - before;
}

// A 200 x 200 map of two regions (labels 0 and 1, a wavy border between
// them) extracted with 2 regions announced and with 40000 (one per pixel).
// The reference with 40000 would need a 40000 x 40000 matrix, 6.4 GB.
void twoRegionsAnnounced(benchmark::State& state, bool reference) {
  const int32_t w = 200, h = 200, announced = int32_t(state.range(0));
  LabelMap labels(size_t(w) * size_t(h));
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) labels[size_t(y * w + x)] = x < 100 + (y % 16) - 8 ? 0 : 1;
  int32_t edges = 0;
  for (auto _ : state) {
    LevelEdges out;
    if (reference)
      extractEdgesReference(labels, announced, w, h, out);
    else
      extractEdges(labels, announced, w, h, out);
    edges = out.numEdges;
    benchmark::DoNotOptimize(out);
  }
  state.counters["edges"] = edges;
}
BENCHMARK_CAPTURE(twoRegionsAnnounced, reference, true)->Arg(2)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(twoRegionsAnnounced, fast, false)
    ->Arg(2)
    ->Arg(40000)
    ->Unit(benchmark::kMicrosecond);

// Every level's edges by the build routine, levels on `threads` threads (the
// argument; 0: one per core, 1: the plain loop), on the sample and the largest
// generated input.
void levelsInParallel(benchmark::State& state, int32_t which) {
  const Input& in = input(which);
  SegmentationLevels levels;
  levels.width = in.width;
  levels.height = in.height;
  levels.labelMaps = in.labelMaps;
  levels.nRegions = in.nRegions;
  levels.numLevels = int32_t(in.labelMaps.size());
  int32_t edges = 0;
  for (auto _ : state) {
    std::vector<LevelEdges> all;
    extractLevelEdges(levels, all, maxNEdges, int32_t(state.range(0)));
    edges = 0;
    for (const LevelEdges& e : all) edges += e.numEdges;
    benchmark::DoNotOptimize(all);
  }
  state.counters["edges"] = edges;
}
// Thread counts 1, 2, 4, 8 and every core, timed by the clock on the wall.
void onThreadCounts(benchmark::internal::Benchmark* b) {
  b->Arg(1)->Arg(2)->Arg(4)->Arg(8)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK_CAPTURE(levelsInParallel, coffee, 0)->Apply(onThreadCounts);
BENCHMARK_CAPTURE(levelsInParallel, cells20000, 4)->Apply(onThreadCounts);

// Level 0 alone by extractEdges on `threads` threads (the argument; 1: the
// plain walk on one thread), the work within one level split.
void levelOnThreads(benchmark::State& state, int32_t which) {
  const Input& in = input(which);
  int32_t edges = 0;
  for (auto _ : state) {
    LevelEdges out;
    extractEdges(in.labelMaps[0], in.nRegions[0], in.width, in.height, out, maxNEdges,
                 threadCount(int32_t(state.range(0))));
    edges = out.numEdges;
    benchmark::DoNotOptimize(out);
  }
  state.counters["edges"] = edges;
}
BENCHMARK_CAPTURE(levelOnThreads, cells20000, 4)->Apply(onThreadCounts);

using Step = void (*)(benchmark::State&, int32_t);

void registerPair(const std::string& step, Step plain, Step fast) {
  for (int32_t which = 0; which < 5; ++which) {
    const std::string suffix = std::string("/") + inputNames[which];
    auto* r = benchmark::RegisterBenchmark((step + "/reference" + suffix).c_str(), plain, which);
    auto* f = benchmark::RegisterBenchmark((step + "/fast" + suffix).c_str(), fast, which);
    r->Unit(benchmark::kMillisecond);
    f->Unit(benchmark::kMillisecond);
    // One pass of a reference on a large input takes seconds to minutes.
    if (which > 0) r->Iterations(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  registerPair("Contours", contoursReference, contoursFast);
  registerPair("Adjacency", adjacencyReference, adjacencyFast);
  registerPair("ExtractLevel0", extractLevel0<true>, extractLevel0<false>);
  registerPair("BuildTree", constructTree<true>, constructTree<false>);
  registerPair("ExtractAndBuild", extractAndConstruct<true>, extractAndConstruct<false>);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

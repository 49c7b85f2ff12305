// Fuzzes the whole hierarchy build: the input drives a small segmentation set
// (sizes, labels of every level, region table, correspondence rows, and at
// times one file cut short), which is written to a scratch folder and built.
// A build that fails must leave no output file; one that succeeds must have
// written exactly the hierarchy it holds in memory, byte for byte.
//
// Input: width, height, number of multi-region levels, region count, region
// table size, a damage byte and its offset, then the bytes that become labels,
// region identifiers and correspondence entries (cycled when they run out).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.hpp"
#include "tests/fixtures/segmentation_fixtures.hpp"
#include "tulvane/hierarchy/tree/build_routine.hpp"

using namespace tulvane;

namespace {

std::string scratch;

struct Bytes {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t next() {
    if (size == 0) return 0;
    const uint8_t b = data[at % size];
    ++at;
    return b;
  }
};

std::string readFile(const std::string& path) {
  std::string bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    std::fclose(f);
  }
  return bytes;
}

size_t entries(const std::string& dir) {
  size_t n = 0;
  std::error_code ignored;
  for (auto it = std::filesystem::directory_iterator(dir, ignored);
       it != std::filesystem::directory_iterator(); it.increment(ignored))
    ++n;
  return n;
}

int32_t regionIdOf(const HierarchyBuild& build, const EdgeNode* node, int32_t label) {
  const int32_t position = node->seg < 0 ? 0 : build.corr[size_t(node->seg)][size_t(label)];
  return build.regions[size_t(position)].regionId;
}

// The two files as the hierarchy in memory says they must be.
void checkOutputs(const HierarchyBuild& build, const std::string& edge, const std::string& tree) {
  std::vector<const EdgeNode*> nodes;
  forEachInList(build.tree.nodes, [&](const EdgeNode* node) { nodes.push_back(node); });
  const size_t n = nodes.size();
  FUZZ_CHECK(n >= 1 && nodes[0] == build.tree.root);
  std::vector<int32_t> expectedEdge = {int32_t(n)};
  for (size_t id = 0; id < n; ++id) {
    const EdgeNode* node = nodes[id];
    FUZZ_CHECK(node->id == int32_t(id));
    FUZZ_CHECK(id == 0 ? node->parent == nullptr && node->nPts == 0
                       : node->parent != nullptr && node->nPts > 10);
    FUZZ_CHECK(size_t(node->nPts) <= node->pts.size());
    expectedEdge.insert(expectedEdge.end(), {node->id, regionIdOf(build, node, node->r1),
                                             regionIdOf(build, node, node->r2), node->nPts});
    for (int32_t k = 0; k < node->nPts; ++k) {
      const Point& p = node->pts[size_t(k)];
      FUZZ_CHECK(p.x >= 0 && p.x < build.levels.width && p.y >= 0 && p.y < build.levels.height);
      expectedEdge.push_back(p.x);
      expectedEdge.push_back(p.y);
    }
  }
  FUZZ_CHECK(edge == fixtures::int32Sequence(expectedEdge));

  std::string matrix = fixtures::int32Bytes(int32_t(n)) + std::string(n * n, '\0');
  for (size_t id = 0; id < n; ++id)
    forEachInList(nodes[id]->children, [&](const EdgeNode* child) {
      FUZZ_CHECK(child->parent == nodes[id]);
      matrix[4 + id * n + size_t(child->id)] = 1;
    });
  FUZZ_CHECK(tree == matrix);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The build's stage lines would only drown the fuzzer's own.
  if (!std::freopen("/dev/null", "w", stdout)) std::abort();
  std::error_code ignored;
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ignored)
                                         ? "/dev/shm"
                                         : std::filesystem::temp_directory_path();
  scratch = (base / ("fuzz_build-" + std::to_string(getpid()))).string();
  std::filesystem::create_directories(scratch);
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 7) return 0;
  const int32_t width = 1 + data[0] % 24;
  const int32_t height = 1 + data[1] % 24;
  const int32_t levels = data[2] % 4;
  const int32_t nRegions = 2 + data[3] % 6;
  const int32_t records = 1 + data[4] % 8;
  const uint8_t damage = data[5];
  const uint8_t cut = data[6];
  Bytes bytes{data + 7, size - 7};

  fixtures::SegmentationSet set;
  set.imageName = "f";
  for (int32_t l = 0; l <= levels; ++l) {
    // The last level is a single region: the build stops there.
    const int32_t n = l == levels ? 1 : nRegions;
    fixtures::LabelRows rows(size_t(height), std::vector<int32_t>(size_t(width), 1));
    if (n > 1)
      for (auto& row : rows)
        for (int32_t& label : row) label = 1 + bytes.next() % n;
    set.levels.push_back({n, rows});
    if (l < levels) {
      std::vector<int32_t> corr(size_t(n), 0);
      for (int32_t& entry : corr) entry = bytes.next() % records;
      set.corr.push_back(corr);
    }
  }
  for (int32_t r = 0; r < records; ++r)
    set.regions.push_back({int32_t(bytes.next()) - 128, {}, {}});

  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  std::filesystem::create_directories(scratch);
  const fixtures::SegmentationPaths paths = fixtures::writeSegmentationSet(scratch, set);
  // At times one input file cut short, or a table entry out of range.
  if (damage % 4 == 1) {
    const std::string files[] = {paths.regionsDir + "f.region", paths.regionsDir + "f.corr",
                                 paths.labelsDir + "f/f_5.label"};
    const std::string& file = files[(damage / 4) % 3];
    const auto length = std::filesystem::file_size(file, ignored);
    if (!ignored && length > 0) std::filesystem::resize_file(file, cut % length, ignored);
  }

  HierarchySettings settings;
  settings.labelsDir = paths.labelsDir;
  settings.regionsDir = paths.regionsDir;
  settings.hierarchyDir = paths.hierarchyDir;
  settings.imageName = "f";
  HierarchyBuild build;
  const BuildFailure failed = runHierarchyBuild(settings, build);
  if (failed.failed) {
    FUZZ_CHECK(!failed.line.empty() && failed.line.back() == '\n');
    FUZZ_CHECK(failed.line.find('\n') == failed.line.size() - 1);
    FUZZ_CHECK(entries(paths.hierarchyDir) == 0);
  } else {
    FUZZ_CHECK(entries(paths.hierarchyDir) == 2);
    checkOutputs(build, readFile(paths.hierarchyDir + "f.edge"),
                 readFile(paths.hierarchyDir + "f.nodamat"));
  }
  releaseHierarchyBuild(build);
  return 0;
}

#include "tulvane/pipeline/photo_hierarchy.hpp"

#include "tulvane/hierarchy/segmentation/edge_extraction.hpp"
#include "tulvane/hierarchy/tree/tree_construction.hpp"

#include <algorithm>

#include "common/task_runner.hpp"

namespace tulvane {

namespace {

// Label maps of this many pixels in all are extracted at once at most: about
// 16 bytes a pixel each with the extraction's working data.
constexpr size_t pixelsInFlight = size_t(1) << 24;

// Levels are extracted side by side only when they are large: a level of
// fewer pixels than this is done sooner by one thread than its share of the
// others' working memory, page faults and start-up costs (measured paired,
// a photo of 481 x 321 and of 1024 x 1024 are fastest on one thread).
constexpr size_t pixelsPerThread = size_t(1) << 20;

}  // namespace

BuildFailure writePlanHierarchy(const LevelPlan& plan, const LevelMaker& makeLevel,
                                const HierarchySettings& settings, AtomicOutputSet& outputs,
                                int32_t& numNodes, int32_t threads, const BuildOutputs& more) {
  const int32_t used = usedLevels(plan);
  HierarchyBuild build;
  struct Release {
    HierarchyBuild& build;
    ~Release() { releaseHierarchyBuild(build); }
  } release{build};
  EdgeHierarchy& tree = build.tree;
  createTree(&tree);
  build.levels.width = plan.width;
  build.levels.height = plan.height;

  TreeConstruction construction;
  startTreeConstruction(&tree, plan.width, plan.height, construction);
  // A batch of levels is extracted at once (the builder's own step, a level
  // to a thread), as many as threads allow and the budget of pixels in flight
  // keeps the peak to a few label maps; then the batch goes into the tree,
  // coarsest first, and is released.
  const size_t pixels = std::max<size_t>(1, size_t(plan.width) * size_t(plan.height));
  const size_t asked = size_t(threadCount(threads));
  const int32_t batch = int32_t(std::clamp<size_t>(
      pixelsInFlight / pixels, 1, std::min(asked, std::max<size_t>(1, pixels / pixelsPerThread))));
  for (int32_t top = used - 1; top >= 0; top -= batch) {
    const int32_t low = std::max(0, top - batch + 1);
    SegmentationLevels levels;
    levels.width = plan.width;
    levels.height = plan.height;
    levels.numLevels = top - low + 1;
    levels.labelMaps.resize(size_t(levels.numLevels));
    for (int32_t k = 0; k < levels.numLevels; ++k) {
      makeLevel(low + k, levels.labelMaps[size_t(k)]);
      levels.nRegions.push_back(plan.nRegions[size_t(low + k)]);
    }
    std::vector<LevelEdges> edges;
    BuildFailure failed = extractLevelEdges(levels, edges, maxNEdges, batch);
    if (failed.failed) return BuildFailure{true, failed.line, false};
    levels = SegmentationLevels{};
    for (int32_t k = int32_t(edges.size()) - 1; k >= 0; --k) {
      addTreeLevel(&tree, construction, low + k, edges[size_t(k)]);
      edges[size_t(k)] = LevelEdges{};
    }
  }
  finishTreeConstruction(construction);
  numNodes = tree.nodes->count;

  // The ".edge" file needs only each record's regionId.
  std::vector<RegionRecord> regions(size_t(plan.nRecords));
  for (int32_t k = 0; k < plan.nRecords; ++k) regions[size_t(k)].regionId = k + 1;
  const CorrTable corr(plan.corr.begin(), plan.corr.begin() + used);

  BuildFailure failed = checkRoomForOutputs(settings, tree);
  if (failed.failed) return failed;
  const std::string edgePath = edgeFilePath(settings);
  failed = writeFailure(writeEdgeFile(tree, regions, corr, edgePath, outputs), edgePath, settings);
  if (failed.failed) return failed;
  const std::string treePath = hierarchyFilePath(settings);
  failed = writeFailure(writeHierarchyFile(tree, treePath, outputs), treePath, settings);
  if (failed.failed || !more) return failed;
  return more(build, outputs);
}

}  // namespace tulvane

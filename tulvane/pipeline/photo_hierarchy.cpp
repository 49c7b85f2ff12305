#include "tulvane/pipeline/photo_hierarchy.hpp"

#include "tulvane/hierarchy/segmentation/edge_extraction.hpp"
#include "tulvane/hierarchy/tree/tree_construction.hpp"

BuildFailure writePlanHierarchy(const LevelPlan& plan, const LevelMaker& makeLevel,
                                const HierarchySettings& settings, AtomicOutputSet& outputs,
                                int32_t& numNodes) {
  const int32_t used = usedLevels(plan);
  EdgeHierarchy tree{nullptr, nullptr};
  createTree(&tree);
  struct Release {
    EdgeHierarchy& tree;
    ~Release() { releaseHierarchy(tree); }
  } release{tree};

  TreeConstruction construction;
  startTreeConstruction(&tree, plan.width, plan.height, construction);
  {
    LabelMap labels;
    for (int32_t level = used - 1; level >= 0; --level) {
      makeLevel(level, labels);
      LevelEdges edges;
      if (extractEdges(labels, plan.nRegions[size_t(level)], plan.width, plan.height, edges) !=
          ExtractStatus::ok)
        return BuildFailure{true, "error more than maxNEdges\n", false};
      addTreeLevel(&tree, construction, level, edges);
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
  return writeFailure(writeHierarchyFile(tree, treePath, outputs), treePath, settings);
}

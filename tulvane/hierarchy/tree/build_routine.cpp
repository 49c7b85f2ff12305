#include "tulvane/hierarchy/hierarchy_build.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "tulvane/hierarchy/atomic_output.hpp"
#include "tulvane/hierarchy/hierarchy_construction.hpp"
#include "tulvane/hierarchy/program_exit.hpp"

namespace {

// A progress line, shown before the stage it announces begins.
void say(const std::string& line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

void appendInt32(std::string& out, int32_t value) {
  const uint32_t u = static_cast<uint32_t>(value);
  const char bytes[4] = {char(u & 0xff), char((u >> 8) & 0xff), char((u >> 16) & 0xff),
                         char((u >> 24) & 0xff)};
  out.append(bytes, 4);
}

// The regionId behind label `label` of level `seg`, or false when a table
// does not hold it. The root (seg -1) takes record 0.
bool lookUpRegionId(const std::vector<RegionRecord>& regions, const CorrTable& corr, int32_t seg,
                    int32_t label, int32_t& regionId) {
  int64_t position = 0;
  if (seg != -1) {
    if (seg < 0 || size_t(seg) >= corr.size()) return false;
    const std::vector<int32_t>& row = corr[size_t(seg)];
    if (label < 0 || size_t(label) >= row.size()) return false;
    position = row[size_t(label)];
  }
  if (position < 0 || size_t(position) >= regions.size()) return false;
  regionId = regions[size_t(position)].regionId;
  return true;
}

[[noreturn]] void failWrite(WriteStatus status, const std::string& path,
                            const HierarchySettings& settings) {
  if (status == WriteStatus::cannotOpen) exitAtOnce("Cannot open file " + path + " for writing\n");
  if (status == WriteStatus::cannotWrite) exitAtOnce("Cannot write file " + path + "\n");
  exitAtOnce("File " + corrFilePath(settings) + " is corrupt\n");
}

}  // namespace

// ---- settings and file names -------------------------------------------------

HierarchySettings withTrailingSlashes(HierarchySettings settings) {
  for (std::string* dir : {&settings.labelsDir, &settings.regionsDir, &settings.hierarchyDir})
    if (!dir->empty() && dir->back() != '/') dir->push_back('/');
  return settings;
}

std::string labelFilePath(const HierarchySettings& settings, int32_t level) {
  return settings.labelsDir + settings.imageName + "/" + settings.imageName + "_" +
         std::to_string((level + 1) * levelStep) + ".label";
}

std::string regionFilePath(const HierarchySettings& settings) {
  return settings.regionsDir + settings.imageName + ".region";
}

std::string corrFilePath(const HierarchySettings& settings) {
  return settings.regionsDir + settings.imageName + ".corr";
}

std::string edgeFilePath(const HierarchySettings& settings) {
  return settings.hierarchyDir + settings.imageName + ".edge";
}

std::string hierarchyFilePath(const HierarchySettings& settings) {
  return settings.hierarchyDir + settings.imageName + ".nodamat";
}

// ---- the steps ----------------------------------------------------------------

SegmentationLevels readSegmentationLevels(const HierarchySettings& settings) {
  SegmentationLevels levels;
  for (int32_t i = 0; i < maxLevels; ++i) {
    const std::string path = labelFilePath(settings, i);
    int32_t width = 0;
    int32_t height = 0;
    int32_t nRegions = 0;
    LabelMap labels = readLabelFile(path, width, height, nRegions);
    if (i == 0) {
      levels.width = width;
      levels.height = height;
    } else if (width != levels.width || height != levels.height) {
      // Every level is cut from the same image; another size cannot be one of them.
      exitAtOnce("File " + path + " is corrupt\n");
    }
    if (nRegions == 1) break;
    levels.labelMaps.push_back(std::move(labels));
    levels.nRegions.push_back(nRegions);
  }
  levels.numLevels = static_cast<int32_t>(levels.labelMaps.size());
  return levels;
}

std::vector<LevelEdges> extractLevelEdges(const SegmentationLevels& levels, int32_t maxEdges) {
  std::vector<LevelEdges> all(size_t(levels.numLevels));
  for (int32_t l = 0; l < levels.numLevels; ++l) {
    if (extractEdges(levels.labelMaps[size_t(l)], levels.nRegions[size_t(l)], levels.width,
                     levels.height, all[size_t(l)], maxEdges) != ExtractStatus::ok)
      exitAfterKey("error more than maxNEdges\n");
  }
  return all;
}

bool corrEntriesValid(const CorrTable& corr, size_t numRegions) {
  for (const std::vector<int32_t>& row : corr)
    for (int32_t entry : row)
      if (entry < 0 || size_t(entry) >= numRegions) return false;
  return true;
}

void readSegmentationTables(const HierarchySettings& settings, const SegmentationLevels& levels,
                            std::vector<RegionRecord>& regions, CorrTable& corr) {
  const std::string regionPath = regionFilePath(settings);
  int32_t numRegions = 0;
  regions = readRegionFile(regionPath, numRegions);
  // The root's record is record 0.
  if (regions.empty()) exitAtOnce("File " + regionPath + " is corrupt\n");
  const std::string corrPath = corrFilePath(settings);
  corr = readCorrFile(corrPath, levels.numLevels, levels.nRegions);
  if (!corrEntriesValid(corr, regions.size())) exitAtOnce("File " + corrPath + " is corrupt\n");
}

// ---- output files ---------------------------------------------------------------

WriteStatus writeEdgeFile(const EdgeHierarchy& tree, const std::vector<RegionRecord>& regions,
                          const CorrTable& corr, const std::string& path) {
  // Every look-up is checked before the file is touched.
  bool valid = true;
  forEachInList(tree.nodes, [&](const EdgeNode* node) {
    int32_t id = 0;
    if (!lookUpRegionId(regions, corr, node->seg, node->r1, id) ||
        !lookUpRegionId(regions, corr, node->seg, node->r2, id) || node->nPts < 0 ||
        size_t(node->nPts) > node->pts.size())
      valid = false;
  });
  if (!valid) return WriteStatus::invalidInput;

  AtomicOutput out;
  if (!openAtomicOutput(out, path)) return WriteStatus::cannotOpen;
  std::string bytes;
  appendInt32(bytes, tree.nodes->count);
  putAtomicOutput(out, bytes);
  forEachInList(tree.nodes, [&](const EdgeNode* node) {
    int32_t first = 0;
    int32_t second = 0;
    lookUpRegionId(regions, corr, node->seg, node->r1, first);
    lookUpRegionId(regions, corr, node->seg, node->r2, second);
    bytes.clear();
    appendInt32(bytes, node->id);
    appendInt32(bytes, first);
    appendInt32(bytes, second);
    appendInt32(bytes, node->nPts);
    for (int32_t k = 0; k < node->nPts; ++k) {
      appendInt32(bytes, node->pts[size_t(k)].x);
      appendInt32(bytes, node->pts[size_t(k)].y);
    }
    putAtomicOutput(out, bytes);
  });
  return finishAtomicOutput(out) ? WriteStatus::ok : WriteStatus::cannotWrite;
}

WriteStatus writeHierarchyFile(const EdgeHierarchy& tree, const std::string& path) {
  const int32_t n = tree.nodes->count;
  // Rows are indexed by id, so the ids must be exactly 0..N-1.
  std::vector<const EdgeNode*> byId(size_t(n), nullptr);
  bool valid = true;
  forEachInList(tree.nodes, [&](const EdgeNode* node) {
    if (node->id < 0 || node->id >= n || byId[size_t(node->id)] != nullptr) valid = false;
    else byId[size_t(node->id)] = node;
  });
  if (valid) {
    for (const EdgeNode* node : byId)
      forEachInList(node->children, [&](const EdgeNode* child) {
        if (child->id < 0 || child->id >= n || byId[size_t(child->id)] != child) valid = false;
      });
  }
  if (!valid) return WriteStatus::invalidInput;

  AtomicOutput out;
  if (!openAtomicOutput(out, path)) return WriteStatus::cannotOpen;
  std::string bytes;
  appendInt32(bytes, n);
  putAtomicOutput(out, bytes);
  // One row at a time: the N x N matrix is never held whole.
  std::string row(size_t(n), '\0');
  for (const EdgeNode* node : byId) {
    std::fill(row.begin(), row.end(), '\0');
    forEachInList(node->children, [&](const EdgeNode* child) { row[size_t(child->id)] = 1; });
    putAtomicOutput(out, row);
  }
  return finishAtomicOutput(out) ? WriteStatus::ok : WriteStatus::cannotWrite;
}

// ---- the routine ----------------------------------------------------------------

int buildEdgeHierarchy(const HierarchySettings& given, const BuildInspector& inspect) {
  const HierarchySettings settings = withTrailingSlashes(given);
  HierarchyBuild build;

  say("Read labels\n");
  build.levels = readSegmentationLevels(settings);

  say("Extract edges...\n");
  build.levelEdges = extractLevelEdges(build.levels);

  say("Build tree... ");
  createTree(&build.tree);
  buildTree(&build.tree, build.levels.numLevels, build.levelEdges, build.levels.width,
            build.levels.height);
  say("numNodes: " + std::to_string(build.tree.nodes->count) + "\n");

  readSegmentationTables(settings, build.levels, build.regions, build.corr);

  say("Write edges\n");
  const std::string edgePath = edgeFilePath(settings);
  const WriteStatus edgeStatus = writeEdgeFile(build.tree, build.regions, build.corr, edgePath);
  if (edgeStatus != WriteStatus::ok) failWrite(edgeStatus, edgePath, settings);

  say("Write tree\n");
  const std::string treePath = hierarchyFilePath(settings);
  const WriteStatus treeStatus = writeHierarchyFile(build.tree, treePath);
  if (treeStatus != WriteStatus::ok) failWrite(treeStatus, treePath, settings);

  if (inspect) inspect(build);

  say("Free memory\n");
  releaseHierarchyBuild(build);
  return 0;
}

// ---- release ----------------------------------------------------------------------

void releaseHierarchy(EdgeHierarchy& tree) {
  if (tree.nodes == nullptr) return;
  // Every attached node is in `nodes` exactly once, whatever the tree's shape.
  std::vector<EdgeNode*> all;
  all.reserve(size_t(tree.nodes->count));
  forEachInList(tree.nodes, [&](EdgeNode* node) { all.push_back(node); });
  for (EdgeNode* node : all) destroyNode(node);
  destroyList(tree.nodes);
  tree.nodes = nullptr;
  tree.root = nullptr;
}

void releaseHierarchyBuild(HierarchyBuild& build) {
  releaseHierarchy(build.tree);
  build = HierarchyBuild{};
}

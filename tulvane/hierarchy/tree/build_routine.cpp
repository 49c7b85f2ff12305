#include "tulvane/hierarchy/tree/build_routine.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>

#include "common/console.hpp"
#include "common/program_exit.hpp"
#include "common/task_runner.hpp"
#include "tulvane/hierarchy/segmentation/segmentation_match.hpp"
#include "tulvane/hierarchy/segmentation/segmentation_paths.hpp"
#include "tulvane/hierarchy/tree/tree_construction.hpp"

namespace {

BuildFailure failure(const std::string& line, bool waitsForKey = false) {
  return BuildFailure{true, line, waitsForKey};
}

BuildFailure readFailure(ReadStatus status, const std::string& path, bool labelFile) {
  return failure(readFailureLine(status, path, labelFile),
                 labelFile && status == ReadStatus::cannotOpen);
}

}  // namespace

// ---- settings and file names -------------------------------------------------

HierarchySettings withTrailingSlashes(HierarchySettings settings) {
  static_cast<SegmentationFiles&>(settings) = withTrailingSlashes(SegmentationFiles(settings));
  if (!settings.hierarchyDir.empty() && settings.hierarchyDir.back() != '/')
    settings.hierarchyDir.push_back('/');
  return settings;
}

std::string edgeFilePath(const HierarchySettings& settings) {
  return settings.hierarchyDir + settings.imageName + ".edge";
}

std::string hierarchyFilePath(const HierarchySettings& settings) {
  return settings.hierarchyDir + settings.imageName + ".nodamat";
}

// ---- the steps ----------------------------------------------------------------

BuildFailure readSegmentationLevels(const HierarchySettings& settings, SegmentationLevels& levels) {
  levels = SegmentationLevels{};
  for (int32_t i = 0; i < maxLevels; ++i) {
    const std::string path = labelFilePath(settings, i);
    int32_t width = 0;
    int32_t height = 0;
    int32_t nRegions = 0;
    LabelMap labels;
    const ReadStatus status = loadLabelFile(path, labels, width, height, nRegions);
    if (status != ReadStatus::ok) return readFailure(status, path, true);
    if (i == 0) {
      levels.width = width;
      levels.height = height;
    } else if (width != levels.width || height != levels.height) {
      // Every level is cut from the same image; another size cannot be one of them.
      return failure("File " + path + " is corrupt\n");
    }
    if (nRegions == 1) break;
    levels.labelMaps.push_back(std::move(labels));
    levels.nRegions.push_back(nRegions);
  }
  levels.numLevels = static_cast<int32_t>(levels.labelMaps.size());
  return {};
}

int32_t threadCount(int32_t threads) {
  if (threads > 0) return threads;
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : int32_t(std::min<unsigned>(cores, INT32_MAX));
}

BuildFailure extractLevelEdges(const SegmentationLevels& levels, std::vector<LevelEdges>& edges,
                               int32_t maxEdges, int32_t threads) {
  const int32_t numLevels = levels.numLevels;
  edges.assign(size_t(numLevels), LevelEdges{});
  auto extractLevel = [&](int32_t l) {
    return extractEdges(levels.labelMaps[size_t(l)], levels.nRegions[size_t(l)], levels.width,
                        levels.height, edges[size_t(l)], maxEdges) == ExtractStatus::ok;
  };
  const int32_t workers = std::min(threadCount(threads), numLevels);
  if (workers <= 1) {
    for (int32_t l = 0; l < numLevels; ++l)
      if (!extractLevel(l)) return failure("error more than maxNEdges\n", true);
    return {};
  }

  // A level above one known to fail may be skipped, since the build ends
  // there anyway.
  enum LevelState : char { pending, done, tooMany, threw };
  std::vector<LevelState> state(static_cast<size_t>(numLevels), pending);
  runIndexedTasks(size_t(numLevels), workers, [&](size_t l) {
    try {
      state[l] = extractLevel(int32_t(l)) ? done : tooMany;
    } catch (...) {
      state[l] = threw;
    }
    return state[l] == done;
  });
  // The outcome of the plain loop: the first level not done decides. One
  // that threw (out of memory, say, with other levels' working data beside
  // it) and those skipped are extracted again here, alone.
  for (int32_t l = 0; l < numLevels; ++l) {
    if (state[size_t(l)] == done) continue;
    if (state[size_t(l)] == tooMany) return failure("error more than maxNEdges\n", true);
    edges[size_t(l)] = LevelEdges{};
    if (!extractLevel(l)) return failure("error more than maxNEdges\n", true);
  }
  return {};
}

bool corrEntriesValid(const CorrTable& corr, size_t numRegions) {
  for (const std::vector<int32_t>& row : corr)
    for (int32_t entry : row)
      if (entry < 0 || size_t(entry) >= numRegions) return false;
  return true;
}

BuildFailure readSegmentationTables(const HierarchySettings& settings,
                                    const SegmentationLevels& levels,
                                    std::vector<RegionRecord>& regions, CorrTable& corr) {
  const std::string regionPath = regionFilePath(settings);
  ReadStatus status = loadRegionFile(regionPath, regions);
  if (status != ReadStatus::ok) return readFailure(status, regionPath, false);
  // The root's record is record 0.
  if (regions.empty()) return failure("File " + regionPath + " is corrupt\n");
  const std::string corrPath = corrFilePath(settings);
  status = loadCorrFile(corrPath, levels.numLevels, levels.nRegions, corr);
  if (status != ReadStatus::ok) return readFailure(status, corrPath, false);
  if (!corrEntriesValid(corr, regions.size())) return failure("File " + corrPath + " is corrupt\n");
  const SegmentationMismatch mismatch = findSegmentationMismatch(levels, regions, corr);
  switch (mismatch.file) {
    case MismatchedFile::none:
      return {};
    case MismatchedFile::regionTable:
      return failure("File " + regionPath + " belongs to another segmentation\n");
    case MismatchedFile::corrTable:
      return failure("File " + corrPath + " belongs to another segmentation\n");
    case MismatchedFile::labelFile:
      // A label file's failure waits for a key, as its reader's does.
      return failure(
          "File " + labelFilePath(settings, mismatch.level) + " belongs to another segmentation\n",
          true);
  }
  return {};
}

BuildFailure writeFailure(WriteStatus status, const std::string& path,
                          const HierarchySettings& settings) {
  const int reason = errno;
  BuildFailure failed;
  switch (status) {
    case WriteStatus::ok:
      return {};
    case WriteStatus::cannotOpen:
      failed = failure("Cannot open file " + path + " for writing\n");
      break;
    case WriteStatus::badLookUp:
      return failure("File " + corrFilePath(settings) + " is corrupt\n");
    case WriteStatus::cannotWrite:
      failed = failure("Cannot write file " + path + "\n");
      break;
    default:
      return failure("Cannot write file " + path + "\n");
  }
  failed.error = reason;
  return failed;
}

BuildFailure checkRoomForOutputs(const HierarchySettings& settings, const EdgeHierarchy& tree) {
  const std::string edgePath = edgeFilePath(settings);
  uint64_t room = 0;
  // A file system that cannot tell is left to the writes themselves.
  if (!freeBytesFor(edgePath, room)) return {};
  const uint64_t edgeBytes = edgeFileSize(tree);
  BuildFailure full;
  if (edgeBytes > room)
    full = failure("Cannot write file " + edgePath + "\n");
  else if (hierarchyFileSize(tree) > room - edgeBytes)
    full = failure("Cannot write file " + hierarchyFilePath(settings) + "\n");
  full.error = full.failed ? ENOSPC : 0;
  return full;
}

// ---- the routine ----------------------------------------------------------------

BuildFailure runHierarchyBuild(const HierarchySettings& given, HierarchyBuild& build,
                               const BuildInspector& inspect, const BuildOutputs& more) {
  const HierarchySettings settings = withTrailingSlashes(given);
  BuildFailure failed;

  printNow("Read labels\n");
  if ((failed = readSegmentationLevels(settings, build.levels)).failed) return failed;

  printNow("Extract edges...\n");
  failed = extractLevelEdges(build.levels, build.levelEdges, maxNEdges, settings.threads);
  if (failed.failed) return failed;

  printNow("Build tree... ");
  createTree(&build.tree);
  buildTree(&build.tree, build.levels.numLevels, build.levelEdges, build.levels.width,
            build.levels.height);
  printNow("numNodes: " + std::to_string(build.tree.nodes->count) + "\n");

  if ((failed = readSegmentationTables(settings, build.levels, build.regions, build.corr)).failed)
    return failed;

  // Both files (and whatever `more` adds) appear together or not at all.
  AtomicOutputSet outputs;
  printNow("Write edges\n");
  if ((failed = checkRoomForOutputs(settings, build.tree)).failed) return failed;
  const std::string edgePath = edgeFilePath(settings);
  errno = 0;
  failed = writeFailure(writeEdgeFile(build.tree, build.regions, build.corr, edgePath, outputs),
                        edgePath, settings);
  if (failed.failed) return failed;

  printNow("Write tree\n");
  const std::string treePath = hierarchyFilePath(settings);
  errno = 0;
  failed = writeFailure(writeHierarchyFile(build.tree, treePath, outputs), treePath, settings);
  if (failed.failed) return failed;

  if (more && (failed = more(build, outputs)).failed) return failed;
  std::string notWritten;
  errno = 0;
  if (!commitOutputSet(outputs, &notWritten)) {
    failed = failure("Cannot write file " + notWritten + "\n");
    failed.error = errno;
    return failed;
  }

  if (inspect) return inspect(build);
  return {};
}

int buildEdgeHierarchy(const HierarchySettings& settings, const BuildInspector& inspect,
                       const BuildOutputs& more) {
  HierarchyBuild build;
  const BuildFailure failed = runHierarchyBuild(settings, build, inspect, more);
  if (failed.failed) {
    // The reason first, so that it is out when a key is waited for.
    printReason(failed.line, failed.error);
    if (failed.waitsForKey) exitAfterKey(failed.line);
    exitAtOnce(failed.line);
  }
  printNow("Free memory\n");
  releaseHierarchyBuild(build);
  return 0;
}

// ---- release ----------------------------------------------------------------------

void releaseHierarchyBuild(HierarchyBuild& build) {
  releaseHierarchy(build.tree);
  build = HierarchyBuild{};
}

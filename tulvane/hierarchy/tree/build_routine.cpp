#include "tulvane/hierarchy/tree/build_routine.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <thread>

#include "common/console.hpp"
#include "common/program_exit.hpp"
#include "common/task_runner.hpp"
#include "formats/segmentation/segmentation_match.hpp"
#include "formats/segmentation/segmentation_paths.hpp"
#include "tulvane/hierarchy/tree/tree_construction.hpp"

namespace tulvane {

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

namespace {

// Extracts levels first..first+count-1 (`mapOf(l)` the label map of level l)
// into edges[first..]: up to `threads` at once, each on its share of the
// threads, and returns the lowest level that has too many edges, or
// first + count. The outcome is that of extracting them one after the other:
// every level below the one returned is complete, and a level that ran out
// of memory beside the others is extracted again alone, so std::bad_alloc
// reaches the caller only as it would from the plain loop.
template <typename MapOf>
int32_t extractLevels(MapOf mapOf, const std::vector<int32_t>& nRegions, int32_t width,
                      int32_t height, int32_t first, int32_t count, std::vector<LevelEdges>& edges,
                      int32_t maxEdges, int32_t threads) {
  auto extractLevel = [&](int32_t l, int32_t levelThreads) {
    return extractEdges(mapOf(l), nRegions[size_t(l)], width, height, edges[size_t(l)], maxEdges,
                        levelThreads) == ExtractStatus::ok;
  };
  const int32_t atOnce = std::min(threads, count);
  if (atOnce <= 1) {
    for (int32_t l = first; l < first + count; ++l)
      if (!extractLevel(l, threads)) return l;
    return first + count;
  }
  // The threads shared out between the levels by their region counts, so
  // that a fine level is not left to one thread while the coarse ones end.
  int64_t regions = 0;
  for (int32_t l = first; l < first + count; ++l) regions += std::max(nRegions[size_t(l)], 1);
  auto shareOf = [&](int32_t l) {
    return int32_t(std::max<int64_t>(
        1, threads * int64_t(std::max(nRegions[size_t(l)], 1)) / std::max<int64_t>(regions, 1)));
  };
  enum LevelState : char { pending, done, tooMany, threw };
  std::vector<LevelState> state(size_t(count), pending);
  runIndexedTasks(size_t(count), atOnce, [&](size_t k) {
    try {
      const int32_t l = first + int32_t(k);
      state[k] = extractLevel(l, shareOf(l)) ? done : tooMany;
    } catch (...) {
      state[k] = threw;
    }
    return state[k] == done;
  });
  // The first level not done decides. One that threw (out of memory, say,
  // with other levels' working data beside it) and those skipped are
  // extracted again here, alone.
  for (int32_t k = 0; k < count; ++k) {
    const int32_t l = first + k;
    if (state[size_t(k)] == done) continue;
    if (state[size_t(k)] == tooMany) return l;
    edges[size_t(l)] = LevelEdges{};
    if (!extractLevel(l, threads)) return l;
  }
  return first + count;
}

BuildFailure tooManyEdges() { return failure("error more than maxNEdges\n", true); }

// The most pixels of label maps read and extracted at once while the levels
// stream: with their working data about 50 MB.
constexpr int64_t streamedPixels = int64_t(1) << 21;

}  // namespace

BuildFailure extractLevelEdges(const SegmentationLevels& levels, std::vector<LevelEdges>& edges,
                               int32_t maxEdges, int32_t threads) {
  const int32_t numLevels = levels.numLevels;
  edges.assign(size_t(numLevels), LevelEdges{});
  auto mapOf = [&](int32_t l) -> const LabelMap& { return levels.labelMaps[size_t(l)]; };
  const int32_t failed = extractLevels(mapOf, levels.nRegions, levels.width, levels.height, 0,
                                       numLevels, edges, maxEdges, threadCount(threads));
  return failed < numLevels ? tooManyEdges() : BuildFailure{};
}

BuildFailure readAndExtractLevels(const HierarchySettings& settings, HierarchyBuild& build) {
  SegmentationLevels& levels = build.levels;
  levels = SegmentationLevels{};
  build.levelEdges.clear();
  const int32_t threads = threadCount(settings.threads);
  // Levels are read and extracted a batch at a time: level 0 alone (the
  // finest, so every thread works on it; it tells the size), then as many as
  // keep the batch's pixels within bounds. The outcome is that of reading
  // and extracting one level after the other.
  std::vector<LabelMap> maps;  // the batch's label maps, their room reused
  std::vector<ReadStatus> status;
  std::vector<int32_t> widths, heights, counts;
  auto batchFor = [threads](int32_t width, int32_t height) {
    const int64_t pixels = std::max<int64_t>(1, int64_t(width) * int64_t(height));
    return int32_t(std::clamp<int64_t>(streamedPixels / pixels, 1, threads));
  };
  int32_t batch = 1;
  for (int32_t first = 0; first < maxLevels;) {
    const int32_t count = std::min(batch, maxLevels - first);
    maps.resize(size_t(count));
    status.assign(size_t(count), ReadStatus::ok);
    widths.assign(size_t(count), 0);
    heights.assign(size_t(count), 0);
    counts.assign(size_t(count), 0);
    auto readLevel = [&](int32_t k) {
      status[size_t(k)] = loadLabelFile(labelFilePath(settings, first + k), maps[size_t(k)],
                                        widths[size_t(k)], heights[size_t(k)], counts[size_t(k)]);
    };
    // A level after a failed or single-region one is not needed, and may be
    // left unread.
    std::vector<char> read(size_t(count), 0);
    runIndexedTasks(size_t(count), std::min(threads, count), [&](size_t k) {
      try {
        readLevel(int32_t(k));
        read[k] = 1;
      } catch (...) {
        return false;  // read again below, alone
      }
      return status[k] == ReadStatus::ok && counts[k] != 1;
    });
    // The levels of the batch that are used, up to the first that fails or
    // has one region.
    int32_t used = 0;
    BuildFailure readFailed;
    bool last = false;
    for (int32_t k = 0; k < count; ++k) {
      if (!read[size_t(k)]) readLevel(k);  // it threw beside the others, or was left
      const std::string path = labelFilePath(settings, first + k);
      if (status[size_t(k)] != ReadStatus::ok) {
        readFailed = readFailure(status[size_t(k)], path, true);
        break;
      }
      if (first + k == 0) {
        levels.width = widths[0];
        levels.height = heights[0];
      } else if (widths[size_t(k)] != levels.width || heights[size_t(k)] != levels.height) {
        // Every level is cut from the same image; another size cannot be one of them.
        readFailed = failure("File " + path + " is corrupt\n");
        break;
      }
      if (counts[size_t(k)] == 1) {
        last = true;
        break;
      }
      ++used;
    }
    for (int32_t k = 0; k < used; ++k) levels.nRegions.push_back(counts[size_t(k)]);
    build.levelEdges.resize(size_t(first + used));
    auto mapOf = [&](int32_t l) -> const LabelMap& { return maps[size_t(l - first)]; };
    const int32_t failed = extractLevels(mapOf, levels.nRegions, levels.width, levels.height, first,
                                         used, build.levelEdges, settings.maxEdges, threads);
    if (failed < first + used) {
      printNow("Extract edges...\n");
      return tooManyEdges();
    }
    if (settings.keepLabelMaps)
      for (int32_t k = 0; k < used; ++k) levels.labelMaps.push_back(maps[size_t(k)]);
    levels.numLevels = first + used;
    if (readFailed.failed) return readFailed;
    if (last) break;
    first += used;
    batch = batchFor(levels.width, levels.height);
  }
  printNow("Extract edges...\n");
  return {};
}

BuildFailure addLevelEdges(HierarchyBuild& build, const LabelMap& labels, int32_t nRegions,
                           int32_t width, int32_t height, int32_t maxEdges, int32_t threads) {
  SegmentationLevels& levels = build.levels;
  if (levels.numLevels == 0) {
    levels.width = width;
    levels.height = height;
  }
  if (width != levels.width || height != levels.height || width < 0 || height < 0 ||
      labels.size() != size_t(width) * size_t(height))
    return failure("Levels of different sizes\n");
  LevelEdges edges;
  if (extractEdges(labels, nRegions, levels.width, levels.height, edges, maxEdges,
                   threadCount(threads)) != ExtractStatus::ok)
    return tooManyEdges();
  build.levelEdges.push_back(std::move(edges));
  levels.nRegions.push_back(nRegions);
  ++levels.numLevels;
  return {};
}

int32_t constructHierarchy(HierarchyBuild& build) {
  releaseHierarchy(build.tree);
  createTree(&build.tree);
  buildTree(&build.tree, build.levels.numLevels, build.levelEdges, build.levels.width,
            build.levels.height);
  return build.tree.nodes->count;
}

bool corrEntriesValid(const CorrTable& corr, size_t numRegions) {
  for (const std::vector<int32_t>& row : corr)
    for (int32_t entry : row)
      if (entry < 0 || size_t(entry) >= numRegions) return false;
  return true;
}

BuildFailure checkSegmentationMatch(const HierarchySettings& settings,
                                    const SegmentationLevels& levels,
                                    const std::vector<RegionRecord>& regions,
                                    const CorrTable& corr) {
  const std::string regionPath = regionFilePath(settings);
  // The check needs every record's pixels and every used level's labels,
  // which the build does not keep: they are read again here, the label files
  // one at a time, and of the records only what the check looks at (whether
  // their pixels lie inside, their first pixel), not their points.
  std::vector<RegionPixelSummary> summaries;
  if (!settings.keepRegionPoints) {
    const ReadStatus status =
        loadRegionPixelSummaries(regionPath, levels.width, levels.height, summaries);
    if (status != ReadStatus::ok) return readFailure(status, regionPath, false);
  }
  const bool kept = settings.keepRegionPoints;
  if (kept ? !recordsInside(regions, levels.width, levels.height) : !recordsInside(summaries))
    return failure("File " + regionPath + " belongs to another segmentation\n");
  for (int32_t l = 0; l < levels.numLevels && size_t(l) < corr.size(); ++l) {
    const std::string path = labelFilePath(settings, l);
    LabelMap labels;
    const LabelMap* map = nullptr;
    if (size_t(l) < levels.labelMaps.size() && !levels.labelMaps[size_t(l)].empty()) {
      map = &levels.labelMaps[size_t(l)];
    } else {
      int32_t width = 0, height = 0, nRegions = 0;
      const ReadStatus status = loadLabelFile(path, labels, width, height, nRegions);
      if (status != ReadStatus::ok) return readFailure(status, path, true);
      if (width != levels.width || height != levels.height)
        return failure("File " + path + " is corrupt\n");
      map = &labels;
    }
    if (kept ? levelAgrees(*map, levels.width, regions, corr[size_t(l)])
             : levelAgrees(*map, levels.width, summaries, corr[size_t(l)]))
      continue;
    // Level 0 disagreeing: the tables are another segmentation's; a later
    // level, all below it agreeing: its label file is (a file left from
    // another run), and its failure waits for a key as the label reader's does.
    if (l == 0)
      return failure("File " + corrFilePath(settings) + " belongs to another segmentation\n");
    return failure("File " + path + " belongs to another segmentation\n", true);
  }
  return {};
}

BuildFailure readSegmentationTables(const HierarchySettings& settings,
                                    const SegmentationLevels& levels,
                                    std::vector<RegionRecord>& regions, CorrTable& corr) {
  const std::string regionPath = regionFilePath(settings);
  ReadStatus status = settings.keepRegionPoints ? loadRegionFile(regionPath, regions)
                                                : loadRegionIds(regionPath, regions);
  if (status != ReadStatus::ok) return readFailure(status, regionPath, false);
  // The root's record is record 0.
  if (regions.empty()) return failure("File " + regionPath + " is corrupt\n");
  const std::string corrPath = corrFilePath(settings);
  status = loadCorrFile(corrPath, levels.numLevels, levels.nRegions, corr);
  if (status != ReadStatus::ok) return readFailure(status, corrPath, false);
  if (!corrEntriesValid(corr, regions.size())) return failure("File " + corrPath + " is corrupt\n");
  return checkSegmentationMatch(settings, levels, regions, corr);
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

BuildFailure writeHierarchyOutputs(const HierarchySettings& given, const HierarchyBuild& build,
                                   const BuildOutputs& more) {
  const HierarchySettings settings = withTrailingSlashes(given);
  BuildFailure failed;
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
  return {};
}

BuildFailure runHierarchyBuild(const HierarchySettings& given, HierarchyBuild& build,
                               const BuildInspector& inspect, const BuildOutputs& more) {
  const HierarchySettings settings = withTrailingSlashes(given);
  BuildFailure failed;

  printNow("Read labels\n");
  if ((failed = readAndExtractLevels(settings, build)).failed) return failed;

  printNow("Build tree... ");
  const int32_t nodes = constructHierarchy(build);
  printNow("numNodes: " + std::to_string(nodes) + "\n");

  if ((failed = readSegmentationTables(settings, build.levels, build.regions, build.corr)).failed)
    return failed;
  if ((failed = writeHierarchyOutputs(settings, build, more)).failed) return failed;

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

}  // namespace tulvane

// The build routine of the edge hierarchy.
//
// `buildEdgeHierarchy` turns the hierarchical segmentation of one image into
// its edge hierarchy and writes it: it reads the label files level by level
// (thresholds 5, 10, ..., 255) until a level reports a single region, extracts
// every used level's edges, builds the hierarchy, reads the region table and
// the correspondence table, writes "<image>.edge" and "<image>.nodamat" into
// the output directory (hierarchy_files.hpp has their layout) and releases
// everything. Each stage prints its line on standard output as it begins:
//   "Read labels\n", "Extract edges...\n", "Build tree... " "numNodes: %d\n",
//   "Write edges\n", "Write tree\n", "Free memory\n".
//
// Files read (segmentation_files.hpp has their layout):
//   label file of level i:  <labelsDir><image>/<image>_<(i+1)*5>.label
//   region table:           <regionsDir><image>.region
//   correspondence table:   <regionsDir><image>.corr
//
// Failures in two tiers: every step returns a BuildFailure (empty when it
// succeeded) holding the line to print and whether the program waits for a
// key first; `runHierarchyBuild` stops at the first one and hands it back;
// `buildEdgeHierarchy` is the one place that prints it and ends the program
// with exit status -1. The lines, before anything is written when the inputs
// are at fault:
//   a label file missing:            "Cannot open file %s\n", after one key
//   more than maxNEdges at a level:  "error more than maxNEdges\n", after one key
//   a table missing:                 "Cannot open file %s for reading\n"
//   an input file damaged:           "File %s is truncated\n" / "File %s is corrupt\n"
//     (corrupt also: a label file whose size differs from the first level's,
//     an empty region table, a correspondence entry that is no region-table
//     position)
//   files of two segmentations:      "File %s belongs to another segmentation\n"
//     (segmentation_match.hpp; after one key when it names a label file)
//   an output not creatable:         "Cannot open file %s for writing\n"
//   an output not writable in full:  "Cannot write file %s\n"
//     (also, before a byte is written, when the free space of the output
//     file system is smaller than the files' known sizes)
// When the ".edge" file fails no ".nodamat" file is written. Both files are
// written to temporaries and renamed into place only when both are complete,
// so a failure (or a kill) leaves the earlier pair as it was.
//
// The data the steps hand on belong to the caller, who releases them with
// `releaseHierarchyBuild`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tulvane/hierarchy/segmentation/edge_extraction.hpp"
#include "tulvane/hierarchy/segmentation/segmentation.hpp"
#include "tulvane/hierarchy/segmentation/segmentation_paths.hpp"
#include "tulvane/hierarchy/tree/built_hierarchy.hpp"
#include "tulvane/hierarchy/tree/hierarchy_files.hpp"

// Where the routine reads (the segmentation's files, segmentation_paths.hpp)
// and writes. Directories end in "/" as there; `withTrailingSlashes` mends
// directories given without one.
struct HierarchySettings : SegmentationFiles {
  std::string hierarchyDir = "hierarchy/";  // receives <image>.edge and <image>.nodamat
  int32_t threads = 0;  // threads that extract the levels' edges; 0: one per core
};

// How a step failed: the line to print and whether a key is read before the
// program ends. `failed` is false when the step succeeded.
struct BuildFailure {
  bool failed = false;
  std::string line;
  bool waitsForKey = false;
  int error = 0;  // a writer's errno, printed with the line on standard error; 0: none known
};

// ---- settings and file names -------------------------------------------------

// The settings with "/" appended to every non-empty directory that lacks one.
HierarchySettings withTrailingSlashes(HierarchySettings settings);

// The output files <hierarchyDir><image>.edge and .nodamat (the inputs' names
// are the segmentation's: labelFilePath, regionFilePath, corrFilePath).
std::string edgeFilePath(const HierarchySettings& settings);
std::string hierarchyFilePath(const HierarchySettings& settings);

// ---- the steps ----------------------------------------------------------------

// Reads label files from level 0 on until one reports a single region (read
// and checked, not kept) or maxLevels are read.
BuildFailure readSegmentationLevels(const HierarchySettings& settings, SegmentationLevels& levels);

// The edges of every used level; fails on a level with more than `maxEdges`
// edges. The levels are independent: up to `threads` of them (0: one per
// core; never more threads than levels) are extracted at once, each level by
// one thread, and the result is the same for every count. The outcome is that
// of extracting the levels one after the other: the lowest failing level's
// failure (every level below it complete, those above it holding no
// meaningful data), and a level that ran out of memory beside the others is
// extracted again alone, so std::bad_alloc reaches the caller only as it
// would from the plain loop.
BuildFailure extractLevelEdges(const SegmentationLevels& levels, std::vector<LevelEdges>& edges,
                               int32_t maxEdges = maxNEdges, int32_t threads = 0);

// The number of threads `threads` stands for: itself when positive, else the
// number of cores (at least 1).
int32_t threadCount(int32_t threads);

// Reads the region table and the correspondence table for the used levels and
// checks that the table is not empty, every entry names one of its records,
// and the tables are those of the label maps (segmentation_match.hpp).
BuildFailure readSegmentationTables(const HierarchySettings& settings,
                                    const SegmentationLevels& levels,
                                    std::vector<RegionRecord>& regions, CorrTable& corr);

// True when every entry of `corr` is a position 0..numRegions-1.
bool corrEntriesValid(const CorrTable& corr, size_t numRegions);

// "Cannot write file %s\n" naming the first output file (".edge", then
// ".nodamat") that the free space of the output file system cannot hold
// after the ones before it; no failure when both fit or the system cannot
// tell.
BuildFailure checkRoomForOutputs(const HierarchySettings& settings, const EdgeHierarchy& tree);

// The failure line of a writer of `path`; a look-up outside the tables is
// the correspondence table's fault and names it. Called right after the
// write, it keeps errno as the failure's reason.
BuildFailure writeFailure(WriteStatus status, const std::string& path,
                          const HierarchySettings& settings);

// ---- the routine ----------------------------------------------------------------

// Called with the finished build after both files are in place and before
// anything is released; a failure it returns ends the routine like a step's.
using BuildInspector = std::function<BuildFailure(const HierarchyBuild&)>;

// Called after both files are written into `outputs` and before the set is
// committed, to add files that must appear together with them (a picture of
// the hierarchy, say); a failure it returns leaves none of them.
using BuildOutputs = std::function<BuildFailure(const HierarchyBuild&, AtomicOutputSet& outputs)>;

// Runs every step with its console line, up to and including the inspector,
// into `build`, and returns the first failure (or none). The caller releases
// `build`. Directories without their trailing slash get one.
BuildFailure runHierarchyBuild(const HierarchySettings& settings, HierarchyBuild& build,
                               const BuildInspector& inspect = nullptr,
                               const BuildOutputs& more = nullptr);

// runHierarchyBuild, then "Free memory\n", the release, and 0; a failure
// prints its line (and, with a known reason, the line with the reason on
// standard error: common/console.hpp), waits for a key where it says so and
// ends the program with -1.
int buildEdgeHierarchy(const HierarchySettings& settings, const BuildInspector& inspect = nullptr,
                       const BuildOutputs& more = nullptr);

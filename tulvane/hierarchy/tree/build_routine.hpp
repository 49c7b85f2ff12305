// The build routine of the edge hierarchy.
//
// `buildEdgeHierarchy` turns the hierarchical segmentation of one image into
// its edge hierarchy and writes it: it reads the label files level by level
// (thresholds 5, 10, ..., 255) until a level reports a single region,
// extracting every used level's edges as it goes (a level's label map is
// released once its edges are out), builds the hierarchy, reads the region
// table (its ids) and the correspondence table, writes "<image>.edge" and
// "<image>.nodamat" into the output directory (hierarchy_files.hpp has their
// layout) and releases everything. Each stage prints its line on standard
// output ("Extract edges...\n" once the last level is extracted):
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
//   more than maxEdges at a level:   "error more than maxNEdges\n", after one key
//     (as soon as that level is extracted: later levels are not read)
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

#include "common/task_runner.hpp"
#include "formats/segmentation/segmentation.hpp"
#include "formats/segmentation/segmentation_paths.hpp"
#include "tulvane/hierarchy/segmentation/edge_extraction.hpp"
#include "tulvane/hierarchy/tree/built_hierarchy.hpp"
#include "tulvane/hierarchy/tree/hierarchy_files.hpp"

namespace tulvane {

// Where the routine reads (the segmentation's files, segmentation_paths.hpp)
// and writes. Directories end in "/" as there; `withTrailingSlashes` mends
// directories given without one.
struct HierarchySettings : SegmentationFiles {
  std::string hierarchyDir = "hierarchy/";  // receives <image>.edge and <image>.nodamat
  int32_t threads = 0;           // threads that read and extract the levels; 0: one per core
  int32_t maxEdges = maxNEdges;  // the most edges one level may have
  // What the build keeps for an inspector beyond the hierarchy, the level
  // sizes and the tables' region ids: every used level's label map (else
  // each is released once its edges are extracted) and the region records'
  // points (else only the records' ids are read).
  bool keepLabelMaps = false;
  bool keepRegionPoints = false;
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

// Reads the label files and extracts each used level's edges into `build`
// (levels and levelEdges), the levels streamed: a few are read (on several
// threads, each at the file system's speed) and extracted at a time, and
// their label maps released unless `settings.keepLabelMaps` says otherwise,
// so memory follows one batch of levels (about 2^23 pixels; level 0 alone)
// and the edges. The outcome is that of reading level 0, extracting it,
// reading level 1, and so on, stopping at the first level that reports a
// single region: a level with more than `settings.maxEdges` edges is refused
// as soon as it is extracted, before later levels are read, and prints
// "Extract edges...\n" before its failure; once every used level is
// extracted it prints "Extract edges...\n" and succeeds. The edges are the
// same for every number of threads.
BuildFailure readAndExtractLevels(const HierarchySettings& settings, HierarchyBuild& build);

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

// Reads the region table (the records' ids only unless
// `settings.keepRegionPoints`) and the correspondence table for the used
// levels and checks that the table is not empty, every entry names one of
// its records, and the tables are those of the label files
// (segmentation_match.hpp).
BuildFailure readSegmentationTables(const HierarchySettings& settings,
                                    const SegmentationLevels& levels,
                                    std::vector<RegionRecord>& regions, CorrTable& corr);

// Whether the tables are those of the label files (segmentation_match.hpp):
// the records' pixels and the used levels' labels are read again when the
// build did not keep them (cost bounded by the files). "File %s belongs to
// another segmentation\n" naming the region table, the correspondence table
// or a label file (which waits for a key).
BuildFailure checkSegmentationMatch(const HierarchySettings& settings,
                                    const SegmentationLevels& levels,
                                    const std::vector<RegionRecord>& regions,
                                    const CorrTable& corr);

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

// Called with the finished build after both files are in place and before
// anything is released; a failure it returns ends the routine like a step's.
using BuildInspector = std::function<BuildFailure(const HierarchyBuild&)>;

// Called after both files are written into `outputs` and before the set is
// committed, to add files that must appear together with them (a picture of
// the hierarchy, say); a failure it returns leaves none of them.
using BuildOutputs = std::function<BuildFailure(const HierarchyBuild&, AtomicOutputSet& outputs)>;

// ---- level by level, in process -----------------------------------------------
// For a caller that holds the levels in memory and hands them over one at a
// time, finest first (level 0, 1, ...), without files to read:
//   for each level:  addLevelEdges(build, labels, nRegions, width, height);
//   then             constructHierarchy(build);
//   set build.regions (a regionId per record is enough) and build.corr, and
//                    writeHierarchyOutputs(settings, build);
//   and finally      releaseHierarchyBuild(build).
// The label map stays the caller's and may be released once the call returns.

// Extracts the edges of `labels` (0-based labels 0..nRegions-1, width x
// height, the size of every level of the build) on up to `threads` threads
// (0: one per core; the edges are the same for every count) and appends them
// as the build's next used level. Fails with "error more than maxNEdges\n"
// (waits for a key) when the level has more than `maxEdges` edges, and with
// "Levels of different sizes\n" when the map is not width x height or not
// the first level's size; the build is left as it was.
BuildFailure addLevelEdges(HierarchyBuild& build, const LabelMap& labels, int32_t nRegions,
                           int32_t width, int32_t height, int32_t maxEdges = maxNEdges,
                           int32_t threads = 0);

// Builds the hierarchy of the build's used levels (replacing any built
// before) and returns its node count, root included.
int32_t constructHierarchy(HierarchyBuild& build);

// Writes "<image>.edge" and "<image>.nodamat" of the built hierarchy, with
// the lines "Write edges\n" and "Write tree\n", through one output set
// (`more` adds files to it), after checking the free space; returns the
// first failure, nothing written then.
BuildFailure writeHierarchyOutputs(const HierarchySettings& settings, const HierarchyBuild& build,
                                   const BuildOutputs& more = nullptr);

// ---- the routine ----------------------------------------------------------------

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

}  // namespace tulvane

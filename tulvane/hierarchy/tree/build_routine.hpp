// The build routine of the edge hierarchy and its output files.
//
// `buildEdgeHierarchy` turns the hierarchical segmentation of one image into
// its edge hierarchy and writes it: it reads the label files level by level
// (thresholds 5, 10, ..., 255) until a level reports a single region, extracts
// every used level's edges, builds the hierarchy, reads the region table and
// the correspondence table, writes "<image>.edge" and "<image>.nodamat" into
// the output directory and releases everything. Each stage prints its line on
// standard output as it begins:
//   "Read labels\n", "Extract edges...\n", "Build tree... " "numNodes: %d\n",
//   "Write edges\n", "Write tree\n", "Free memory\n".
//
// Files (all integers 32-bit signed little-endian, whatever the host):
//   label file of level i:  <labelsDir><image>/<image>_<(i+1)*5>.label
//   region table:           <regionsDir><image>.region
//   correspondence table:   <regionsDir><image>.corr
//   ".edge" output:         <hierarchyDir><image>.edge
//     N (node count, root included), then per node in increasing id: id, the
//     regionId of each of its two regions (record corr[seg][r1] and
//     corr[seg][r2] of the region table; record 0 for the root), nPts, and
//     the points, x then y. The root's record is 16 bytes (id 0, nPts 0).
//   ".nodamat" output:      <hierarchyDir><image>.nodamat
//     N, then N x N bytes row-major: byte p * N + c is 1 when node c is a
//     child of node p, else 0.
// Outputs are written to a temporary file in the output directory and renamed
// into place once complete, so no half-written output is ever left.
//
// Failures end the program with exit status -1 and one line on standard
// output, before anything is written when the inputs are at fault:
//   a label file missing:            "Cannot open file %s\n", after one key
//   more than maxNEdges at a level:  "error more than maxNEdges\n", after one key
//   a table missing:                 "Cannot open file %s for reading\n"
//   an input file damaged:           "File %s is truncated\n" / "File %s is corrupt\n"
//     (corrupt also: a label file whose size differs from the first level's,
//     an empty region table, a correspondence entry that is no region-table
//     position)
//   an output not creatable:         "Cannot open file %s for writing\n"
//   an output not writable in full:  "Cannot write file %s\n"
// When the ".edge" file fails no ".nodamat" file is written.
//
// The steps are separate functions so that each can be run on its own; the
// data they hand on belong to the caller, who releases them with
// `releaseHierarchyBuild`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tulvane/hierarchy/edge_extraction.hpp"
#include "tulvane/hierarchy/edge_tree.hpp"
#include "tulvane/hierarchy/segmentation_files.hpp"

// The most segmentation levels read, and the threshold step between them:
// level i (from 0) has threshold (i + 1) * levelStep.
constexpr int32_t maxLevels = 51;
constexpr int32_t levelStep = 5;

// Where the routine reads and writes. Each directory is glued in front of the
// file names as it stands, so it ends in "/" (or is empty for the working
// directory); `withTrailingSlashes` mends directories given without one.
struct HierarchySettings {
  std::string labelsDir = "labels/";        // holds <image>/<image>_<t>.label
  std::string regionsDir = "regions/";      // holds <image>.region and <image>.corr
  std::string hierarchyDir = "hierarchy/";  // receives <image>.edge and <image>.nodamat
  std::string imageName = "28075";
};

// The used levels of one image: levels 0..numLevels-1, those read before the
// first level that reports a single region (all maxLevels when none does).
struct SegmentationLevels {
  int32_t numLevels = 0;
  int32_t width = 0;   // shared by every label file of the image
  int32_t height = 0;
  std::vector<LabelMap> labelMaps;  // per used level, 0-based labels
  std::vector<int32_t> nRegions;    // per used level
};

// Everything one build makes, kept together so that a later step (a display
// of the hierarchy, say) can use it before it is released.
struct HierarchyBuild {
  SegmentationLevels levels;
  std::vector<LevelEdges> levelEdges;  // per used level
  EdgeHierarchy tree{nullptr, nullptr};
  std::vector<RegionRecord> regions;   // the region table
  CorrTable corr;                      // per used level, label -> region-table position
};

enum class WriteStatus {
  ok,
  cannotOpen,    // the output (its temporary file) could not be created
  cannotWrite,   // a write, the close or the final rename failed; nothing is left behind
  invalidInput,  // a look-up outside the tables, or ids not exactly 0..N-1; nothing written
};

// ---- settings and file names -------------------------------------------------

// The settings with "/" appended to every non-empty directory that lacks one.
HierarchySettings withTrailingSlashes(HierarchySettings settings);

// The label file of level `level` (0-based), threshold (level + 1) * levelStep.
std::string labelFilePath(const HierarchySettings& settings, int32_t level);
std::string regionFilePath(const HierarchySettings& settings);
std::string corrFilePath(const HierarchySettings& settings);
std::string edgeFilePath(const HierarchySettings& settings);
std::string hierarchyFilePath(const HierarchySettings& settings);

// ---- the steps ----------------------------------------------------------------
// Each step ends the program on its failures (see above).

// Reads label files from level 0 on until one reports a single region (read
// and checked, not kept) or maxLevels are read.
SegmentationLevels readSegmentationLevels(const HierarchySettings& settings);

// The edges of every used level, in increasing level order; a level with more
// than `maxEdges` edges ends the program.
std::vector<LevelEdges> extractLevelEdges(const SegmentationLevels& levels,
                                          int32_t maxEdges = maxNEdges);

// Reads the region table and the correspondence table for the used levels and
// checks that the table is not empty and every entry names one of its records.
void readSegmentationTables(const HierarchySettings& settings, const SegmentationLevels& levels,
                            std::vector<RegionRecord>& regions, CorrTable& corr);

// True when every entry of `corr` is a position 0..numRegions-1.
bool corrEntriesValid(const CorrTable& corr, size_t numRegions);

// ---- output files ---------------------------------------------------------------

// Writes the ".edge" file of `tree` (see above) to `path`.
WriteStatus writeEdgeFile(const EdgeHierarchy& tree, const std::vector<RegionRecord>& regions,
                          const CorrTable& corr, const std::string& path);

// Writes the ".nodamat" file of `tree` (see above) to `path`; the node ids
// must be exactly 0..N-1, as attachment alone makes them.
WriteStatus writeHierarchyFile(const EdgeHierarchy& tree, const std::string& path);

// ---- the routine ----------------------------------------------------------------

// Called with the finished build after both files are written and before
// anything is released.
using BuildInspector = std::function<void(const HierarchyBuild&)>;

// Runs every step with its console line and returns 0; every failure ends
// the program. Directories without their trailing slash get one. `inspect`,
// when given, sees the build before it is released.
int buildEdgeHierarchy(const HierarchySettings& settings, const BuildInspector& inspect = nullptr);

// ---- release ----------------------------------------------------------------------

// Releases the hierarchy kept in the caller's storage (every node, the
// `nodes` list) and leaves it empty; an empty one is left as it is.
void releaseHierarchy(EdgeHierarchy& tree);

// Releases the hierarchy and empties every table of the build.
void releaseHierarchyBuild(HierarchyBuild& build);

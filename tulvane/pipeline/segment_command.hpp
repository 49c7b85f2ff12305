// TulvaneSegment: from a photograph (or a published hierarchy) to the
// hierarchical segmentation that TulvaneHierarchy reads, its edge hierarchy
// and its ultrametric contour map.
//
//   TulvaneSegment PHOTO [--map MAP] OUTPUTS...
//   TulvaneSegment PHOTO... [--jobs N] [--shard K/N] OUTPUTS...   (runSegmentCommand)
//   TulvaneSegment --ucm FILE [--levels N] [--photo PHOTO] OUTPUTS...
//   OUTPUTS: --labels DIR  --regions DIR  --hierarchy DIR  --image NAME
//            --ucm-out FILE.png|FILE.mat
//
// From a photo: the boundary map is Ormisk's, computed in-process (the 8-bit
// map its JPEG holds, before the JPEG coding), or read from MAP (forced grey;
// PNG keeps it exact). A photo of a single colour gets an all-zero map: Ormisk
// stretches any map to the full range, and would turn its own border terms
// into boundaries there. Then a watershed of the map (watershed.hpp), the
// greedy merging of its basins by the learned criterion, which weighs the map
// along each boundary with the photo's colour and texture on its two sides
// (cue_merging.hpp, merge_criterion.hpp), into a merge tree
// (merge_tree.hpp), and the levels cut from the tree at t = 5, 10, ...
// (level_cuts.hpp). From --ucm: the hierarchy of a contour map
// (ultrametric_map.hpp, contour_files.hpp) at N levels (default 51).
//
// Outputs, each only when asked for (at least one must be):
//   --labels DIR     DIR/NAME/NAME_<t>.label  t = 5, 10, ... up to the first
//                    one-region level (DIR/NAME/ is made when missing; deeper
//                    label files of an earlier run are removed afterwards)
//   --regions DIR    DIR/NAME.region, DIR/NAME.corr
//   --hierarchy DIR  DIR/NAME.edge, DIR/NAME.nodamat: what TulvaneHierarchy
//                    writes from the label files and tables above, byte for
//                    byte, built in-process (photo_hierarchy.hpp)
//   --render FILE.png, --html FILE.html  with --hierarchy: its picture and page,
//                    over the photo, as TulvaneHierarchy --render, --html and
//                    --photo PHOTO draw them (the display library is loaded
//                    only then)
//   --ucm-out FILE   the hierarchy's contour map: FILE.mat the double-resolution
//                    ucm2 matrix, else a 16-bit PNG at the image's size on the
//                    matrix's scale (its value times 65535, at most 65535);
//                    a FILE ending in '/' is a folder taking NAME.mat (NAME.png,
//                    NAME.html for --render, --html)
//   --photo PHOTO    with --ucm: the photograph --render and --html draw on
// --image NAME is needed with --labels, --regions or --hierarchy (with one
// photo). --labels and --regions folders are made; --hierarchy's must exist;
// every output is checked before the work, with its writer's line and the
// reason on standard error. Levels are made one at a time, so memory follows
// the pixels, not pixels x levels.
// Every file is written under a temporary name and renamed into place; all of
// them are created and filled before the first is renamed, so a folder that
// cannot take them, or a write that fails while they are filled, leaves
// nothing. (A failure only at a file's final flush leaves the files renamed
// before it in place, each of them whole.)
//
// Two tiers: the steps return a status; runSegmentCommand prints the lines on
// its console and returns the exit status: 0, or -1 (255) on every failure,
// with one of
//   "Cannot open file %s for reading\n"      (photo or map unreadable)
//   "Map %s is %d x %d, photo %s is %d x %d\n"
//   "Photo %s is too large\n"                 (more than 2^31 - 1 pixels)
//   the contour readers' lines, and
//   "Contour map %s is not ultrametric at level %d (t = %g)\n"
//   "Cannot create folder %s\n"
//   "Cannot open file %s for writing\n" / "Cannot write file %s\n"
//   "error more than maxNEdges\n"            (a level the builder refuses)
//   the display library's loading lines (display_library.hpp)
//   "Out of memory\n"
// or, for a bad command line, a line and the usage.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "common/command_line.hpp"
#include "formats/segmentation/segmentation_paths.hpp"
#include "tulvane/segment/level_cuts.hpp"
#include "tulvane/segment/merge_tree.hpp"

namespace tulvane {

struct SegmentOptions {
  std::string photo;                // with one photo: it
  std::vector<std::string> photos;  // every photo given, in command-line order
  std::string ucmPhoto;             // with --ucm: the photograph of --render and --html
  bool batch = false;               // several photos, or --jobs or --shard: one run each
  int jobs = 0;                     // with batch: photos at a time; 0: one
  int shardIndex = 0;               // with shardCount > 0: photos p with p % count == index
  int shardCount = 0;
  std::string mapPath;  // empty: compute the map
  int threads = 0;      // worker threads; 0: every core
  std::string ucmPath;  // the contour map read instead of a photo
  int32_t ucmLevels = maxLevels;
  SegmentationFiles files;  // labelsDir, regionsDir, imageName
  bool labels = false;
  bool regions = false;
  std::string hierarchyDir;  // empty: no hierarchy
  std::string ucmOut;        // empty: no contour map
  std::string render;        // with --hierarchy: its picture (.png); empty: none
  std::string html;          // with --hierarchy: its web page; empty: none
  bool help = false;
  bool version = false;
};

enum class SegmentStatus {
  ok,
  photoNotLoaded,
  photoTooLarge,
  mapNotLoaded,
  mapSizeDiffers,
  contourNotRead,
  notUltrametric,
  cannotCreateFolder,
  cannotOpen,
  cannotWrite,
  tooManyEdges,      // and the hierarchy's other build failures: failedLine
  displayNotLoaded,  // failedLine: the display library's line
  photoSizeDiffers,  // --ucm with --photo: failedLine says the two sizes
};

// A finest partition and its merge tree: where the levels and every output
// come from, whatever made the tree.
struct SegmentSource {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<int32_t> leaves;  // per pixel, its leaf of the tree
  MergeTree tree;
  std::vector<double> thresholds;  // per level
  bool fromContours = false;       // thresholds on 0..1 in the console
  cv::Mat map;                     // from a photo: the 8-bit boundary map the watershed ran on
};

// What the run made, for its console lines.
struct SegmentSummary {
  int32_t nBasins = 0;
  cv::Size photoSize;
  cv::Size mapSize;
  int32_t numNodes = 0;
  int32_t offendingLevel = -1;
  std::string failedPath;  // the file or folder a failure names
  std::string failedLine;  // a reader's own line
  int failedError = 0;     // the system's reason for a write failure (errno), 0: not known
};

extern const char* const segmentUsage;
// The options: names, kinds, ranges and help lines (common/command_line.hpp).
extern const OptionTable segmentOptionTable;
extern const std::string segmentVersion;

// --- the steps -----------------------------------------------------------------

// Reads the command line (program name excluded). False, with `error` the
// line to print before the usage, on an unknown argument, a missing or bad
// value, a second PHOTO, a photo beside --ucm (or neither), no output, or an
// output needing --image without it (not asked for with --help or --version).
bool parseSegmentOptions(const std::vector<std::string>& args, SegmentOptions& options,
                         std::string& error);

// Photo (and map) to leaves and merge tree. Prints "Boundary map\n" or
// "Read map %s\n", "Watershed, basins: %d\n", "Merge regions\n" on `progress`
// when not null.
SegmentStatus segmentPhoto(const SegmentOptions& options, SegmentSource& source,
                           SegmentSummary& summary, std::ostream* progress);

// The same from a decoded 8-bit BGR `photo` and `map`, an 8-bit grey map of
// its size, or empty: Ormisk's map computed in-process with a generator of its
// own (what the program draws, whatever else the process drew before); an
// all-zero map for a photo of one colour. The merging reads the photo's
// colours and textures, so the photo is always needed. The map runs on up to
// `threads` threads (0: one per core). Throws std::bad_alloc when memory runs out.
void segmentImage(const cv::Mat& photo, const cv::Mat& map, SegmentSource& source,
                  SegmentSummary& summary, std::ostream* progress, int threads = 0);

// A contour map to leaves and merge tree. Prints "Read contour map %s\n".
SegmentStatus readContourSource(const SegmentOptions& options, SegmentSource& source,
                                SegmentSummary& summary, std::ostream* progress);

// Writes every output asked for by `options` (directories with their
// trailing slash) from `source` cut as `plan`; prints "Build hierarchy\n"
// when it builds one.
SegmentStatus writeSegmentOutputs(const SegmentOptions& options, const SegmentSource& source,
                                  const LevelPlan& plan, SegmentSummary& summary,
                                  std::ostream* progress);

// --- the program -----------------------------------------------------------------

// The whole run; returns the exit status. With several photos (or --jobs,
// --shard) every photo in the shard is one run of `program` (this program;
// empty: the running executable) with --image its stem, up to --jobs at a
// time, each run's output printed whole in photo order under its command line
// (tulvane/batch/parallel_batch.hpp, a progress line on a terminal), and the
// failed ones listed at the end with status -1. Every folder is made and
// every output checked before the first run. Every line is flushed to `console`
// as it is printed. Running out of memory anywhere ends the run with
// "Out of memory\n". Without --threads the work runs on `defaultThreads`
// threads (0: one per core). Nothing process-wide is set.
int runSegmentCommand(const std::vector<std::string>& args, std::ostream& console,
                      const std::string& program = std::string(), int defaultThreads = 0);

}  // namespace tulvane

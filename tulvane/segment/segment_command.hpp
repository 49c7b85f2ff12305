// TulvaneSegment: from a photograph to the hierarchical segmentation that
// TulvaneHierarchy reads.
//
//   TulvaneSegment PHOTO --labels DIR --regions DIR --image NAME [--map MAP]
//                  [--help] [--version]
//
// The boundary map is Ormisk's, computed in-process (the 8-bit map its JPEG
// holds, before the JPEG coding), or read from MAP (forced grey; PNG keeps it
// exact). A photo of a single colour gets an all-zero map: Ormisk stretches
// any map to the full range, and would turn its own border terms into
// boundaries there. Then a watershed of the map (watershed.hpp), the greedy merging of
// its basins (region_merging.hpp) and the levels cut from the merges
// (segmentation_levels.hpp), written where TulvaneHierarchy looks for them
// with the same --labels, --regions and --image:
//   DIR/NAME/NAME_<t>.label  t = 5, 10, ... up to the first one-region level
//   DIR/NAME.region, DIR/NAME.corr
// The folders DIR are made when missing (parents too) and checked before the
// work starts; DIR/NAME/ of the labels is created with the files.
// Label files of deeper levels (up to t = 255) left there by an earlier run are
// removed once the new files are in place.
// Every file is written under a temporary name and renamed into place; all of
// them are created and filled before the first is renamed, so a folder that
// cannot take them, or a write that fails while they are filled, leaves
// nothing. (A failure only at a file's final flush leaves the files renamed
// before it in place, each of them whole.)
//
// Two tiers: the steps return a status; runSegmentCommand prints the lines
// and returns the exit status: 0, or -1 (255) on every failure, with one of
//   "Cannot open file %s for reading\n"      (photo or map unreadable)
//   "Map %s is %d x %d, photo %s is %d x %d\n"
//   "Photo %s is too large\n"                 (more than 2^31 - 1 pixels)
//   "Cannot create folder %s: <cause>\n" / "Cannot write into %s: <cause>\n"
//                                            (before the work; output_folder.hpp)
//   "Cannot create folder %s\n"              (the image's label folder)
//   "Cannot open file %s for writing\n" / "Cannot write file %s\n"
//   "Out of memory\n"
// or, for a bad command line, a line and the usage. A writer's failure line
// comes with the system's reason on standard error as well
// (printReason, common/console.hpp).
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "tulvane/hierarchy/segmentation/segmentation_paths.hpp"
#include "tulvane/segment/segmentation_levels.hpp"

struct SegmentOptions {
  std::string photo;
  std::string mapPath;  // empty: compute the map
  int threads = 0;      // worker threads of the map; 0: every core
  SegmentationFiles files;
  bool help = false;
  bool version = false;
};

enum class SegmentStatus {
  ok,
  photoNotLoaded,
  photoTooLarge,
  mapNotLoaded,
  mapSizeDiffers,
  cannotCreateFolder,
  cannotOpen,
  cannotWrite,
};

// What the run made, for its console lines.
struct SegmentSummary {
  int32_t nBasins = 0;
  cv::Size photoSize;
  cv::Size mapSize;
  std::string failedPath;  // the file or folder a failure names
  int error = 0;           // a writer's errno, when the system gave one
};

extern const char* const segmentUsage;
extern const std::string segmentVersion;

// --- the steps -----------------------------------------------------------------

// Reads the command line (program name excluded). False, with `error` the
// line to print before the usage, on an unknown argument, a missing value,
// a second PHOTO or a missing PHOTO, --labels, --regions or --image (not
// asked for with --help or --version).
bool parseSegmentOptions(const std::vector<std::string>& args, SegmentOptions& options,
                         std::string& error);

// Photo (and map) to levels. Prints "Boundary map\n" or "Read map %s\n",
// "Watershed, basins: %d\n", "Merge regions\n" on `progress` when not null.
SegmentStatus segmentPhoto(const SegmentOptions& options, HierarchicalSegmentation& seg,
                           SegmentSummary& summary, std::FILE* progress);

// Writes every file of `seg` (see above) for `files` (directories with their
// trailing slash).
SegmentStatus writeSegmentation(const SegmentationFiles& files, const HierarchicalSegmentation& seg,
                                SegmentSummary& summary);

// --- the program -----------------------------------------------------------------

// The whole run; returns the exit status. Standard output is flushed.
int runSegmentCommand(const std::vector<std::string>& args);

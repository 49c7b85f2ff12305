// TulvaneEvaluate: boundary maps and hierarchies' levels against human
// segmentations.
//
//   TulvaneEvaluate --truth DIR [--maps DIR] [--levels DIR] [--suffix S]...
//                   [--thresholds N] [--max-dist D] [--out DIR] [--jobs N]
//
// --maps DIR      the boundary maps, `<stem>_pb_map.jpg` or `<stem>_pb_map.png`
// --suffix S      the maps' name ending instead (repeatable: every one given)
// --truth DIR     the human segmentations of each stem (truth_files.hpp)
// --levels DIR    a hierarchy's label maps, DIR/<stem>/<stem>_<t>.label or .png
// --thresholds N  the number of thresholds, 1..1000 (99)
// --max-dist D    the matching tolerance as a fraction of the image diagonal,
//                 0 <= D <= 0.05 (0.0075); the matching's work grows with its
//                 square, and 0.05 is already 29 pixels at 481 x 321
// --nms           maps (--maps, --results maps) suppressed first as the edge
//                 detectors' evaluations do (edge_suppression.hpp); refused
//                 for .mat results
// --no-thin       the pixels of a map that are on are matched without thinning
// --truth-edges   the truth folder holds binary edge images, one per human:
//                 <stem>.png, or <stem>_<k>.png for several (edge_truth.hpp);
//                 boundaries only
// --results DIR   the benchmark's result folder: <stem>.png boundary maps, or
//                 <stem>.mat holding ucm2 (boundaries and regions at each
//                 threshold) or segs (each segmentation one threshold, and
//                 one level of the region measures); not with --maps/--levels
// --allow-missing an image with ground truth but no result counts as nothing
//                 detected (listed) instead of failing
// --out DIR       where the CSV files, summary.json, pr_curve.png and the
//                 benchmark's own eval_*.txt files go
// --jobs N        images evaluated at once, 1..1024 (all cores); the results
//                 are the same for every N
// --shard K/N    with --out: only the images at positions p % N == K, their
//                 rows written as DIR/shard_K_of_N.rows (evaluate_shards.hpp)
// --collect DIR...  the shards' folders put together: the table and files of
//                 one unsharded run (no --truth, --maps, --levels needed)
//   TulvaneEvaluate --plot OUT.png [--fop] [--label NAME] DIR [[--label NAME] DIR]...
// draws the evaluated folders (eval_bdry.txt, eval_bdry_thr.txt and
// eval_bdry_img.txt, the benchmark's or ours; with --fop eval_fop.txt and
// eval_fop_thr.txt, objects and parts) in one precision-recall figure
// (evaluation_report.hpp), "Plot written to OUT.png"; -1 a bad option, -2 a
// folder without those files, -3 OUT.png cannot be written.
// At least one of --maps, --levels and --results is needed. Every map and every level
// folder must have ground truth; nothing else in the folders is looked at.
//
// The table goes to the console; with --out the files are written all or
// none (evaluation_report.hpp), and "Results written to DIR" follows the table.
// Every failure prints one line (running out of memory: "Out of memory ...", -2
// when it happens while an image is evaluated, -1 elsewhere):
//   -1 (255)  a bad option: the line, then the usage
//   -2 (254)  bad input: a map without ground truth, an unreadable or damaged
//             file, sizes that differ, no maps, no level in common; the
//             failure of the first image in stem order is the one reported
//   -3 (253)  the output cannot be written; the --out folder is made (parents
//             too) and checked before the images are evaluated:
//             "Cannot create folder DIR: <cause>" / "Cannot write into DIR: <cause>"
#pragma once

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "common/command_line.hpp"

namespace tulvane {

struct EvaluateOptions {
  std::string mapsDir;
  std::string truthDir;
  std::string levelsDir;
  std::string outDir;
  std::string resultsDir;
  bool allowMissing = false;
  bool nms = false;                   // --nms: raw maps suppressed first (edge_suppression.hpp)
  bool thin = true;                   // --no-thin: maps matched without thinning
  bool truthEdges = false;            // --truth-edges: the truth folder holds edge images
  std::vector<std::string> suffixes;  // empty: the defaults
  int thresholds = 99;
  double maxDist = 0.0075;
  int jobs = 0;        // 0: every core
  int shardIndex = 0;  // with shardCount > 0: only these images, their rows to --out
  int shardCount = 0;
  std::vector<std::string> collectDirs;  // --collect: the shards' folders (evaluate_shards.hpp)
  // Where the progress line (images done of all, elapsed, left) is drawn:
  // null for none; the program gives standard error when it is a terminal.
  std::FILE* progress = nullptr;
};

extern const char* const evaluateUsage;
// The options: names, kinds, ranges and help lines (common/command_line.hpp).
extern const OptionTable evaluateOptionTable;

// Parses the arguments after the program name. False with the line to print
// in `error` on a bad option; `help` is set by --help, `version` by --version
// (the program then prints its usage or its version line and nothing else).
bool parseEvaluateOptions(const std::vector<std::string>& args, EvaluateOptions& options,
                          bool& help, bool& version, std::string& error);

// Runs the benchmark; everything is printed on `console`. Returns the exit
// status (0, -2 or -3).
int runEvaluate(const EvaluateOptions& options, std::ostream& console);

// The whole program: arguments to exit status (0, -1, -2 or -3); `progress`
// as EvaluateOptions::progress.
int evaluateCommand(const std::vector<std::string>& args, std::ostream& console,
                    std::FILE* progress = nullptr);

}  // namespace tulvane

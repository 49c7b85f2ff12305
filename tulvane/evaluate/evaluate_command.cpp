/*
 * Scores boundary maps and label levels against human segmentations from the command line, or
 * draws a figure of results scored earlier. Arguments become an EvaluateOptions, and runEvaluate
 * sends it down one of three paths: gathering shards, scoring a results folder, or scoring maps
 * and levels. The two scoring paths work alike: files are paired by stem into ImageTask entries,
 * the entries are sorted, the output folder is made, worker threads fill one result slot per
 * image, and the slots are summarised in stem order. The full runs end in finish, which writes the
 * report before it prints the tables, while a shard writes just its rows for a later gathering.
 */
#include "tulvane/evaluate/evaluate_command.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <new>
#include <thread>

#include <opencv2/core.hpp>

#include "common/atomic_file.hpp"
#include "common/command_line.hpp"
#include "common/console.hpp"
#include "common/output_folder.hpp"
#include "common/progress_line.hpp"
#include "common/task_runner.hpp"
#include "common/text_format.hpp"
#include "common/version.hpp"
#include "formats/benchmark/edge_truth.hpp"
#include "formats/benchmark/truth_files.hpp"
#include "tulvane/evaluate/benchmark_files.hpp"
#include "tulvane/evaluate/boundary_benchmark.hpp"
#include "tulvane/evaluate/edge_suppression.hpp"
#include "tulvane/evaluate/evaluate_shards.hpp"
#include "tulvane/evaluate/evaluation_report.hpp"
#include "tulvane/evaluate/objects_parts.hpp"
#include "tulvane/evaluate/region_measures.hpp"

namespace tulvane {

// The options (common/command_line.hpp): one table for both forms, so that a
// slip in either is told its option.
const OptionTable evaluateOptionTable = {
    {"--maps", OptionKind::text, 0, 0,
     "  --maps DIR      boundary maps <stem>_pb_map.jpg or <stem>_pb_map.png\n"},
    {"--suffix", OptionKind::text, 0, 0,
     "  --suffix S      the maps' name ending instead (may be repeated)\n"},
    {"--truth", OptionKind::text, 0, 0,
     "  --truth DIR     <stem>.mat, <stem>_<k>.png (or .tif) or <stem>/ of label images\n"},
    {"--levels", OptionKind::text, 0, 0,
     "  --levels DIR    label maps <stem>/<stem>_<t>.label (or .png) for region measures\n"},
    {"--results", OptionKind::text, 0, 0,
     "  --results DIR   the benchmark's results: <stem>.png maps, or <stem>.mat with ucm2 or "
     "segs\n"},
    {"--allow-missing", OptionKind::flag, 0, 0,
     "  --allow-missing an image without a result counts as nothing detected\n"},
    {"--truth-edges", OptionKind::flag, 0, 0,
     "  --truth-edges   the truth is binary edge images, <stem>.png or <stem>_<k>.png\n"},
    {"--nms", OptionKind::flag, 0, 0,
     "  --nms           thin raw maps by the edge detectors' non-maximum suppression first\n"},
    {"--no-thin", OptionKind::flag, 0, 0,
     "  --no-thin       match the maps' pixels as they are (maps that are thin already)\n"},
    {"--thresholds", OptionKind::whole, 1, 1000,
     "  --thresholds N  number of thresholds, 1..1000 (default 99)\n"},
    // The matching's work grows with the square of the tolerance; 0.05 is 29
    // pixels at 481 x 321, far beyond the 0.0075 and 0.011 in use.
    {"--max-dist", OptionKind::fraction, 0, 0.05,
     "  --max-dist D    matching tolerance, part of the diagonal, 0..0.05 (default 0.0075;\n"
     "                  NYUDv2 0.011): D x sqrt(W^2 + H^2) pixels, 0.0075 is 4.3 at 481 x 321\n"},
    {"--out", OptionKind::text, 0, 0,
     "  --out DIR       write the CSV files, summary.json, pr_curve.png and eval_*.txt here\n"},
    {"--jobs", OptionKind::whole, 1, double(maxJobCount),
     "  --jobs N        images evaluated at once (default: every core)\n"},
    {"--shard", OptionKind::text, 0, 0,
     "  --shard K/N     with --out: only the images at positions p % N == K, their rows\n"
     "                  into DIR/shard_K_of_N.rows, for --collect\n"},
    {"--collect", OptionKind::text, 0, 0,
     "  --collect DIR...  the shards' rows in these folders: the table and files of one\n"
     "                  unsharded run (with --out)\n"},
    {"--plot", OptionKind::text, 0, 0,
     "  --plot OUT.png  one precision-recall figure of evaluated folders (their "
     "eval_bdry*.txt);\n"},
    {"--label", OptionKind::text, 0, 0,
     "                  --label NAME names the folder after it (default: the folder's name);\n"},
    {"--fop", OptionKind::flag, 0, 0,
     "                  --fop plots objects and parts instead (their eval_fop*.txt)\n"},
    {"--help", OptionKind::flag, 0, 0, "  --help          this text\n"},
    {"--version", OptionKind::flag, 0, 0, "  --version       the program's version\n"},
};

// The option table must stay defined above this string: both are built at program start, in the
// order they stand in the file, and optionHelp reads the table while this one is built.
const std::string evaluateUsageText =
    "Usage: TulvaneEvaluate --truth DIR [--maps DIR] [--levels DIR] [--suffix S]\n"
    "                       [--results DIR] [--allow-missing] [--truth-edges] [--nms] [--no-thin]\n"
    "                       [--thresholds N] [--max-dist D] [--out DIR] [--jobs N] [--shard K/N]\n"
    "       TulvaneEvaluate --collect DIR... [--out DIR]\n"
    "       TulvaneEvaluate --plot OUT.png [--fop] [--label NAME] DIR [[--label NAME] DIR]...\n"
    "Compares boundary maps and a hierarchy's levels with human segmentations.\n" +
    optionHelp(evaluateOptionTable);

// Points into evaluateUsageText, so it has to be defined after that string and holds only as long
// as the string is not changed. Code that runs before main() in another source file may still find
// it null.
const char* const evaluateUsage = evaluateUsageText.c_str();

namespace {

// One image's work, from the pairing of files to its score. Which paths are filled depends on the
// form: mapPath for --maps, levels for --levels, resultPath for --results, and none of them when
// missing is set. The worker that scores the image is the one that writes error, so the field
// needs no lock; it is read after the workers are done.
struct ImageTask {
  std::string stem;
  std::string mapPath;  // boundary part
  TruthSource truth;
  std::vector<LevelFile> levels;  // region part
  std::string resultPath;         // --results: <stem>.png or <stem>.mat
  bool missing = false;           // --allow-missing: no result, nothing detected
  bool edgeTruth = false;         // --truth-edges
  std::string error;
};

// The ground truth of `stem` as the options read it.
bool findTaskTruth(const TruthFolder& folder, const std::string& stem, bool edges, ImageTask& task,
                   std::string& error) {
  // The choice of finder is kept in the task because the files are read much later, on a worker,
  // and readTaskTruth has to pick the reader that fits. A stem without ground truth is not a
  // failure here: callers look at truth.kind for that.
  task.edgeTruth = edges;
  return edges ? findEdgeTruth(folder, stem, task.truth, error)
               : findTruth(folder, stem, task.truth, error);
}

// Follows the flag findTaskTruth left behind. Tasks whose truth came from findTruth directly keep
// edgeTruth false and so go to the label reader.
bool readTaskTruth(ImageTask& task, std::vector<HumanSegmentation>& humans) {
  return task.edgeTruth ? readEdgeTruth(task.truth, humans, task.error)
                        : readTruth(task.truth, humans, task.error);
}

// What one image of --results gives.
struct ResultScores {
  // One entry per threshold, or one per segmentation when segs is set. The lengths may therefore
  // differ between images until runResults pads them.
  std::vector<BoundaryCounts> counts;
  // Stays empty when the run wants no regions, which is so for .png maps and for edge-image truth.
  ImageRegionScores regions;
  bool segs = false;  // thresholds are the segmentations' numbers
};

// What may have gone wrong when no image of a folder has ground truth: the
// humans' images named <stem>-<k>.png, or the folder of the splits given.
std::string truthNamingHint(const TruthFolder& folder) {
  // Looks for a last dash followed by nothing but digits up to the last dot. In "12003-1.png" the
  // dash is at 5 and the dot at 7, and the first non-digit from 6 on is at 7, the dot, so the hint
  // is given. "a-b.png" stops at the b, and "a-.png" has no digits and is passed over.
  for (const std::string& name : folder.files) {
    const size_t dot = name.find_last_of('.'), dash = name.find_last_of('-');
    if (dot == std::string::npos || dash == std::string::npos || dash == 0 || dash + 1 >= dot)
      continue;
    if (name.find_first_not_of("0123456789", dash + 1) == dot)
      return "; its images are named <stem>-<k>: ground truth images are <stem>_<k>.png";
  }
  // The binary search needs folder.folders in sorted order. The hint names the splits that are
  // there, in the order of this list.
  std::string splits;
  for (const char* split : {"train", "val", "test"})
    if (std::binary_search(folder.folders.begin(), folder.folders.end(), split))
      splits += std::string(splits.empty() ? "" : ", ") + split + "/";
  if (splits.empty()) return "";
  const std::string& dir = folder.dir;
  // The first split found serves as the example: "train/, val/" is cut at its first slash, which
  // leaves "train". The early return above makes sure there is a slash to find.
  const std::string split = splits.substr(0, splits.find('/'));
  return "; it holds " + splits + ": --truth takes the folder of the images' split, such as " +
         dir + (dir.empty() || dir.back() == '/' ? "" : "/") + split;
}

// The one line for images of `dir` none of which has ground truth in `truth`.
std::string noStemInCommonLine(const std::string& dir, const TruthFolder& truth) {
  return "No image of " + dir + " has ground truth in " + truth.dir + truthNamingHint(truth);
}

// "K/N" with 0 <= K < N.
bool parseShard(const std::string& text, int& index, int& count) {
  // "2/4" gives 2 and 4, while "4/4" is refused because positions modulo 4 end at 3. The bound of
  // eight digits keeps both numbers within int for the casts, and N starts at 1, so the later
  // modulo cannot divide by zero. The outputs are written only when the whole text is right.
  const size_t slash = text.find('/');
  int64_t k = 0, n = 0;
  if (slash == std::string::npos || !parseWholeNumber(text.substr(0, slash), 0, 99999999, k) ||
      !parseWholeNumber(text.substr(slash + 1), 1, 99999999, n) || k >= n)
    return false;
  index = int(k);
  count = int(n);
  return true;
}

// Reads an image's humans and gives the callers what they build on: after true there is at least
// one human, so humans[0] may be used for sizes. The emptiness check comes before the boundaries
// are drawn. On false the reason is in task.error.
bool readHumans(ImageTask& task, std::vector<HumanSegmentation>& humans) {
  if (!readTaskTruth(task, humans)) return false;
  if (humans.empty()) {
    task.error = "No human segmentation for image " + task.stem;
    return false;
  }
  drawMissingBoundaries(humans);
  return true;
}

// Compares with the first human only and needs a non-empty list, which readHumans ensures. The
// line it builds names task.resultPath, so it fits --results alone; maps and levels build their
// own lines with their own paths.
bool sameSize(ImageTask& task, const std::string& what, int w, int h,
              const std::vector<HumanSegmentation>& humans) {
  if (humans[0].boundaries.width == w && humans[0].boundaries.height == h) return true;
  task.error = what + " " + task.resultPath + " is " + sizeText(w, h) + " but its ground truth " +
               task.truth.paths[0] + " is " +
               sizeText(humans[0].boundaries.width, humans[0].boundaries.height);
  return false;
}

// A map as the options have it scored: suppressed first with --nms, matched
// thinned or (--no-thin) as it is.
std::vector<BoundaryCounts> scoreMap(const StrengthMap& map,
                                     const std::vector<BoundaryImage>& humans,
                                     const std::vector<double>& thresholds,
                                     const EvaluateOptions& o) {
  // The two options are independent of each other: with --nms alone the suppressed map is still
  // thinned for matching, and with --no-thin as well it is matched as suppression left it.
  if (o.nms) return evaluateBoundaryMap(suppressEdges(map), humans, thresholds, o.maxDist, o.thin);
  return evaluateBoundaryMap(map, humans, thresholds, o.maxDist, o.thin);
}

// Scores one image of --results in one of four ways: a missing result, a .png map, a .mat with
// ucm2, or a .mat with segmentations. The humans are read first because all four need them. The
// first three give a count per threshold, the last a count per segmentation with out.segs set,
// which runResults evens out afterwards.
bool evaluateResultImage(ImageTask& task, const EvaluateOptions& o,
                         const std::vector<double>& thresholds, bool wantRegions,
                         ResultScores& out) {
  std::vector<HumanSegmentation> humans;
  if (!readHumans(task, humans)) return false;
  std::vector<BoundaryImage> boundaries;
  std::vector<LabelImage> truth;
  for (HumanSegmentation& h : humans) {
    // Copied rather than moved, because sameSize still reads humans[0].boundaries further down.
    // The segmentation is moved, as nothing looks at it again.
    boundaries.push_back(h.boundaries);
    if (wantRegions) {
      // A width of 0 marks a human without a label image. That matters only when regions are
      // wanted, so truth made of boundaries alone still passes for maps.
      if (h.segmentation.width == 0) {
        task.error =
            "Ground truth " + task.truth.paths[0] + " has no Segmentation for image " + task.stem;
        return false;
      }
      truth.push_back(std::move(h.segmentation));
    }
  }
  std::vector<int64_t> numbers;
  if (task.missing) {
    // Nothing detected: no boundary pixel, and the whole image one region.
    const int w = boundaries[0].width, h = boundaries[0].height;
    // Nothing detected scores the same at every threshold, so each gets an equal entry. sumR adds
    // up the boundary pixels of all humans: with two humans of 1200 and 900 pixels it is 2100, and
    // no match is counted against it.
    for (size_t t = 0; t < thresholds.size(); ++t) {
      BoundaryCounts c;
      for (const BoundaryImage& b : boundaries)
        for (uint8_t p : b.pixels) c.sumR += p != 0;
      out.counts.push_back(c);
    }
    if (wantRegions) {
      // One label, 0, over the whole image. The product is formed in size_t, since a large width
      // times height could overflow int.
      const std::vector<LabelImage> one(1,
                                        LabelImage{w, h, std::vector<int32_t>(size_t(w) * h, 0)});
      // The image gets a single level, number 1. padLevels in runResults later repeats it, so that
      // the image shares its level numbers with those that have more; otherwise 1 would be the
      // only number common to all.
      out.regions = evaluateRegionLevels(one, {1}, truth);
    }
    return true;
  }
  // A .png holds a map and no regions, so this branch can return without filling out.regions:
  // runResults asks for regions only when it found .mat results, and it refuses a folder that
  // holds both kinds.
  if (task.resultPath.size() > 4 &&
      task.resultPath.compare(task.resultPath.size() - 4, 4, ".png") == 0) {
    StrengthMap map;
    if (!readStrengthMap(task.resultPath, map, task.error) ||
        !sameSize(task, "Map", map.width, map.height, humans))
      return false;
    out.counts = scoreMap(map, boundaries, thresholds, o);
    return true;
  }
  MatResult result;
  if (!readMatResult(task.resultPath, result, task.error)) return false;
  // A positive ucmWidth tells a hierarchy from a list of segmentations. The size compared with the
  // humans is that of the map ucmStrength returns, not the stored array's own width and height.
  if (result.ucmWidth > 0) {
    const StrengthMap map = ucmStrength(result.ucm, result.ucmWidth, result.ucmHeight);
    if (!sameSize(task, "Result", map.width, map.height, humans)) return false;
    // Goes past scoreMap on purpose of the options: --nms with .mat results has been refused in
    // runResults, so only the thinning choice is left to pass on.
    out.counts = evaluateBoundaryMap(map, boundaries, thresholds, o.maxDist, o.thin);
    if (wantRegions) {
      const std::vector<LabelImage> levels =
          ucmRegions(result.ucm, result.ucmWidth, result.ucmHeight, thresholds);
      // Levels are numbered from 1 in threshold order, so level k + 1 belongs to thresholds[k].
      // padLevels continues this numbering, and finish is handed the same thresholds to put beside
      // the levels.
      for (size_t k = 0; k < levels.size(); ++k) numbers.push_back(int64_t(k) + 1);
      out.regions = evaluateRegionLevels(levels, numbers, truth, false);
      // Objects and parts take their own partitions of the map (objects_parts.hpp).
      const std::vector<FopScores> fop = ucmObjectsAndParts(
          result.ucm, result.ucmWidth, result.ucmHeight, thresholds, prepareFopTruth(truth));
      // Puts the separately computed values into the region scores by position, without a bounds
      // check. It needs ucmObjectsAndParts and evaluateRegionLevels to work from the same
      // thresholds in the same order.
      for (size_t k = 0; k < fop.size(); ++k) out.regions.scores[k].fop = fop[k];
    }
    return true;
  }
  // What remains is a list of segmentations. The threshold list plays no part from here on: each
  // segmentation is one operating point. The next line reads segs[0], so a result that
  // readMatResult accepts without ucm2 must hold at least one.
  out.segs = true;
  if (!sameSize(task, "Result", result.segs[0].width, result.segs[0].height, humans)) return false;
  std::vector<BoundaryImage> drawn;
  for (const LabelImage& seg : result.segs) drawn.push_back(drawLabelBoundaries(seg));
  // Segmentation borders are either there or not, so they are matched as binary images, one count
  // per segmentation in the file's order. The drawn images are handed over, since they are not
  // used again.
  out.counts = evaluateBinaryMaps(std::move(drawn), boundaries, o.maxDist);
  if (wantRegions) {
    for (size_t k = 0; k < result.segs.size(); ++k) numbers.push_back(int64_t(k) + 1);
    out.regions = evaluateRegionLevels(result.segs, numbers, truth);
  }
  return true;
}

// Scores one map of --maps: reads map and humans, makes sure the sizes agree, then leaves the
// matching to scoreMap. It touches nothing but its own task and its own counts entry, which is
// what lets runEvaluate call it from several threads at once. On false, counts must not be used.
bool evaluateBoundaryImage(ImageTask& task, const EvaluateOptions& o,
                           const std::vector<double>& thresholds,
                           std::vector<BoundaryCounts>& counts) {
  StrengthMap map;
  std::vector<HumanSegmentation> humans;
  if (task.missing) {
    // Nothing detected: every human boundary pixel missed at every threshold.
    if (!readHumans(task, humans)) return false;
    // The same totals hold at every threshold, so they are counted once and assigned to each. This
    // keeps the image in the summary with its full number of human boundary pixels, which lowers
    // recall rather than leaving the image out.
    BoundaryCounts c;
    for (const HumanSegmentation& h : humans)
      for (uint8_t p : h.boundaries.pixels) c.sumR += p != 0;
    counts.assign(thresholds.size(), c);
    return true;
  }
  // The map is read first, and a failure there leaves the truth unread, so task.error holds the
  // line of the first reader that failed.
  if (!readStrengthMap(task.mapPath, map, task.error) || !readTaskTruth(task, humans)) return false;
  if (humans.empty()) {
    task.error = "No human segmentation for map " + task.mapPath;
    return false;
  }
  // Has to come before the size check, which reads the boundary image of the first human, and
  // after the emptiness check, which makes that human exist.
  drawMissingBoundaries(humans);
  if (humans[0].boundaries.width != map.width || humans[0].boundaries.height != map.height) {
    task.error = "Map " + task.mapPath + " is " + sizeText(map.width, map.height) +
                 " but its ground truth " + task.truth.paths[0] + " is " +
                 sizeText(humans[0].boundaries.width, humans[0].boundaries.height);
    return false;
  }
  std::vector<BoundaryImage> boundaries;
  // Moving is fine here, unlike in evaluateResultImage: the size check is done and humans is not
  // read again.
  for (HumanSegmentation& h : humans) boundaries.push_back(std::move(h.boundaries));
  counts = scoreMap(map, boundaries, thresholds, o);
  return true;
}

// Scores one image folder of --levels. It reads the truth with readTruth directly, since
// parseEvaluateOptions refuses --truth-edges together with --levels, and it needs a label image
// from every human because regions cannot be taken from boundaries alone.
bool evaluateRegionImage(ImageTask& task, ImageRegionScores& scores) {
  std::vector<HumanSegmentation> humans;
  if (!readTruth(task.truth, humans, task.error)) return false;
  std::vector<LabelImage> truth;
  for (HumanSegmentation& h : humans) {
    if (h.segmentation.width == 0) {
      task.error =
          "Ground truth " + task.truth.paths[0] + " has no Segmentation for image " + task.stem;
      return false;
    }
    truth.push_back(std::move(h.segmentation));
  }
  if (truth.empty()) {
    task.error = "No human segmentation for image " + task.stem;
    return false;
  }
  // Every level of the image is held in memory at once, as evaluateRegionLevels takes them
  // together. With many jobs this sets the memory needed; running out is caught per image in
  // runEvaluate.
  std::vector<LabelImage> levels(task.levels.size());
  std::vector<int64_t> numbers;
  for (size_t k = 0; k < task.levels.size(); ++k) {
    if (!readLevelFile(task.levels[k].path, levels[k], task.error)) return false;
    if (levels[k].width != truth[0].width || levels[k].height != truth[0].height) {
      task.error = "Level file " + task.levels[k].path + " is " +
                   sizeText(levels[k].width, levels[k].height) + " but its ground truth " +
                   task.truth.paths[0] + " is " + sizeText(truth[0].width, truth[0].height);
      return false;
    }
    // Keeps the number the level was found under, not its position. Images may have different sets
    // of levels, and the summary compares them by number.
    numbers.push_back(task.levels[k].level);
  }
  scores = evaluateRegionLevels(levels, numbers, truth);
  return true;
}

// The last entry repeated up to `n` entries: a result with fewer
// segmentations than another is its deepest one beyond them.
void padCounts(std::vector<BoundaryCounts>& counts, size_t n) {
  while (!counts.empty() && counts.size() < n) counts.push_back(counts.back());
}
// The level numbers carry on from the count: an image with levels 1 and 2 padded to 4 gains 3 and
// 4, both with the scores of level 2. This is right only for levels numbered 1, 2, 3 and so on, as
// evaluateResultImage numbers them. An image without scores stays empty, since there is no last
// entry to repeat.
void padLevels(ImageRegionScores& image, size_t n) {
  while (!image.scores.empty() && image.scores.size() < n) {
    image.scores.push_back(image.scores.back());
    image.levels.push_back(int64_t(image.levels.size()) + 1);
  }
}

// Removes the files of ours in `outDir` that the new set does not hold.
void removeStale(const std::string& outDir, const std::vector<ReportFile>& files) {
  std::vector<std::string> ours = benchmarkFileNames();
  for (const char* name :
       {"boundary_counts.csv", "boundary_thresholds.csv", "boundary_images.csv",
        "region_levels.csv", "region_images.csv", "summary.json", "pr_curve.png", "pr_fop.png"})
    ours.push_back(name);
  // A folder that once held region files and is now scored for boundaries alone would otherwise
  // show old and new results side by side. Names not in the list are left alone, and the result of
  // std::remove is ignored because the file is often not there.
  for (const std::string& name : ours) {
    bool kept = false;
    for (const ReportFile& f : files) kept = kept || f.first == name;
    if (!kept) std::remove((outDir + "/" + name).c_str());
  }
}

// The common end of full runs. A null pointer means that part was not scored and is left out of
// files and tables. The files come first, so a failed write returns -3 without a table, and
// callers clear their made.firstMade only on 0.
int finish(const EvaluateOptions& o, std::ostream& console, BoundaryResults* boundaries,
           RegionResults* regions, const std::vector<double>& regionThresholds) {
  std::string error;
  if (!o.outDir.empty()) {
    std::vector<ReportFile> files = reportFiles(boundaries, regions);
    for (ReportFile& f : benchmarkFiles(boundaries, regions, regionThresholds))
      files.push_back(std::move(f));
    // Cleared so that a reason printed after a failed write comes from the writing and not from an
    // earlier call that left errno set.
    errno = 0;
    if (!writeReport(o.outDir, files, error)) {
      printReason(error + "\n", errno);
      console << error << "\n";
      console.flush();
      return -3;
    }
    // Runs only after the new set has been written: a failed write returns above, before any older
    // file is removed.
    removeStale(o.outDir, files);
  }
  if (boundaries != nullptr) console << boundaryTable(*boundaries);
  if (regions != nullptr) console << (boundaries != nullptr ? "\n" : "") << regionTable(*regions);
  if (!o.outDir.empty()) console << "Results written to " << o.outDir << "\n";
  console.flush();
  return 0;
}

// The name must be longer than the ending, so ".mat" alone does not count. Cutting four characters
// off a name that passed therefore leaves a stem that is not empty.
bool endsWithText(const std::string& s, const std::string& end) {
  return s.size() > end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The whole of --results: pairs results with ground truth, adds tasks for missing results, scores
// all of them on worker threads, brings them to one length and summarises. Checks that need no
// image data come first, so a wrong folder is reported before the long work starts and before an
// output folder is made.
int runResults(const EvaluateOptions& o, const TruthFolder& truthFolder, std::ostream& console) {
  auto failWith = [&](const std::string& line, int status) {
    console << line << "\n";
    console.flush();
    return status;
  };
  std::string error;
  std::vector<MapFile> found;
  if (!listMaps(o.resultsDir, {".png", ".mat"}, found, error)) return failWith(error, -2);
  std::vector<ImageTask> tasks;
  // Records which kinds of result were accepted. In the loop below the conditional expression
  // picks one of the two variables and sets it; results skipped for want of ground truth do not
  // count.
  bool png = false, mat = false;
  std::vector<std::string> withTruth;
  if (!o.truthEdges && !listTruthStems(truthFolder, withTruth, error)) return failWith(error, -2);
  // None in common: one line, not a line for every result skipped. (Edge
  // images' stems are settled per result, below.)
  if (!o.truthEdges && !found.empty() &&
      std::none_of(found.begin(), found.end(), [&](const MapFile& f) {
        return std::binary_search(withTruth.begin(), withTruth.end(), f.stem);
      }))
    return failWith(noStemInCommonLine(o.resultsDir, truthFolder), -2);
  for (const MapFile& f : found) {
    ImageTask task;
    task.stem = f.stem;
    task.resultPath = f.path;
    if (!findTaskTruth(truthFolder, f.stem, o.truthEdges, task, error)) return failWith(error, -2);
    // A result without ground truth is passed over with a note, whereas --maps treats the same
    // case as an error.
    if (task.truth.kind == TruthKind::none) {
      console << "No ground truth for " << f.path << ": skipped\n";
      continue;
    }
    (endsWithText(f.path, ".png") ? png : mat) = true;
    tasks.push_back(std::move(task));
  }
  // Whether regions are scored is decided once for the whole run, so a folder that mixes maps and
  // .mat results cannot be summarised as one set.
  if (png && mat) return failWith("Both maps and .mat results in " + o.resultsDir, -2);
  if (mat && o.nms)
    return failWith("--nms suppresses maps, and " + o.resultsDir + " holds .mat results", -2);
  // Every ground truth needs its result.
  std::vector<std::string> truthStems;
  if (o.truthEdges)
    truthStems = edgeTruthStems(truthFolder);
  else
    for (const std::string& name : truthFolder.files)
      if (endsWithText(name, ".mat")) truthStems.push_back(name.substr(0, name.size() - 4));
  std::vector<std::string> claimed;  // the edge images the results use
  for (const ImageTask& t : tasks)
    claimed.insert(claimed.end(), t.truth.paths.begin(), t.truth.paths.end());
  // Sorted for the binary searches in the loop below.
  std::sort(claimed.begin(), claimed.end());
  for (const std::string& stem : truthStems) {
    bool have = false;
    for (const ImageTask& t : tasks) have = have || t.stem == stem;
    if (have) continue;
    if (o.truthEdges) {
      // An edge image named <a>_<k>.png may be the one human of image <a>_<k>.
      TruthSource source;
      if (!findEdgeTruth(truthFolder, stem, source, error)) return failWith(error, -2);
      // The stem counts as covered when every one of its edge images already serves some result.
      // If result a_1 took a_1.png as its truth, a stem "a" whose only image is a_1.png needs no
      // result of its own; if a_2.png is there too and unclaimed, it does.
      bool used = true;
      for (const std::string& path : source.paths)
        used = used && std::binary_search(claimed.begin(), claimed.end(), path);
      if (used) continue;
    }
    if (!o.allowMissing)
      return failWith("No result for ground truth " + stem + " in " + o.resultsDir, -2);
    console << "No result for ground truth " << stem << ": counted as nothing detected\n";
    ImageTask task;
    task.stem = stem;
    task.missing = true;
    if (!findTaskTruth(truthFolder, stem, o.truthEdges, task, error)) return failWith(error, -2);
    tasks.push_back(std::move(task));
  }
  if (tasks.empty()) return failWith("No results in " + o.resultsDir, -2);
  // Missing images were appended at the end. Sorting puts them in their place, as the order of
  // tasks is the order of rows in the report.
  std::sort(tasks.begin(), tasks.end(),
            [](const ImageTask& a, const ImageTask& b) { return a.stem < b.stem; });

  // The output folder is made (parents too) and checked before the work, as
  // for maps and levels; a run that fails after takes back what it made.
  struct MadeFolders {
    // Takes the folders back on every way out of the function, exceptions included. firstMade is
    // the switch: success clears it, and it is also empty while no output folder has been made, so
    // removeMadeFolders must do nothing for an empty one.
    std::string dir, firstMade;
    ~MadeFolders() { removeMadeFolders(dir, firstMade); }
  } made;
  if (!o.outDir.empty()) {
    const FolderProblem folder = makeOutputFolder(o.outDir);
    if (folder.failed) return failWith(folderProblemLine(folder), -3);
    made.dir = o.outDir;
    made.firstMade = folder.firstMade;
  }

  const bool wantRegions = mat && !o.truthEdges;  // edge images hold no regions
  const std::vector<double> thresholds = benchmarkThresholds(o.thresholds);
  std::vector<ResultScores> scores(tasks.size());
  // hardware_concurrency may return 0 when the number of cores is not known; the maximum turns
  // that into one job.
  const int jobs = o.jobs > 0 ? o.jobs : int(std::max(1u, std::thread::hardware_concurrency()));
  ProgressLine progress(o.progress, tasks.size());
  // Task i writes only tasks[i] and scores[i], and both vectors keep their size while the workers
  // run, so no lock is needed. The result is the index of an image that failed, or the number of
  // tasks when none did. Running out of memory is turned into that image's failure instead of
  // leaving the worker as an exception.
  const size_t failed = runIndexedTasks(tasks.size(), jobs, [&](size_t i) {
    try {
      const bool done = evaluateResultImage(tasks[i], o, thresholds, wantRegions, scores[i]);
      progress.advance();
      return done;
    } catch (const std::bad_alloc&) {
      tasks[i].error = "Out of memory evaluating image " + tasks[i].stem;
      return false;
    }
  });
  progress.clear();
  if (failed < tasks.size()) return failWith(tasks[failed].error, -2);

  // Results of segmentations: thresholds 1..n for the most segmentations of
  // any image, the others' deepest one repeated.
  bool segs = false;
  size_t n = thresholds.size();
  for (const ResultScores& r : scores) segs = segs || r.segs;
  if (segs) {
    n = 0;
    // With images of 3 and 5 segmentations, n is 5 and the thresholds become 1 to 5. A missing
    // image holds one count per default threshold, say 99, and counts as 1 here so that it does
    // not stretch the list.
    for (const ResultScores& r : scores) n = std::max(n, r.segs ? r.counts.size() : size_t(1));
  }
  std::vector<double> used = thresholds;
  if (segs) {
    used.clear();
    for (size_t k = 1; k <= n; ++k) used.push_back(double(k));
  }
  BoundaryResults boundaries;
  boundaries.thresholds = used;
  boundaries.maxDist = o.maxDist;
  RegionResults regions;
  for (size_t i = 0; i < tasks.size(); ++i) {
    // The equal entries of a missing image are cut to one before padding. Left at 99 against n =
    // 5, its row would be longer than the list of thresholds.
    if (tasks[i].missing && segs) scores[i].counts.resize(1);
    padCounts(scores[i].counts, n);
    boundaries.stems.push_back(tasks[i].stem);
    boundaries.counts.push_back(scores[i].counts);
    if (wantRegions) {
      padLevels(scores[i].regions, n);
      regions.stems.push_back(tasks[i].stem);
      regions.images.push_back(scores[i].regions);
    }
  }
  boundaries.summary = summariseBoundaries(boundaries.thresholds, boundaries.counts);
  // A failure here comes after the output folder was made; returning lets made take the folder
  // back.
  if (wantRegions && !summariseRegions(regions.images, regions.summary))
    return failWith("No level number is common to every image in " + o.resultsDir, -2);
  const int status = finish(o, console, &boundaries, wantRegions ? &regions : nullptr, used);
  if (status == 0) made.firstMade.clear();  // the folder stays with the results
  return status;
}

}  // namespace

// Reads the arguments from left to right and stops at the first slip, then checks that the options
// fit together. --help and --version return true at once, so nothing after them is read and no
// required option is asked for, but a slip before them still wins. The options are reset first, so
// whatever the caller set in o beforehand is lost.
bool parseEvaluateOptions(const std::vector<std::string>& args, EvaluateOptions& o, bool& help,
                          bool& version, std::string& error) {
  o = EvaluateOptions{};
  help = false;
  version = false;
  for (size_t k = 0; k < args.size(); ++k) {
    OptionArgument read;
    const OptionRead step = readOption(evaluateOptionTable, args, k, read);
    const std::string& option = read.name;
    const std::string& value = read.value;
    if (step == OptionRead::taken && option == "--help") {
      help = true;
      return true;
    }
    if (step == OptionRead::taken && option == "--version") {
      version = true;
      return true;
    }
    // --plot and --label belong to the other form, which begins with --plot.
    const bool otherForm = option == "--plot" || option == "--label" || option == "--fop";
    // Slips in reading an option are told before the check for the other form, so "--label"
    // without its value is reported as a missing value.
    switch (step) {
      case OptionRead::notOption:
        error = "Unknown argument " + args[k];
        return false;
      case OptionRead::unknown:
        error = unknownOptionLine(args[k], evaluateOptionTable);
        // evaluateCommand ends every error with its own line break, so the last character of the
        // ready-made line is dropped. The same is done for badValueLine below.
        error.pop_back();
        return false;
      case OptionRead::missingValue:
        error = "Missing value after " + option;
        return false;
      case OptionRead::unwantedValue:
        error = option + " takes no value";
        return false;
      case OptionRead::badValue:
        error = badValueLine(read);
        error.pop_back();
        return false;
      case OptionRead::taken:
        break;
    }
    if (otherForm) {
      error = option == "--plot" ? "--plot comes first: TulvaneEvaluate --plot OUT.png "
                                   "[--label NAME] DIR..."
                                 : option +
                                       " is for --plot: TulvaneEvaluate --plot OUT.png "
                                       "[--label NAME] DIR...";
      return false;
    }
    if (option == "--allow-missing")
      o.allowMissing = true;
    else if (option == "--nms")
      o.nms = true;
    else if (option == "--no-thin")
      o.thin = false;
    else if (option == "--truth-edges")
      o.truthEdges = true;
    else if (option == "--maps")
      o.mapsDir = value;
    else if (option == "--truth")
      o.truthDir = value;
    else if (option == "--levels")
      o.levelsDir = value;
    else if (option == "--results")
      o.resultsDir = value;
    else if (option == "--out")
      o.outDir = value;
    else if (option == "--suffix") {
      if (value.empty()) {
        error = "Empty --suffix";
        return false;
      }
      o.suffixes.push_back(value);
    } else if (option == "--thresholds")
      o.thresholds = int(read.number);
    else if (option == "--max-dist")
      o.maxDist = read.number;
    else if (option == "--jobs")
      o.jobs = int(read.number);
    else if (option == "--shard") {
      if (!parseShard(value, o.shardIndex, o.shardCount)) {
        error = "--shard takes K/N with 0 <= K < N, not " + value;
        return false;
      }
    } else {  // --collect DIR...: every folder up to the next option
      // "--collect a b --out c" collects a and b and stops at --out; a second --collect adds to
      // the list. This branch is also where an option ends up that has no branch above, so a new
      // entry in the table needs its own branch or its value is taken for a folder.
      o.collectDirs.push_back(value);
      while (k + 1 < args.size() && !isLongOption(args[k + 1])) o.collectDirs.push_back(args[++k]);
    }
  }
  // Returns before the checks for --truth and its companions, because collecting reads finished
  // rows and needs no images.
  if (!o.collectDirs.empty()) {
    if (!o.truthDir.empty() || !o.mapsDir.empty() || !o.levelsDir.empty() ||
        !o.resultsDir.empty() || o.shardCount > 0) {
      error = "--collect takes only --out and --jobs: the shards hold the rest";
      return false;
    }
    return true;
  }
  if (o.shardCount > 0 && o.outDir.empty()) {
    error = "--shard needs --out, the folder of its rows";
    return false;
  }
  // runResults has no step that keeps a part of the images, so a shard of --results cannot be
  // made.
  if (o.shardCount > 0 && !o.resultsDir.empty()) {
    error = "--shard is for --maps and --levels";
    return false;
  }
  if (o.truthDir.empty()) {
    error = "Missing --truth";
    return false;
  }
  if (o.mapsDir.empty() && o.levelsDir.empty() && o.resultsDir.empty()) {
    error = "Missing --maps, --levels or --results";
    return false;
  }
  if (!o.resultsDir.empty() && (!o.mapsDir.empty() || !o.levelsDir.empty())) {
    error = "--results takes no --maps or --levels";
    return false;
  }
  // Region measures need label images from the humans, and edge images have none.
  if (o.truthEdges && !o.levelsDir.empty()) {
    error = "--truth-edges gives boundaries only: no --levels";
    return false;
  }
  return true;
}

namespace {

// --collect: every shard's rows from the folders given, put together and
// summarised as one run (evaluate_shards.hpp).
int runCollect(const EvaluateOptions& o, std::ostream& console) {
  auto failWith = [&](const std::string& line, int status) {
    console << line << "\n";
    console.flush();
    return status;
  };
  std::vector<ShardRows> shards;
  for (const std::string& dir : o.collectDirs) {
    std::vector<MapFile> found;
    std::string error;
    if (!listMaps(dir, {".rows"}, found, error)) return failWith(error, -2);
    bool any = false;
    for (const MapFile& f : found) {
      // Other .rows files are ignored, but a folder without a single shard file is an error, so a
      // mistyped folder does not pass as one that adds nothing.
      if (f.stem.rfind("shard_", 0) != 0) continue;
      any = true;
      std::ifstream in(f.path, std::ios::binary);
      const std::string text((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
      ShardRows rows;
      // A file that could not be opened has its fail flag set without the end-of-file flag and is
      // caught here. Without this test it would go on to the parser as an empty text.
      if (!in.good() && !in.eof()) return failWith("Cannot read file " + f.path, -2);
      if (!parseShardRows(text, f.path, rows, error)) return failWith(error, -2);
      shards.push_back(std::move(rows));
    }
    if (!any) return failWith("No shard_K_of_N.rows in " + dir, -2);
  }
  ShardRows whole;
  std::string error;
  if (!gatherShards(shards, whole, error)) return failWith(error, -2);
  // Made only after the shards have been read and put together, so rows that do not fit leave no
  // folder behind. As in runResults, clearing firstMade keeps the folder.
  struct MadeFolders {
    std::string dir, firstMade;
    ~MadeFolders() { removeMadeFolders(dir, firstMade); }
  } made;
  if (!o.outDir.empty()) {
    const FolderProblem folder = makeOutputFolder(o.outDir);
    if (folder.failed) return failWith(folderProblemLine(folder), -3);
    made.dir = o.outDir;
    made.firstMade = folder.firstMade;
  }
  EvaluateOptions settings = o;
  settings.thresholds = whole.thresholds;
  settings.maxDist = whole.maxDist;
  BoundaryResults boundaries;
  // Thresholds and tolerance are taken from the rows, not from the command line: the counts were
  // made with them and would be labelled wrongly with others.
  boundaries.thresholds = benchmarkThresholds(whole.thresholds);
  boundaries.maxDist = whole.maxDist;
  boundaries.stems = whole.boundaryStems;
  boundaries.counts = whole.counts;
  RegionResults regions;
  regions.stems = whole.regionStems;
  regions.images = whole.regions;
  const bool haveBoundaries = !boundaries.stems.empty(), haveRegions = !regions.stems.empty();
  if (!haveBoundaries && !haveRegions) return failWith("The shards hold no image", -2);
  if (haveBoundaries)
    boundaries.summary = summariseBoundaries(boundaries.thresholds, boundaries.counts);
  // The level numbers stand in for thresholds beside the region scores in the benchmark's files.
  // alignLevels is called before summariseRegions here and in runEvaluate; keep the two alike, so
  // that collected shards give the files of an unsharded run.
  std::vector<double> levelValues;
  if (haveRegions)
    for (int64_t level : alignLevels(regions.images)) levelValues.push_back(double(level));
  if (haveRegions && !summariseRegions(regions.images, regions.summary))
    return failWith("No level number is common to every image of the shards", -2);
  const int status = finish(settings, console, haveBoundaries ? &boundaries : nullptr,
                            haveRegions ? &regions : nullptr, levelValues);
  if (status == 0) made.firstMade.clear();
  return status;
}

}  // namespace

// Runs parsed options to the end and returns the exit status. For maps and levels it builds two
// task lists, cuts them to the shard, scores both in one pool of jobs and then either writes the
// shard's rows or summarises. It expects options that parseEvaluateOptions has checked and does
// not test their combinations again.
int runEvaluate(const EvaluateOptions& o, std::ostream& console) {
  auto failWith = [&](const std::string& line, int status) {
    console << line << "\n";
    console.flush();
    return status;
  };
  std::string error;
  // Has to come before the truth folder is listed, since --collect is given without --truth.
  if (!o.collectDirs.empty()) return runCollect(o, console);
  TruthFolder truthFolder;
  if (!listTruthFolder(o.truthDir, truthFolder, error)) return failWith(error, -2);
  if (o.truthEdges && !checkEdgeTruthFolder(truthFolder, error)) return failWith(error, -2);
  if (!o.resultsDir.empty()) return runResults(o, truthFolder, console);

  // Which files belong together is settled before any file is read.
  std::vector<ImageTask> boundaryTasks, regionTasks;
  if (!o.mapsDir.empty()) {
    // Given suffixes replace the two default endings and do not add to them.
    const std::vector<std::string> suffixes =
        o.suffixes.empty() ? std::vector<std::string>{"_pb_map.jpg", "_pb_map.png"} : o.suffixes;
    std::vector<MapFile> maps;
    if (!listMaps(o.mapsDir, suffixes, maps, error)) return failWith(error, -2);
    if (maps.empty()) {
      std::string names;
      for (const std::string& s : suffixes) names += (names.empty() ? "" : " or ") + s;
      return failWith("No maps ending in " + names + " in " + o.mapsDir, -2);
    }
    // (Edge images' stems are settled per map: an image named <a>_<k>.png may
    // be the one human of image <a>_<k>; those folders keep the map's check.)
    std::vector<std::string> withTruth;
    if (!o.truthEdges && !listTruthStems(truthFolder, withTruth, error)) return failWith(error, -2);
    const auto hasTruth = [&](const std::string& stem) {
      return std::binary_search(withTruth.begin(), withTruth.end(), stem);
    };
    if (!o.truthEdges &&
        std::none_of(maps.begin(), maps.end(), [&](const MapFile& m) { return hasTruth(m.stem); }))
      return failWith(noStemInCommonLine(o.mapsDir, truthFolder), -2);
    for (const MapFile& map : maps) {
      ImageTask task;
      task.stem = map.stem;
      task.mapPath = map.path;
      if (!findTaskTruth(truthFolder, map.stem, o.truthEdges, task, error))
        return failWith(error, -2);
      // Stops the run at the first such map, where --results would skip it.
      if (task.truth.kind == TruthKind::none)
        return failWith("No ground truth for map " + map.path + " in " + o.truthDir, -2);
      boundaryTasks.push_back(std::move(task));
    }
    // Every ground truth needs its map, as with --results: a score over the
    // maps that happen to exist would be a score of another set.
    std::vector<std::string> mapped;
    for (const ImageTask& t : boundaryTasks) mapped.push_back(t.stem);
    // Sorted for the binary search in the loop below. With --truth-edges withTruth is empty, and
    // that loop has nothing to go through.
    std::sort(mapped.begin(), mapped.end());
    for (const std::string& stem : withTruth) {
      if (std::binary_search(mapped.begin(), mapped.end(), stem)) continue;
      if (!o.allowMissing)
        return failWith("No map for ground truth " + stem + " in " + o.mapsDir +
                            " (--allow-missing counts it as nothing detected)",
                        -2);
      console << "No map for ground truth " << stem << ": counted as nothing detected\n";
      ImageTask task;
      task.stem = stem;
      task.missing = true;
      if (!findTruth(truthFolder, stem, task.truth, error)) return failWith(error, -2);
      boundaryTasks.push_back(std::move(task));
    }
    // Missing images were appended last. Besides the order of rows, a shard's share depends on
    // this sort: all shards must see the same image at the same position, or images would be
    // scored twice or not at all.
    std::sort(boundaryTasks.begin(), boundaryTasks.end(),
              [](const ImageTask& a, const ImageTask& b) { return a.stem < b.stem; });
  }
  if (!o.levelsDir.empty()) {
    std::vector<std::string> stems;
    if (!listLevelStems(o.levelsDir, stems, error)) return failWith(error, -2);
    if (stems.empty()) return failWith("No image folders in " + o.levelsDir, -2);
    for (const std::string& stem : stems) {
      ImageTask task;
      task.stem = stem;
      if (!findLevels(o.levelsDir, stem, task.levels, error)) return failWith(error, -2);
      if (!findTruth(truthFolder, stem, task.truth, error)) return failWith(error, -2);
      if (task.truth.kind == TruthKind::none)
        return failWith("No ground truth for the levels of " + stem + " in " + o.truthDir, -2);
      regionTasks.push_back(std::move(task));
    }
  }

  // A shard keeps its images of each list, counted in stem order.
  const size_t boundaryImages = boundaryTasks.size(), regionImages = regionTasks.size();
  if (o.shardCount > 0) {
    // With --shard 1/4 and ten images, positions 1, 5 and 9 are kept. Maps and level folders are
    // counted separately, so one stem may fall to different shards in the two lists. The totals
    // were taken before this cut and go into the rows.
    const auto keepShard = [&](std::vector<ImageTask>& tasks) {
      std::vector<ImageTask> kept;
      for (size_t p = 0; p < tasks.size(); ++p)
        if (int(p % size_t(o.shardCount)) == o.shardIndex) kept.push_back(std::move(tasks[p]));
      tasks = std::move(kept);
    };
    keepShard(boundaryTasks);
    keepShard(regionTasks);
  }

  // The output folder is made (parents too) and checked before the work; a
  // run that fails after takes back what it made.
  struct MadeFolders {
    std::string dir, firstMade;
    ~MadeFolders() { removeMadeFolders(dir, firstMade); }
  } made;
  if (!o.outDir.empty()) {
    const FolderProblem folder = makeOutputFolder(o.outDir);
    if (folder.failed) return failWith(folderProblemLine(folder), -3);
    made.dir = o.outDir;
    made.firstMade = folder.firstMade;
  }

  // Every image on its own; the results are put together in stem order.
  const int jobs = o.jobs > 0 ? o.jobs : int(std::max(1u, std::thread::hardware_concurrency()));
  // The images run side by side on threads that fall back to fewer where
  // fewer can start (OpenCV's pool, which would end the process instead, is
  // left one thread by the program's main()).
  BoundaryResults boundaries;
  boundaries.thresholds = benchmarkThresholds(o.thresholds);
  boundaries.maxDist = o.maxDist;
  // Sized before the workers start: each writes the element of its own index, and a vector that
  // grew meanwhile would move the others' elements. The images of the regions below are sized for
  // the same reason.
  boundaries.counts.resize(boundaryTasks.size());
  RegionResults regions;
  regions.images.resize(regionTasks.size());
  const size_t nb = boundaryTasks.size();
  ProgressLine progress(o.progress, nb + regionTasks.size());
  const size_t failed = runIndexedTasks(nb + regionTasks.size(), jobs, [&](size_t i) {
    // Both lists share one run of indexes, maps first. With 3 maps and 2 level folders, index 4 is
    // regionTasks[1]. The failure index is taken apart in the same way after the run.
    ImageTask& task = i < nb ? boundaryTasks[i] : regionTasks[i - nb];
    try {
      const bool done =
          i < nb ? evaluateBoundaryImage(task, o, boundaries.thresholds, boundaries.counts[i])
                 : evaluateRegionImage(task, regions.images[i - nb]);
      progress.advance();
      return done;
    } catch (const std::bad_alloc&) {
      // A worker thread cannot hand the exception on: it becomes the image's failure.
      task.error = "Out of memory evaluating image " + task.stem;
      return false;
    }
  });
  progress.clear();
  // The progress line is cleared before any message is printed. An index equal to the total means
  // no image failed and passes both tests.
  if (failed < nb) return failWith(boundaryTasks[failed].error, -2);
  if (failed < nb + regionTasks.size()) return failWith(regionTasks[failed - nb].error, -2);

  for (const ImageTask& t : boundaryTasks) boundaries.stems.push_back(t.stem);
  for (const ImageTask& t : regionTasks) regions.stems.push_back(t.stem);
  // A shard stops before the summary, because its numbers cover only part of the images. It writes
  // its file even when no image fell to it, with the totals still in the rows, and prints a line
  // in place of the tables.
  if (o.shardCount > 0) {
    ShardRows rows;
    rows.index = o.shardIndex;
    rows.count = o.shardCount;
    rows.thresholds = o.thresholds;
    rows.maxDist = o.maxDist;
    rows.boundaryImages = boundaryImages;
    rows.regionImages = regionImages;
    rows.boundaryStems = boundaries.stems;
    rows.counts = boundaries.counts;
    rows.regionStems = regions.stems;
    rows.regions = regions.images;
    const std::string name = shardFileName(o.shardIndex, o.shardCount);
    if (!writeReport(o.outDir, {{name, shardRowsText(rows)}}, error)) return failWith(error, -3);
    console << "Shard " << o.shardIndex << "/" << o.shardCount << ": " << boundaryTasks.size()
            << " of " << boundaryImages << " maps, " << regionTasks.size() << " of " << regionImages
            << " level folders, rows written to " << o.outDir << "/" << name << "\n";
    console.flush();
    made.firstMade.clear();
    return 0;
  }
  const bool haveBoundaries = !boundaryTasks.empty(), haveRegions = !regionTasks.empty();
  if (haveBoundaries)
    boundaries.summary = summariseBoundaries(boundaries.thresholds, boundaries.counts);
  std::vector<double> levelValues;
  if (haveRegions) {
    const std::vector<int64_t> all = alignLevels(regions.images);
    for (int64_t level : all) levelValues.push_back(double(level));
  }
  if (haveRegions && !summariseRegions(regions.images, regions.summary))
    return failWith("No level number is common to every image in " + o.levelsDir, -2);
  const int status = finish(o, console, haveBoundaries ? &boundaries : nullptr,
                            haveRegions ? &regions : nullptr, levelValues);
  if (status == 0) made.firstMade.clear();  // the folder stays with the results
  return status;
}

namespace {

// A name ending in ".png" (any case), not ".png" alone.
bool pngName(const std::string& path) {
  // The character before the ending must exist and not be a slash, so ".png" and "out/.png" are
  // refused while "a.PNG" passes. The cast in the loop is needed because tolower is undefined for
  // negative char values.
  if (path.size() < 5 || path[path.size() - 5] == '/') return false;
  std::string ending = path.substr(path.size() - 4);
  for (char& c : ending) c = char(std::tolower(static_cast<unsigned char>(c)));
  return ending == ".png";
}

}  // namespace

// The --plot form, with its own reading of arguments because the order of labels and folders
// matters. Every folder is read before the output is opened, so a folder that cannot be read
// leaves an existing figure as it was. Mistakes in the arguments return -1 and add the usage text.
int plotCommand(const std::vector<std::string>& args, std::ostream& console) {
  auto failWith = [&](const std::string& line, int status) {
    console << line << "\n";
    if (status == -1) console << evaluateUsage;
    console.flush();
    return status;
  };
  // "--plot=OUT.png" is "--plot OUT.png", and "--label=NAME" "--label NAME".
  std::vector<std::string> spelled;
  // Only the first equals sign separates: "--label=a=b" becomes "--label" and "a=b". After this
  // step the two spellings are read by the same code.
  for (const std::string& arg : args) {
    const bool joined = arg.rfind("--plot=", 0) == 0 || arg.rfind("--label=", 0) == 0;
    spelled.push_back(joined ? arg.substr(0, arg.find('=')) : arg);
    if (joined) spelled.push_back(arg.substr(arg.find('=') + 1));
  }
  // Three entries are the least that can work: --plot, the figure and one more. This also makes
  // the reads from positions 1 and 2 below valid. Whether the third is a folder is settled later.
  if (spelled.size() < 3) return failWith("--plot needs OUT.png and at least one folder", -1);
  const std::string out = spelled[1];
  // The figure is a PNG; another ending would name a format it is not in.
  if (!pngName(out)) return failWith("--plot needs a name ending in .png: " + out, -1);
  // Each folder with its name; a label names the folder after it, so one
  // after the last folder names nothing.
  std::vector<std::pair<std::string, std::string>> folders;
  std::string label, error;
  // Kept apart from the label's text, so that a label given but never followed by a folder is
  // noticed even when it is empty.
  bool labelGiven = false;
  // --fop: the objects-and-parts figure, from each folder's eval_fop*.txt.
  const bool fop = std::find(spelled.begin() + 2, spelled.end(), "--fop") != spelled.end();
  for (size_t k = 2; k < spelled.size(); ++k) {
    if (spelled[k] == "--fop") continue;
    if (spelled[k] == "--label") {
      if (k + 1 >= spelled.size()) return failWith("Missing value after --label", -1);
      label = spelled[++k];
      labelGiven = true;
      continue;
    }
    // Trailing slashes are dropped so that the name after the last slash is not empty: "runs/a/"
    // becomes "runs/a" and is named "a". A name without a slash is used whole. An empty label
    // falls back to this name too.
    std::string dir = spelled[k];
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    folders.emplace_back(
        dir, labelGiven && !label.empty() ? label : dir.substr(dir.find_last_of('/') + 1));
    // A label holds for one folder; the next one without its own is named after itself.
    labelGiven = false;
  }
  if (labelGiven) return failWith("--label " + label + " names no folder: it goes before one", -1);
  std::vector<PlotMethod> methods;
  for (const auto& folder : folders) {
    PlotMethod method;
    const std::string& dir = folder.first;
    const std::string& name = folder.second;
    if (!(fop ? readFopPlotMethod(dir, name, method, error)
              : readPlotMethod(dir, name, method, error)))
      return failWith(error, -2);
    methods.push_back(std::move(method));
  }
  // Reached when the third argument was --fop and no folder came with it, which the count at the
  // start cannot tell.
  if (methods.empty()) return failWith("--plot needs at least one folder", -1);
  AtomicOutput file;
  if (!openAtomicOutput(file, out)) return failWith("Cannot write " + out, -3);
  putAtomicOutput(file,
                  pngOf(fop ? drawPrCurves(methods, "Objects and parts") : drawPrCurves(methods)));
  // The figure counts as written only once this succeeds, so the message to the console waits for
  // it.
  if (!finishAtomicOutput(file)) return failWith("Cannot write " + out, -3);
  console << "Plot written to " << out << "\n";
  console.flush();
  return 0;
}

// Picks the form from the first argument and returns the program's status: 0 for success, help and
// version, -1 for wrong arguments, -2 for input that cannot be used or scored, and -3 for output
// that cannot be written. Messages go to console; progress is only for the progress line.
int evaluateCommand(const std::vector<std::string>& args, std::ostream& console,
                    std::FILE* progress) {
  if (!args.empty() && (args[0] == "--plot" || args[0].rfind("--plot=", 0) == 0))
    return plotCommand(args, console);
  EvaluateOptions options;
  bool help = false, version = false;
  std::string error;
  if (!parseEvaluateOptions(args, options, help, version, error)) {
    // The usage text follows every slip but an unknown option, whose line stands alone.
    console << error << "\n" << (isUnknownOptionLine(error) ? "" : evaluateUsage);
    console.flush();
    return -1;
  }
  if (help) {
    console << evaluateUsage;
    console.flush();
    return 0;
  }
  if (version) {
    console << versionLine("TulvaneEvaluate");
    console.flush();
    return 0;
  }
  // Set after parsing, because parseEvaluateOptions starts by resetting the whole structure.
  options.progress = progress;
  return runEvaluate(options, console);
}

}  // namespace tulvane

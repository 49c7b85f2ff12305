#include "tulvane/evaluate/evaluate_command.hpp"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <new>
#include <thread>

#include <opencv2/core.hpp>

#include "common/command_line.hpp"
#include "common/output_folder.hpp"
#include "common/task_runner.hpp"
#include "common/text_format.hpp"
#include "common/version.hpp"
#include "tulvane/evaluate/boundary_benchmark.hpp"
#include "tulvane/evaluate/evaluation_report.hpp"
#include "tulvane/evaluate/region_measures.hpp"
#include "tulvane/evaluate/truth_files.hpp"

const char* const evaluateUsage =
    "Usage: TulvaneEvaluate --truth DIR [--maps DIR] [--levels DIR] [--suffix S]\n"
    "                       [--thresholds N] [--max-dist D] [--out DIR] [--jobs N]\n"
    "Compares boundary maps and a hierarchy's levels with human segmentations.\n"
    "  --maps DIR      boundary maps <stem>_pb_map.jpg or <stem>_pb_map.png\n"
    "  --suffix S      the maps' name ending instead (may be repeated)\n"
    "  --truth DIR     <stem>.mat, <stem>_<k>.png (or .tif) or <stem>/ of label images\n"
    "  --levels DIR    label maps <stem>/<stem>_<t>.label (or .png) for region measures\n"
    "  --thresholds N  number of thresholds, 1..1000 (default 99)\n"
    "  --max-dist D    matching tolerance, part of the diagonal, 0..0.05 (default 0.0075)\n"
    "  --out DIR       write the CSV files, summary.json and pr_curve.png here\n"
    "  --jobs N        images evaluated at once (default: every core)\n"
    "  --help          this text\n"
    "  --version       the program's version\n";

namespace {

// The matching's work grows with the square of the tolerance; 0.05 is 29
// pixels at 481 x 321, far beyond the 0.0075 and 0.011 in use.
constexpr double maxMaxDist = 0.05;

bool parseInt(const std::string& text, int low, int high, int& value) {
  if (text.empty() || text.size() > 9 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  const long v = std::strtol(text.c_str(), nullptr, 10);
  if (v < low || v > high) return false;
  value = int(v);
  return true;
}

bool parseFraction(const std::string& text, double& value) {
  if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos) return false;
  char* end = nullptr;
  errno = 0;
  const double v = std::strtod(text.c_str(), &end);
  if (errno != 0 || end != text.c_str() + text.size() || !(v >= 0 && v <= maxMaxDist)) return false;
  value = v;
  return true;
}

struct ImageTask {
  std::string stem;
  std::string mapPath;  // boundary part
  TruthSource truth;
  std::vector<LevelFile> levels;  // region part
  std::string error;
};

bool evaluateBoundaryImage(ImageTask& task, const EvaluateOptions& o,
                           std::vector<BoundaryCounts>& counts) {
  GreyMap map;
  std::vector<HumanSegmentation> humans;
  if (!readGreyMap(task.mapPath, map, task.error) || !readTruth(task.truth, humans, task.error))
    return false;
  if (humans.empty()) {
    task.error = "No human segmentation for map " + task.mapPath;
    return false;
  }
  if (humans[0].boundaries.width != map.width || humans[0].boundaries.height != map.height) {
    task.error = "Map " + task.mapPath + " is " + sizeText(map.width, map.height) +
                 " but its ground truth " + task.truth.paths[0] + " is " +
                 sizeText(humans[0].boundaries.width, humans[0].boundaries.height);
    return false;
  }
  std::vector<BoundaryImage> boundaries;
  for (HumanSegmentation& h : humans) boundaries.push_back(std::move(h.boundaries));
  counts = evaluateBoundaryMap(map, boundaries, o.thresholds, o.maxDist);
  return true;
}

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
    numbers.push_back(task.levels[k].level);
  }
  scores = evaluateRegionLevels(levels, numbers, truth);
  return true;
}

}  // namespace

bool parseEvaluateOptions(const std::vector<std::string>& args, EvaluateOptions& o, bool& help,
                          bool& version, std::string& error) {
  o = EvaluateOptions{};
  help = false;
  version = false;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& option = args[k];
    if (option == "--help") {
      help = true;
      return true;
    }
    if (option == "--version") {
      version = true;
      return true;
    }
    const bool known = option == "--maps" || option == "--truth" || option == "--levels" ||
                       option == "--out" || option == "--suffix" || option == "--thresholds" ||
                       option == "--max-dist" || option == "--jobs";
    if (!known) {
      error = isLongOption(option) ? unknownOptionLine(option, evaluateUsage)
                                   : "Unknown argument " + option;
      if (error.back() == '\n') error.pop_back();
      return false;
    }
    if (k + 1 >= args.size()) {
      error = "Missing value after " + option;
      return false;
    }
    const std::string& value = args[++k];
    if (option == "--maps")
      o.mapsDir = value;
    else if (option == "--truth")
      o.truthDir = value;
    else if (option == "--levels")
      o.levelsDir = value;
    else if (option == "--out")
      o.outDir = value;
    else if (option == "--suffix") {
      if (value.empty()) {
        error = "Empty --suffix";
        return false;
      }
      o.suffixes.push_back(value);
    } else if (option == "--thresholds") {
      if (!parseInt(value, 1, 1000, o.thresholds)) {
        error = "Bad --thresholds " + value + " (1..1000)";
        return false;
      }
    } else if (option == "--max-dist") {
      if (!parseFraction(value, o.maxDist)) {
        error = "Bad --max-dist " + value + " (0..0.05)";
        return false;
      }
    } else if (!parseInt(value, 1, 1024, o.jobs)) {
      error = "Bad --jobs " + value + " (1..1024)";
      return false;
    }
  }
  if (o.truthDir.empty()) {
    error = "Missing --truth";
    return false;
  }
  if (o.mapsDir.empty() && o.levelsDir.empty()) {
    error = "Missing --maps or --levels";
    return false;
  }
  return true;
}

int runEvaluate(const EvaluateOptions& o, std::ostream& console) {
  auto failWith = [&](const std::string& line, int status) {
    console << line << "\n";
    console.flush();
    return status;
  };
  std::string error;
  TruthFolder truthFolder;
  if (!listTruthFolder(o.truthDir, truthFolder, error)) return failWith(error, -2);

  // Which files belong together is settled before any file is read.
  std::vector<ImageTask> boundaryTasks, regionTasks;
  if (!o.mapsDir.empty()) {
    const std::vector<std::string> suffixes =
        o.suffixes.empty() ? std::vector<std::string>{"_pb_map.jpg", "_pb_map.png"} : o.suffixes;
    std::vector<MapFile> maps;
    if (!listMaps(o.mapsDir, suffixes, maps, error)) return failWith(error, -2);
    if (maps.empty()) {
      std::string names;
      for (const std::string& s : suffixes) names += (names.empty() ? "" : " or ") + s;
      return failWith("No maps ending in " + names + " in " + o.mapsDir, -2);
    }
    for (const MapFile& map : maps) {
      ImageTask task;
      task.stem = map.stem;
      task.mapPath = map.path;
      if (!findTruth(truthFolder, map.stem, task.truth, error)) return failWith(error, -2);
      if (task.truth.kind == TruthKind::none)
        return failWith("No ground truth for map " + map.path + " in " + o.truthDir, -2);
      boundaryTasks.push_back(std::move(task));
    }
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
  // fewer can start; OpenCV's pool would end the process instead, so the
  // library works on the calling thread.
  cv::setNumThreads(1);
  BoundaryResults boundaries;
  boundaries.thresholds = benchmarkThresholds(o.thresholds);
  boundaries.maxDist = o.maxDist;
  boundaries.counts.resize(boundaryTasks.size());
  RegionResults regions;
  regions.images.resize(regionTasks.size());
  const size_t nb = boundaryTasks.size();
  const size_t failed = runIndexedTasks(nb + regionTasks.size(), jobs, [&](size_t i) {
    ImageTask& task = i < nb ? boundaryTasks[i] : regionTasks[i - nb];
    try {
      return i < nb ? evaluateBoundaryImage(task, o, boundaries.counts[i])
                    : evaluateRegionImage(task, regions.images[i - nb]);
    } catch (const std::bad_alloc&) {
      // A worker thread cannot hand the exception on: it becomes the image's failure.
      task.error = "Out of memory evaluating image " + task.stem;
      return false;
    }
  });
  if (failed < nb) return failWith(boundaryTasks[failed].error, -2);
  if (failed < nb + regionTasks.size()) return failWith(regionTasks[failed - nb].error, -2);

  for (const ImageTask& t : boundaryTasks) boundaries.stems.push_back(t.stem);
  for (const ImageTask& t : regionTasks) regions.stems.push_back(t.stem);
  const bool haveBoundaries = !boundaryTasks.empty(), haveRegions = !regionTasks.empty();
  if (haveBoundaries)
    boundaries.summary = summariseBoundaries(boundaries.thresholds, boundaries.counts);
  if (haveRegions && !summariseRegions(regions.images, regions.summary))
    return failWith("No level number is common to every image in " + o.levelsDir, -2);

  if (!o.outDir.empty() && !writeReport(o.outDir,
                                        reportFiles(haveBoundaries ? &boundaries : nullptr,
                                                    haveRegions ? &regions : nullptr),
                                        error))
    return failWith(error, -3);
  if (haveBoundaries) console << boundaryTable(boundaries);
  if (haveRegions) console << (haveBoundaries ? "\n" : "") << regionTable(regions);
  if (!o.outDir.empty()) console << "Results written to " << o.outDir << "\n";
  console.flush();
  made.firstMade.clear();
  return 0;
}

int evaluateCommand(const std::vector<std::string>& args, std::ostream& console) {
  EvaluateOptions options;
  bool help = false, version = false;
  std::string error;
  if (!parseEvaluateOptions(args, options, help, version, error)) {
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
  return runEvaluate(options, console);
}

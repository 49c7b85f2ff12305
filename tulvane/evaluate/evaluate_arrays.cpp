/*
 * Scores boundary maps and region segmentations held in memory against human ground truth, and
 * returns report files and console text. evaluateArrays gathers the ground truth by stem, settles
 * which map or set of levels belongs to which humans, and only then reads the folder files it
 * needs. Each pair becomes a task; the tasks may run in parallel, each writing its own result slot
 * and error string. Tasks borrow pointers into the caller's arrays and the local truth table, so
 * neither may be changed structurally while they run. Results are summarised in the tasks' stem
 * order.
 */
#include "tulvane/evaluate/evaluate_arrays.hpp"

#include <algorithm>
#include <map>
#include <new>
#include <thread>

#include "common/task_runner.hpp"
#include "common/text_format.hpp"
#include "formats/benchmark/edge_truth.hpp"
#include "tulvane/evaluate/benchmark_files.hpp"
#include "tulvane/evaluate/boundary_benchmark.hpp"
#include "tulvane/evaluate/edge_suppression.hpp"
#include "tulvane/evaluate/region_measures.hpp"

namespace tulvane {

namespace {

// One image's boundary scoring. `map` points either at the caller's strengths or at this object's
// own `own`; in the second case the task must not be moved afterwards, or the pointer would refer
// to the old object.
struct BoundaryTask {
  std::string stem;
  const StrengthMap* map = nullptr;  // null: nothing detected
  StrengthMap own;                   // an 8-bit map's strengths
  const std::vector<HumanSegmentation>* humans = nullptr;
  std::string error;
};

// One image's region scoring. The pointers are borrowed, and `error` is written by the worker that
// runs the task and read once all tasks have returned.
struct RegionTask {
  std::string stem;
  const std::vector<std::pair<int64_t, LabelImage>>* levels = nullptr;
  const std::vector<HumanSegmentation>* humans = nullptr;
  std::string error;
};

// Fills one BoundaryCounts per threshold, or returns false with the reason in task.error. It runs
// on a worker, so it must touch nothing shared except to read it.
bool boundaryCounts(BoundaryTask& task, const std::vector<double>& thresholds,
                    const EvaluateArraySettings& settings, std::vector<BoundaryCounts>& counts) {
  if (task.humans->empty()) {
    task.error = "No human segmentation for image " + task.stem;
    return false;
  }
  std::vector<BoundaryImage> boundaries;
  for (const HumanSegmentation& human : *task.humans) boundaries.push_back(human.boundaries);
  // Without a map only the humans' boundary pixels count, alike at every threshold: two humans
  // with 100 and 120 pixels add 220 to sumR, so the image still weighs on recall.
  if (task.map == nullptr) {
    BoundaryCounts c;
    for (const BoundaryImage& b : boundaries)
      for (uint8_t p : b.pixels) c.sumR += p != 0;
    counts.assign(thresholds.size(), c);
    return true;
  }
  const BoundaryImage& first = task.humans->front().boundaries;
  if (first.width != task.map->width || first.height != task.map->height) {
    task.error = "Map " + task.stem + " is " + sizeText(task.map->width, task.map->height) +
                 " but its ground truth " + task.stem + " is " +
                 sizeText(first.width, first.height);
    return false;
  }
  counts = settings.nms ? evaluateBoundaryMap(suppressEdges(*task.map), boundaries, thresholds,
                                              settings.maxDist, settings.thin)
                        : evaluateBoundaryMap(*task.map, boundaries, thresholds, settings.maxDist,
                                              settings.thin);
  return true;
}

// Fills `scores` for one image's levels, or returns false with the reason in task.error.
bool regionScores(RegionTask& task, ImageRegionScores& scores) {
  if (task.humans->empty()) {
    task.error = "No human segmentation for image " + task.stem;
    return false;
  }
  std::vector<LabelImage> humans;
  for (const HumanSegmentation& human : *task.humans) {
    // Humans built from edge images carry boundaries but no label image, and regions cannot be
    // scored against them.
    if (human.segmentation.width == 0) {
      task.error = "Ground truth of " + task.stem + " has no Segmentation";
      return false;
    }
    humans.push_back(human.segmentation);
  }
  const LabelImage& first = humans.front();
  // Pointers are sorted instead of whole images. Levels given as 30, 10, 20 are then copied as 10,
  // 20, 30, with numbers[k] belonging to levels[k].
  std::vector<std::pair<int64_t, const LabelImage*>> sorted;
  for (const auto& level : *task.levels) sorted.emplace_back(level.first, &level.second);
  std::sort(sorted.begin(), sorted.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<LabelImage> levels;
  std::vector<int64_t> numbers;
  for (const auto& [number, level] : sorted) {
    if (level->width != first.width || level->height != first.height) {
      task.error = "Level " + std::to_string(number) + " of " + task.stem + " is " +
                   sizeText(level->width, level->height) + " but its ground truth " + task.stem +
                   " is " + sizeText(first.width, first.height);
      return false;
    }
    levels.push_back(*level);
    numbers.push_back(number);
  }
  scores = evaluateRegionLevels(levels, numbers, humans);
  return true;
}

}  // namespace

// Returns false with `error` set at the first problem. The report is reset on entry, but after a
// failure its console text may already hold notices about skipped or missing maps.
bool evaluateArrays(const EvaluateArrays& arrays, const EvaluateArraySettings& settings,
                    EvaluateArrayReport& report, std::string& error) {
  report = EvaluateArrayReport{};
  // The humans of every stem with ground truth: label images and their
  // boundaries, or the folder's files as the program reads them.
  std::map<std::string, std::vector<HumanSegmentation>> truth;
  // Where each folder stem's humans can be read from. Such a stem also gets an entry in `truth`,
  // left empty until its files are read.
  std::map<std::string, TruthSource> truthFiles;
  if (!arrays.truthDir.empty()) {
    TruthFolder folder;
    std::vector<std::string> stems;
    if (!listTruthFolder(arrays.truthDir, folder, error)) return false;
    if (arrays.truthEdges) {
      if (!checkEdgeTruthFolder(folder, error)) return false;
      stems = edgeTruthStems(folder);
    } else if (!listTruthStems(folder, stems, error)) {
      return false;
    }
    for (const std::string& stem : stems) {
      TruthSource& source = truthFiles[stem];
      if (!(arrays.truthEdges ? findEdgeTruth(folder, stem, source, error)
                              : findTruth(folder, stem, source, error)))
        return false;
      // A stem without usable truth is dropped from both tables. Otherwise the bare lookup creates
      // the empty entry that lets the pairing below find the stem before any file is read.
      if (source.kind == TruthKind::none)
        truthFiles.erase(stem);
      else
        truth[stem];
    }
  }
  for (const auto& [stem, images] : arrays.truths) {
    // Arrays given for a stem that the folder also has take its place: the entry is no longer
    // empty, so readHumansOf leaves the files alone.
    std::vector<HumanSegmentation>& humans = truth[stem];
    for (const LabelImage& labels : images) {
      if (!arrays.truthEdges) {
        humans.push_back({labels, boundariesOfLabels(labels)});
        continue;
      }
      HumanSegmentation edges;  // boundaries only
      edges.boundaries = {labels.width, labels.height, std::vector<uint8_t>(labels.labels.size())};
      for (size_t p = 0; p < labels.labels.size(); ++p)
        edges.boundaries.pixels[p] = labels.labels[p] != 0;
      humans.push_back(std::move(edges));
    }
  }
  // The returned address stays valid because std::map never moves its elements; readHumansOf later
  // fills the same vector in place.
  const auto humansOf = [&](const std::string& stem) -> const std::vector<HumanSegmentation>* {
    const auto found = truth.find(stem);
    return found == truth.end() ? nullptr : &found->second;
  };
  // A folder's humans are read only for the images scored.
  const auto readHumansOf = [&](const std::string& stem) {
    const auto file = truthFiles.find(stem);
    // An image with both a map and levels comes here twice; the second call finds the humans
    // present and does not read them again.
    if (file == truthFiles.end() || !truth[stem].empty()) return true;
    if (!(arrays.truthEdges ? readEdgeTruth(file->second, truth[stem], error)
                            : readTruth(file->second, truth[stem], error)))
      return false;
    drawMissingBoundaries(truth[stem]);
    return true;
  };

  // Which images belong together, settled before any is scored.
  std::vector<BoundaryTask> boundaryTasks;
  // Taken from the input before strays are dropped, so that a run whose maps are all strays fails,
  // while a run with levels alone asks for no maps.
  const bool haveMaps = !arrays.maps.empty() || !arrays.strengths.empty();
  for (const auto& [stem, map] : arrays.maps) {
    BoundaryTask task;
    task.stem = stem;
    // `map` stays null for now, since the task is still to be moved and sorted. A pointer to `own`
    // is set after that.
    task.own = strengthOf(map);
    boundaryTasks.push_back(std::move(task));
  }
  for (const auto& [stem, map] : arrays.strengths) {
    BoundaryTask task;
    task.stem = stem;
    task.map = &map;
    boundaryTasks.push_back(std::move(task));
  }
  std::vector<BoundaryTask> kept;
  for (BoundaryTask& task : boundaryTasks) {
    task.humans = humansOf(task.stem);
    if (task.humans != nullptr) {
      kept.push_back(std::move(task));
      continue;
    }
    if (!settings.skipStrays) {
      error = "No ground truth for map " + task.stem;
      return false;
    }
    report.console += "No ground truth for " + task.stem + ": skipped\n";
  }
  boundaryTasks = std::move(kept);
  if (haveMaps && boundaryTasks.empty()) {
    error = "No map has ground truth";
    return false;
  }
  // (An edge image <a>_<k>.png of a folder may be the one human of image <a>_<k>:
  // those folders keep the program's own check of each map.)
  if (haveMaps && !(arrays.truthEdges && !arrays.truthDir.empty())) {
    // Ground truth that no map claims would otherwise drop out of the totals unnoticed, and recall
    // would look better than it is.
    for (const auto& [stem, humans] : truth) {
      const bool mapped = std::any_of(boundaryTasks.begin(), boundaryTasks.end(),
                                      [&](const BoundaryTask& t) { return t.stem == stem; });
      if (mapped) continue;
      if (!settings.allowMissing) {
        error =
            "No map for ground truth " + stem + " (allow_missing counts it as nothing detected)";
        return false;
      }
      report.console += "No map for ground truth " + stem + ": counted as nothing detected\n";
      BoundaryTask task;
      task.stem = stem;
      task.humans = &humans;
      boundaryTasks.push_back(std::move(task));
    }
  }
  std::sort(boundaryTasks.begin(), boundaryTasks.end(),
            [](const BoundaryTask& a, const BoundaryTask& b) { return a.stem < b.stem; });
  // Sorting has put equal stems side by side. A stem repeats when, for example, it is given both
  // as an 8-bit map and as strengths.
  for (size_t k = 1; k < boundaryTasks.size(); ++k)
    if (boundaryTasks[k].stem == boundaryTasks[k - 1].stem) {
      error = "Map " + boundaryTasks[k].stem + " is given twice";
      return false;
    }
  // The 8-bit maps' strengths, now that the tasks stay where they are.
  for (BoundaryTask& task : boundaryTasks)
    if (task.map == nullptr && task.own.width > 0) task.map = &task.own;

  std::vector<RegionTask> regionTasks;
  for (const auto& [stem, levels] : arrays.levels) {
    RegionTask task;
    task.stem = stem;
    task.levels = &levels;
    task.humans = humansOf(stem);
    // Levels without ground truth are an error even when skipStrays is set; that setting covers
    // maps only.
    if (task.humans == nullptr) {
      error = "No ground truth for the levels of " + stem;
      return false;
    }
    if (levels.empty()) {
      error = "No levels for image " + stem;
      return false;
    }
    regionTasks.push_back(std::move(task));
  }
  std::sort(regionTasks.begin(), regionTasks.end(),
            [](const RegionTask& a, const RegionTask& b) { return a.stem < b.stem; });
  if (boundaryTasks.empty() && regionTasks.empty()) {
    error = "Nothing to evaluate: no maps and no levels";
    return false;
  }

  // Reading waits until the pairing has succeeded, so a mismatch is reported without loading
  // images. It happens before the workers start because it changes `truth` and `error`, which have
  // no lock.
  for (const BoundaryTask& t : boundaryTasks)
    if (!readHumansOf(t.stem)) return false;
  for (const RegionTask& t : regionTasks)
    if (!readHumansOf(t.stem)) return false;
  // hardware_concurrency may return 0 when the number is unknown, hence the minimum of one job.
  const int jobs =
      settings.jobs > 0 ? settings.jobs : int(std::max(1u, std::thread::hardware_concurrency()));
  BoundaryResults boundaries;
  boundaries.thresholds = benchmarkThresholds(settings.thresholds);
  boundaries.maxDist = settings.maxDist;
  // Both result vectors get their full size first, so workers write to separate elements and
  // nothing is reallocated under them.
  boundaries.counts.resize(boundaryTasks.size());
  RegionResults regions;
  regions.images.resize(regionTasks.size());
  const size_t nb = boundaryTasks.size();
  // One index range covers both kinds: with 3 boundary and 2 region tasks, 0 to 2 are boundaries,
  // and 3 and 4 are regions 0 and 1.
  const size_t failed = runIndexedTasks(nb + regionTasks.size(), jobs, [&](size_t i) {
    std::string& taskError = i < nb ? boundaryTasks[i].error : regionTasks[i - nb].error;
    try {
      return i < nb ? boundaryCounts(boundaryTasks[i], boundaries.thresholds, settings,
                                     boundaries.counts[i])
                    : regionScores(regionTasks[i - nb], regions.images[i - nb]);
    } catch (const std::bad_alloc&) {
      taskError = "Out of memory evaluating image " +
                  (i < nb ? boundaryTasks[i].stem : regionTasks[i - nb].stem);
      return false;
    }
  });
  // The returned index names a failed task; a value equal to the number of tasks or above means
  // that none failed.
  if (failed < nb) {
    error = boundaryTasks[failed].error;
    return false;
  }
  if (failed < nb + regionTasks.size()) {
    error = regionTasks[failed - nb].error;
    return false;
  }
  // Stems are added in task order, so stems[k] names the image behind counts[k] or images[k].
  for (const BoundaryTask& t : boundaryTasks) boundaries.stems.push_back(t.stem);
  for (const RegionTask& t : regionTasks) regions.stems.push_back(t.stem);
  const bool haveBoundaries = !boundaryTasks.empty(), haveRegions = !regionTasks.empty();
  if (haveBoundaries)
    boundaries.summary = summariseBoundaries(boundaries.thresholds, boundaries.counts);
  std::vector<double> levelValues;
  if (haveRegions)
    for (int64_t level : alignLevels(regions.images)) levelValues.push_back(double(level));
  if (haveRegions && !summariseRegions(regions.images, regions.summary)) {
    error = "No level number is common to every image";
    return false;
  }
  // A null pointer tells the report writers that this half of the evaluation did not take place.
  BoundaryResults* b = haveBoundaries ? &boundaries : nullptr;
  RegionResults* r = haveRegions ? &regions : nullptr;
  report.files = reportFiles(b, r);
  for (ReportFile& f : benchmarkFiles(b, r, levelValues)) report.files.push_back(std::move(f));
  if (b != nullptr) report.console += boundaryTable(*b);
  if (r != nullptr) report.console += (b != nullptr ? "\n" : "") + regionTable(*r);
  return true;
}

}  // namespace tulvane

#include "tulvane/pipeline/segment_command.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iomanip>
#include <limits>
#include <new>
#include <sstream>
#include <stdexcept>

#include "common/atomic_file.hpp"
#include "common/binary_writer.hpp"
#include "common/command_line.hpp"
#include "common/output_folder.hpp"
#include "common/task_runner.hpp"
#include "common/text_format.hpp"
#include "common/version.hpp"
#include "formats/benchmark/contour_files.hpp"
#include "formats/images/image_codecs.hpp"
#include "formats/images/image_loading.hpp"
#include "formats/segmentation/segmentation_writers.hpp"
#include "ormisk/boundary_map.hpp"
#include "ormisk/ormisk_options.hpp"
#include "tulvane/hierarchy/display/display_library.hpp"
#include "tulvane/hierarchy/display/display_options.hpp"
#include "tulvane/pipeline/photo_hierarchy.hpp"
#include "tulvane/segment/cue_merging.hpp"
#include "tulvane/segment/region_merging.hpp"
#include "tulvane/segment/ultrametric_map.hpp"
#include "tulvane/segment/watershed.hpp"

const char* const segmentUsage =
    "Usage: TulvaneSegment PHOTO [--map MAP] OUTPUT...\n"
    "       TulvaneSegment --ucm FILE [--levels N] OUTPUT...\n"
    "Segments PHOTO into nested regions, or reads the hierarchy of a contour map,\n"
    "and writes the files TulvaneHierarchy reads, its edge hierarchy or its contour map.\n"
    "  --labels DIR     writes DIR/NAME/NAME_<t>.label for t = 5, 10, ... up to the\n"
    "                   first level with a single region (DIR is made when missing)\n"
    "  --regions DIR    writes DIR/NAME.region and DIR/NAME.corr (DIR is made when missing)\n"
    "  --hierarchy DIR  writes DIR/NAME.edge and DIR/NAME.nodamat, as TulvaneHierarchy\n"
    "                   does from the files above (DIR must exist)\n"
    "  --image NAME     the stem of every file name (needed by the three above)\n"
    "  --render FILE    with --hierarchy: draws it over the photo into FILE (.png),\n"
    "                   as TulvaneHierarchy --render does\n"
    "  --html FILE      with --hierarchy: writes its web page, as TulvaneHierarchy --html\n"
    "  --ucm-out FILE   writes the contour map: FILE.mat the benchmark's ucm2 matrix,\n"
    "                   any other name a 16-bit PNG, 65535 the top merge\n"
    "  --map MAP        segment this boundary map (8-bit grey, of the photo's size;\n"
    "                   PNG keeps it exact) instead of computing Ormisk's\n"
    "  --ucm FILE       the hierarchy of a contour map instead of a photo: a .mat file\n"
    "                   holding ucm2, or a 16-bit or 8-bit grey picture\n"
    "  --levels N       with --ucm: N levels at t = 1/N, 2/N, ... 1 (1 to 51; 51)\n"
    "  --threads N      compute with N worker threads (1 to 1024; the files are the\n"
    "                   same on any number)\n"
    "  --help           this text\n"
    "  --version        the program's version\n";

const std::string segmentVersion = versionLine("TulvaneSegment");

namespace {

bool singleColour(const cv::Mat& photo) {
  const cv::Vec3b first = photo.at<cv::Vec3b>(0, 0);
  for (int y = 0; y < photo.rows; ++y)
    for (int x = 0; x < photo.cols; ++x)
      if (photo.at<cv::Vec3b>(y, x) != first) return false;
  return true;
}

// Creates `dir` unless it is there; `made` tells whether this call made it.
// Made first and looked at after, so that another run making it at the same
// moment is no failure.
bool ensureFolder(const std::string& dir, bool& made) {
  made = mkdir(dir.c_str(), 0777) == 0;
  if (made) return true;
  struct stat st;
  return errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

void say(std::ostream* out, const std::string& line) {
  if (out != nullptr) *out << line << std::flush;
}

// A number as the console shows thresholds: up to six significant digits.
std::string shortNumber(double value) {
  std::ostringstream text;
  text << std::setprecision(6) << value;
  return text.str();
}

}  // namespace

bool parseSegmentOptions(const std::vector<std::string>& args, SegmentOptions& options,
                         std::string& error) {
  options = SegmentOptions{};
  options.files.labelsDir.clear();
  options.files.regionsDir.clear();
  options.files.imageName.clear();
  bool image = false, levels = false;
  std::string levelText, threads;
  bool optionsEnded = false;  // after "--" an argument is the photo
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    if (optionsEnded || !isLongOption(arg)) {
      // "--" ends the options; every other argument, "-odd.png" too, is the photo.
      if (!optionsEnded && arg == "--") {
        optionsEnded = true;
        continue;
      }
      if (!options.photo.empty()) {
        error = "More than one photo: " + arg + "\n";
        return false;
      }
      options.photo = arg;
      continue;
    }
    if (arg == "--help") {
      options.help = true;
      continue;
    }
    if (arg == "--version") {
      options.version = true;
      continue;
    }
    std::string* target = nullptr;
    if (arg == "--labels")
      target = &options.files.labelsDir, options.labels = true;
    else if (arg == "--regions")
      target = &options.files.regionsDir, options.regions = true;
    else if (arg == "--hierarchy")
      target = &options.hierarchyDir;
    else if (arg == "--image")
      target = &options.files.imageName, image = true;
    else if (arg == "--map")
      target = &options.mapPath;
    else if (arg == "--ucm")
      target = &options.ucmPath;
    else if (arg == "--ucm-out")
      target = &options.ucmOut;
    else if (arg == "--render")
      target = &options.render;
    else if (arg == "--html")
      target = &options.html;
    else if (arg == "--levels")
      target = &levelText, levels = true;
    else if (arg == "--threads")
      target = &threads;
    else {
      error = unknownOptionLine(arg, segmentUsage);
      return false;
    }
    if (k + 1 >= args.size()) {
      error = "Missing value after " + arg + "\n";
      return false;
    }
    *target = args[++k];
    if (target == &threads && !parseThreadCount(threads, options.threads)) {
      error = "Bad number of threads " + threads + "\n";
      return false;
    }
  }
  if (options.help || options.version) return true;
  const bool named = options.labels || options.regions || !options.hierarchyDir.empty();
  if (levels) {
    const bool digits = !levelText.empty() && levelText.size() <= 2 &&
                        std::all_of(levelText.begin(), levelText.end(),
                                    [](char c) { return c >= '0' && c <= '9'; });
    options.ucmLevels = digits ? std::stoi(levelText) : 0;
  }
  if (options.photo.empty() && options.ucmPath.empty())
    error = "Missing PHOTO\n";
  else if (!options.photo.empty() && !options.ucmPath.empty())
    error = "Both a photo and --ucm: " + options.photo + "\n";
  else if (!options.ucmPath.empty() && !options.mapPath.empty())
    error = "--map is for photos, not with --ucm\n";
  else if (levels && options.ucmPath.empty())
    error = "--levels is for --ucm\n";
  else if (options.ucmLevels < 1 || options.ucmLevels > maxLevels)
    error = "--levels takes 1 to 51, not " + levelText + "\n";
  else if ((!options.render.empty() || !options.html.empty()) && options.hierarchyDir.empty())
    error = std::string(options.render.empty() ? "--html" : "--render") + " needs --hierarchy\n";
  else if (!options.render.empty() && !isPngName(options.render))
    error = "--render needs a name ending in .png: " + options.render + "\n";
  else if (!named && options.ucmOut.empty())
    error = "Missing an output: --labels, --regions, --hierarchy or --ucm-out\n";
  else if (named && (!image || options.files.imageName.empty()))
    error = "Missing --image\n";
  else
    return true;
  return false;
}

SegmentStatus segmentPhoto(const SegmentOptions& options, SegmentSource& source,
                           SegmentSummary& summary, std::ostream* progress) {
  // A FIFO would block the decoder, a JPEG cut short decode half grey.
  const cv::Mat photo =
      imageFileLoadable(options.photo) ? readImage(options.photo, ReadMode::colour) : cv::Mat();
  if (photo.empty()) {
    summary.failedPath = options.photo;
    return SegmentStatus::photoNotLoaded;
  }
  summary.photoSize = photo.size();
  if (int64_t(photo.rows) * photo.cols > std::numeric_limits<int32_t>::max()) {
    summary.failedPath = options.photo;
    return SegmentStatus::photoTooLarge;
  }
  cv::Mat map;
  if (!options.mapPath.empty()) {
    say(progress, "Read map " + options.mapPath + "\n");
    if (imageFileLoadable(options.mapPath)) map = readImage(options.mapPath, ReadMode::grey);
    summary.failedPath = options.mapPath;
    if (map.empty()) return SegmentStatus::mapNotLoaded;
    summary.mapSize = map.size();
    if (map.size() != photo.size()) return SegmentStatus::mapSizeDiffers;
    summary.failedPath.clear();
  }
  segmentImage(photo, map, source, summary, progress);
  return SegmentStatus::ok;
}

void segmentImage(const cv::Mat& photo, const cv::Mat& given, SegmentSource& source,
                  SegmentSummary& summary, std::ostream* progress) {
  cv::Mat map = given;
  if (map.empty()) {
    say(progress, "Boundary map\n");
    // A photo of one colour has no boundary anywhere; the map, stretched to
    // 0..255 whatever its range, would make one of its border terms.
    if (singleColour(photo)) {
      map = cv::Mat(photo.size(), CV_8UC1, cv::Scalar(0));
    } else {
      // Drawn from a generator of its own: the map is the photo's alone,
      // however many photos one process segments (the program segments one).
      RandomGenerator fresh;
      MapWorkingSet work = makeWorkingSet(photo.cols, photo.rows);
      map = computeBoundaryMap(photo, work, nullptr, false, fresh);
    }
  }
  summary.mapSize = map.size();

  source = SegmentSource{};
  source.width = map.cols;
  source.height = map.rows;
  summary.nBasins = watershedBasins(map, source.leaves);
  say(progress, "Watershed, basins: " + std::to_string(summary.nBasins) + "\n");
  say(progress, "Merge regions\n");
  source.tree = mergeTreeOf(summary.nBasins,
                            mergeRegionsByCues(basinAdjacency(map, source.leaves),
                                               basinCues(photo, source.leaves, summary.nBasins),
                                               int64_t(map.rows) * map.cols));
  source.thresholds = builderThresholds();
  source.map = map;
}

SegmentStatus readContourSource(const SegmentOptions& options, SegmentSource& source,
                                SegmentSummary& summary, std::ostream* progress) {
  say(progress, "Read contour map " + options.ucmPath + "\n");
  summary.failedPath = options.ucmPath;
  ContourMatrix ucm2;
  if (!readContourFile(options.ucmPath, ucm2, summary.failedLine))
    return SegmentStatus::contourNotRead;
  ContourHierarchy hierarchy;
  switch (readContourHierarchy(ucm2, options.ucmLevels, hierarchy, summary.offendingLevel)) {
    case ContourStatus::ok:
      break;
    case ContourStatus::badSize:
      summary.failedLine = "File " + options.ucmPath + " is no contour map: its matrix is " +
                           sizeText(ucm2.cols, ucm2.rows) + ", not (2W + 1) x (2H + 1)";
      return SegmentStatus::contourNotRead;
    case ContourStatus::notUltrametric:
      return SegmentStatus::notUltrametric;
  }
  summary.failedPath.clear();
  source = SegmentSource{};
  source.width = hierarchy.width;
  source.height = hierarchy.height;
  source.leaves = std::move(hierarchy.leaves);
  source.tree = std::move(hierarchy.tree);
  source.thresholds = std::move(hierarchy.thresholds);
  source.fromContours = true;
  summary.nBasins = source.tree.nLeaves;
  return SegmentStatus::ok;
}

SegmentStatus writeSegmentOutputs(const SegmentOptions& options, const SegmentSource& source,
                                  const LevelPlan& plan, SegmentSummary& summary,
                                  std::ostream* progress) {
  // The display library and the photo, for the picture and the page.
  TulvaneDisplayEntry display = nullptr;
  LoadedPhoto photo;
  if (!options.render.empty() || !options.html.empty()) {
    if ((display = loadDisplayLibrary(summary.failedLine)) == nullptr)
      return SegmentStatus::displayNotLoaded;
    if (!options.photo.empty()) {
      photo.display = display;
      photo.request.photoPath = options.photo.c_str();
      if (askDisplay(display, photo.request) != tulvaneDisplayOk) {
        summary.failedPath = options.photo;
        return SegmentStatus::photoNotLoaded;
      }
    }
  }

  const SegmentationFiles& files = options.files;
  const int32_t nLevels = int32_t(plan.nRegions.size());
  const std::string labelFolder = files.labelsDir + files.imageName;
  bool madeFolder = false;
  if (options.labels && !ensureFolder(labelFolder, madeFolder)) {
    summary.failedPath = labelFolder;
    return SegmentStatus::cannotCreateFolder;
  }
  // Every file is written in full before any is renamed into place, so a
  // failure on the way leaves nothing; a label folder made here goes again.
  struct FolderCleanup {
    const std::string& folder;
    bool remove;
    ~FolderCleanup() {
      if (remove) rmdir(folder.c_str());
    }
  } cleanup{labelFolder, madeFolder};
  AtomicOutputSet outputs;  // goes before the folder does
  outputs.name = files.imageName;
  const auto open = [&](const std::string& path) {
    AtomicOutput* out = openInOutputSet(outputs, path);
    if (out == nullptr) summary.failedPath = path;
    return out;
  };
  const auto refused = [&](const std::string& path) {
    summary.failedPath = path;
    return SegmentStatus::cannotWrite;
  };
  const auto makeLevel = [&](int32_t level, LabelMap& labels) {
    std::vector<int32_t> labelOfLeaf;
    leafLabels(source.tree, plan, level, labelOfLeaf);
    levelLabelMap(source.leaves, labelOfLeaf, labels);
  };

  // Label files and the region table, level by level from the finest: the
  // table gets each level's new records as the level is made.
  if (options.labels || options.regions) {
    AtomicOutput* regionOut = nullptr;
    std::string bytes;
    if (options.regions) {
      if ((regionOut = open(regionFilePath(files))) == nullptr) return SegmentStatus::cannotOpen;
      appendInt32(bytes, plan.nRecords);
      putAtomicOutput(*regionOut, bytes);
    }
    LabelMap labels;
    std::vector<RegionRecord> records;
    for (int32_t level = 0; level < nLevels; ++level) {
      makeLevel(level, labels);
      if (options.labels) {
        const std::string path = labelFilePath(files, level);
        if (!labelFileBytes(labels, plan.width, plan.height, plan.nRegions[size_t(level)], bytes))
          return refused(path);
        AtomicOutput* out = open(path);
        if (out == nullptr) return SegmentStatus::cannotOpen;
        putAtomicOutput(*out, bytes);
      }
      if (regionOut != nullptr) {
        newLevelRecords(plan, level, labels, records);
        if (!regionFileSlice(records, 0, records.size(), bytes))
          return refused(regionFilePath(files));
        bytes.erase(0, 4);  // the slice's own count; the table's leads the file
        putAtomicOutput(*regionOut, bytes);
      }
    }
    if (options.regions) {
      const std::string corrPath = corrFilePath(files);
      if (!corrFileBytes(plan.corr, bytes)) return refused(corrPath);
      AtomicOutput* out = open(corrPath);
      if (out == nullptr) return SegmentStatus::cannotOpen;
      putAtomicOutput(*out, bytes);
    }
  }

  if (!options.hierarchyDir.empty()) {
    say(progress, "Build hierarchy\n");
    HierarchySettings settings;
    static_cast<SegmentationFiles&>(settings) = files;
    settings.hierarchyDir = options.hierarchyDir;
    BuildOutputs pictures;
    if (display != nullptr)
      pictures = [&](const HierarchyBuild& build, AtomicOutputSet& set) {
        BuildPictures asked;
        asked.render = options.render;
        asked.html = options.html;
        return writeBuildPictures(display, photo.request.photo, build, files.imageName, asked, set);
      };
    const BuildFailure failed =
        writePlanHierarchy(plan, makeLevel, settings, outputs, summary.numNodes, 0, pictures);
    if (failed.failed) {
      summary.failedLine = failed.line;
      return SegmentStatus::tooManyEdges;
    }
  }

  if (!options.ucmOut.empty()) {
    const ContourMatrix ucm2 =
        contourMatrixOf(source.tree, source.leaves, source.width, source.height);
    AtomicOutput* out = open(options.ucmOut);
    if (out == nullptr) return SegmentStatus::cannotOpen;
    if (isContourMatPath(options.ucmOut)) {
      if (uint64_t(ucm2.rows) * uint64_t(ucm2.cols) > (uint64_t(1) << 28))
        return refused(options.ucmOut);
      putContourMat(*out, ucm2);
    } else {
      double top = 0;
      for (size_t k = size_t(source.tree.nLeaves); k < source.tree.height.size(); ++k)
        top = std::max(top, contourValueOfHeight(source.tree.height[k]));
      putAtomicOutput(*out,
                      contourPngBytes(contourPicture(ucm2, top), source.width, source.height));
    }
  }

  // Deeper levels left by an earlier run would mix two segmentations in one
  // folder; they go in the same instant as the new files appear.
  if (options.labels)
    for (int32_t level = nLevels; level < maxLevels; ++level)
      retireInOutputSet(outputs, labelFilePath(files, level));
  if (!commitOutputSet(outputs, &summary.failedPath)) return SegmentStatus::cannotWrite;
  cleanup.remove = false;
  return SegmentStatus::ok;
}

namespace {

// The failure line of `status` (not ok).
std::string failureLine(SegmentStatus status, const SegmentOptions& options,
                        const SegmentSummary& summary, const SegmentSource& source) {
  const std::string& path = summary.failedPath;
  switch (status) {
    case SegmentStatus::photoNotLoaded:
    case SegmentStatus::mapNotLoaded:
      return "Cannot open file " + path + " for reading\n";
    case SegmentStatus::photoTooLarge:
      return "Photo " + path + " is too large\n";
    case SegmentStatus::mapSizeDiffers:
      return "Map " + path + " is " + sizeText(summary.mapSize.width, summary.mapSize.height) +
             ", photo " + options.photo + " is " +
             sizeText(summary.photoSize.width, summary.photoSize.height) + "\n";
    case SegmentStatus::contourNotRead:
      return summary.failedLine + "\n";
    case SegmentStatus::notUltrametric:
      return "Contour map " + path + " is not ultrametric at level " +
             std::to_string((summary.offendingLevel + 1) * levelStep) +
             " (t = " + shortNumber(double(summary.offendingLevel + 1) / options.ucmLevels) + ")\n";
    case SegmentStatus::cannotCreateFolder:
      return "Cannot create folder " + path + "\n";
    case SegmentStatus::cannotOpen:
      return "Cannot open file " + path + " for writing\n";
    case SegmentStatus::cannotWrite:
      return "Cannot write file " + path + "\n";
    case SegmentStatus::tooManyEdges:
    case SegmentStatus::displayNotLoaded:
      return summary.failedLine;
    case SegmentStatus::ok:
      break;
  }
  (void)source;
  return "";
}

}  // namespace

int runSegmentCommand(const std::vector<std::string>& args, std::ostream& console) {
  SegmentOptions options;
  std::string error;
  const auto finish = [&](const std::string& line, int status) {
    console << line << std::flush;
    return status;
  };
  if (!parseSegmentOptions(args, options, error))
    return finish(error + (isUnknownOptionLine(error) ? "" : segmentUsage), -1);
  if (options.help) return finish(segmentUsage, 0);
  if (options.version) return finish(segmentVersion, 0);
  options.files = withTrailingSlashes(options.files);
  if (!options.hierarchyDir.empty() && options.hierarchyDir.back() != '/')
    options.hierarchyDir.push_back('/');
  // The folders are made (parents too) and checked before the work; the
  // image's own label folder is made with the files, and goes with them.
  for (const std::string& dir : {options.labels ? options.files.labelsDir : std::string(),
                                 options.regions ? options.files.regionsDir : std::string()}) {
    if (dir.empty()) continue;
    std::string named = dir;  // as the user gave it, without the slash added above
    while (named.size() > 1 && named.back() == '/') named.pop_back();
    const FolderProblem folder = makeOutputFolder(named);
    if (folder.failed) return finish(folderProblemLine(folder) + "\n", -1);
  }
  if (options.labels) {
    const std::string labelFolder = options.files.labelsDir + options.files.imageName;
    struct stat st;
    if (stat(labelFolder.c_str(), &st) == 0) {
      FolderProblem folder = checkOutputFolder(labelFolder);
      // A file in its place: the folder cannot be made.
      if (folder.error == ENOTDIR) folder.created = true;
      if (folder.failed) return finish(folderProblemLine(folder) + "\n", -1);
    }
  }
  // The map's thread pool ends the process when a thread does not start:
  // it gets only as many as can (the map is the same on any number).
  cv::setNumThreads(
      threadsThatCanStart(options.threads > 0 ? options.threads : cv::getNumThreads()));

  try {
    SegmentSource source;
    SegmentSummary summary;
    SegmentStatus status = options.ucmPath.empty()
                               ? segmentPhoto(options, source, summary, &console)
                               : readContourSource(options, source, summary, &console);
    if (status != SegmentStatus::ok)
      return finish(failureLine(status, options, summary, source), -1);
    const LevelPlan plan = planLevels(source.tree, source.width, source.height, source.thresholds);
    const double scale = source.fromContours ? 1.0 / 255.0 : 1.0;
    say(&console, "Levels: " + std::to_string(plan.nRegions.size()) +
                      ", t = " + shortNumber(plan.thresholds.front() * scale) + " to " +
                      shortNumber(plan.thresholds.back() * scale) + "\n");
    say(&console, "Write files\n");
    status = writeSegmentOutputs(options, source, plan, summary, &console);
    if (status != SegmentStatus::ok)
      return finish(failureLine(status, options, summary, source), -1);
    std::string done;
    if (options.labels)
      done += "Label files written to " + options.files.labelsDir + options.files.imageName + "/\n";
    if (options.regions)
      done += "Region table written to " + regionFilePath(options.files) + "\n" +
              "Correspondence table written to " + corrFilePath(options.files) + "\n";
    if (!options.hierarchyDir.empty())
      done += "Hierarchy (" + std::to_string(summary.numNodes) + " nodes) written to " +
              options.hierarchyDir + options.files.imageName + ".edge and .nodamat\n";
    if (!options.render.empty()) done += "Picture written to " + options.render + "\n";
    if (!options.html.empty()) done += "Page written to " + options.html + "\n";
    if (!options.ucmOut.empty()) done += "Contour map written to " + options.ucmOut + "\n";
    return finish(done, 0);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  } catch (const cv::Exception&) {
    // OpenCV fails to allocate its images this way.
  }
  return finish("Out of memory\n", -1);
}

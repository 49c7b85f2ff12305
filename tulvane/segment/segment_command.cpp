#include "tulvane/segment/segment_command.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <new>
#include <stdexcept>

#include "common/atomic_file.hpp"
#include "common/command_line.hpp"
#include "common/console.hpp"
#include "common/output_folder.hpp"
#include "common/task_runner.hpp"
#include "common/text_format.hpp"
#include "common/version.hpp"
#include "ormisk/boundary_map.hpp"
#include "ormisk/image_codecs.hpp"
#include "ormisk/image_loading.hpp"
#include "ormisk/ormisk_options.hpp"
#include "tulvane/hierarchy/segmentation/segmentation_writers.hpp"
#include "tulvane/segment/region_merging.hpp"
#include "tulvane/segment/watershed.hpp"

const char* const segmentUsage =
    "Usage: TulvaneSegment PHOTO --labels DIR --regions DIR --image NAME [--map MAP]\n"
    "Segments PHOTO into nested regions and writes the files TulvaneHierarchy reads\n"
    "with the same --labels, --regions and --image.\n"
    "  --labels DIR   writes DIR/NAME/NAME_<t>.label for t = 5, 10, ... up to the\n"
    "                 first level with a single region (DIR is made when missing)\n"
    "  --regions DIR  writes DIR/NAME.region and DIR/NAME.corr (DIR is made when missing)\n"
    "  --image NAME   the stem of every file name\n"
    "  --map MAP      segment this boundary map (8-bit grey, of the photo's size;\n"
    "                 PNG keeps it exact) instead of computing Ormisk's\n"
    "  --threads N    compute the map with N worker threads (1 to 1024; the\n"
    "                 files are the same on any number)\n"
    "  --help         this text\n"
    "  --version      the program's version\n";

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
  const int reason = errno;
  struct stat st;
  if (reason == EEXIST && stat(dir.c_str(), &st) == 0) {
    errno = ENOTDIR;
    return S_ISDIR(st.st_mode);
  }
  errno = reason;
  return false;
}

}  // namespace

bool parseSegmentOptions(const std::vector<std::string>& args, SegmentOptions& options,
                         std::string& error) {
  options = SegmentOptions{};
  options.files.labelsDir.clear();
  options.files.regionsDir.clear();
  options.files.imageName.clear();
  bool labels = false, regions = false, image = false;
  bool optionsEnded = false;  // after "--" an argument is the photo
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    std::string* target = nullptr;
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
    std::string threads;
    if (arg == "--labels")
      target = &options.files.labelsDir, labels = true;
    else if (arg == "--regions")
      target = &options.files.regionsDir, regions = true;
    else if (arg == "--image")
      target = &options.files.imageName, image = true;
    else if (arg == "--map")
      target = &options.mapPath;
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
  if (options.photo.empty())
    error = "Missing PHOTO\n";
  else if (!labels)
    error = "Missing --labels\n";
  else if (!regions)
    error = "Missing --regions\n";
  else if (!image || options.files.imageName.empty())
    error = "Missing --image\n";
  else
    return true;
  return false;
}

SegmentStatus segmentPhoto(const SegmentOptions& options, HierarchicalSegmentation& seg,
                           SegmentSummary& summary, std::FILE* progress) {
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
  if (options.mapPath.empty()) {
    printAndFlush(progress, "Boundary map\n");
    // A photo of one colour has no boundary anywhere; the map, stretched to
    // 0..255 whatever its range, would make one of its border terms.
    map = singleColour(photo) ? cv::Mat(photo.size(), CV_8UC1, cv::Scalar(0)) : boundaryMap(photo);
  } else {
    printAndFlush(progress, "Read map " + options.mapPath + "\n");
    if (imageFileLoadable(options.mapPath)) map = readImage(options.mapPath, ReadMode::grey);
    summary.failedPath = options.mapPath;
    if (map.empty()) return SegmentStatus::mapNotLoaded;
    summary.mapSize = map.size();
    if (map.size() != photo.size()) return SegmentStatus::mapSizeDiffers;
    summary.failedPath.clear();
  }
  summary.mapSize = map.size();

  std::vector<int32_t> basins;
  summary.nBasins = watershedBasins(map, basins);
  printAndFlush(progress, "Watershed, basins: " + std::to_string(summary.nBasins) + "\n");
  printAndFlush(progress, "Merge regions\n");
  const std::vector<RegionMerge> merges =
      mergeRegions(summary.nBasins, basinAdjacency(map, basins));
  seg = cutLevels(basins, map.cols, map.rows, summary.nBasins, merges);
  return SegmentStatus::ok;
}

SegmentStatus writeSegmentation(const SegmentationFiles& files, const HierarchicalSegmentation& seg,
                                SegmentSummary& summary) {
  const std::string labelFolder = files.labelsDir + files.imageName;
  bool madeFolder = false;
  if (!ensureFolder(labelFolder, madeFolder)) {
    summary.failedPath = labelFolder;
    summary.error = errno;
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
  const auto put = [&](const std::string& path, const std::string& bytes) {
    errno = 0;
    AtomicOutput* out = openInOutputSet(outputs, path);
    if (out == nullptr) {
      summary.failedPath = path;
      summary.error = errno;
      return false;
    }
    putAtomicOutput(*out, bytes);
    return true;
  };
  const auto refused = [&](const std::string& path) {
    summary.failedPath = path;
    return SegmentStatus::cannotWrite;
  };
  std::string bytes;
  for (size_t level = 0; level < seg.labelMaps.size(); ++level) {
    const std::string path = labelFilePath(files, int32_t(level));
    if (!labelFileBytes(seg.labelMaps[level], seg.width, seg.height, seg.nRegions[level], bytes))
      return refused(path);
    if (!put(path, bytes)) return SegmentStatus::cannotOpen;
  }
  // The region table is as large as all levels together: one record at a time,
  // the first slice leading with the record count (alone for an empty table).
  const std::string regionPath = regionFilePath(files);
  errno = 0;
  AtomicOutput* regionOut = openInOutputSet(outputs, regionPath);
  if (regionOut == nullptr) {
    summary.failedPath = regionPath;
    summary.error = errno;
    return SegmentStatus::cannotOpen;
  }
  const size_t n = seg.regions.size();
  for (size_t k = 0; k == 0 || k < n; ++k) {
    if (!regionFileSlice(seg.regions, k, std::min(k + 1, n), bytes)) return refused(regionPath);
    putAtomicOutput(*regionOut, bytes);
  }
  const std::string corrPath = corrFilePath(files);
  if (!corrFileBytes(seg.corr, bytes)) return refused(corrPath);
  if (!put(corrPath, bytes)) return SegmentStatus::cannotOpen;
  // Deeper levels left by an earlier run would mix two segmentations in one
  // folder; they go in the same instant as the new files appear.
  for (int32_t level = int32_t(seg.labelMaps.size()); level < maxLevels; ++level)
    retireInOutputSet(outputs, labelFilePath(files, level));
  errno = 0;
  if (!commitOutputSet(outputs, &summary.failedPath)) {
    summary.error = errno;
    return SegmentStatus::cannotWrite;
  }
  cleanup.remove = false;
  return SegmentStatus::ok;
}

int runSegmentCommand(const std::vector<std::string>& args) {
  SegmentOptions options;
  std::string error;
  const auto finish = [](const std::string& line, int status) {
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
    return status;
  };
  if (!parseSegmentOptions(args, options, error))
    return finish(error + (isUnknownOptionLine(error) ? "" : segmentUsage), -1);
  if (options.help) return finish(segmentUsage, 0);
  if (options.version) return finish(segmentVersion, 0);
  const SegmentationFiles files = withTrailingSlashes(options.files);
  // The map's thread pool ends the process when a thread does not start:
  // it gets only as many as can (the map is the same on any number).
  cv::setNumThreads(
      threadsThatCanStart(options.threads > 0 ? options.threads : cv::getNumThreads()));
  // The folders are made (parents too) and checked before the work; the
  // image's own label folder is made with the files, and goes with them.
  for (const std::string& dir : {options.files.labelsDir, options.files.regionsDir}) {
    const FolderProblem folder = makeOutputFolder(dir);
    if (folder.failed) return finish(folderProblemLine(folder) + "\n", -1);
  }
  const std::string labelFolder = files.labelsDir + files.imageName;
  struct stat st;
  if (stat(labelFolder.c_str(), &st) == 0) {
    FolderProblem folder = checkOutputFolder(labelFolder);
    // A file in its place: the folder cannot be made.
    if (folder.error == ENOTDIR) folder.created = true;
    if (folder.failed) return finish(folderProblemLine(folder) + "\n", -1);
  }

  try {
    HierarchicalSegmentation seg;
    SegmentSummary summary;
    SegmentStatus status = segmentPhoto(options, seg, summary, stdout);
    if (status == SegmentStatus::ok) {
      std::printf("Levels: %zu, t = 5 to %d\n", seg.thresholds.size(), seg.thresholds.back());
      std::printf("Write files\n");
      std::fflush(stdout);
      status = writeSegmentation(files, seg, summary);
    }
    const std::string& path = summary.failedPath;
    // A writer's failure: its reason on standard error, the line as it is.
    const auto finishWithReason = [&](const std::string& line) {
      printReason(line, summary.error);
      return finish(line, -1);
    };
    switch (status) {
      case SegmentStatus::ok:
        break;
      case SegmentStatus::photoNotLoaded:
      case SegmentStatus::mapNotLoaded:
        return finish("Cannot open file " + path + " for reading\n", -1);
      case SegmentStatus::photoTooLarge:
        return finish("Photo " + path + " is too large\n", -1);
      case SegmentStatus::mapSizeDiffers:
        return finish("Map " + path + " is " +
                          sizeText(summary.mapSize.width, summary.mapSize.height) + ", photo " +
                          options.photo + " is " +
                          sizeText(summary.photoSize.width, summary.photoSize.height) + "\n",
                      -1);
      case SegmentStatus::cannotCreateFolder:
        return finishWithReason("Cannot create folder " + path + "\n");
      case SegmentStatus::cannotOpen:
        return finishWithReason("Cannot open file " + path + " for writing\n");
      case SegmentStatus::cannotWrite:
        return finishWithReason("Cannot write file " + path + "\n");
    }
    return finish("Label files written to " + files.labelsDir + files.imageName + "/\n" +
                      "Region table written to " + regionFilePath(files) + "\n" +
                      "Correspondence table written to " + corrFilePath(files) + "\n",
                  0);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  } catch (const cv::Exception&) {
    // OpenCV fails to allocate its images this way.
  }
  return finish("Out of memory\n", -1);
}

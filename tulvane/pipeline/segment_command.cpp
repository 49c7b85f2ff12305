/*
 * Runs the TulvaneSegment command, from its arguments to files renamed into place together. The
 * options are parsed into one SegmentOptions; several photos become one child run of the same
 * program each, while a single input is worked on here. Either segmentPhoto or readContourSource
 * fills a SegmentSource (leaf map, merge tree, thresholds), planLevels cuts it into levels, and
 * writeSegmentOutputs writes what was asked. A SegmentSummary travels along, collecting counts for
 * the console and the path, line or error number from which failureLine words a failure. Folders
 * and most outputs are checked before the long computation, so that a bad path fails early.
 */
#include "tulvane/pipeline/segment_command.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <iomanip>
#include <limits>
#include <map>
#include <new>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "common/atomic_file.hpp"
#include "common/binary_writer.hpp"
#include "common/command_line.hpp"
#include "common/console.hpp"
#include "common/output_folder.hpp"
#include "common/parallel_batch.hpp"
#include "common/task_runner.hpp"
#include "common/text_format.hpp"
#include "common/version.hpp"
#include "formats/benchmark/contour_files.hpp"
#include "formats/images/image_codecs.hpp"
#include "formats/images/image_loading.hpp"
#include "formats/segmentation/segmentation_paths.hpp"
#include "formats/segmentation/segmentation_writers.hpp"
#include "ormisk/boundary_map.hpp"
#include "ormisk/ormisk_options.hpp"
#include "ormisk/path_names.hpp"
#include "tulvane/hierarchy/display/display_library.hpp"
#include "tulvane/hierarchy/display/display_options.hpp"
#include "tulvane/pipeline/photo_hierarchy.hpp"
#include "tulvane/segment/cue_merging.hpp"
#include "tulvane/segment/region_merging.hpp"
#include "tulvane/segment/ultrametric_map.hpp"
#include "tulvane/segment/watershed.hpp"

namespace tulvane {

using namespace ormisk;

// Read twice: by readOption to recognise arguments and by optionHelp to make the help text. A new
// entry also needs a branch in parseSegmentOptions, since a known option without one is accepted
// and ignored there. The whole-number options carry their range here; --levels and --shard are
// text, and their values are checked after parsing with messages of their own.
const OptionTable segmentOptionTable = {
    {"--labels", OptionKind::text, 0, 0,
     "  --labels DIR     writes DIR/NAME/NAME_<t>.label for t = 5, 10, ... up to the\n"
     "                   first level with a single region (DIR is made when missing)\n"},
    {"--regions", OptionKind::text, 0, 0,
     "  --regions DIR    writes DIR/NAME.region and DIR/NAME.corr (DIR is made when missing)\n"},
    {"--hierarchy", OptionKind::text, 0, 0,
     "  --hierarchy DIR  writes DIR/NAME.edge and DIR/NAME.nodamat, as TulvaneHierarchy\n"
     "                   does from the files above (DIR must exist)\n"},
    {"--image", OptionKind::text, 0, 0,
     "  --image NAME     the stem of every file name (needed by the three above with one\n"
     "                   photo; with several, each photo's stem)\n"},
    {"--render", OptionKind::text, 0, 0,
     "  --render FILE    with --hierarchy: draws it over the photo into FILE (.png),\n"
     "                   as TulvaneHierarchy --render does\n"},
    {"--html", OptionKind::text, 0, 0,
     "  --html FILE      with --hierarchy: writes its web page, as TulvaneHierarchy --html\n"},
    {"--ucm-out", OptionKind::text, 0, 0,
     "  --ucm-out FILE   writes the contour map: FILE.mat the benchmark's ucm2 matrix,\n"
     "                   any other name a 16-bit PNG, a merge of height h as h / 255\n"
     "                   of 65535 (the .mat's scale)\n"},
    {"--map", OptionKind::text, 0, 0,
     "  --map MAP        segment this boundary map (8-bit grey, of the photo's size;\n"
     "                   PNG keeps it exact) instead of computing Ormisk's\n"},
    {"--ucm", OptionKind::text, 0, 0,
     "  --ucm FILE       the hierarchy of a contour map instead of a photo: a .mat file\n"
     "                   holding ucm2, or a 16-bit or 8-bit grey picture\n"},
    {"--levels", OptionKind::text, 0, 0,
     "  --levels N       with --ucm: N levels at t = 1/N, 2/N, ... 1 (1 to 51; 51)\n"},
    {"--photo", OptionKind::text, 0, 0,
     "  --photo PHOTO    with --ucm: the photograph that --render and --html draw on\n"},
    {"--threads", OptionKind::whole, 1, double(maxThreadCount),
     "  --threads N      compute with N worker threads (1 to 1024; the files are the\n"
     "                   same on any number)\n"},
    {"--jobs", OptionKind::whole, 1, double(maxJobCount),
     "  --jobs N         segment up to N photos at a time (1 to 1024; default 1)\n"},
    {"--shard", OptionKind::text, 0, 0,
     "  --shard K/N      only the photos at 0-based positions p with p % N == K\n"},
    {"--help", OptionKind::flag, 0, 0, "  --help           this text\n"},
    {"--version", OptionKind::flag, 0, 0, "  --version        the program's version\n"},
};

// Built when the program starts, from the table above. Objects of one source file are initialised
// in the order they stand, so this must stay below segmentOptionTable, and segmentUsage below
// this.
const std::string segmentUsageText =
    "Usage: TulvaneSegment PHOTO [--map MAP] OUTPUT...\n"
    "       TulvaneSegment PHOTO... [--jobs N] [--shard K/N] OUTPUT...\n"
    "       TulvaneSegment --ucm FILE [--levels N] [--photo PHOTO] OUTPUT...\n"
    "Segments PHOTO into nested regions, or reads the hierarchy of a contour map,\n"
    "and writes the files TulvaneHierarchy reads, its edge hierarchy or its contour map.\n"
    "With several photos, each is segmented as if alone with --image its stem; a FILE\n"
    "ending in / is a folder (made when missing) taking NAME.png, NAME.html or NAME.mat.\n" +
    optionHelp(segmentOptionTable);

// Points into segmentUsageText's own buffer, which stays valid because that string is const and
// lives as long as the program.
const char* const segmentUsage = segmentUsageText.c_str();

const std::string segmentVersion = versionLine("TulvaneSegment");

namespace {

// The trailing slash alone decides, without a look at the disk: "out/" is a folder, "out" is a
// file even if a folder of that name exists, and an empty (not given) name is neither.
bool isFolderName(const std::string& name) { return !name.empty() && name.back() == '/'; }

// Compares each pixel with the top left one and stops at the first that differs. The photo must be
// non-empty and hold three 8-bit channels, since pixel (0, 0) is read unconditionally.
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
  // mkdir makes just the last part of the path, so the parent must exist already; the caller makes
  // it beforehand.
  made = mkdir(dir.c_str(), 0777) == 0;
  if (made) return true;
  struct stat st;
  // errno must be tested before stat, which may overwrite it. A plain file of that name also gives
  // EEXIST, and S_ISDIR turns it down; a link to a folder passes, because stat follows links.
  return errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A null stream makes the work silent. Each line is flushed, so that it shows before the long step
// it announces.
void say(std::ostream* out, const std::string& line) {
  if (out != nullptr) *out << line << std::flush;
}

// A number as the console shows thresholds: up to six significant digits.
std::string shortNumber(double value) {
  std::ostringstream text;
  // The stream's default notation drops trailing zeros: 1.0 gives "1", 0.2 gives "0.2" and 1 / 51
  // gives "0.0196078".
  text << std::setprecision(6) << value;
  return text.str();
}

}  // namespace

// Reads "K/N", split at the first slash. "1/4" gives index 1 and count 4; "4/4" is refused, as
// positions modulo 4 run from 0 to 3. On failure index and count keep their values.
bool parseShardText(const std::string& text, int& index, int& count) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  int64_t k = 0, n = 0;
  // The upper bound of 99999999 keeps both numbers within an int, so the casts below lose nothing.
  // N starts at 1, which rules out a division by zero when photos are dealt out and leaves 0 free
  // to mean "no shard".
  if (!parseWholeNumber(text.substr(0, slash), 0, 99999999, k) ||
      !parseWholeNumber(text.substr(slash + 1), 1, 99999999, n) || k >= n)
    return false;
  index = int(k);
  count = int(n);
  return true;
}

// Works in two steps: the loop stores the arguments, then one chain of tests looks at how they
// combine, and the first test that fails gives the error. On failure `options` is left partly
// filled and is not to be used.
bool parseSegmentOptions(const std::vector<std::string>& args, SegmentOptions& options,
                         std::string& error) {
  options = SegmentOptions{};
  // Emptied so that no default of the file settings can pass for something the user gave.
  options.files.labelsDir.clear();
  options.files.regionsDir.clear();
  options.files.imageName.clear();
  // These note that an option was given at all, which its value cannot tell: "--jobs 1" equals the
  // default number of jobs and still asks for a batch.
  bool image = false, levels = false, jobs = false, shard = false;
  std::string levelText, shardText;
  bool optionsEnded = false;  // after "--" an argument is a photo
  // The loop moves on by one argument; stepping over a value that is an argument of its own is
  // left to readOption, which is handed k.
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    OptionArgument option;
    // After "--" readOption is no longer asked, so even "--help" counts as a photo from there on.
    const OptionRead read =
        optionsEnded ? OptionRead::notOption : readOption(segmentOptionTable, args, k, option);
    if (read == OptionRead::notOption) {
      // "--" ends the options; every other argument, "-odd.png" too, is a photo.
      if (!optionsEnded && arg == "--") {
        optionsEnded = true;
        continue;
      }
      options.photos.push_back(arg);
      continue;
    }
    switch (read) {
      case OptionRead::unknown:
        error = unknownOptionLine(arg, segmentOptionTable);
        return false;
      case OptionRead::missingValue:
        error = "Missing value after " + option.name + "\n";
        return false;
      case OptionRead::unwantedValue:
        error = option.name + " takes no value\n";
        return false;
      case OptionRead::badValue:
        error = option.name == "--threads" ? "Bad number of threads " + option.value + "\n"
                                           : badValueLine(option);
        return false;
      default:
        break;
    }
    // An option given twice keeps its last value, as each branch simply assigns.
    const std::string& name = option.name;
    const std::string& value = option.value;
    if (name == "--help")
      options.help = true;
    else if (name == "--version")
      options.version = true;
    else if (name == "--labels")
      options.files.labelsDir = value, options.labels = true;
    else if (name == "--regions")
      options.files.regionsDir = value, options.regions = true;
    else if (name == "--hierarchy")
      options.hierarchyDir = value;
    else if (name == "--image")
      options.files.imageName = value, image = true;
    else if (name == "--map")
      options.mapPath = value;
    else if (name == "--ucm")
      options.ucmPath = value;
    else if (name == "--ucm-out")
      options.ucmOut = value;
    else if (name == "--render")
      options.render = value;
    else if (name == "--html")
      options.html = value;
    else if (name == "--photo")
      options.ucmPhoto = value;
    else if (name == "--levels")
      levelText = value, levels = true;
    else if (name == "--threads")
      options.threads = int(option.number);
    else if (name == "--jobs")
      options.jobs = int(option.number), jobs = true;
    else if (name == "--shard")
      shardText = value, shard = true;
  }
  // Help and version skip the combination tests, so "--help" needs no photo or output. A bad
  // option beside it is still an error, because the loop has read every argument by now.
  if (options.help || options.version) return true;
  // `photo` stays empty when there are several; the batch works from `photos` and each child run
  // sees just one.
  if (options.photos.size() == 1) options.photo = options.photos[0];
  // A single photo with --jobs or --shard is a batch too, so its file names come from its stem and
  // --image is refused.
  options.batch = options.photos.size() > 1 || jobs || shard;
  // Tells whether an output is asked for whose file names are built from the image name; those
  // need --image outside a batch.
  const bool named = options.labels || options.regions || !options.hierarchyDir.empty();
  if (levels) {
    // Two digits at most keep std::stoi from overflowing or throwing. Anything else becomes 0,
    // which the range test below refuses: "07" gives 7, while "", "-3" and "100" give 0.
    const bool digits = !levelText.empty() && levelText.size() <= 2 &&
                        std::all_of(levelText.begin(), levelText.end(),
                                    [](char c) { return c >= '0' && c <= '9'; });
    options.ucmLevels = digits ? std::stoi(levelText) : 0;
  }
  // An output named as a folder takes its file name from the image as well, so it needs --image
  // just like the named outputs.
  const bool folderOutput =
      isFolderName(options.ucmOut) || isFolderName(options.render) || isFolderName(options.html);
  // The order matters, since later tests lean on earlier ones: photos[0] is read only once the
  // list is known not to be empty, and the shard text is parsed as one link of the chain. The
  // range test on ucmLevels runs without --levels too, so the default must lie within it. Each
  // branch that sets an error falls through to the final return false; only the last else accepts.
  if (options.photos.empty() && options.ucmPath.empty())
    error = "Missing PHOTO\n";
  else if (!options.photos.empty() && !options.ucmPath.empty())
    error =
        "Both a photo and --ucm: " + options.photos[0] + " (--photo gives --ucm its photograph)\n";
  else if (!options.ucmPath.empty() && !options.mapPath.empty())
    error = "--map is for photos, not with --ucm\n";
  else if (!options.ucmPhoto.empty() && options.ucmPath.empty())
    error = "--photo is for --ucm\n";
  else if (!options.ucmPhoto.empty() && options.render.empty() && options.html.empty())
    error = "--photo needs --render or --html\n";
  else if (levels && options.ucmPath.empty())
    error = "--levels is for --ucm\n";
  else if (options.ucmLevels < 1 || options.ucmLevels > maxLevels)
    error = "--levels takes 1 to 51, not " + levelText + "\n";
  else if (shard && !parseShardText(shardText, options.shardIndex, options.shardCount))
    error = "--shard takes K/N with 0 <= K < N, not " + shardText + "\n";
  else if (options.batch && image)
    error = "--image is each photo's stem with several photos (or --jobs, --shard)\n";
  else if (options.batch && !options.mapPath.empty())
    error = "--map is for one photo\n";
  else if ((!options.render.empty() || !options.html.empty()) && options.hierarchyDir.empty())
    error = std::string(options.render.empty() ? "--html" : "--render") + " needs --hierarchy\n";
  else if (!options.render.empty() && !isFolderName(options.render) && !isPngName(options.render))
    error = "--render needs a name ending in .png: " + options.render + "\n";
  else if (options.batch && !options.ucmOut.empty() && !isFolderName(options.ucmOut))
    error = "--ucm-out names a folder (ending in /) with several photos: " + options.ucmOut + "\n";
  else if (options.batch && !options.render.empty() && !isFolderName(options.render))
    error = "--render names a folder (ending in /) with several photos: " + options.render + "\n";
  else if (options.batch && !options.html.empty() && !isFolderName(options.html))
    error = "--html names a folder (ending in /) with several photos: " + options.html + "\n";
  else if (!named && options.ucmOut.empty())
    error = "Missing an output: --labels, --regions, --hierarchy or --ucm-out\n";
  else if (!options.batch && (named || folderOutput) && (!image || options.files.imageName.empty()))
    error = "Missing --image\n";
  else if (image && !isImageName(options.files.imageName))
    error = badImageNameLine(options.files.imageName);
  else
    return true;
  return false;
}

// Loads the photo and, with --map, the map, then leaves the computing to segmentImage. A failure
// returns before `source` is touched, with the file at fault in summary.failedPath.
SegmentStatus segmentPhoto(const SegmentOptions& options, SegmentSource& source,
                           SegmentSummary& summary, std::ostream* progress) {
  // A FIFO would block the decoder, a JPEG cut short decode half grey.
  const cv::Mat photo =
      imageFileLoadable(options.photo) ? readImage(options.photo, ReadMode::colour) : cv::Mat();
  // An empty matrix stands for both failures, a file turned down by the check and one that could
  // not be decoded.
  if (photo.empty()) {
    summary.failedPath = options.photo;
    return SegmentStatus::photoNotLoaded;
  }
  summary.photoSize = photo.size();
  // Pixel counts and positions must fit in 32 bits. The product is taken in 64 bits, as 50000 x
  // 50000 = 2500000000 is beyond the limit of 2147483647 and would overflow an int.
  if (int64_t(photo.rows) * photo.cols > std::numeric_limits<int32_t>::max()) {
    summary.failedPath = options.photo;
    return SegmentStatus::photoTooLarge;
  }
  cv::Mat map;
  if (!options.mapPath.empty()) {
    say(progress, "Read map " + options.mapPath + "\n");
    if (imageFileLoadable(options.mapPath)) map = readImage(options.mapPath, ReadMode::grey);
    // Set ahead of the two tests, so that both failures name the map, and emptied again once the
    // map is accepted.
    summary.failedPath = options.mapPath;
    if (map.empty()) return SegmentStatus::mapNotLoaded;
    summary.mapSize = map.size();
    // Width and height must both agree; a map turned on its side is refused although its pixel
    // count is the same.
    if (map.size() != photo.size()) return SegmentStatus::mapSizeDiffers;
    summary.failedPath.clear();
  }
  // Without --map the matrix is still empty here, which tells segmentImage to compute one.
  segmentImage(photo, map, source, summary, progress, options.threads);
  return SegmentStatus::ok;
}

// Fills `source` from the pixels alone, with no file access. `given` is used as the boundary map
// unless it is empty, and must then have the photo's size, because basins found on the map are
// measured on the photo.
void segmentImage(const cv::Mat& photo, const cv::Mat& given, SegmentSource& source,
                  SegmentSummary& summary, std::ostream* progress, int threads) {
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
      map = computeBoundaryMap(photo, work, nullptr, false, fresh, threads);
    }
  }
  summary.mapSize = map.size();

  // Starts afresh, so that nothing of an earlier image stays behind, including the mark of a
  // source read from contours.
  source = SegmentSource{};
  source.width = map.cols;
  source.height = map.rows;
  // Fills source.leaves with the basin of each pixel; the adjacency and the cues below read it, so
  // this has to come first.
  summary.nBasins = watershedBasins(map, source.leaves);
  say(progress, "Watershed, basins: " + std::to_string(summary.nBasins) + "\n");
  say(progress, "Merge regions\n");
  // The map gives which basins touch, the photo gives what each basin looks like, and both go by
  // the basin numbers in source.leaves. The list of merges this yields is then made into a tree
  // with the basins as leaves. The pixel count is widened before multiplying.
  source.tree = mergeTreeOf(summary.nBasins,
                            mergeRegionsByCues(basinAdjacency(map, source.leaves),
                                               basinCues(photo, source.leaves, summary.nBasins),
                                               int64_t(map.rows) * map.cols));
  source.thresholds = builderThresholds();
  // A cv::Mat assignment shares the pixels instead of copying them, so with a given map the source
  // refers to the caller's data.
  source.map = map;
}

// Fills `source` from a contour map file instead of a photo; the levels come from
// options.ucmLevels. The hierarchy is read into a local first, so `source` is replaced only when
// all has gone well.
SegmentStatus readContourSource(const SegmentOptions& options, SegmentSource& source,
                                SegmentSummary& summary, std::ostream* progress) {
  say(progress, "Read contour map " + options.ucmPath + "\n");
  // Names the file for any failure below; emptied on success.
  summary.failedPath = options.ucmPath;
  ContourMatrix ucm2;
  if (!readContourFile(options.ucmPath, ucm2, summary.failedLine))
    return SegmentStatus::contourNotRead;
  ContourHierarchy hierarchy;
  switch (readContourHierarchy(ucm2, options.ucmLevels, hierarchy, summary.offendingLevel)) {
    case ContourStatus::ok:
      break;
    case ContourStatus::badSize:
      // Carries no line end, unlike the line for a photo of the wrong size: failureLine adds one
      // for contourNotRead.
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
  // Moved, not copied, since the local hierarchy ends with this function and the leaf map is as
  // large as the image.
  source.leaves = std::move(hierarchy.leaves);
  source.tree = std::move(hierarchy.tree);
  source.thresholds = std::move(hierarchy.thresholds);
  // Tells the command to divide the thresholds by 255 when it shows them.
  source.fromContours = true;
  summary.nBasins = source.tree.nLeaves;
  return SegmentStatus::ok;
}

// Writes all the outputs asked for as one set. The display library and the photo come first, so
// their failures return before anything is created on disk. A return before commitOutputSet leaves
// the existing files as they were. Directories in `options` must end in a slash already, because
// paths are made by joining strings.
SegmentStatus writeSegmentOutputs(const SegmentOptions& options, const SegmentSource& source,
                                  const LevelPlan& plan, SegmentSummary& summary,
                                  std::ostream* progress) {
  // The display library and the photo, for the picture and the page.
  TulvaneDisplayEntry display = nullptr;
  LoadedPhoto photo;
  if (!options.render.empty() || !options.html.empty()) {
    if ((display = loadDisplayLibrary(summary.failedLine)) == nullptr)
      return SegmentStatus::displayNotLoaded;
    // The photo argument comes first, then --photo. With --ucm alone both may be empty, and the
    // pictures are then made without a photo.
    const std::string& photoPath = options.photo.empty() ? options.ucmPhoto : options.photo;
    if (!photoPath.empty()) {
      photo.display = display;
      photo.request.photoPath = photoPath.c_str();
      if (askDisplay(display, photo.request) != tulvaneDisplayOk) {
        summary.failedPath = photoPath;
        return SegmentStatus::photoNotLoaded;
      }
      // The hierarchy's coordinates are drawn straight onto the photo, so the sizes must be equal.
      // With --photo the two come from separate files and can differ.
      if (photo.request.photoWidth != source.width || photo.request.photoHeight != source.height) {
        summary.failedLine = "Photograph " + photoPath + " is " +
                             sizeText(photo.request.photoWidth, photo.request.photoHeight) +
                             ", the contour map " + sizeText(source.width, source.height) + "\n";
        return SegmentStatus::photoSizeDiffers;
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
    // Destructors run in reverse order of declaration: `outputs`, declared later, drops its
    // unfinished files first, and the folder can then be empty. rmdir removes only an empty
    // folder, so one that has gained other files stays.
    ~FolderCleanup() {
      if (remove) rmdir(folder.c_str());
    }
  } cleanup{labelFolder, madeFolder};
  AtomicOutputSet outputs;  // goes before the folder does
  outputs.name = files.imageName;
  // Opens a file of the set and notes path and errno at once on failure, before another call can
  // change errno.
  const auto open = [&](const std::string& path) {
    AtomicOutput* out = openInOutputSet(outputs, path);
    if (out == nullptr) {
      summary.failedPath = path;
      summary.failedError = errno;
    }
    return out;
  };
  // For contents that cannot be put into the file's format. No system call has failed, so
  // failedError is left alone.
  const auto refused = [&](const std::string& path) {
    summary.failedPath = path;
    return SegmentStatus::cannotWrite;
  };
  // Makes one level's label map from the tree: first the region of every leaf, then the region of
  // every pixel through its leaf. Both the label files and the hierarchy builder call it, so with
  // both asked for a level is made twice rather than all maps being held in memory.
  const auto makeLevel = [&](int32_t level, LabelMap& labels) {
    std::vector<int32_t> labelOfLeaf;
    leafLabels(source.tree, plan, level, labelOfLeaf);
    levelLabelMap(source.leaves, labelOfLeaf, labels);
  };

  // Label files and the region table, level by level from the finest: the
  // table gets each level's new records as the level is made.
  if (options.labels || options.regions) {
    // Stays null when no region table is asked for, which the loop tests. The table remains open
    // through all levels, while a label file is opened and closed within its own.
    AtomicOutput* regionOut = nullptr;
    std::string bytes;
    if (options.regions) {
      if ((regionOut = open(regionFilePath(files))) == nullptr) return SegmentStatus::cannotOpen;
      // The file starts with the number of all records, which the plan knows before the first one
      // is made. The records added level by level must come to exactly this number.
      appendInt32(bytes, plan.nRecords);
      putAtomicOutput(*regionOut, bytes);
    }
    // Reused from level to level to spare allocations, as is `bytes`. Each call that makes a
    // file's contents must start `bytes` afresh, or one file would run into the next.
    LabelMap labels;
    std::vector<RegionRecord> records;
    for (int32_t level = 0; level < nLevels; ++level) {
      makeLevel(level, labels);
      if (options.labels) {
        const std::string path = labelFilePath(files, level);
        // Made before the file is opened, so a refused level opens no file.
        if (!labelFileBytes(labels, plan.width, plan.height, plan.nRegions[size_t(level)], bytes))
          return refused(path);
        AtomicOutput* out = open(path);
        if (out == nullptr) return SegmentStatus::cannotOpen;
        putAtomicOutput(*out, bytes);
        // Closed once on the disk: a run of many levels holds one
        // descriptor (its folder's) for each until the commit.
        if (!settleInOutputSet(*out)) {
          // The error is taken from the output itself, not from errno.
          summary.failedPath = path;
          summary.failedError = out->error;
          return SegmentStatus::cannotWrite;
        }
      }
      if (regionOut != nullptr) {
        // Gives just the records that first appear at this level. With 8 records in all, 5 from
        // level 0 and 3 from level 1, the file holds the count 8, then 5 records, then 3; the
        // counts 5 and 3 that lead the slices are cut off.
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
    // Copies the shared file settings into the base part of `settings`; the hierarchy's own folder
    // is set apart, as the options keep it outside `files`.
    static_cast<SegmentationFiles&>(settings) = files;
    settings.hierarchyDir = options.hierarchyDir;
    // Left empty unless a picture or page is asked for; writePlanHierarchy tests it and then ends
    // after its own two files.
    BuildOutputs pictures;
    if (display != nullptr)
      pictures = [&](const HierarchyBuild& build, AtomicOutputSet& set) {
        // Runs inside writePlanHierarchy, while the build still exists, which is why capturing the
        // locals by reference is enough. The picture and page join the same output set, so they
        // appear together with the hierarchy or not at all.
        BuildPictures asked;
        asked.render = options.render;
        asked.html = options.html;
        return writeBuildPictures(display, photo.request.photo, build, files.imageName, asked, set);
      };
    const BuildFailure failed = writePlanHierarchy(plan, makeLevel, settings, outputs,
                                                   summary.numNodes, options.threads, pictures);
    // Every failure of the builder gets this one status, whether too many edges or a failed write.
    // failureLine prints the builder's line unchanged, so the message is still the right one.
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
      // Limits the matrix to 2^28 = 268435456 elements, multiplied in 64 bits. With 2W + 1 by 2H +
      // 1 elements, an image of 8191 x 8191 passes (16383 squared is 268402689) and one of 8192 x
      // 8192 is refused (16385 squared is 268468225).
      if (uint64_t(ucm2.rows) * uint64_t(ucm2.cols) > (uint64_t(1) << 28))
        return refused(options.ucmOut);
      putContourMat(*out, ucm2);
    } else {
      // The .mat's scale: a merge of height h is h / 255 of 65535 in every
      // image, so that a threshold means the same everywhere.
      putAtomicOutput(*out,
                      contourPngBytes(contourPicture(ucm2, 1.0), source.width, source.height));
    }
  }

  // Deeper levels left by an earlier run would mix two segmentations in one
  // folder; they go in the same instant as the new files appear.
  if (options.labels)
    for (int32_t level = nLevels; level < maxLevels; ++level)
      retireInOutputSet(outputs, labelFilePath(files, level));
  // Cleared so that a commit failing without a system error does not report a stale one from an
  // earlier call.
  errno = 0;
  if (!commitOutputSet(outputs, &summary.failedPath)) {
    summary.failedError = errno;
    return SegmentStatus::cannotWrite;
  }
  // Only now is the label folder kept; on every earlier return, one made by this call is removed.
  cleanup.remove = false;
  return SegmentStatus::ok;
}

namespace {

// The failure line of `status` (not ok).
std::string failureLine(SegmentStatus status, const SegmentOptions& options,
                        const SegmentSummary& summary, const SegmentSource& source) {
  const std::string& path = summary.failedPath;
  // Lists every status without a default, so that a compiler can warn when a new one has no line.
  // Which field of the summary is valid depends on the status, as set where it was returned.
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
      // offendingLevel counts from 0. With 51 levels, a value of 2 is shown as level 3 * levelStep
      // and t = 3 / 51 = 0.0588235.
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
    case SegmentStatus::photoSizeDiffers:
      // These lines come with their line end already, so none is added.
      return summary.failedLine;
    case SegmentStatus::ok:
      break;
  }
  (void)source;
  return "";
}

// The file of a folder-named output ("out/") for image `name`, with `ending`.
std::string outputInFolder(const std::string& given, const std::string& name,
                           const std::string& ending) {
  // "out/" with the name "cat" and ".png" gives "out/cat.png". A plain file name, or the empty
  // string of an output not asked for, is returned unchanged.
  return isFolderName(given) ? given + name + ending : given;
}

// Makes the folders of the outputs named as folders ("out/").
bool makeNamedFolders(const SegmentOptions& options, std::string& line) {
  // Needs the names as the user gave them: once outputInFolder has turned "out/" into a file path,
  // the folder is no longer recognised.
  for (const std::string* given : {&options.ucmOut, &options.render, &options.html}) {
    if (!isFolderName(*given)) continue;
    // All trailing slashes go, but the first character stays, so "out//" becomes "out" and "/"
    // remains the root.
    std::string dir = *given;
    while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
    const FolderProblem folder = makeOutputFolder(dir);
    if (folder.failed) {
      line = folderProblemLine(folder) + "\n";
      return false;
    }
  }
  return true;
}

// Checks that every file of one photo's outputs (directories with their
// trailing slash) can be written: the line its writer would print, and the
// reason on standard error, when one cannot.
bool outputsWritable(const SegmentOptions& options, std::string& line) {
  // Outputs not asked for are empty strings here and are skipped in the loop. The label and region
  // folders are not in this list; both callers handle them through makeOutputFolder.
  std::vector<std::string> paths = {options.ucmOut, options.render, options.html};
  if (!options.hierarchyDir.empty()) {
    HierarchySettings settings;
    static_cast<SegmentationFiles&>(settings) = options.files;
    settings.hierarchyDir = options.hierarchyDir;
    paths.push_back(edgeFilePath(settings));
    paths.push_back(hierarchyFilePath(settings));
  }
  for (const std::string& path : paths) {
    const FolderProblem unusable = path.empty() ? FolderProblem{} : checkOutputFile(path, false);
    if (!unusable.failed) continue;
    line = "Cannot open file " + path + " for writing\n";
    printReason(line, unusable.error);
    return false;
  }
  return true;
}

// Gives the path of the running executable through Linux's /proc, so that a batch starts this same
// program whatever the search path holds. readlink writes no closing zero, hence the string is
// made with the returned length. If the link cannot be read, the plain program name is used.
std::string runningProgram() {
  char path[4096];
  const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, size_t(n)) : std::string("TulvaneSegment");
}

// Several photos: one run of the program each (see runSegmentCommand).
int runSegmentBatch(const SegmentOptions& options, std::ostream& console,
                    const std::string& program) {
  const auto finish = [&](const std::string& line, int status) {
    console << line << std::flush;
    return status;
  };
  std::vector<std::string> photos;
  // Positions count over the whole argument list, so runs with the same list and different K share
  // the photos without overlap. With "1/3" and 7 photos this run takes positions 1 and 4.
  for (size_t p = 0; p < options.photos.size(); ++p)
    if (options.shardCount == 0 || int(p % size_t(options.shardCount)) == options.shardIndex)
      photos.push_back(options.photos[p]);
  // Two photos of one stem would write the same files.
  std::map<std::string, std::string> byStem;
  for (const std::string& photo : photos) {
    // emplace leaves an existing entry alone, so on a clash found.first is the earlier photo and
    // the message can name both. "a/cat.jpg" and "b/cat.jpg" clash, for example.
    const auto found = byStem.emplace(fileStem(photo), photo);
    if (!found.second)
      return finish("Photos " + found.first->second + " and " + photo + " share the name " +
                        found.first->first + "\n",
                    -1);
  }
  // Counts as success: with more shards than photos some shards are bound to be empty, as with
  // "3/4" and three photos. Returns before any folder is made.
  if (photos.empty()) return finish("No photos in this shard\n", 0);
  // The folders are made and every photo's outputs checked before any run.
  for (const std::string& dir : {options.labels ? options.files.labelsDir : std::string(),
                                 options.regions ? options.files.regionsDir : std::string()}) {
    if (dir.empty()) continue;
    const FolderProblem folder = makeOutputFolder(dir);
    if (folder.failed) return finish(folderProblemLine(folder) + "\n", -1);
  }
  std::string line;
  if (!makeNamedFolders(options, line)) return finish(line, -1);
  // Photos side by side share the cores: each run gets its part of them
  // (the files are the same on any number of threads).
  const int jobs = std::max(1, options.jobs);
  // hardware_concurrency may return 0 when the number is unknown; that is taken as one core.
  const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
  // With 8 cores and 3 jobs each run gets 2 threads; with 4 cores and 8 jobs the division gives 0,
  // raised to 1. A number given with --threads goes to each run in full and is not divided.
  const int threads = options.threads > 0 ? options.threads : std::max(1, cores / jobs);
  std::vector<BatchRun> runs;
  for (const std::string& photo : photos) {
    // A copy with this photo's names filled in. Folders stay as the user wrote them, since the
    // child run adds its slashes itself.
    SegmentOptions one = options;
    one.files.imageName = fileStem(photo);
    one.ucmOut = outputInFolder(options.ucmOut, one.files.imageName, ".mat");
    one.render = outputInFolder(options.render, one.files.imageName, ".png");
    one.html = outputInFolder(options.html, one.files.imageName, ".html");
    // Used for the check alone, because outputsWritable joins folder and name without adding a
    // slash.
    SegmentOptions slashed = one;
    slashed.files = withTrailingSlashes(one.files);
    if (!slashed.hierarchyDir.empty() && slashed.hierarchyDir.back() != '/')
      slashed.hierarchyDir.push_back('/');
    // All photos pass this loop before the first run starts, so one unwritable output stops the
    // whole batch with no photo segmented.
    if (!outputsWritable(slashed, line)) return finish(line, -1);
    BatchRun run;
    std::vector<std::string>& a = run.arguments;
    // The child must be an ordinary single-photo run: --jobs and --shard are left out, as either
    // would make it a batch again, in which --image is refused. --map and --ucm need no passing
    // on, since the parser accepts neither together with a batch of photos.
    if (one.labels) a.insert(a.end(), {"--labels", one.files.labelsDir});
    if (one.regions) a.insert(a.end(), {"--regions", one.files.regionsDir});
    if (!one.hierarchyDir.empty()) a.insert(a.end(), {"--hierarchy", one.hierarchyDir});
    a.insert(a.end(), {"--image", one.files.imageName});
    if (!one.ucmOut.empty()) a.insert(a.end(), {"--ucm-out", one.ucmOut});
    if (!one.render.empty()) a.insert(a.end(), {"--render", one.render});
    if (!one.html.empty()) a.insert(a.end(), {"--html", one.html});
    // The photo comes last, behind "--", so that a name such as "-odd.png" is not read as an
    // option.
    a.insert(a.end(), {"--threads", std::to_string(threads), "--", photo});
    run.commandLine = "TulvaneSegment";
    for (const std::string& argument : a) run.commandLine += " " + argument;
    runs.push_back(std::move(run));
  }
  // Brings out what this process has written before the runs print anything of their own.
  console.flush();
  const size_t failed =
      runParallelBatch(runs, program.empty() ? runningProgram() : program, jobs, isatty(2) == 1);
  // Any failed run makes the whole batch fail; no summary line is added here in that case.
  return failed > 0 ? -1 : finish("done\n", 0);
}

}  // namespace

// Returns 0 on success and -1 on failure, with the final line on `console`. The order is parse,
// hand over a batch, complete the names, check the outputs, compute, write; the checks depend on
// the completed names.
int runSegmentCommand(const std::vector<std::string>& args, std::ostream& console,
                      const std::string& program, int defaultThreads) {
  SegmentOptions options;
  std::string error;
  const auto finish = [&](const std::string& line, int status) {
    console << line << std::flush;
    return status;
  };
  // The usage text follows a parsing error, except for an unknown option, whose line stands alone.
  if (!parseSegmentOptions(args, options, error))
    return finish(error + (isUnknownOptionLine(error) ? "" : segmentUsage), -1);
  if (options.help) return finish(segmentUsage, 0);
  if (options.version) return finish(segmentVersion, 0);
  // Leaves before the names are completed, because every child run passes through this function
  // and completes its own.
  if (options.batch) return runSegmentBatch(options, console, program);
  // Kept for makeNamedFolders, which knows a folder by its trailing slash; the next three lines
  // replace such names with file paths.
  const SegmentOptions folderNamed = options;  // "out/" as given
  options.ucmOut = outputInFolder(options.ucmOut, options.files.imageName, ".mat");
  options.render = outputInFolder(options.render, options.files.imageName, ".png");
  options.html = outputInFolder(options.html, options.files.imageName, ".html");
  // From here on paths are formed by plain joining, so "out" must become "out/" for "out/cat.edge"
  // to result. The hierarchy folder lies outside `files` and gets its slash separately.
  options.files = withTrailingSlashes(options.files);
  if (!options.hierarchyDir.empty() && options.hierarchyDir.back() != '/')
    options.hierarchyDir.push_back('/');
  // Two outputs that are one file are refused before any work.
  {
    const std::string& dir = options.hierarchyDir;
    const std::string& name = options.files.imageName;
    // Compares the completed names, so "--render out/" and "--ucm-out out/cat.png" with the image
    // name "cat" are caught as one file. An output not asked for is passed as an empty string.
    const std::string shared =
        sharedOutputLine({{"--regions", options.regions ? regionFilePath(options.files) : ""},
                          {"--regions", options.regions ? corrFilePath(options.files) : ""},
                          {"--hierarchy", dir.empty() ? "" : dir + name + ".edge"},
                          {"--hierarchy", dir.empty() ? "" : dir + name + ".nodamat"},
                          {"--render", options.render},
                          {"--html", options.html},
                          {"--ucm-out", options.ucmOut}});
    if (!shared.empty()) return finish(shared + "\n", -1);
  }
  // The folders are made (parents too) and checked before the work; the
  // image's own label folder is made with the files, and goes with them.
  for (const std::string& dir : {options.labels ? options.files.labelsDir : std::string(),
                                 options.regions ? options.files.regionsDir : std::string()}) {
    // An empty string stands for an output that was not asked for.
    if (dir.empty()) continue;
    std::string named = dir;  // as the user gave it, without the slash added above
    while (named.size() > 1 && named.back() == '/') named.pop_back();
    const FolderProblem folder = makeOutputFolder(named);
    if (folder.failed) return finish(folderProblemLine(folder) + "\n", -1);
  }
  if (options.labels) {
    const std::string labelFolder = options.files.labelsDir + options.files.imageName;
    struct stat st;
    // Only a label folder that is already there can be checked now; a missing one is made by
    // writeSegmentOutputs.
    if (stat(labelFolder.c_str(), &st) == 0) {
      FolderProblem folder = checkOutputFolder(labelFolder);
      // A file in its place: the folder cannot be made.
      if (folder.error == ENOTDIR) folder.created = true;
      if (folder.failed) return finish(folderProblemLine(folder) + "\n", -1);
    }
  }
  // Every other output is checked before the work, with the line its writer
  // would print after it.
  std::string line;
  // The order of the two calls matters: a file in "out/" can be checked only once that folder has
  // been made.
  if (!makeNamedFolders(folderNamed, line) || !outputsWritable(options, line))
    return finish(line, -1);
  // The map and the levels run on threads of their own, fewer where no more
  // can start (the files are the same on any number).
  if (options.threads == 0) options.threads = defaultThreads;

  // Covers the computing and the writing, where memory use grows with the image. An exception
  // leaves through the destructors, so output files not yet committed are dropped.
  try {
    SegmentSource source;
    SegmentSummary summary;
    // The parser has made sure that either a photo or a contour map is given, never both, so the
    // one test decides.
    SegmentStatus status = options.ucmPath.empty()
                               ? segmentPhoto(options, source, summary, &console)
                               : readContourSource(options, source, summary, &console);
    if (status != SegmentStatus::ok)
      return finish(failureLine(status, options, summary, source), -1);
    const LevelPlan plan = planLevels(source.tree, source.width, source.height, source.thresholds);
    // Thresholds from a contour map are held on a scale of 0 to 255 and shown as the 0 to 1 of
    // --levels: 51 is printed as 0.2. Those of a photo are shown as they are.
    const double scale = source.fromContours ? 1.0 / 255.0 : 1.0;
    // front and back need a plan with at least one level.
    say(&console, "Levels: " + std::to_string(plan.nRegions.size()) +
                      ", t = " + shortNumber(plan.thresholds.front() * scale) + " to " +
                      shortNumber(plan.thresholds.back() * scale) + "\n");
    say(&console, "Write files\n");
    status = writeSegmentOutputs(options, source, plan, summary, &console);
    if (status != SegmentStatus::ok) {
      // The system's reason on standard error, the console line as it is.
      const std::string line = failureLine(status, options, summary, source);
      printReason(line, summary.failedError);
      return finish(line, -1);
    }
    // Put together only after the commit, so each path named is of a file that is in place.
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
  // Reached only from the three handlers above, since every way through the try block returns.
  // length_error counts as lack of memory because a container throws it when asked for more
  // elements than it can ever hold.
  return finish("Out of memory\n", -1);
}

}  // namespace tulvane

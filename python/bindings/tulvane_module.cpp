// The compiled part of the `tulvane` Python package: the toolchain's libraries
// on numpy arrays. Conversion only: every result is computed by the same
// library functions the programs call, so it equals their files.
//
// Arrays come in as C-contiguous uint8 (H x W grey, or H x W x 3 in BGR or RGB
// order) and are wrapped without a copy where the layout allows. The GIL is
// released while C++ runs. Failures are exceptions carrying the programs' own
// words: ValueError for bad arrays and arguments, OSError for files,
// MemoryError when memory runs out.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <new>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/atomic_file.hpp"
#include "common/union_find.hpp"
#include "common/version.hpp"
#include "formats/images/image_codecs.hpp"
#include "formats/images/image_loading.hpp"
#include "formats/segmentation/segmentation_paths.hpp"
#include "formats/segmentation/segmentation_writers.hpp"
#include "ormisk/boundary_map.hpp"
#include "ormisk/random_generator.hpp"
#include "tulvane/edges/edge_detector.hpp"
#include "tulvane/evaluate/evaluate_arrays.hpp"
#include "tulvane/evaluate/evaluate_command.hpp"
#include "tulvane/hierarchy/display/tree_html.hpp"
#include "tulvane/hierarchy/display/tree_render.hpp"
#include "tulvane/hierarchy/tree/build_routine.hpp"
#include "tulvane/hierarchy/tree/tree_construction.hpp"
#include "tulvane/pipeline/segment_command.hpp"
#include "tulvane/segment/level_cuts.hpp"
#include "tulvane/segment/ultrametric_map.hpp"

using namespace ormisk;
using namespace tulvane;

namespace py = pybind11;

namespace {

using ByteArray = py::array_t<uint8_t, py::array::c_style>;

// Sets the Python error, then throws the pybind11 exception that carries it back to the
// interpreter. It touches the interpreter's state, so the caller must hold the GIL.
[[noreturn]] void raiseOSError(const std::string& line) {
  PyErr_SetString(PyExc_OSError, line.c_str());
  throw py::error_already_set();
}

// ---- arrays in --------------------------------------------------------------

enum class Channels { bgr, rgb };

// Accepts the all-lower and all-upper spellings; a mixed one such as "Bgr" is refused. Callers run
// it before looking at the array, so a bad name is refused for a grey image too, where the order
// has no effect.
Channels channelsOf(const std::string& name) {
  if (name == "bgr" || name == "BGR") return Channels::bgr;
  if (name == "rgb" || name == "RGB") return Channels::rgb;
  throw py::value_error("channels must be \"bgr\" or \"rgb\", not \"" + name + "\"");
}

// The image as the programs decode a file: 8-bit, three channels in BGR order
// (a grey image's channels equal). Checked before anything large is made: a
// uint8 array, C-contiguous, at least 1 x 1, below 2^31 pixels. The result
// shares the array's memory when it is BGR already (the caller keeps `image`
// alive), else it is a converted copy.
cv::Mat colourImage(const py::array& image, Channels channels, const char* what) {
  // Kind and item size are tested besides the array type, which pins the elements to unsigned
  // single bytes; a bool array, of kind 'b', is refused.
  if (!py::isinstance<py::array_t<uint8_t>>(image) || image.dtype().kind() != 'u' ||
      image.itemsize() != 1)
    throw py::value_error(std::string(what) + " must be a uint8 array, not " +
                          std::string(py::str(image.dtype())));
  // The data is wrapped below without a row stride, so OpenCV takes the rows as packed. A view
  // with gaps between its rows would be read from the wrong places.
  if (!(image.flags() & py::array::c_style))
    throw py::value_error(std::string(what) +
                          " must be C-contiguous (numpy.ascontiguousarray makes it so)");
  // shape(2) is read only once ndim is known to be 3.
  if (image.ndim() != 2 && !(image.ndim() == 3 && image.shape(2) == 3))
    throw py::value_error(
        std::string(what) + " must be H x W (grey) or H x W x 3 (colour), not of shape " +
        std::string(py::str(py::tuple(
            py::cast(std::vector<py::ssize_t>(image.shape(), image.shape() + image.ndim()))))));
  const int64_t height = image.shape(0), width = image.shape(1);
  if (height < 1 || width < 1)
    throw py::value_error(std::string(what) + " is empty (" + std::to_string(width) + " x " +
                          std::to_string(height) + ")");
  // Both sides are at least 1 here, so a product within the limit also bounds each side, and the
  // casts to int below lose nothing. The product itself is formed in 64 bits and cannot wrap for
  // sizes an array can have in memory.
  if (height * width > std::numeric_limits<int32_t>::max())
    throw py::value_error(std::string(what) + " is too large (" + std::to_string(width) + " x " +
                          std::to_string(height) + ", more than 2^31 - 1 pixels)");
  // cv::Mat takes a mutable pointer, hence the cast. A BGR image is returned as a header over this
  // same memory, so code that receives it must read it and not write, or it would change the
  // caller's numpy array.
  uint8_t* data = static_cast<uint8_t*>(const_cast<void*>(image.data()));
  if (image.ndim() == 2) {
    // `channels` plays no part for a grey image: its value is copied into the three channels,
    // which makes a new picture that no longer depends on the array.
    const cv::Mat grey(int(height), int(width), CV_8UC1, data);
    cv::Mat colour;
    cv::cvtColor(grey, colour, cv::COLOR_GRAY2BGR);
    return colour;
  }
  const cv::Mat wrapped(int(height), int(width), CV_8UC3, data);
  if (channels == Channels::bgr) return wrapped;
  cv::Mat colour;
  cv::cvtColor(wrapped, colour, cv::COLOR_RGB2BGR);
  return colour;
}

// An 8-bit grey map: uint8, C-contiguous, H x W. Shares the array's memory.
cv::Mat greyMap(const py::array& map) {
  // The same conditions as in colourImage, with no conversion to fall back on: a map with a third
  // axis is refused, even one of length 1.
  if (!py::isinstance<py::array_t<uint8_t>>(map) || map.dtype().kind() != 'u' ||
      map.itemsize() != 1)
    throw py::value_error("the map must be a uint8 array");
  if (!(map.flags() & py::array::c_style)) throw py::value_error("the map must be C-contiguous");
  if (map.ndim() != 2) throw py::value_error("the map must be H x W");
  if (map.shape(0) < 1 || map.shape(1) < 1) throw py::value_error("the map is empty");
  if (int64_t(map.shape(0)) * map.shape(1) > std::numeric_limits<int32_t>::max())
    throw py::value_error("the map is too large (more than 2^31 - 1 pixels)");
  // This header does not count as a reference to the numpy array, so the Python object has to
  // outlive it. The element count was limited above, so both casts to int fit.
  return cv::Mat(int(map.shape(0)), int(map.shape(1)), CV_8UC1, const_cast<void*>(map.data()));
}

// ---- arrays out -------------------------------------------------------------

// A numpy array owning a copy of `mat` (8-bit, 1 or 3 channels, continuous or not).
py::array arrayOf(const cv::Mat& mat) {
  // One channel gives an H x W array, without a third axis of length 1; three channels give H x W
  // x 3.
  std::vector<py::ssize_t> shape = {mat.rows, mat.cols};
  if (mat.channels() > 1) shape.push_back(mat.channels());
  ByteArray out(shape);
  const size_t rowBytes = size_t(mat.cols) * mat.elemSize();
  uint8_t* to = out.mutable_data();
  // Copied row by row because a cv::Mat may have padding between rows, while the numpy array is
  // packed. ptr(y) follows the Mat's own stride.
  for (int y = 0; y < mat.rows; ++y) std::memcpy(to + size_t(y) * rowBytes, mat.ptr(y), rowBytes);
  return out;
}

// Copies a vector into a new one-dimensional array. The bytes are copied as they stand, so T must
// be a plain number type. An empty vector skips the copy, as its data() may be null.
template <typename T>
py::array_t<T> vectorArray(const std::vector<T>& values) {
  py::array_t<T> out(py::ssize_t(values.size()));
  if (!values.empty()) std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(T));
  return out;
}

// An image name as the programs take it (no ".", "..", or path).
const std::string& checkedImageName(const std::string& name) {
  // The function hands back its own argument, so the result lives no longer than the caller's
  // string; the callers here assign it to their settings at once.
  if (!isImageName(name)) {
    std::string line = badImageNameLine(name);
    line.pop_back();
    throw py::value_error(line);
  }
  return name;
}

// A call's thread count, passed down to the work (0: one per core). It
// changes only the time, never a result, and nothing process-wide: calls on
// several Python threads run side by side, whatever their counts.
int checkedThreads(int threads) {
  // Checks and does not resolve: 0 is passed down as 0, and the library turns it into a number of
  // threads. Callers run this with the GIL held, since the refusal is a Python exception.
  if (threads < 0 || threads > 1024)
    throw py::value_error("threads must be 0 (every core) or 1 to 1024");
  return threads;
}

// ---- boundary maps ----------------------------------------------------------

py::array boundaryMapOf(const py::array& image, const std::string& channels, bool precise,
                        int threads, RandomGenerator* generator) {
  // The checks and the conversion use Python objects, so they come before the GIL is released; the
  // computation below works on the cv::Mat alone.
  const cv::Mat colour = colourImage(image, channelsOf(channels), "the image");
  // Draws are made on a copy, and the caller's Generator is updated after the map is done, so a
  // call that throws leaves it where it was. Calls that share one Generator must run one after
  // another, or they would start from the same state. Without a Generator the state starts at 1,
  // as for the first image of an Ormisk run.
  RandomGenerator state = generator != nullptr ? *generator : RandomGenerator{};
  checkedThreads(threads);
  cv::Mat map;
  {
    py::gil_scoped_release unlocked;
    MapWorkingSet work = makeWorkingSet(colour.cols, colour.rows, precise);
    // The clone gives the map memory of its own, independent of `work`, which is destroyed when
    // this block ends. Where Ormisk passes stdout for its progress lines, this call passes a null
    // stream.
    map = computeBoundaryMap(colour, work, nullptr, precise, state, threads).clone();
  }
  if (generator != nullptr) *generator = state;
  return arrayOf(map);
}

// The learned boundary detector's map, as TulvaneEdges writes it.
py::array edgeMapOf(const py::array& image, const std::string& channels, const std::string& model,
                    bool thin) {
  const cv::Mat colour = colourImage(image, channelsOf(channels), "the image");
  cv::Mat map;
  {
    py::gil_scoped_release unlocked;
    // The model is read from its file on each call; nothing is kept between calls.
    EdgeModel forest;
    std::string error;
    if (!readEdgeModel(model, forest, error)) {
      // Setting a Python error needs the GIL, so it is taken back inside the released block. On
      // the way out `locked` is destroyed first and `unlocked` then restores the GIL for the code
      // outside.
      py::gil_scoped_acquire locked;
      raiseOSError(error);
    }
    EdgeSettings settings;
    settings.thin = thin;
    // detectEdges returns values without a size, so the picture's width and height are passed
    // along to shape them into an image.
    map = edgeMapImage(detectEdges(forest, colour, settings), colour.cols, colour.rows);
  }
  return arrayOf(map);
}

// ---- segmentations ----------------------------------------------------------

// A hierarchical segmentation: the finest partition, its merge tree and the
// plan of its levels, from which every level and file is made on request.
struct PySegmentation {
  // Holds the leaf of each pixel, the merge tree over those leaves, the thresholds, the picture's
  // size and a map that may be empty.
  SegmentSource source;
  // Made from `source` by planLevels, so the two belong together. Its nRegions has one entry per
  // level, and a level number is an index into it.
  LevelPlan plan;
};

// Checks the photo and the map with the GIL held, then segments and plans the levels without it. A
// map of None leaves `given` empty, and segmentImage gets the empty image. The photo is required
// in either case, and its size must equal the map's.
std::shared_ptr<PySegmentation> segmentOf(const py::object& photo, const py::object& map,
                                          const std::string& channels, int threads) {
  auto out = std::make_shared<PySegmentation>();
  // Both may be headers over numpy memory. The arguments `photo` and `map` keep that memory alive
  // until the function returns.
  cv::Mat colour, given;
  if (!photo.is_none())
    colour = colourImage(photo.cast<py::array>(), channelsOf(channels), "the photo");
  if (!map.is_none()) given = greyMap(map.cast<py::array>());
  if (colour.empty())
    throw py::value_error(
        "segment needs a photo (the merging reads its colours), with or without a map");
  if (!colour.empty() && !given.empty() && colour.size() != given.size())
    throw py::value_error("Map is " + std::to_string(given.cols) + " x " +
                          std::to_string(given.rows) + ", photo is " + std::to_string(colour.cols) +
                          " x " + std::to_string(colour.rows));
  checkedThreads(threads);
  {
    // Nothing in Python can reach `out` yet, so it can be filled without the GIL.
    py::gil_scoped_release unlocked;
    SegmentSummary summary;
    segmentImage(colour, given, out->source, summary, nullptr, threads);
    // Reads the tree, size and thresholds that segmentImage has just stored, so it has to come
    // second.
    out->plan =
        planLevels(out->source.tree, out->source.width, out->source.height, out->source.thresholds);
  }
  return out;
}

// Level `level`'s 0-based label map.
LabelMap levelLabels(const PySegmentation& s, int32_t level) {
  // Works in two steps: each leaf of the tree gets its region's label at this level, then each
  // pixel takes the label of its leaf. Nothing is cached, so asking twice does the work twice.
  std::vector<int32_t> labelOfLeaf;
  leafLabels(s.source.tree, s.plan, level, labelOfLeaf);
  LabelMap labels;
  levelLabelMap(s.source.leaves, labelOfLeaf, labels);
  return labels;
}

// Stacks the label maps into one int32 array of levels x H x W. The array is made while the GIL is
// held, and after that the loop writes through a raw pointer, which needs no interpreter. One
// level's labels exist at a time beside the result.
py::array levelsArray(const PySegmentation& s) {
  const size_t pixels = size_t(s.source.width) * size_t(s.source.height);
  const size_t levels = s.plan.nRegions.size();
  py::array_t<int32_t> out(
      {py::ssize_t(levels), py::ssize_t(s.source.height), py::ssize_t(s.source.width)});
  int32_t* to = out.mutable_data();
  {
    py::gil_scoped_release unlocked;
    for (size_t l = 0; l < levels; ++l) {
      const LabelMap labels = levelLabels(s, int32_t(l));
      // Level l starts at entry l * pixels: for a 4 x 3 picture, level 2 starts at entry 24.
      std::memcpy(to + l * pixels, labels.data(), pixels * sizeof(int32_t));
    }
  }
  return out;
}

// Lays row-major values out as H x W. The copy goes by the vector's size and not the array's, so
// `values` must hold exactly width * height entries.
py::array imageArray(const std::vector<int32_t>& values, int32_t width, int32_t height) {
  py::array_t<int32_t> out({py::ssize_t(height), py::ssize_t(width)});
  if (!values.empty())
    std::memcpy(out.mutable_data(), values.data(), values.size() * sizeof(int32_t));
  return out;
}

// The ultrametric contour map in the benchmark's ucm2 layout, (2H + 1) x (2W + 1).
py::array contourArray(const PySegmentation& s) {
  // Computed into C++ memory without the GIL, then copied into an array that has to be made with
  // it. A picture 4 wide and 3 high gives 7 rows of 9 values.
  ContourMatrix ucm2;
  {
    py::gil_scoped_release unlocked;
    ucm2 = contourMatrixOf(s.source.tree, s.source.leaves, s.source.width, s.source.height);
  }
  py::array_t<double> out({py::ssize_t(ucm2.rows), py::ssize_t(ucm2.cols)});
  std::memcpy(out.mutable_data(), ucm2.values.data(), ucm2.values.size() * sizeof(double));
  return out;
}

// Picks the Python exception for a failed save: folder and file troubles become OSError with the
// path, a hierarchy that cannot be built becomes ValueError. The cases need no break because
// raiseOSError does not return.
[[noreturn]] void raiseSegmentFailure(SegmentStatus status, const SegmentSummary& summary) {
  switch (status) {
    case SegmentStatus::cannotCreateFolder:
      raiseOSError("Cannot create folder " + summary.failedPath);
    case SegmentStatus::cannotOpen:
      raiseOSError("Cannot open file " + summary.failedPath + " for writing");
    case SegmentStatus::tooManyEdges:
    case SegmentStatus::displayNotLoaded:
      throw py::value_error(summary.failedLine.empty() ? "The hierarchy cannot be built"
                                                       : summary.failedLine);
    // Takes the remaining statuses, so a value newly added to SegmentStatus is reported as a write
    // failure until it gets a case of its own. The caller has already ruled out ok.
    default:
      raiseOSError("Cannot write file " + summary.failedPath);
  }
}

// Writes what TulvaneSegment writes with --labels, --regions, --hierarchy and
// --ucm-out (each when not empty) for `image`.
void writeSegmentationFiles(const PySegmentation& s, const std::string& labelsDir,
                            const std::string& regionsDir, const std::string& hierarchyDir,
                            const std::string& ucmOut, const std::string& image) {
  SegmentOptions options;
  options.files.labelsDir = labelsDir;
  options.files.regionsDir = regionsDir;
  // Checked while the GIL is still held and before a file is written, so a bad name leaves the
  // disk untouched.
  options.files.imageName = checkedImageName(image);
  options.labels = !labelsDir.empty();
  options.regions = !regionsDir.empty();
  options.hierarchyDir = hierarchyDir;
  options.ucmOut = ucmOut;
  options.files = withTrailingSlashes(options.files);
  // hierarchyDir lies outside options.files, so withTrailingSlashes did not see it. Here "out"
  // becomes "out/", while "out/" and an empty string, which means no hierarchy, stay as they are.
  if (!options.hierarchyDir.empty() && options.hierarchyDir.back() != '/')
    options.hierarchyDir.push_back('/');
  SegmentSummary summary;
  SegmentStatus status;
  {
    py::gil_scoped_release unlocked;
    status = writeSegmentOutputs(options, s.source, s.plan, summary, nullptr);
  }
  // Raised after the block has ended, because throwing a Python exception needs the GIL back.
  if (status != SegmentStatus::ok) raiseSegmentFailure(status, summary);
}

// ---- edge hierarchies -------------------------------------------------------

struct PyHierarchy {
  // Holds the levels, the tree and the tables that the edge file is written from.
  HierarchyBuild build;
  // Borrowed pointers into build.tree, valid as long as `build` is. A copy of this struct would
  // still point into the first one's tree, so the object is handed around by shared_ptr or
  // reference.
  std::vector<const EdgeNode*> nodes;  // by id
  // Also runs when a build fails part way, when the exception destroys the half-filled object, so
  // releaseHierarchyBuild must cope with a tree that was not created yet.
  ~PyHierarchy() { releaseHierarchyBuild(build); }
};

// Chooses the exception by the wording: a line that starts with "Cannot " becomes OSError, another
// becomes ValueError. Rewording a failure line in the builder can therefore change the type that
// Python code catches. Line ends and blanks at the end, meant for a console, are dropped first.
[[noreturn]] void raiseBuildFailure(const BuildFailure& failed) {
  std::string line = failed.line;
  while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
  if (line.rfind("Cannot ", 0) == 0) raiseOSError(line);
  throw py::value_error(line);
}

// The builder's steps on the files of `settings`, without its console lines
// or outputs: the hierarchy and the tables it was built from.
std::shared_ptr<PyHierarchy> hierarchyOfFiles(const std::string& labelsDir,
                                              const std::string& regionsDir,
                                              const std::string& image, int threads) {
  HierarchySettings settings;
  settings.labelsDir = labelsDir;
  settings.regionsDir = regionsDir;
  // The name is checked before it becomes part of a file path, and the folders get their slashes
  // once they are all set.
  settings.imageName = checkedImageName(image);
  settings.threads = threads;
  settings = withTrailingSlashes(settings);
  auto out = std::make_shared<PyHierarchy>();
  HierarchyBuild& build = out->build;
  BuildFailure failed;
  {
    py::gil_scoped_release unlocked;
    // Each step below runs only if the ones before it succeeded, since it reads what they stored
    // in `build`. The first failure is kept and raised once the GIL is held again.
    failed = readSegmentationLevels(settings, build.levels);
    if (!failed.failed)
      failed = extractLevelEdges(build.levels, build.levelEdges, maxNEdges, settings.threads);
    if (!failed.failed) {
      // The tree is set up empty first, and buildTree then fills it from the edges of the levels.
      createTree(&build.tree);
      buildTree(&build.tree, build.levels.numLevels, build.levelEdges, build.levels.width,
                build.levels.height);
      failed = readSegmentationTables(settings, build.levels, build.regions, build.corr);
    }
  }
  if (failed.failed) raiseBuildFailure(failed);
  // Slots are filled by node id, which relies on the ids being 0 to count - 1, each used once.
  // Another numbering would leave null entries or write past the end.
  out->nodes.assign(size_t(build.tree.nodes->count), nullptr);
  for (ListItem* item = build.tree.nodes->head->next; item->data != nullptr; item = item->next)
    out->nodes[size_t(item->data->id)] = item->data;
  return out;
}

// The builder's steps on the levels of `s`, handed over one at a time, with
// the region ids and correspondence of its plan: the hierarchy TulvaneSegment
// --hierarchy writes.
std::shared_ptr<PyHierarchy> hierarchyOfSegmentation(const PySegmentation& s, int threads) {
  auto out = std::make_shared<PyHierarchy>();
  HierarchyBuild& build = out->build;
  BuildFailure failed;
  {
    py::gil_scoped_release unlocked;
    // Levels beyond this count are left out of the hierarchy. It may be 0, and the steps below
    // must still give a valid object then.
    const int32_t used = usedLevels(s.plan);
    for (int32_t l = 0; l < used && !failed.failed; ++l)
      failed = addLevelEdges(build, levelLabels(s, l), s.plan.nRegions[size_t(l)], s.source.width,
                             s.source.height, maxNEdges, threads);
    if (!failed.failed) {
      // With no level to add, the loop never passed a size to the build. It is set here because
      // the arrays, the pictures and the page read it from build.levels.
      if (used == 0) {
        build.levels.width = s.source.width;
        build.levels.height = s.source.height;
      }
      // Needs the edges of the whole run of levels, so it follows the loop.
      constructHierarchy(build);
      build.regions.resize(size_t(std::max(s.plan.nRecords, 1)));
      // Region ids count from 1: three records give 1, 2 and 3. A plan without records still gets
      // one entry, with id 1.
      for (size_t k = 0; k < build.regions.size(); ++k) build.regions[k].regionId = int32_t(k) + 1;
      // Cut to the levels that were added, so the correspondence has one entry per level;
      // plan.corr must hold at least `used` entries.
      build.corr.assign(s.plan.corr.begin(), s.plan.corr.begin() + used);
    }
  }
  if (failed.failed) raiseBuildFailure(failed);
  // The table by id is filled as in hierarchyOfFiles, with the same need for ids 0 to count - 1.
  // The walk starts after the list's head and stops at the item whose data is null.
  out->nodes.assign(size_t(build.tree.nodes->count), nullptr);
  for (ListItem* item = build.tree.nodes->head->next; item->data != nullptr; item = item->next)
    out->nodes[size_t(item->data->id)] = item->data;
  return out;
}

// Flattens the tree into parallel arrays indexed by node id. The points of the nodes follow one
// another in a single table of x, y rows, and `offsets` says where each node's part begins. What
// is returned is copied, so it stays valid after the hierarchy is gone.
py::dict hierarchyArrays(const PyHierarchy& h) {
  const size_t n = h.nodes.size();
  std::vector<int32_t> parent(n), depth(n), r1(n), r2(n), seg(n), regionA(n), regionB(n);
  std::vector<int64_t> offsets(n + 1, 0);
  for (size_t k = 0; k < n; ++k) {
    const EdgeNode* node = h.nodes[k];
    // A node without a parent is marked by -1, which is no node's index.
    parent[k] = node->parent != nullptr ? node->parent->id : -1;
    // Takes the parent's depth from the same array, so a parent must have a smaller id than its
    // children. A parent that came later would still hold 0 here.
    depth[k] = node->parent != nullptr ? depth[size_t(node->parent->id)] + 1 : 0;
    r1[k] = node->r1;
    r2[k] = node->r2;
    seg[k] = node->seg;
    // Running totals: nodes with 3, 0 and 2 points give 0, 3, 3, 5, and node k owns rows
    // offsets[k] to offsets[k + 1] - 1. A negative count is taken as 0, which matches the copy
    // loop below, where it runs no step.
    offsets[k + 1] = offsets[k] + std::max<int32_t>(node->nPts, 0);
  }
  py::array_t<int32_t> points({py::ssize_t(offsets[n]), py::ssize_t(2)});
  // Moves on by two entries per point and ends exactly at the table's end, because the table was
  // sized from the last offset.
  int32_t* p = points.mutable_data();
  for (size_t k = 0; k < n; ++k)
    for (int32_t i = 0; i < h.nodes[k]->nPts; ++i) {
      *p++ = h.nodes[k]->pts[size_t(i)].x;
      *p++ = h.nodes[k]->pts[size_t(i)].y;
    }
  py::dict d;
  d["parent"] = vectorArray(parent);
  d["depth"] = vectorArray(depth);
  d["r1"] = vectorArray(r1);
  d["r2"] = vectorArray(r2);
  d["seg"] = vectorArray(seg);
  d["offsets"] = vectorArray(offsets);
  d["points"] = points;
  d["width"] = h.build.levels.width;
  d["height"] = h.build.levels.height;
  return d;
}

// Writes the edge file and the hierarchy file as one set. Both go into `outputs`, which is
// committed after both were written, so a failure of the second does not put the first in place.
void saveHierarchy(const PyHierarchy& h, const std::string& dir, const std::string& name) {
  HierarchySettings settings;
  settings.hierarchyDir = dir;
  settings.imageName = checkedImageName(name);
  settings = withTrailingSlashes(settings);
  BuildFailure failed;
  {
    py::gil_scoped_release unlocked;
    // Comes before the first write, so a lack of room is reported without starting a file.
    failed = checkRoomForOutputs(settings, h.build.tree);
    AtomicOutputSet outputs;
    const std::string edgePath = edgeFilePath(settings), treePath = hierarchyFilePath(settings);
    if (!failed.failed)
      failed = writeFailure(
          writeEdgeFile(h.build.tree, h.build.regions, h.build.corr, edgePath, outputs), edgePath,
          settings);
    if (!failed.failed)
      failed =
          writeFailure(writeHierarchyFile(h.build.tree, treePath, outputs), treePath, settings);
    std::string notWritten;
    if (!failed.failed && !commitOutputSet(outputs, &notWritten))
      failed = BuildFailure{true, "Cannot write file " + notWritten, false};
    // Reached after a failed write and after a failed commit alike, so what is left of the set is
    // dropped in both cases.
    if (failed.failed) discardOutputSet(outputs);
  }
  if (failed.failed) raiseBuildFailure(failed);
}

// None gives an empty image, which is passed on as the canvas. The channel name is then not looked
// at, so a wrong one goes unnoticed without a photo.
cv::Mat optionalPhoto(const py::object& photo, const std::string& channels) {
  if (photo.is_none()) return cv::Mat();
  return colourImage(photo.cast<py::array>(), channelsOf(channels), "the photo");
}

py::array renderOf(const PyHierarchy& h, const py::object& photo, const std::string& layout,
                   const std::string& channels) {
  // Refused before the photo is converted, which can mean a copy of a large picture.
  if (layout != "single" && layout != "panels")
    throw py::value_error("layout must be \"single\" or \"panels\", not \"" + layout + "\"");
  const cv::Mat canvas = optionalPhoto(photo, channels);
  cv::Mat picture;
  {
    py::gil_scoped_release unlocked;
    const int32_t w = h.build.levels.width, ht = h.build.levels.height;
    // The layout is known to be one of two names by now, so what is not "single" is "panels". The
    // canvas may share the photo's memory, which the `photo` argument keeps alive during the call.
    picture = layout == "single" ? renderHierarchy(h.build.tree.root, w, ht, canvas)
                                 : renderHierarchyPanels(h.build.tree.root, w, ht, canvas);
  }
  return arrayOf(picture);
}

void htmlOf(const PyHierarchy& h, const std::string& path, const py::object& photo,
            const std::string& name, const std::string& channels) {
  const cv::Mat canvas = optionalPhoto(photo, channels);
  // Carries the result out of the unlocked block, since the exception below may be raised only
  // with the GIL held.
  bool ok;
  {
    py::gil_scoped_release unlocked;
    ok = writeHierarchyPage(h.build.tree.root, h.build.levels.width, h.build.levels.height, canvas,
                            name, path);
  }
  if (!ok) raiseOSError("Cannot write file " + path);
}

// ---- benchmark ----------------------------------------------------------------

// TulvaneEvaluate with these arguments: its exit status and its console.
py::tuple evaluateCommandOf(const std::vector<std::string>& args) {
  // Collects what the program would print. A failing status is returned beside the text and not
  // raised, so the Python caller has to look at it.
  std::ostringstream console;
  int status;
  {
    py::gil_scoped_release unlocked;
    status = evaluateCommand(args, console);
  }
  return py::make_tuple(status, console.str());
}

// An H x W C-contiguous array of `type` (checked by the Python front), copied.
template <typename T>
std::vector<T> valuesOf(const py::array& image, const std::string& what, int& width, int& height) {
  if (image.ndim() != 2 || !(image.flags() & py::array::c_style) ||
      !py::isinstance<py::array_t<T>>(image) || image.itemsize() != sizeof(T))
    throw py::value_error(what + " must be a C-contiguous H x W array");
  // The size goes out through the reference parameters, and only after the checks, so a refused
  // array leaves them unchanged.
  height = int(image.shape(0));
  width = int(image.shape(1));
  const T* data = static_cast<const T*>(image.data());
  // The copy frees the evaluation from numpy memory, so it can run later without the GIL.
  return std::vector<T>(data, data + size_t(width) * size_t(height));
}

// Labels must be int32, as valuesOf refuses another element type. The same call fills in the width
// and height of the result.
LabelImage labelImageOf(const py::array& image, const std::string& what) {
  LabelImage labels;
  labels.labels = valuesOf<int32_t>(image, what, labels.width, labels.height);
  return labels;
}

// evaluate() on arrays: the program's computation in memory (evaluate_arrays.hpp).
// `maps`: (stem, uint8 | uint16 | float64 array); `truths`: (stem, [int32
// array, ...]), or the path of a folder read as --truth reads it; `levels`: (stem, [(t, int32
// array), ...]). Returns the console table and the report's files by name; the failure line as
// ValueError.
py::tuple evaluateArraysOf(const py::list& maps, const py::object& truths, const py::list& levels,
                           int thresholds, double maxDist, int jobs, bool allowMissing,
                           bool skipStrays, bool nms, bool thin, bool truthEdges) {
  // Filled with copies while the GIL is held; evaluateArrays then sees no Python object.
  EvaluateArrays arrays;
  for (const py::handle& item : maps) {
    const auto entry = item.cast<std::pair<std::string, py::array>>();
    const std::string what = "the map of " + entry.first;
    const py::array& image = entry.second;
    // Maps are sorted by element type: bytes go to arrays.maps unchanged, the other types go to
    // arrays.strengths as doubles.
    if (py::isinstance<py::array_t<uint8_t>>(image) && image.itemsize() == 1) {
      GreyMap map;
      map.values = valuesOf<uint8_t>(image, what, map.width, map.height);
      arrays.maps.emplace_back(entry.first, std::move(map));
      continue;
    }
    StrengthMap map;
    if (py::isinstance<py::array_t<uint16_t>>(image) && image.itemsize() == 2) {
      // Scaled to the range 0 to 1: 0 gives 0.0 and 65535 gives 1.0.
      for (uint16_t v : valuesOf<uint16_t>(image, what, map.width, map.height))
        map.values.push_back(double(v) / 65535.0);
    } else {
      // Takes float64 values as they are, without scaling or a range check here. Types other than
      // float64 end in valuesOf's ValueError.
      map.values = valuesOf<double>(image, what, map.width, map.height);
    }
    arrays.strengths.emplace_back(entry.first, std::move(map));
  }
  // A string names a folder, which is passed on as truthDir and not opened here. Otherwise the
  // list is converted below, so at most one of truthDir and truths is filled.
  if (py::isinstance<py::str>(truths)) arrays.truthDir = truths.cast<std::string>();
  if (!py::isinstance<py::str>(truths))
    for (const py::handle& item : truths.cast<py::list>()) {
      const auto entry = item.cast<std::pair<std::string, std::vector<py::array>>>();
      // One entry per human, in the given order; the messages count them from 1, so index 0 is
      // "human 1".
      std::vector<LabelImage> humans;
      for (size_t k = 0; k < entry.second.size(); ++k)
        humans.push_back(
            labelImageOf(entry.second[k], "human " + std::to_string(k + 1) + " of " + entry.first));
      arrays.truths.emplace_back(entry.first, std::move(humans));
    }
  for (const py::handle& item : levels) {
    const auto entry =
        item.cast<std::pair<std::string, std::vector<std::pair<int64_t, py::array>>>>();
    // Each level keeps its number t beside its labels, because the numbers come from the caller
    // and need not follow the list's positions.
    std::vector<std::pair<int64_t, LabelImage>> each;
    for (const auto& [t, image] : entry.second)
      each.emplace_back(t,
                        labelImageOf(image, "level " + std::to_string(t) + " of " + entry.first));
    arrays.levels.emplace_back(entry.first, std::move(each));
  }
  EvaluateArraySettings settings;
  settings.thresholds = thresholds;
  settings.maxDist = maxDist;
  settings.jobs = jobs;
  settings.allowMissing = allowMissing;
  settings.skipStrays = skipStrays;
  settings.nms = nms;
  settings.thin = thin;
  // This switch travels with the arrays, unlike the others, which are part of the settings.
  arrays.truthEdges = truthEdges;
  EvaluateArrayReport report;
  std::string error;
  bool ok;
  {
    py::gil_scoped_release unlocked;
    ok = evaluateArrays(arrays, settings, report, error);
  }
  if (!ok) throw py::value_error(error);
  py::dict files;
  // The contents are handed over as bytes, since a Python str would require them to be valid
  // UTF-8.
  for (const ReportFile& f : report.files) files[py::str(f.first)] = py::bytes(f.second);
  return py::make_tuple(report.console, files);
}

// An image file read as the programs read it: 8-bit BGR (or grey), as an
// array; OSError "Cannot open file %s for reading" when it is no picture.
py::array readImageOf(const std::string& path, bool grey) {
  // Stays empty both when the file fails the check and when the decoder gives nothing, so one test
  // after the block covers the two cases.
  cv::Mat image;
  {
    py::gil_scoped_release unlocked;
    if (imageFileLoadable(path)) image = readImage(path, grey ? ReadMode::grey : ReadMode::colour);
  }
  if (image.empty()) raiseOSError("Cannot open file " + path + " for reading");
  return arrayOf(image);
}

// Writes an H x W uint8 or uint16 array as a grey PNG (the benchmark's inputs
// given as arrays: maps, human label images).
void writeGreyPng(const std::string& path, const py::array& image) {
  // Packed rows are needed because the array is wrapped below without a stride.
  if (image.ndim() != 2 || !(image.flags() & py::array::c_style))
    throw py::value_error("a C-contiguous H x W array is needed");
  // OpenCV's type is chosen from the element type, and nothing is converted: 16-bit values reach
  // the file in full.
  int type;
  if (py::isinstance<py::array_t<uint8_t>>(image) && image.itemsize() == 1)
    type = CV_8UC1;
  else if (py::isinstance<py::array_t<uint16_t>>(image) && image.itemsize() == 2)
    type = CV_16UC1;
  else
    throw py::value_error("a uint8 or uint16 array is needed");
  const cv::Mat mat(int(image.shape(0)), int(image.shape(1)), type,
                    const_cast<void*>(image.data()));
  // imwrite picks the format from the extension, so the result is a PNG only if `path` ends in
  // .png.
  if (!cv::imwrite(path, mat)) raiseOSError("Cannot write file " + path);
}

}  // namespace

// Each class is registered ahead of the functions that take or return it, so pybind11 can show the
// Python type in their signatures.
PYBIND11_MODULE(_tulvane, m) {
  m.doc() = "The compiled part of the tulvane package (see tulvane.__doc__).";
  // What every program prints after its name for --version.
  m.attr("__version__") = std::string(toolchainVersion);

  py::class_<RandomGenerator>(m, "Generator", R"doc(
The toolchain's random generator, carried from one boundary map to the next.

Ormisk draws every map's random rectangles from one generator that runs on
from image to image. Pass the same Generator to a sequence of
:func:`boundary_map` calls to get, map for map, what one ``Ormisk`` run over
the same images in the same order writes; pass none (the default) for the map
of an image alone, as ``Ormisk --independent`` gives it.

Parameters
----------
state : int, optional
    The 32-bit state; 1, the generator's start, by default.

Examples
--------
>>> g = tulvane.Generator()
>>> first = tulvane.boundary_map(photo1, generator=g)
>>> second = tulvane.boundary_map(photo2, generator=g)   # as Ormisk photo1 photo2
)doc")
      .def(py::init([](uint32_t state) { return RandomGenerator{state}; }), py::arg("state") = 1)
      .def_readwrite("state", &RandomGenerator::state, "The 32-bit state.")
      .def("__repr__", [](const RandomGenerator& g) {
        return "tulvane.Generator(state=" + std::to_string(g.state) + ")";
      });

  // The arguments after the image can be given by keyword only. A generator of None arrives as a
  // null pointer; a Generator arrives as a pointer to the object Python holds, which is how
  // boundaryMapOf can move its state on.
  m.def("boundary_map", &boundaryMapOf, py::arg("image"), py::kw_only(),
        py::arg("channels") = "bgr", py::arg("precise") = false, py::arg("threads") = 0,
        py::arg("generator") = nullptr);

  m.def("_edge_map", &edgeMapOf, py::arg("image"), py::arg("channels"), py::arg("model"),
        py::arg("thin"));

  // The shared_ptr holder matches what segmentOf returns. The properties build new arrays at each
  // access, so reading `levels` twice computes the label maps twice.
  py::class_<PySegmentation, std::shared_ptr<PySegmentation>>(m, "_Segmentation")
      .def_property_readonly("levels", &levelsArray)
      .def_property_readonly("thresholds",
                             [](const PySegmentation& s) { return vectorArray(s.plan.thresholds); })
      .def_property_readonly("n_regions",
                             [](const PySegmentation& s) { return vectorArray(s.plan.nRegions); })
      .def_property_readonly("map",
                             [](const PySegmentation& s) -> py::object {
                               // An empty map is shown to Python as None instead of an array
                               // without elements.
                               if (s.source.map.empty()) return py::none();
                               return arrayOf(s.source.map);
                             })
      .def_property_readonly("basins",
                             [](const PySegmentation& s) {
                               return imageArray(s.source.leaves, s.source.width, s.source.height);
                             })
      .def_property_readonly("merge_tree",
                             [](const PySegmentation& s) {
                               return py::make_tuple(vectorArray(s.source.tree.parent),
                                                     vectorArray(s.source.tree.height));
                             })
      .def_property_readonly("ucm2", &contourArray)
      .def("save", &writeSegmentationFiles, py::arg("labels_dir"), py::arg("regions_dir"),
           py::arg("hierarchy_dir"), py::arg("ucm_out"), py::arg("image"));
  m.def("_segment", &segmentOf, py::arg("photo"), py::arg("map"), py::arg("channels"),
        py::arg("threads"));

  // Python's last reference runs ~PyHierarchy, which releases the tree. The methods take the
  // object by const reference and return copies or write files.
  py::class_<PyHierarchy, std::shared_ptr<PyHierarchy>>(m, "_EdgeHierarchy")
      .def("arrays", &hierarchyArrays)
      .def("save", &saveHierarchy, py::arg("dir"), py::arg("name"))
      .def("render", &renderOf, py::arg("photo"), py::arg("layout"), py::arg("channels"))
      .def("html", &htmlOf, py::arg("path"), py::arg("photo"), py::arg("name"),
           py::arg("channels"));
  m.def("_hierarchy_of_files", &hierarchyOfFiles, py::arg("labels_dir"), py::arg("regions_dir"),
        py::arg("image"), py::arg("threads"));
  m.def("_hierarchy_of_segmentation", &hierarchyOfSegmentation, py::arg("segmentation"),
        py::arg("threads"));
  m.def("_evaluate_command", &evaluateCommandOf, py::arg("args"));
  // Names are tied to evaluateArraysOf's parameters by position. The last five are bool, so
  // swapping two of them would still compile and would mix up the switches.
  m.def("_evaluate_arrays", &evaluateArraysOf, py::arg("maps"), py::arg("truths"),
        py::arg("levels"), py::arg("thresholds"), py::arg("max_dist"), py::arg("jobs"),
        py::arg("allow_missing"), py::arg("skip_strays"), py::arg("nms"), py::arg("thin"),
        py::arg("truth_edges"));
  m.def("_write_grey_png", &writeGreyPng, py::arg("path"), py::arg("image"));
  m.def("_read_image", &readImageOf, py::arg("path"), py::arg("grey"));
}

// The files the benchmark reads: boundary maps, human segmentations and the
// label maps of a hierarchy's levels.
//
// Images are row-major with x fastest; pixel (x, y) is entry y * width + x.
//
// Boundary maps. A folder holds one map per image, named `<stem><suffix>`; the
// default suffixes are "_pb_map.jpg" and "_pb_map.png" (what Ormisk writes), and
// any other list can be given. A map is any 8-bit grey image; a colour file
// whose channels are all equal counts as grey (a grey JPEG saved as colour).
//
// Ground truth. For a stem, one of (two of them present is an error, so that
// no human is silently left out):
//   <truth>/<stem>.mat       the benchmark's own file (MATLAB 5 or 7 format;
//                            7.3, which is HDF5, is refused): a cell array
//                            `groundTruth`, element k a struct with the fields
//                            `Segmentation` (labels) and `Boundaries` (0 / non-0);
//                            a missing `Boundaries` is left empty (the
//                            benchmark draws it from the labels).
//   <truth>/<stem>_<k>.png   one label image per human, k a decimal number;
//                            `.tif` and `.tiff` too; humans in increasing k.
//   <truth>/<stem>/          a folder of label images (.png, .tif, .tiff), one
//                            per human, in byte order of their names.
// Every value of a label image is a region label (0 included): 8- or 16-bit
// grey, 32-bit signed, or 8-bit colour (the label is the packed B, G, R bytes).
// In a .mat file any real numeric class is accepted; values must be integers.
//
// A label image gives no boundaries: a reader leaves `boundaries` empty, and
// the benchmark draws and thins them from the labels
// (drawMissingBoundaries in tulvane/evaluate/boundary_benchmark.hpp).
//
// Levels. A hierarchy's label maps for a stem lie in <levels>/<stem>/ as
// `<stem>_<t>.label` (the toolchain's label files) or `<stem>_<t>.png` (any
// label image as above), t a decimal level number; levels in increasing t.
//
// The work lies in three files: truth_folders.cpp (which files belong to which
// image, and the humans of a ground truth), image_files.cpp (the image and
// level readers) and truth_files.cpp (the .mat files).
//
// Every reader returns false with a one-line message naming the file in
// `error` (no newline, nothing printed); the outputs then hold nothing useful.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tulvane {

struct LabelImage {
  int width = 0;
  int height = 0;
  std::vector<int32_t> labels;
};

// 1 on a boundary pixel, 0 elsewhere.
struct BoundaryImage {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> pixels;
};

// One human's segmentation of an image. `segmentation` is empty (width 0) only
// when the file gave boundaries alone, which region measures refuse;
// `boundaries` is empty when the file gave labels alone.
struct HumanSegmentation {
  LabelImage segmentation;
  BoundaryImage boundaries;
};

struct GreyMap {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> values;
};

// A boundary map as the benchmark reads it: strengths in [0, 1].
struct StrengthMap {
  int width = 0;
  int height = 0;
  std::vector<double> values;
};

// A map and where it came from; `stem` names the image.
struct MapFile {
  std::string stem;
  std::string path;
};

enum class TruthKind { none, matFile, numberedImages, folder };

struct TruthSource {
  TruthKind kind = TruthKind::none;
  std::vector<std::string> paths;  // one .mat file, or the label images in human order
};

// One image's levels, in increasing level number.
struct LevelFile {
  int64_t level = 0;
  std::string path;
};

// ---- folders --------------------------------------------------------------------

// The maps of `dir` whose names end with one of `suffixes` (and are longer
// than it), sorted by stem in byte order. False when the folder cannot be
// listed or two files give the same stem.
bool listMaps(const std::string& dir, const std::vector<std::string>& suffixes,
              std::vector<MapFile>& maps, std::string& error);

// The names in a truth folder, listed once for every lookup.
struct TruthFolder {
  std::string dir;
  std::vector<std::string> files;    // regular files, sorted
  std::vector<std::string> folders;  // sub-folders, sorted
};
bool listTruthFolder(const std::string& dir, TruthFolder& folder, std::string& error);

// The ground truth of `stem`; kind none when there is none (not an error here).
// False when more than one form is present or a folder cannot be listed.
bool findTruth(const TruthFolder& folder, const std::string& stem, TruthSource& source,
               std::string& error);

// The stems that have ground truth in `folder`, sorted: <stem>.mat,
// <stem>_<k>.png (.tif, .tiff) and <stem>/ of label images. False when a
// stem's forms clash or a folder cannot be listed (as findTruth).
bool listTruthStems(const TruthFolder& folder, std::vector<std::string>& stems, std::string& error);

// The level files of `stem` under `levelsDir`; false when <levelsDir>/<stem>
// holds none, or two files give the same level.
bool findLevels(const std::string& levelsDir, const std::string& stem,
                std::vector<LevelFile>& levels, std::string& error);

// The stems that have a folder in `levelsDir`, sorted.
bool listLevelStems(const std::string& levelsDir, std::vector<std::string>& stems,
                    std::string& error);

// ---- readers ----------------------------------------------------------------------

bool readGreyMap(const std::string& path, GreyMap& map, std::string& error);
// An 8-bit or 16-bit grey map (PNG, JPEG, ...) as strengths: value / 255 or
// value / 65535.
bool readStrengthMap(const std::string& path, StrengthMap& map, std::string& error);
bool readLabelImage(const std::string& path, LabelImage& labels, std::string& error);
// A .label file or a label image, by the name's ending.
bool readLevelFile(const std::string& path, LabelImage& labels, std::string& error);
// Whether `bytes` are a MATLAB 5 or 7 .mat file (the benchmark's format;
// either byte order) whose every count is covered by the data present: each
// element fits in the one holding it, compressed elements inflate to a whole
// array, numeric data holds exactly its dimensions' worth, every cell and
// struct field has its nested array. Sparse arrays and objects are refused.
// False with the reason ("is corrupt", "is not a MATLAB 5 or 7 .mat file ...").
bool checkMatFile(const std::string& bytes, std::string& reason);
// The humans of a .mat file, which `checkMatFile` must accept before matio
// reads it (matio sizes what it allocates from the file's counts).
bool readMatTruth(const std::string& path, std::vector<HumanSegmentation>& humans,
                  std::string& error);
// A result file of the benchmark's: `ucm2` (an ultrametric contour map at
// double resolution, 2 h + 1 rows by 2 w + 1 columns, read as it is) or, when
// there is none, `segs` (a cell array of label images of one size, in cell
// order). Checked by `checkMatFile` first, like the ground truth.
struct MatResult {
  int ucmWidth = 0, ucmHeight = 0;  // of `ucm`; 0 when the file held segs
  std::vector<double> ucm;          // row-major
  std::vector<LabelImage> segs;
};
bool readMatResult(const std::string& path, MatResult& result, std::string& error);
// The `ucm2` array of a .mat file (a hierarchy's contour map, as the
// benchmark publishes them): any real numeric class, as doubles, row-major
// (`rows` x `cols`), checked by `checkMatFile` before matio reads it.
bool readContourMatFile(const std::string& path, std::vector<double>& values, int& rows, int& cols,
                        std::string& error);
// Every human of `source`, all of one size (a human's size is its boundaries'
// or, where the file gave none, its labels').
bool readTruth(const TruthSource& source, std::vector<HumanSegmentation>& humans,
               std::string& error);

}  // namespace tulvane

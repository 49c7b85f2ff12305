// Contour maps in and out of TulvaneSegment, run as a user runs it: ucm2
// matrices written with libmatio (hand-made, and the benchmark kit's from
// the fixtures), the refusal of a map that is not ultrametric, and the
// segmenter's own contour map read back.
#include "formats/benchmark/contour_files.hpp"

#include <gtest/gtest.h>
#include <matio.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <deque>
#include <filesystem>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "formats/segmentation/segmentation_paths.hpp"
#include "tests/fixtures/segmentation_fixtures.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"
#include "tulvane/segment/ultrametric_map.hpp"

using namespace tulvane;

namespace {

using test_support::ChildResult;
using test_support::fileExists;
using test_support::readWholeFile;
using test_support::runProgram;
using test_support::TempDir;

const std::string segmentProgram = TULVANE_SEGMENT_BIN;
const std::string kitFolder = BSDS_KIT_DIR "/ucm2";

using Matrix = std::vector<std::vector<double>>;

// Writes `rows` as the double matrix ucm2 of a MATLAB 5 file, column-major.
void writeUcm2(const std::string& path, const Matrix& rows) {
  mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5);
  ASSERT_NE(mat, nullptr);
  size_t dims[2] = {rows.size(), rows[0].size()};
  std::vector<double> data;
  for (size_t c = 0; c < dims[1]; ++c)
    for (size_t r = 0; r < dims[0]; ++r) data.push_back(rows[r][c]);
  matvar_t* var = Mat_VarCreate("ucm2", MAT_C_DOUBLE, MAT_T_DOUBLE, 2, dims, data.data(), 0);
  ASSERT_NE(var, nullptr);
  EXPECT_EQ(Mat_VarWrite(mat, var, MAT_COMPRESSION_NONE), 0);
  Mat_VarFree(var);
  Mat_Close(mat);
}

// The ucm2 matrix of a .mat file, row-major, read with libmatio.
ContourMatrix readUcm2(const std::string& path) {
  ContourMatrix m;
  mat_t* mat = Mat_Open(path.c_str(), MAT_ACC_RDONLY);
  if (mat == nullptr) return m;
  matvar_t* var = Mat_VarRead(mat, "ucm2");
  if (var != nullptr && var->class_type == MAT_C_DOUBLE && var->rank == 2) {
    m.rows = int32_t(var->dims[0]);
    m.cols = int32_t(var->dims[1]);
    const double* data = static_cast<const double*>(var->data);
    for (int32_t r = 0; r < m.rows; ++r)
      for (int32_t c = 0; c < m.cols; ++c) m.values.push_back(data[size_t(c) * m.rows + r]);
  }
  if (var != nullptr) Mat_VarFree(var);
  Mat_Close(mat);
  return m;
}

struct Workspace {
  TempDir dir;
  Workspace() {
    for (const char* sub : {"labels", "regions", "hierarchy"}) mkdir(dir.file(sub).c_str(), 0755);
  }
  ChildResult segment(std::vector<std::string> args) const {
    args.insert(args.begin(), segmentProgram);
    return runProgram(args, "", dir.path);
  }
  SegmentationFiles files(const std::string& image) const {
    SegmentationFiles f;
    f.labelsDir = dir.file("labels/");
    f.regionsDir = dir.file("regions/");
    f.imageName = image;
    return f;
  }
};

std::vector<LabelMap> labelFilesOf(const SegmentationFiles& files, std::vector<int32_t>& nRegions,
                                   int32_t& width, int32_t& height) {
  std::vector<LabelMap> levels;
  nRegions.clear();
  for (int32_t level = 0; level < maxLevels; ++level) {
    LabelMap labels;
    int32_t n = 0;
    if (loadLabelFile(labelFilePath(files, level), labels, width, height, n) != ReadStatus::ok)
      break;
    levels.push_back(labels);
    nRegions.push_back(n);
  }
  return levels;
}

// The benchmark's reading, plainly: 8-connected components of the entries
// <= t by breadth-first search, labelled by first pixel in raster order.
LabelMap componentsAt(const ContourMatrix& m, double t) {
  const int32_t width = (m.cols - 1) / 2, height = (m.rows - 1) / 2;
  std::vector<int32_t> component(m.values.size(), -1);
  LabelMap labels(size_t(width) * height, -1);
  int32_t next = 0;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const size_t start = size_t(2 * y + 1) * m.cols + size_t(2 * x + 1);
      if (component[start] == -1) {
        std::deque<size_t> queue = {start};
        component[start] = next;
        while (!queue.empty()) {
          const int32_t r = int32_t(queue.front() / m.cols), c = int32_t(queue.front() % m.cols);
          queue.pop_front();
          for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) {
              const int32_t rr = r + dr, cc = c + dc;
              if (rr < 0 || cc < 0 || rr >= m.rows || cc >= m.cols) continue;
              const size_t e = size_t(rr) * m.cols + size_t(cc);
              if (component[e] == -1 && m.values[e] <= t) {
                component[e] = next;
                queue.push_back(e);
              }
            }
        }
        ++next;
      }
      labels[size_t(y) * width + x] = component[start];
    }
  // Renumber by first pixel.
  std::vector<int32_t> renumber(size_t(next), -1);
  int32_t n = 0;
  for (int32_t& label : labels) {
    if (renumber[size_t(label)] == -1) renumber[size_t(label)] = n++;
    label = renumber[size_t(label)];
  }
  return labels;
}

// Pixels a b c over d e f: {a, b} and {d, e} part at 0.2, both from {c, f} at 0.5.
const Matrix threeRegions = {{0, 0, 0, 0, 0.5, 0, 0},
                             {0, 0, 0, 0, 0.5, 0, 0},
                             {0.2, 0.2, 0.2, 0.2, 0.5, 0, 0},
                             {0, 0, 0, 0, 0.5, 0, 0},
                             {0, 0, 0, 0, 0.5, 0, 0}};

TEST(ContourFiles, HandMadeUcm2GivesTheseFiles) {
  Workspace ws;
  writeUcm2(ws.dir.file("three.mat"), threeRegions);
  const ChildResult r = ws.segment({"--ucm", "three.mat", "--levels", "10", "--labels", "labels",
                                    "--regions", "regions", "--image", "t"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output,
            "Read contour map three.mat\nLevels: 5, t = 0.1 to 0.5\nWrite files\n"
            "Label files written to labels/t/\nRegion table written to regions/t.region\n"
            "Correspondence table written to regions/t.corr\n");
  EXPECT_EQ(readWholeFile(ws.dir.file("labels/t/t_5.label")),
            fixtures::labelFileBytes(3, 2, 3, {{1, 1, 2}, {3, 3, 2}}));
  for (int t : {10, 15, 20})
    EXPECT_EQ(readWholeFile(ws.dir.file("labels/t/t_" + std::to_string(t) + ".label")),
              fixtures::labelFileBytes(3, 2, 2, {{1, 1, 2}, {1, 1, 2}}));
  EXPECT_EQ(readWholeFile(ws.dir.file("labels/t/t_25.label")),
            fixtures::labelFileBytes(3, 2, 1, {{1, 1, 1}, {1, 1, 1}}));
  EXPECT_FALSE(fileExists(ws.dir.file("labels/t/t_30.label")));
  // Records: the three leaves, {a, b, d, e}, all; {c, f} keeps its record.
  EXPECT_EQ(readWholeFile(ws.dir.file("regions/t.corr")),
            fixtures::corrFileBytes({{0, 1, 2}, {3, 1}, {3, 1}, {3, 1}, {4}}));
}

TEST(ContourFiles, MapThatIsNotUltrametricIsRefusedNamingTheLevel) {
  Workspace ws;
  // a | b at 0.6 while a and b meet through d and e from t = 0.3 on.
  writeUcm2(ws.dir.file("bad.mat"), {{0, 0, 0.6, 0, 0},
                                     {0, 0, 0.6, 0, 0},
                                     {0, 0, 0.6, 0, 0},
                                     {0, 0, 0.3, 0, 0},
                                     {0, 0, 0.3, 0, 0}});
  writeUcm2(ws.dir.file("even.mat"), {{0, 0}, {0, 0}});
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"--ucm", "bad.mat", "--levels", "10"},
       "Contour map bad.mat is not ultrametric at level 15 (t = 0.3)\n"},
      {{"--ucm", "bad.mat"}, "Contour map bad.mat is not ultrametric at level 80 (t = 0.313725)\n"},
      {{"--ucm", "even.mat"},
       "File even.mat is no contour map: its matrix is 2 x 2, not (2W + 1) x (2H + 1)\n"},
      {{"--ucm", "none.mat"}, "Cannot open file none.mat for reading\n"},
      {{"--ucm", "none.png"}, "Cannot open file none.png for reading\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--labels", "labels", "--regions", "regions", "--hierarchy",
                             "hierarchy", "--image", "b", "--ucm-out", "out.png"});
    const ChildResult r = ws.segment(args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, "Read contour map " + c.args[1] + "\n" + c.line);
    EXPECT_TRUE(std::filesystem::is_empty(ws.dir.file("labels")));
    EXPECT_TRUE(std::filesystem::is_empty(ws.dir.file("regions")));
    EXPECT_TRUE(std::filesystem::is_empty(ws.dir.file("hierarchy")));
    EXPECT_FALSE(fileExists(ws.dir.file("out.png")));
  }
}

// A contour strength is a finite number in [0, 1]: NaN (a contour that would
// never merge), infinities and values outside are refused, as the evaluator
// refuses them, before any file is written.
TEST(ContourFiles, ValuesThatAreNoStrengthAreRefused) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  for (const double bad : {nan, inf, -inf, -0.25, 1.5}) {
    SCOPED_TRACE(bad);
    Workspace ws;
    writeUcm2(ws.dir.file("odd.mat"), {{0, 0, 0.4, 0, 0},
                                       {0, 0, 0.4, 0, 0},
                                       {0, 0, bad, 0, 0},
                                       {0, 0, 0.4, 0, 0},
                                       {0, 0, 0.4, 0, 0}});
    const ChildResult r = ws.segment({"--ucm", "odd.mat", "--labels", "labels", "--regions",
                                      "regions", "--image", "b", "--ucm-out", "out.png"});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output,
              "Read contour map odd.mat\nContour map odd.mat holds a value that is not "
              "a finite number in [0, 1]\n");
    EXPECT_TRUE(std::filesystem::is_empty(ws.dir.file("labels")));
    EXPECT_TRUE(std::filesystem::is_empty(ws.dir.file("regions")));
    EXPECT_FALSE(fileExists(ws.dir.file("out.png")));
  }
}

// The value the writer gives a contour whose merge never happens, just above
// 1, reads back: the contour stays through every level.
TEST(ContourFiles, TheWritersNeverMergingValueReadsBack) {
  Workspace ws;
  const double never = contourValueOfHeight(255);
  ASSERT_GT(never, 1.0);
  writeUcm2(ws.dir.file("never.mat"), {{0, 0, never, 0, 0},
                                       {0, 0, never, 0, 0},
                                       {0, 0, never, 0, 0},
                                       {0, 0, never, 0, 0},
                                       {0, 0, never, 0, 0}});
  const ChildResult r = ws.segment({"--ucm", "never.mat", "--labels", "labels", "--image", "n"});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_FALSE(std::filesystem::is_empty(ws.dir.file("labels") + "/n"));
}

// The benchmark kit's five published hierarchies: as many levels as their
// largest contour asks for, nested, every pixel labelled, and the levels the
// plain reading of the benchmark gives.
TEST(ContourFiles, BenchmarkKitHierarchies) {
  // The kit's contour maps are fixtures of the tree: this runs in every clone.
  ASSERT_TRUE(std::filesystem::is_directory(kitFolder)) << kitFolder;
  std::vector<std::string> paths;
  for (const auto& entry : std::filesystem::directory_iterator(kitFolder))
    if (entry.path().extension() == ".mat") paths.push_back(entry.path().string());
  std::sort(paths.begin(), paths.end());
  ASSERT_EQ(paths.size(), 5u);
  for (const std::string& path : paths) {
    SCOPED_TRACE(path);
    Workspace ws;
    const ChildResult r = ws.segment({"--ucm", path, "--labels", "labels", "--image", "k"});
    ASSERT_EQ(r.status, 0) << r.output;
    const ContourMatrix m = readUcm2(path);
    ASSERT_GT(m.rows, 0);
    double top = 0;  // the largest contour inside the image
    for (int32_t row = 1; row + 1 < m.rows; ++row)
      for (int32_t col = 1; col + 1 < m.cols; ++col)
        top = std::max(top, m.values[size_t(row) * m.cols + col]);
    std::vector<int32_t> nRegions;
    int32_t width = 0, height = 0;
    const std::vector<LabelMap> levels = labelFilesOf(ws.files("k"), nRegions, width, height);
    EXPECT_EQ(width, (m.cols - 1) / 2);
    EXPECT_EQ(height, (m.rows - 1) / 2);
    EXPECT_EQ(int32_t(levels.size()), std::min(51, int32_t(std::ceil(top * 51))));
    EXPECT_EQ(nRegions.back(), 1);
    for (size_t l = 0; l < levels.size(); ++l) {
      SCOPED_TRACE(l);
      std::vector<char> used(size_t(nRegions[l]), 0);
      for (int32_t label : levels[l]) used[size_t(label)] = 1;
      EXPECT_EQ(std::count(used.begin(), used.end(), 1), nRegions[l]);
      if (l + 1 < levels.size()) {
        std::vector<int32_t> coarser(size_t(nRegions[l]), -1);
        for (size_t p = 0; p < levels[l].size(); ++p) {
          int32_t& c = coarser[size_t(levels[l][p])];
          if (c == -1) c = levels[l + 1][p];
          EXPECT_EQ(c, levels[l + 1][p]) << "pixel " << p;
          if (c != levels[l + 1][p]) break;
        }
      }
    }
    for (size_t l : {size_t(0), levels.size() / 2})
      EXPECT_TRUE(levels[l] == componentsAt(m, double(l + 1) / 51)) << "level " << l;
  }
}

// The segmenter's contour map: the matrix readable by libmatio and by --ucm
// back to the same label files (two regions meeting along a column: each
// region 4-connected), and the PNG at the photo's size on the matrix's scale.
TEST(ContourFiles, OwnContourMapReadsBack) {
  Workspace ws;
  cv::Mat photo(6, 5, CV_8UC3, cv::Scalar(1, 2, 3));
  cv::Mat map(6, 5, CV_8UC1, cv::Scalar(0));
  map.col(2).setTo(200);
  map.at<uint8_t>(1, 0) = 30;
  ASSERT_TRUE(cv::imwrite(ws.dir.file("photo.png"), photo));
  ASSERT_TRUE(cv::imwrite(ws.dir.file("map.png"), map));
  ChildResult r = ws.segment({"photo.png", "--map", "map.png", "--labels", "labels", "--image", "a",
                              "--ucm-out", "a.mat"});
  ASSERT_EQ(r.status, 0) << r.output;
  r = ws.segment({"photo.png", "--map", "map.png", "--ucm-out", "a.png"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.substr(r.output.rfind("Contour")), "Contour map written to a.png\n");
  const ContourMatrix m = readUcm2(ws.dir.file("a.mat"));
  EXPECT_EQ(m.rows, 13);
  EXPECT_EQ(m.cols, 11);
  r = ws.segment({"--ucm", "a.mat", "--labels", "labels", "--image", "b"});
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<int32_t> nA, nB;
  int32_t w = 0, h = 0;
  const std::vector<LabelMap> a = labelFilesOf(ws.files("a"), nA, w, h);
  const std::vector<LabelMap> b = labelFilesOf(ws.files("b"), nB, w, h);
  EXPECT_GT(a.size(), 2u);
  EXPECT_EQ(nA, nB);
  EXPECT_TRUE(a == b);

  const cv::Mat png = cv::imread(ws.dir.file("a.png"), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(png.type(), CV_16UC1);
  ASSERT_EQ(png.size(), map.size());
  double lo = 0, hi = 0;
  cv::minMaxLoc(png, &lo, &hi);
  // The strongest contour on the .mat's scale (its top entry times 65535).
  double top = 0;
  for (int32_t r = 2; r < m.rows; r += 2)
    for (int32_t c = 2; c < m.cols; c += 2) top = std::max(top, m.values[size_t(r) * m.cols + c]);
  EXPECT_EQ(hi, double(std::lround(std::min(top, 1.0) * 65535.0)));
  EXPECT_GT(hi, 0);
  EXPECT_EQ(lo, 0);
  // The corner below and right of each pixel: the column of contours is
  // between columns 1-2 and 2-3 of the picture, whichever side the ridge went.
  for (int y = 0; y + 1 < png.rows; ++y) {
    EXPECT_EQ(png.at<uint16_t>(y, 0), 0) << y;
    EXPECT_EQ(png.at<uint16_t>(y, 4), 0) << y;
  }
}

// On a photo, whose basins may join through diagonal pixels only, the levels
// read back are as many and each refines the photo's: every region read
// lies inside one region of the same level.
TEST(ContourFiles, OwnContourMapOfAPhotoReadsBackToRefinedLevels) {
  Workspace ws;
  cv::RNG rng(9);
  cv::Mat photo(41, 57, CV_8UC3);
  for (int y = 0; y < photo.rows; ++y)
    for (int x = 0; x < photo.cols; ++x)
      for (int k = 0; k < 3; ++k)
        photo.at<cv::Vec3b>(y, x)[k] =
            cv::saturate_cast<uint8_t>(60 * (((x / 14) + (y / 10) + k) % 4) + rng.gaussian(12));
  ASSERT_TRUE(cv::imwrite(ws.dir.file("photo.png"), photo));
  ChildResult r =
      ws.segment({"photo.png", "--labels", "labels", "--image", "a", "--ucm-out", "a.mat"});
  ASSERT_EQ(r.status, 0) << r.output;
  r = ws.segment({"--ucm", "a.mat", "--labels", "labels", "--image", "b"});
  ASSERT_EQ(r.status, 0) << r.output;
  std::vector<int32_t> nA, nB;
  int32_t w = 0, h = 0;
  const std::vector<LabelMap> a = labelFilesOf(ws.files("a"), nA, w, h);
  const std::vector<LabelMap> b = labelFilesOf(ws.files("b"), nB, w, h);
  ASSERT_GT(a.size(), 3u);
  ASSERT_EQ(a.size(), b.size());
  for (size_t l = 0; l < a.size(); ++l) {
    SCOPED_TRACE(l);
    EXPECT_GE(nB[l], nA[l]);
    std::vector<int32_t> inside(size_t(nB[l]), -1);
    for (size_t p = 0; p < a[l].size(); ++p) {
      int32_t& region = inside[size_t(b[l][p])];
      if (region == -1) region = a[l][p];
      ASSERT_EQ(region, a[l][p]) << "pixel " << p;
    }
  }
}

// The PNG is on the .mat's scale, whatever the image: pixel (x, y) is the
// matrix's entry (2y + 2, 2x + 2) times 65535, so a threshold means the same
// in every picture and both forms score alike.
TEST(ContourFiles, ContourPngIsOnTheMatsAbsoluteScale) {
  Workspace ws;
  cv::RNG rng(4);
  cv::Mat photo(23, 31, CV_8UC3);
  for (int y = 0; y < photo.rows; ++y)
    for (int x = 0; x < photo.cols; ++x)
      for (int k = 0; k < 3; ++k)
        photo.at<cv::Vec3b>(y, x)[k] =
            cv::saturate_cast<uint8_t>(50 * (((x / 9) + (y / 7) + k) % 3) + rng.gaussian(10));
  ASSERT_TRUE(cv::imwrite(ws.dir.file("photo.png"), photo));
  ChildResult r = ws.segment({"photo.png", "--ucm-out", "a.mat"});
  ASSERT_EQ(r.status, 0) << r.output;
  r = ws.segment({"photo.png", "--ucm-out", "a.png"});
  ASSERT_EQ(r.status, 0) << r.output;
  const ContourMatrix m = readUcm2(ws.dir.file("a.mat"));
  const cv::Mat png = cv::imread(ws.dir.file("a.png"), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(png.type(), CV_16UC1);
  ASSERT_EQ(m.rows, 2 * png.rows + 1);
  ASSERT_EQ(m.cols, 2 * png.cols + 1);
  double top = 0;
  int below = 0;  // pixels strictly between 0 and 65535
  for (int y = 0; y < png.rows; ++y)
    for (int x = 0; x < png.cols; ++x) {
      const double v = m.values[size_t(2 * y + 2) * size_t(m.cols) + size_t(2 * x + 2)];
      top = std::max(top, v);
      const long expected = std::lround(std::min(v, 1.0) * 65535.0);
      ASSERT_EQ(png.at<uint16_t>(y, x), expected) << x << ", " << y;
      below += expected > 0 && expected < 65535;
    }
  // The top merge of this photo lies below 255: per-image scaling would have
  // made it 65535.
  EXPECT_LT(top, 1.0);
  EXPECT_GT(below, 0);
}

// --ucm with --photo draws the picture and the page over the photograph, as
// TulvaneHierarchy --photo does from the same files; a photograph of another
// size is refused before anything is written.
TEST(ContourFiles, ContourMapsPicturesAreDrawnOverTheGivenPhoto) {
  Workspace ws;
  writeUcm2(ws.dir.file("three.mat"), threeRegions);
  cv::Mat photo(2, 3, CV_8UC3);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) photo.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t(40 * x), 90, 200);
  ASSERT_TRUE(cv::imwrite(ws.dir.file("photo.png"), photo));
  ASSERT_TRUE(cv::imwrite(ws.dir.file("small.png"), cv::Mat(2, 2, CV_8UC3, cv::Scalar(1, 2, 3))));
  ChildResult r = ws.segment({"--ucm", "three.mat", "--levels", "10", "--labels", "labels",
                              "--regions", "regions", "--hierarchy", "hierarchy", "--image", "b",
                              "--render", "over.png", "--photo", "photo.png"});
  ASSERT_EQ(r.status, 0) << r.output;
  r = ws.segment({"--ucm", "three.mat", "--levels", "10", "--hierarchy", "hierarchy", "--image",
                  "c", "--render", "black.png"});
  ASSERT_EQ(r.status, 0) << r.output;
  mkdir(ws.dir.file("built").c_str(), 0755);
  r = runProgram({TULVANE_HIERARCHY_BIN, "--labels", "labels", "--regions", "regions", "--out",
                  "built", "--image", "b", "--render", "built.png", "--photo", "photo.png"},
                 "", ws.dir.path);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(readWholeFile(ws.dir.file("over.png")), readWholeFile(ws.dir.file("built.png")));
  EXPECT_NE(readWholeFile(ws.dir.file("over.png")), readWholeFile(ws.dir.file("black.png")));

  r = ws.segment({"--ucm", "three.mat", "--levels", "10", "--hierarchy", "hierarchy", "--image",
                  "d", "--render", "d.png", "--photo", "small.png"});
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.output.substr(r.output.rfind("Photograph")),
            "Photograph small.png is 2 x 2, the contour map 3 x 2\n");
  EXPECT_FALSE(fileExists(ws.dir.file("d.png")));
  EXPECT_FALSE(fileExists(ws.dir.file("hierarchy/d.edge")));
}

}  // namespace

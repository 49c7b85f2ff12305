// The benchmark on images in memory against the program on the same images
// in files: the same console table and the same bytes of every report file.
#include "tulvane/evaluate/evaluate_arrays.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "tests/support/files.hpp"
#include "tests/support/process.hpp"
#include "tests/tulvane/evaluate/evaluate_fixtures.hpp"

using namespace tulvane;

namespace {

namespace fs = std::filesystem;
using test_support::readWholeFile;
using test_support::TempDir;
using test_support::writeWholeFile;

// Builds each random set of pictures twice, as arrays and as files in a temporary folder, then
// runs the evaluation program on the files and evaluateArrays on the arrays. Both must give the
// same text and the same report files, which only makes sense while both get the same settings.
// The arrays are evaluated once with truths as label images and once with truthDir naming the
// folder. A second test passes faulty inputs and expects evaluateArrays to return false with an
// exact message.
std::string labelFile(const LabelImage& l) {
  // A header of width, height and largest label, then one 32-bit label per pixel, row by row, in
  // the machine's own byte order. A 2 x 1 image with labels 1 and 2 becomes 2, 1, 2, 1, 2, which
  // is 20 bytes.
  std::vector<int32_t> ints = {l.width, l.height, 0};
  int32_t top = 0;
  for (int32_t v : l.labels) top = std::max(top, v);
  ints[2] = top;
  for (int32_t v : l.labels) ints.push_back(v);
  return std::string(reinterpret_cast<const char*>(ints.data()), ints.size() * 4);
}

// Random images of awkward sizes: maps, two or three humans of blocks, and
// three levels each, the same in memory and in files.
struct Images {
  EvaluateArrays arrays;
  TempDir dir;
  explicit Images(unsigned seed) {
    // The same seed draws the same pictures, so the runs with one job and with four work on equal
    // images. Adding or moving a draw changes everything drawn after it.
    std::mt19937 random(seed);
    fs::create_directories(dir.file("maps"));
    fs::create_directories(dir.file("truth"));
    // The stems are not in alphabetical order, so the arrays arrive in an order other than by
    // name.
    for (const char* stem : {"b", "a", "c"}) {
      const int w = 17 + int(random() % 9), h = 11 + int(random() % 7);
      GreyMap map{w, h, std::vector<uint8_t>(size_t(w) * h)};
      for (uint8_t& v : map.values) v = uint8_t(random() % 4 == 0 ? random() % 256 : 0);
      fixtures::writeGreyPng(dir.file("maps/") + stem + "_pb_map.png", map);
      arrays.maps.emplace_back(stem, map);
      std::vector<LabelImage> humans;
      // The bound is drawn anew at each check: k = 0 and 1 pass with either draw, k = 2 passes
      // only if the draw is odd, and k = 3 fails, which gives two or three humans.
      for (int k = 0; k < 2 + int(random() % 2); ++k) {
        LabelImage human{w, h, std::vector<int32_t>(size_t(w) * h)};
        // The cut lies in 2..w-3, and likewise for the height, so each block is at least two
        // pixels wide and high. The labels are then 3 at the top left, 2 at the top right, 1 at
        // the bottom left and 0 at the bottom right.
        const int cx = 2 + int(random() % unsigned(w - 4)),
                  cy = 2 + int(random() % unsigned(h - 4));
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) human.labels[size_t(y) * w + x] = (x < cx) + 2 * (y < cy);
        fixtures::writeLabelPng(dir.file("truth/") + stem + "_" + std::to_string(k + 1) + ".png",
                                human);
        humans.push_back(human);
      }
      arrays.truths.emplace_back(stem, humans);
      std::vector<std::pair<int64_t, LabelImage>> levels;
      fs::create_directories(dir.file("levels/") + stem);
      for (int64_t t : {5, 10, 20}) {
        LabelImage level{w, h, std::vector<int32_t>(size_t(w) * h)};
        const int cut = 1 + int(random() % unsigned(w - 1));
        // Level 20 is a single region, level 10 is split at the cut, and level 5 also raises the
        // top half by one. There the top right and the bottom left both get label 2, and the top
        // left gets 3.
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            level.labels[size_t(y) * w + x] = t == 20 ? 1 : 1 + (x < cut) + (t == 5 && y < h / 2);
        writeWholeFile(dir.file("levels/") + stem + "/" + stem + "_" + std::to_string(t) + ".label",
                       labelFile(level));
        levels.emplace_back(t, level);
      }
      arrays.levels.emplace_back(stem, levels);
    }
  }
};

TEST(EvaluateArrays, TheProgramsTableAndFilesOfTheSameImages) {
  for (unsigned seed : {1u, 2u, 3u}) {
    for (const char* jobs : {"1", "4"}) {
      SCOPED_TRACE(std::to_string(seed) + " jobs " + jobs);
      Images images(seed);
      const test_support::ChildResult r = test_support::runProgram(
          {TULVANE_EVALUATE_BIN, "--maps", images.dir.file("maps"), "--truth",
           images.dir.file("truth"), "--levels", images.dir.file("levels"), "--thresholds", "13",
           "--max-dist", "0.02", "--out", images.dir.file("out"), "--jobs", jobs});
      ASSERT_EQ(r.status, 0) << r.output;
      // These must repeat the values on the command line above, or the two reports would differ
      // for that reason alone.
      EvaluateArraySettings settings;
      settings.thresholds = 13;
      settings.maxDist = 0.02;
      settings.jobs = std::stoi(jobs);
      for (bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "truth from the folder" : "truth as label images");
        // A copy, because the folder round clears the truths so that truthDir is the only source.
        EvaluateArrays arrays = images.arrays;
        if (folder) {
          arrays.truths.clear();
          arrays.truthDir = images.dir.file("truth");
        }
        EvaluateArrayReport report;
        std::string error;
        ASSERT_TRUE(evaluateArrays(arrays, settings, report, error)) << error;
        // The program prints one line more than the report holds, naming its output folder; the
        // rest must be equal to the byte.
        EXPECT_EQ(report.console + "Results written to " + images.dir.file("out") + "\n", r.output);
        std::map<std::string, std::string> files;
        for (const ReportFile& f : report.files) files[f.first] = f.second;
        for (const auto& entry : fs::directory_iterator(images.dir.file("out"))) {
          const std::string name = entry.path().filename().string();
          ASSERT_EQ(files.count(name), 1u) << name;
          EXPECT_EQ(files[name], readWholeFile(entry.path().string())) << name;
          // Names found on both sides are removed, so anything left after the loop is a report
          // file that the program did not write.
          files.erase(name);
        }
        EXPECT_TRUE(files.empty());
      }
    }
  }
}

TEST(EvaluateArrays, FailuresNameTheImage) {
  const LabelImage halves{4, 2, {0, 0, 1, 1, 0, 0, 1, 1}};
  const GreyMap map{4, 2, std::vector<uint8_t>(8, 0)};
  const GreyMap wide{5, 2, std::vector<uint8_t>(10, 0)};
  struct Case {
    const char* name;
    EvaluateArrays arrays;
    bool allowMissing;
    std::string error;
  };
  // The braces fill EvaluateArrays by position, with maps first, truths third and truthDir fourth,
  // so a change to the field order would shift these values.
  const std::vector<Case> cases = {
      {"map without truth",
       {{{"m", map}}, {}, {{"t", {halves}}}, "", false, {}},
       false,
       "No ground truth for map m"},
      {"truth without map",
       {{{"t", map}}, {}, {{"t", {halves}}, {"u", {halves}}}, "", false, {}},
       false,
       "No map for ground truth u (allow_missing counts it as nothing detected)"},
      {"sizes",
       {{{"t", wide}}, {}, {{"t", {halves}}}, "", false, {}},
       false,
       "Map t is 5 x 2 but its ground truth t is 4 x 2"},
      {"no humans",
       {{{"t", map}}, {}, {{"t", {}}}, "", false, {}},
       false,
       "No human segmentation for image t"},
      {"nothing",
       {{}, {}, {{"t", {halves}}}, "", false, {}},
       false,
       "Nothing to evaluate: no maps and no levels"},
      {"missing folder",
       {{{"t", map}}, {}, {}, "no/such/folder", false, {}},
       false,
       "Cannot list folder no/such/folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EvaluateArraySettings settings;
    settings.allowMissing = c.allowMissing;
    EvaluateArrayReport report;
    std::string error;
    EXPECT_FALSE(evaluateArrays(c.arrays, settings, report, error));
    EXPECT_EQ(error, c.error);
  }
}

}  // namespace

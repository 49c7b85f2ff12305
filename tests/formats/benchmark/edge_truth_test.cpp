// Ground truth as edge images: which files belong to which image, the folder
// check, and the reader.
#include "formats/benchmark/edge_truth.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/files.hpp"
#include "tests/tulvane/evaluate/evaluate_fixtures.hpp"

using namespace tulvane;

namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::writeWholeFile;

// Checks how edge images in one folder are matched to an image stem, how a folder mixing kinds of
// ground truth is refused, and how the images become one boundary map per human. The matching and
// folder tests build a TruthFolder in memory with this helper, so they work on names alone; the
// reader test writes real files to a temporary directory. The helper sorts the file names as text,
// which puts a_10.png before a_2.png, so an expected order by number cannot simply come from the
// input order.
TruthFolder folderOf(const std::vector<std::string>& files,
                     const std::vector<std::string>& folders = {}) {
  TruthFolder f;
  f.dir = "gt";
  f.files = files;
  std::sort(f.files.begin(), f.files.end());
  f.folders = folders;
  return f;
}

TEST(FindEdgeTruth, OneOrNumberedImagesPerStem) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string stem;
    std::vector<std::string> paths;  // empty: none
    std::string error;               // not empty: refused
  };
  const Case cases[] = {
      {"one human", {"a.png", "b.png"}, "a", {"gt/a.png"}, ""},
      {"humans in increasing k",
       {"a_10.png", "a_2.png", "a_1.png"},
       "a",
       {"gt/a_1.png", "gt/a_2.png", "gt/a_10.png"},
       ""},
      {"other stems' files are not taken", {"ab.png", "a_x.png", "a_1.jpg"}, "a", {}, ""},
      {"an image whose name ends in a number", {"img_001.png"}, "img_001", {"gt/img_001.png"}, ""},
      {"both forms",
       {"a.png", "a_1.png"},
       "a",
       {},
       "Ground truth for image a is given more than once in gt: a.png and a_1.png"},
      {"one human twice",
       {"a_1.png", "a_01.png"},
       "a",
       {},
       "Edge images gt/a_01.png and gt/a_1.png are the same human of image a"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TruthSource source;
    std::string error;
    const bool ok = findEdgeTruth(folderOf(c.files), c.stem, source, error);
    EXPECT_EQ(ok, c.error.empty());
    EXPECT_EQ(error, c.error);
    if (ok) {
      EXPECT_EQ(source.paths, c.paths);
      // A single a.png or img_001.png also counts as numberedImages; kind none goes with an empty
      // path list, and findEdgeTruth still returns true then.
      EXPECT_EQ(source.kind, c.paths.empty() ? TruthKind::none : TruthKind::numberedImages);
    }
  }
}

TEST(EdgeTruthStems, NumberedFilesBelongToTheirStem) {
  // The two b files give one stem, c_x keeps its suffix because x is no number, d.mat is left out,
  // and _1.png is a stem of its own because nothing stands before the underscore.
  EXPECT_EQ(edgeTruthStems(folderOf({"a.png", "b_1.png", "b_2.png", "c_x.png", "d.mat", "_1.png"})),
            (std::vector<std::string>{"_1", "a", "b", "c_x"}));
}

TEST(CheckEdgeTruthFolder, OneKindPerFolder) {
  std::string error;
  EXPECT_TRUE(checkEdgeTruthFolder(folderOf({"a.png", "b_1.png", "notes.txt"}), error));
  EXPECT_FALSE(checkEdgeTruthFolder(folderOf({"a.png", "a.mat"}), error));
  EXPECT_EQ(error,
            "Edge ground truth folder gt also holds a.mat: one kind of ground truth per folder");
  EXPECT_FALSE(checkEdgeTruthFolder(folderOf({"a.png", "b_1.tif"}), error));
  // A subfolder is refused even though the only file is a valid edge image.
  EXPECT_FALSE(checkEdgeTruthFolder(folderOf({"a.png"}, {"b"}), error));
  EXPECT_EQ(
      error,
      "Edge ground truth folder gt also holds the folder b: one kind of ground truth per folder");
}

TEST(ReadEdgeTruth, NonzeroIsABoundaryAndTwoValuesAtMost) {
  TempDir dir;
  fixtures::writeGreyPng(dir.file("one.png"), GreyMap{3, 2, {0, 255, 0, 0, 255, 255}});
  fixtures::writeGreyPng(dir.file("ones.png"), GreyMap{3, 2, {1, 0, 0, 0, 0, 1}});
  fixtures::writeGreyPng(dir.file("three.png"), GreyMap{3, 2, {0, 1, 2, 0, 0, 0}});
  fixtures::writeGreyPng(dir.file("small.png"), GreyMap{2, 2, {0, 0, 0, 0}});
  writeWholeFile(dir.file("bad.png"), "not a picture");
  std::vector<HumanSegmentation> humans;
  std::string error;
  ASSERT_TRUE(readEdgeTruth(
      {TruthKind::numberedImages, {dir.file("one.png"), dir.file("ones.png")}}, humans, error))
      << error;
  ASSERT_EQ(humans.size(), 2u);
  // Values are reduced to 0 and 1, so 255 in one.png and 1 in ones.png give the same kind of map.
  EXPECT_EQ(humans[0].boundaries.pixels, (std::vector<uint8_t>{0, 1, 0, 0, 1, 1}));
  EXPECT_EQ(humans[1].boundaries.pixels, (std::vector<uint8_t>{1, 0, 0, 0, 0, 1}));
  EXPECT_EQ(humans[0].segmentation.width, 0);  // boundaries only
  // humans still holds the two maps of the successful read, so the emptiness check below shows
  // that a refusal clears it.
  EXPECT_FALSE(readEdgeTruth({TruthKind::numberedImages, {dir.file("three.png")}}, humans, error));
  EXPECT_EQ(error, "Edge image " + dir.file("three.png") +
                       " holds more than two values: not a binary edge image (a label image?)");
  EXPECT_TRUE(humans.empty());
  // The first image is good by itself; the refusal comes at the second, and the message gives the
  // second size before the first.
  EXPECT_FALSE(readEdgeTruth(
      {TruthKind::numberedImages, {dir.file("one.png"), dir.file("small.png")}}, humans, error));
  EXPECT_EQ(error,
            "Human segmentations differ in size in " + dir.file("small.png") + ": 2 x 2 and 3 x 2");
  EXPECT_FALSE(readEdgeTruth({TruthKind::numberedImages, {dir.file("bad.png")}}, humans, error));
  EXPECT_NE(error.find(dir.file("bad.png")), std::string::npos) << error;
}

}  // namespace

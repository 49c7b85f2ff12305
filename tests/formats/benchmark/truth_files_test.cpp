// The benchmark's readers: label images, .mat ground truth, level files, and
// how files are matched to images.
#include "formats/benchmark/truth_files.hpp"

#include "tulvane/evaluate/boundary_benchmark.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <opencv2/imgcodecs.hpp>
#include <random>

#include "tests/support/files.hpp"
#include "tests/support/process.hpp"
#include "tests/tulvane/evaluate/evaluate_fixtures.hpp"

using namespace tulvane;

namespace {

using fixtures::boundaryFromRows;
using fixtures::labelsFromRows;
using test_support::TempDir;
using test_support::writeWholeFile;

// Checks the readers that turn benchmark files into label images, grey maps and per-human
// segmentations, and the lookups that pair files with image stems. Reader tests write real or
// damaged content to a temporary directory and compare the values or the error line. Lookup tests
// write empty files, since matching goes by name and folder. The .mat format is tested from two
// sides: fixture files, whole and damaged, go through readMatTruth, while files assembled by
// MatBytes go straight to checkMatFile in memory.
TEST(ReadLabelImage, ReadsGreyAndColourPngAndTiff) {
  TempDir dir;
  const LabelImage small = labelsFromRows({"abc", "aab"});
  LabelImage wide = small;
  // 40000 fits neither in a byte nor in a signed 16-bit number, so a reader that narrows labels
  // either way fails here.
  wide.labels[0] = 40000;
  fixtures::writeLabelPng(dir.file("8.png"), small);
  fixtures::writeLabelPng(dir.file("16.png"), wide);
  cv::Mat tiff(2, 3, CV_16UC1);
  for (int i = 0; i < 6; ++i) tiff.at<uint16_t>(i / 3, i % 3) = uint16_t(small.labels[i]);
  ASSERT_TRUE(cv::imwrite(dir.file("t.tif"), tiff));
  cv::Mat colour(1, 2, CV_8UC3);
  // OpenCV keeps channels as blue, green, red, so blue lands in the low byte of the label: 1 + 2 *
  // 256 + 3 * 65536 = 197121. The black pixel gives 0.
  colour.at<cv::Vec3b>(0, 0) = {1, 2, 3};
  colour.at<cv::Vec3b>(0, 1) = {0, 0, 0};
  ASSERT_TRUE(cv::imwrite(dir.file("c.png"), colour));

  struct Case {
    std::string file;
    std::vector<int32_t> labels;
  };
  const Case cases[] = {{"8.png", small.labels},
                        {"16.png", wide.labels},
                        {"t.tif", small.labels},
                        {"c.png", {1 | 2 << 8 | 3 << 16, 0}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    LabelImage got;
    std::string error;
    ASSERT_TRUE(readLabelImage(dir.file(c.file), got, error)) << error;
    EXPECT_EQ(got.labels, c.labels);
  }
}

TEST(ReadGreyMap, RefusesWhatIsNoEightBitGreyImage) {
  TempDir dir;
  cv::Mat colour(2, 2, CV_8UC3, cv::Scalar(10, 20, 30));
  // Three channels with equal values count as grey, so this file is accepted although it is stored
  // as colour.
  cv::Mat greyAsColour(2, 2, CV_8UC3, cv::Scalar(7, 7, 7));
  // 300 does not fit in 8 bits; the reader has to refuse the file instead of scaling or cutting
  // the value.
  cv::Mat deep(2, 2, CV_16UC1, cv::Scalar(300));
  ASSERT_TRUE(cv::imwrite(dir.file("colour.png"), colour));
  ASSERT_TRUE(cv::imwrite(dir.file("grey3.png"), greyAsColour));
  ASSERT_TRUE(cv::imwrite(dir.file("deep.png"), deep));
  writeWholeFile(dir.file("junk.png"), "not a picture");
  struct Case {
    std::string file;
    bool ok;
    std::string error;
  };
  const Case cases[] = {
      {"grey3.png", true, ""},
      {"colour.png", false, "Map " + dir.file("colour.png") + " is not an 8-bit grey image"},
      {"deep.png", false, "Map " + dir.file("deep.png") + " is not an 8-bit grey image"},
      {"junk.png", false, "Cannot read image " + dir.file("junk.png")},
      {"missing.png", false, "Cannot read image " + dir.file("missing.png")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    GreyMap map;
    std::string error;
    EXPECT_EQ(readGreyMap(dir.file(c.file), map, error), c.ok);
    EXPECT_EQ(error, c.error);
    if (c.ok) {
      EXPECT_EQ(map.values, std::vector<uint8_t>(4, 7));
    }
  }
}

TEST(ReadMatTruth, ReadsSegmentationAndBoundariesColumnMajor) {
  TempDir dir;
  // The rows read a a b c c b, but MATLAB stores columns first, as a c a c b b. A reader that
  // forgets to transpose gives other labels for this human.
  const std::vector<LabelImage> humans = {labelsFromRows({"aab", "ccb"}),
                                          labelsFromRows({"aaa", "bbb"})};
  for (int variant = 0; variant < 4; ++variant) {
    // Variants 0 to 3 are: boundaries and compressed, compressed only, boundaries only, neither.
    const bool withBoundaries = variant % 2 == 0, compressed = variant < 2;
    SCOPED_TRACE(variant);
    fixtures::writeMatTruth(dir.file("t.mat"), humans, withBoundaries, compressed);
    std::vector<HumanSegmentation> got;
    std::string error;
    ASSERT_TRUE(readMatTruth(dir.file("t.mat"), got, error)) << error;
    ASSERT_EQ(got.size(), 2u);
    for (size_t k = 0; k < 2; ++k) {
      EXPECT_EQ(got[k].segmentation.width, 3);
      EXPECT_EQ(got[k].segmentation.height, 2);
      EXPECT_EQ(got[k].segmentation.labels, humans[k].labels);
      if (withBoundaries)
        EXPECT_EQ(got[k].boundaries.pixels, boundariesOfLabels(humans[k]).pixels);
      else
        EXPECT_EQ(got[k].boundaries.width, 0) << "a reader draws no boundaries";
    }
  }
}

TEST(ReadMatTruth, DamagedFilesGiveOneLine) {
  TempDir dir;
  fixtures::writeMatTruth(dir.file("good.mat"), {labelsFromRows({"ab", "ab"})});
  const std::string good = test_support::readWholeFile(dir.file("good.mat"));
  // Every truncation, and bytes flipped past the header, fail cleanly or read.
  for (size_t cut = 0; cut < good.size(); cut += 7) {
    // The cut grows in steps of 7 bytes from 0, so it falls inside the header, inside element tags
    // and inside data.
    writeWholeFile(dir.file("cut.mat"), good.substr(0, cut));
    std::vector<HumanSegmentation> humans;
    std::string error;
    // A cut file that still reads is accepted as it is. A refusal has to name the file and leave
    // no humans behind.
    if (!readMatTruth(dir.file("cut.mat"), humans, error)) {
      EXPECT_NE(error.find(dir.file("cut.mat")), std::string::npos) << error;
      EXPECT_TRUE(humans.empty());
    }
  }
  // An empty file opens but has no header, so its message differs from that of a file that cannot
  // be opened.
  writeWholeFile(dir.file("none.mat"), "");
  std::vector<HumanSegmentation> humans;
  std::string error;
  EXPECT_FALSE(readMatTruth(dir.file("none.mat"), humans, error));
  EXPECT_EQ(error, "File " + dir.file("none.mat") + " is not a MATLAB 5 or 7 .mat file");
  EXPECT_FALSE(readMatTruth(dir.file("absent.mat"), humans, error));
  EXPECT_EQ(error, "Cannot open file " + dir.file("absent.mat"));
}

// A MATLAB 5 file written here byte by byte: the 128-byte header, then elements.
struct MatBytes {
  std::string bytes;
  // 124 bytes of text, the version with its low byte first and the mark IM add up to the 128
  // header bytes. The default 0x0100 is stored as 00 01.
  explicit MatBytes(uint16_t version = 0x0100) {
    bytes = "MATLAB 5.0 MAT-file, written by a test";
    bytes.resize(124, ' ');
    bytes += char(version & 0xff);
    bytes += char(version >> 8);
    bytes += "IM";
  }
  // Copies the host's byte order, which has to be little-endian to agree with the IM mark in the
  // header.
  static std::string word(uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); }
  // An element: type, size, data padded to 8 bytes.
  static std::string element(uint32_t type, const std::string& data) {
    // The size word holds the length without padding, while the whole element is rounded up to 8
    // bytes. 13 data bytes give 8 + 13 = 21, stored as 24.
    std::string e = word(type) + word(uint32_t(data.size())) + data;
    e.resize((e.size() + 7) / 8 * 8, '\0');
    return e;
  }
  // An array's header: flags (class), dimensions, the name.
  static std::string header(uint32_t arrayClass, std::vector<uint32_t> dims,
                            const std::string& name) {
    std::string d;
    for (uint32_t v : dims) d += word(v);
    return element(6, word(arrayClass) + word(0)) + element(5, d) + element(1, name);
  }
};

TEST(CheckMatFile, CountsMustBeCoveredByTheData) {
  // Ends after the name, so each case can append its own data element. 2 x 2 values of two bytes
  // need 8 bytes, unless they are stored in a narrower type.
  const std::string numeric = MatBytes::header(11, {2, 2}, "groundTruth");
  struct Case {
    const char* name;
    std::string bytes;
    bool ok;
    std::string reason;
  };
  // The byte count is judged by the type the data is stored in, not by the array's class: 4 bytes
  // cover four values of one byte each. 100000 x 100000 is 10^10, which no 32-bit product can
  // hold, so the count has to be formed in a wider type.
  const Case cases[] = {
      {"uint16 2 x 2 with its 8 bytes",
       MatBytes().bytes +
           MatBytes::element(14, numeric + MatBytes::element(4, std::string(8, '\1'))),
       true, ""},
      {"uint16 2 x 2 stored as 4 bytes",
       MatBytes().bytes +
           MatBytes::element(14, numeric + MatBytes::element(2, std::string(4, '\1'))),
       true, ""},
      {"100000 x 100000 claimed, 8 bytes present",
       MatBytes().bytes +
           MatBytes::element(14, MatBytes::header(11, {100000, 100000}, "groundTruth") +
                                     MatBytes::element(4, std::string(8, '\1'))),
       false, "is corrupt"},
      {"a billion cells claimed, none present",
       MatBytes().bytes + MatBytes::element(14, MatBytes::header(1, {1, 1u << 30}, "groundTruth")),
       false, "is corrupt"},
      {"an element longer than the file",
       MatBytes().bytes + MatBytes::word(14) + MatBytes::word(1u << 30) + std::string(16, '\0'),
       false, "is corrupt"},
      {"a compressed element that does not inflate",
       MatBytes().bytes + MatBytes::element(15, "not zlib data"), false, "is corrupt"},
      {"version 7.3", MatBytes(0x0200).bytes, false,
       "is a MATLAB 7.3 .mat file (save it again with -v7)"},
      {"no header", "MATLAB 5.0", false, "is not a MATLAB 5 or 7 .mat file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string reason;
    // The reason comes without the file's path, because checkMatFile sees bytes alone; it has to
    // stay empty when the file passes.
    EXPECT_EQ(checkMatFile(c.bytes, reason), c.ok);
    EXPECT_EQ(reason, c.reason);
  }
}

// Random damage to a real file: every outcome is a clean read or one line.
TEST(CheckMatFile, RandomDamageIsRefusedOrReadCleanly) {
  TempDir dir;
  // The fixed seed gives the same damage on every run, so a failing round can be repeated.
  std::mt19937 random(9);
  for (bool compressed : {true, false}) {
    SCOPED_TRACE(compressed);
    fixtures::writeMatTruth(dir.file("good.mat"),
                            {labelsFromRows({"aab", "ccb"}), labelsFromRows({"abc", "abc"})}, true,
                            compressed);
    const std::string good = test_support::readWholeFile(dir.file("good.mat"));
    for (int k = 0; k < 300; ++k) {
      std::string bad = good;
      // Rounds damage one to four bytes in turn (k = 0 gives one, k = 3 gives four). Positions
      // start at 128, so the header stays whole and the damage reaches the elements behind it.
      for (int flips = 1 + k % 4; flips > 0; --flips)
        bad[128 + random() % (bad.size() - 128)] = char(random());
      writeWholeFile(dir.file("bad.mat"), bad);
      std::vector<HumanSegmentation> humans;
      std::string error;
      if (!readMatTruth(dir.file("bad.mat"), humans, error)) {
        // rfind with position 0 matches at the start alone, so the error line has to begin with
        // the file's path.
        EXPECT_EQ(error.rfind("File " + dir.file("bad.mat"), 0), 0u) << error;
      }
    }
  }
}

TEST(FindTruth, EachFormAndTheirOrder) {
  TempDir dir;
  const LabelImage l = labelsFromRows({"ab"});
  // a_x.png has no number and belongs to no stem asked for below. In a_1_2.png the last number is
  // split off, so it is image 2 of stem a_1 and not an image of a.
  for (const char* name : {"a_10.png", "a_2.png", "a_x.png", "a_1_2.png", "b.mat", "c_1.tif"})
    writeWholeFile(dir.file(name), "");
  std::filesystem::create_directory(dir.file("d"));
  writeWholeFile(dir.file("d/z.png"), "");
  writeWholeFile(dir.file("d/m.tiff"), "");
  writeWholeFile(dir.file("d/notes.txt"), "");
  TruthFolder folder;
  std::string error;
  ASSERT_TRUE(listTruthFolder(dir.path, folder, error));
  struct Case {
    std::string stem;
    TruthKind kind;
    std::vector<std::string> paths;
  };
  // Numbered images come in order of number, 2 before 10. The files of a folder come in order of
  // name, and notes.txt is left out.
  const Case cases[] = {
      {"a", TruthKind::numberedImages, {dir.file("a_2.png"), dir.file("a_10.png")}},
      {"b", TruthKind::matFile, {dir.file("b.mat")}},
      {"c", TruthKind::numberedImages, {dir.file("c_1.tif")}},
      {"d", TruthKind::folder, {dir.file("d/m.tiff"), dir.file("d/z.png")}},
      {"e", TruthKind::none, {}},
      {"a_1", TruthKind::numberedImages, {dir.file("a_1_2.png")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stem);
    TruthSource source;
    // Stem e has no ground truth at all, yet the call succeeds: finding nothing is reported by the
    // kind, not as an error.
    ASSERT_TRUE(findTruth(folder, c.stem, source, error)) << error;
    EXPECT_EQ(source.kind, c.kind);
    EXPECT_EQ(source.paths, c.paths);
  }
  writeWholeFile(dir.file("b_1.png"), "");
  // A TruthFolder keeps the listing made earlier, so the folder has to be listed again before
  // b_1.png is seen beside b.mat.
  ASSERT_TRUE(listTruthFolder(dir.path, folder, error));
  TruthSource source;
  EXPECT_FALSE(findTruth(folder, "b", source, error));
  EXPECT_EQ(error, "Ground truth for image b is given more than once in " + dir.path);
}

TEST(ListMaps, MatchesBySuffixAndRefusesTwoMapsOfOneImage) {
  TempDir dir;
  // The file _pb_map.jpg has nothing before the suffix, so it gives no stem and is left out of the
  // maps.
  for (const char* name : {"b_pb_map.png", "a_pb_map.jpg", "_pb_map.jpg", "c.png", "notes.txt"})
    writeWholeFile(dir.file(name), "");
  std::vector<MapFile> maps;
  std::string error;
  ASSERT_TRUE(listMaps(dir.path, {"_pb_map.jpg", "_pb_map.png"}, maps, error));
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[0].stem, "a");
  EXPECT_EQ(maps[0].path, dir.file("a_pb_map.jpg"));
  EXPECT_EQ(maps[1].stem, "b");
  // The suffix is cut off literally: with .png the stem of b_pb_map.png is b_pb_map, no longer b.
  ASSERT_TRUE(listMaps(dir.path, {".png"}, maps, error));
  ASSERT_EQ(maps.size(), 2u);
  EXPECT_EQ(maps[0].stem, "b_pb_map");
  EXPECT_EQ(maps[1].stem, "c");
  writeWholeFile(dir.file("a_pb_map.png"), "");
  EXPECT_FALSE(listMaps(dir.path, {"_pb_map.jpg", "_pb_map.png"}, maps, error));
  EXPECT_EQ(error, "Maps " + dir.file("a_pb_map.jpg") + " and " + dir.file("a_pb_map.png") +
                       " are both for image a");
}

TEST(ReadLevelFile, LabelFilesAndTheirDamage) {
  TempDir dir;
  auto int32s = [](std::vector<int32_t> v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4);
  };
  // 3 and 1 come back as width and height. The last three numbers are labels counted from 1 in the
  // file and from 0 in memory, so 1 2 2 reads as 0 1 1.
  writeWholeFile(dir.file("ok.label"), int32s({3, 1, 2, 1, 2, 2}));
  writeWholeFile(dir.file("short.label"), int32s({3, 1, 2, 1, 2}));
  writeWholeFile(dir.file("bad.label"), int32s({3, 1, 2, 1, 5, 2}));
  LabelImage l;
  std::string error;
  ASSERT_TRUE(readLevelFile(dir.file("ok.label"), l, error)) << error;
  EXPECT_EQ(l.width, 3);
  EXPECT_EQ(l.height, 1);
  EXPECT_EQ(l.labels, (std::vector<int32_t>{0, 1, 1}));
  EXPECT_FALSE(readLevelFile(dir.file("short.label"), l, error));
  EXPECT_EQ(error, "File " + dir.file("short.label") + " is truncated");
  EXPECT_FALSE(readLevelFile(dir.file("bad.label"), l, error));
  EXPECT_EQ(error, "File " + dir.file("bad.label") + " is corrupt");
  EXPECT_FALSE(readLevelFile(dir.file("none.label"), l, error));
  EXPECT_EQ(error, "Cannot open file " + dir.file("none.label"));
}

TEST(FindLevels, NumberedLevelFilesInIncreasingOrder) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("im"));
  // im_x.label has no number and other_3.label has another stem, so three files remain. By name
  // im_10 would come before im_5; the levels must come by number.
  for (const char* name :
       {"im_10.label", "im_5.label", "im_255.png", "im_x.label", "other_3.label"})
    writeWholeFile(dir.file("im/") + name, "");
  std::vector<LevelFile> levels;
  std::string error;
  ASSERT_TRUE(findLevels(dir.path, "im", levels, error)) << error;
  ASSERT_EQ(levels.size(), 3u);
  EXPECT_EQ(levels[0].level, 5);
  EXPECT_EQ(levels[1].level, 10);
  EXPECT_EQ(levels[2].level, 255);
  EXPECT_EQ(levels[2].path, dir.file("im/im_255.png"));
  // Level 5 now exists as .label and as .png; the two clash although their extensions differ.
  writeWholeFile(dir.file("im/im_5.png"), "");
  EXPECT_FALSE(findLevels(dir.path, "im", levels, error));
  EXPECT_EQ(error, "Level files " + dir.file("im/im_5.label") + " and " + dir.file("im/im_5.png") +
                       " have the same level");
}

}  // namespace

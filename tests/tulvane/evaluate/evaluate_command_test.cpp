// TulvaneEvaluate run as a user runs it, on small datasets written here:
// standard output, exit status and the files in --out.
#include "tulvane/evaluate/evaluate_command.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>

#include "common/version.hpp"
#include "formats/images/image_codecs.hpp"
#include "tests/support/files.hpp"
#include "tests/support/kill_points.hpp"
#include "tests/support/process.hpp"
#include "tests/tulvane/evaluate/evaluate_fixtures.hpp"
#include "tulvane/evaluate/boundary_benchmark.hpp"
#include "tulvane/evaluate/edge_suppression.hpp"

using namespace tulvane;

namespace {

namespace fs = std::filesystem;
using fixtures::labelsFromRows;
using test_support::ChildResult;
using test_support::readWholeFile;
using test_support::runProgram;
using test_support::TempDir;
using test_support::writeWholeFile;

// The build hands over the path of the built program as a macro; runProgram gets it as the first
// word of a command line.
const std::string program = TULVANE_EVALUATE_BIN;

// Ten by ten, split at column 4.
const std::vector<std::string> split = {"aaaaabbbbb", "aaaaabbbbb", "aaaaabbbbb", "aaaaabbbbb",
                                        "aaaaabbbbb", "aaaaabbbbb", "aaaaabbbbb", "aaaaabbbbb",
                                        "aaaaabbbbb", "aaaaabbbbb"};

// The vector's memory as it stands, four bytes a value in the machine's own byte order. The length
// is passed along because the bytes are full of zeros, at which a plain C string would end.
std::string int32s(const std::vector<int32_t>& v) {
  return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4);
}

// The bytes of a .label file: width, height and number of regions, then one label a pixel.
// nRegions is written as given, not counted from the labels, so the caller must keep the two in
// step. A 10 x 10 image takes (3 + 100) x 4 = 412 bytes.
std::string labelFile(const LabelImage& l, int32_t nRegions) {
  std::vector<int32_t> ints = {l.width, l.height, nRegions};
  for (int32_t v : l.labels) ints.push_back(v);
  return int32s(ints);
}

// The names directly in dir, folders and dot files among them, without descending. A directory
// iterator gives no fixed order, so the names are sorted to compare with a written list. It throws
// where dir does not exist, so tests that expect no folder ask fs::exists first.
std::vector<std::string> filesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Image "one": one human (one_1.png); its map has the split's column at 255 in
// rows 0-4, at 100 in rows 5-9, and a stray pixel (8,8) at 100.
// Image "two": two humans, both the split, in two.mat; its map is the column at 255.
// With 3 thresholds (0.25, 0.5, 0.75) the value 100 is on only at 0.25.
struct Dataset {
  TempDir dir;
  std::string maps, truth, levels;
  Dataset() {
    maps = dir.file("maps");
    truth = dir.file("truth");
    levels = dir.file("levels");
    // Of the two images only "one" gets a folder of levels. That is why the region table counts
    // one image where the boundary table counts two.
    fs::create_directories(maps);
    fs::create_directories(truth);
    fs::create_directories(levels + "/one");
    GreyMap one{10, 10, std::vector<uint8_t>(100, 0)};
    // Pixels lie row after row, so column 4 of row y is at y x 10 + 4. As a strength 100 is 100 /
    // 255 = 0.39, which passes 0.25 but neither 0.5 nor 0.75.
    for (int y = 0; y < 10; ++y) one.values[size_t(y) * 10 + 4] = y < 5 ? 255 : 100;
    // Index 88 is row 8, column 8, four columns from the split and so beyond any match. It is the
    // eleventh pixel on at 0.25 and brings that precision down to 10/11.
    one.values[88] = 100;
    GreyMap two{10, 10, std::vector<uint8_t>(100, 0)};
    for (int y = 0; y < 10; ++y) two.values[size_t(y) * 10 + 4] = 255;
    fixtures::writeGreyPng(maps + "/one_pb_map.png", one);
    fixtures::writeGreyPng(maps + "/two_pb_map.png", two);
    fixtures::writeLabelPng(truth + "/one_1.png", labelsFromRows(split));
    // Two equal humans show how the sums differ: recall counts each human's pixels (2 x 10 = 20),
    // precision counts the map's pixels once (10).
    fixtures::writeMatTruth(truth + "/two.mat", {labelsFromRows(split), labelsFromRows(split)});
    // Levels of "one": 5 is a single region, 10 the split itself.
    LabelImage single{10, 10, std::vector<int32_t>(100, 1)};
    LabelImage halves = labelsFromRows(split);
    // labelsFromRows keeps the letters as labels, while the level file announces two regions; the
    // letters become 1 and 2 to fit that header.
    for (int32_t& v : halves.labels) v = v == 'a' ? 1 : 2;
    // The level is the number after the stem and the underscore, so this file is level 5 of image
    // one.
    writeWholeFile(levels + "/one/one_5.label", labelFile(single, 1));
    writeWholeFile(levels + "/one/one_10.label", labelFile(halves, 2));
  }
};

// Counts, summed over both images: 0.25: cntR 10 + 20 of 30, cntP 10 + 10 of
// 11 + 10; 0.5 and 0.75: 5 + 20 of 30, 5 + 10 of 15. So R 1 then 5/6, P 20/21
// then 1; F falls from 40/41 along the curve: ODS at 0.25. Image one is best at
// 0.25 (P 10/11), two everywhere (F 1; the first threshold is kept). AP: P
// from 1 at R 5/6 to 20/21 at R 1, at R = 0.84 ... 1.00: 0.01 x 16.579048.
// R50: P never falls to 0.5, so the recall at the lowest precision, 20/21: 1.
const std::string boundaryLines =
    "Boundaries: images 2, thresholds 3, max-dist 0.0075\n"
    "image  threshold    recall precision         F\n"
    "one       0.2500    1.0000    0.9091    0.9524\n"
    "two       0.2500    1.0000    1.0000    1.0000\n"
    "ODS       0.2500    1.0000    0.9524    0.9756\n"
    "OIS                 1.0000    0.9524    0.9756\n"
    "AP                                      0.1658\n"
    "R50       1.0000\n";

// Level 5 covers the halves at J 1/2; level 10 is the human's own split. Objects and parts:
// level 5 is fragmented into the halves (P 1), each half a part of it (R 0.1); level 10 has
// P = R = 1; AP 0.01 x 91 points of precision 1 from recall 0.1 to 1.
const std::string regionLines =
    "Regions: images 1, levels in common 2\n"
    "image   covering  level       PRI  level       VoI  level\n"
    "one       1.0000     10    1.0000     10    0.0000     10\n"
    "ODS       1.0000     10    1.0000     10    0.0000     10\n"
    "OIS       1.0000           1.0000           0.0000\n"
    "Best      1.0000\n"
    "Objects and parts\n"
    "image       F_op  level precision    recall\n"
    "one       1.0000     10    1.0000    1.0000\n"
    "ODS       1.0000     10    1.0000    1.0000\n"
    "OIS       1.0000           1.0000    1.0000\n"
    "AP        0.9100\n";

// A run with maps and levels together, held against both tables and the full set of output files.
// The values that follow are worked out by hand from the Dataset, so a change to its pixels
// changes them all.
TEST(TulvaneEvaluate, TableAndFilesOfBoundariesAndRegions) {
  Dataset d;
  const std::string out = d.dir.file("results");
  const ChildResult r = runProgram({program, "--maps", d.maps, "--truth", d.truth, "--levels",
                                    d.levels, "--thresholds", "3", "--out", out});
  EXPECT_EQ(r.status, 0) << r.output;
  // The whole output is compared, so an extra warning fails too. The empty line between the tables
  // belongs to a run that has both; with one table it is absent.
  EXPECT_EQ(r.output, boundaryLines + "\n" + regionLines + "Results written to " + out + "\n");
  // The exact list, not a search for some names: a temporary file left in the folder would show up
  // here.
  EXPECT_EQ(filesIn(out),
            (std::vector<std::string>{
                "boundary_counts.csv", "boundary_images.csv", "boundary_thresholds.csv",
                "eval_RI_VOI.txt", "eval_RI_VOI_thr.txt", "eval_bdry.txt", "eval_bdry_img.txt",
                "eval_bdry_thr.txt", "eval_cover.txt", "eval_cover_img.txt", "eval_cover_th.txt",
                "eval_fop.txt", "eval_fop_thr.txt", "pr_curve.png", "pr_fop.png",
                "region_images.csv", "region_levels.csv", "summary.json"}));
  // At 0.25 image one has its ten column pixels and the stray one, ten of them matched:
  // 10,10,10,11. From 0.5 on rows 0-4 alone are left: 5 of the human's 10 found, and all 5 map
  // pixels right.
  EXPECT_EQ(readWholeFile(out + "/boundary_counts.csv"),
            "image,threshold,cntR,sumR,cntP,sumP\n"
            "one,0.250000,10,10,10,11\n"
            "one,0.500000,5,10,5,5\n"
            "one,0.750000,5,10,5,5\n"
            "two,0.250000,20,20,10,10\n"
            "two,0.500000,20,20,10,10\n"
            "two,0.750000,20,20,10,10\n");
  // With R 1 and P 20/21, F is 2 x 20/21 over 41/21 = 40/41 = 0.975610, the same ODS row as in the
  // table but with six decimals.
  const std::string json = readWholeFile(out + "/summary.json");
  EXPECT_NE(json.find("\"ods\": {\"f\": 0.975610, \"precision\": 0.952381, \"recall\": 1.000000, "
                      "\"threshold\": 0.250000}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"ap\": 0.165790"), std::string::npos) << json;
  EXPECT_NE(json.find("\"r50\": 1.000000"), std::string::npos) << json;
  // PRI of level 5: 1 - (100^2 + 2 x 50^2 - 2 x 2 x 50^2) / (100 x 99); VoI 1 bit.
  EXPECT_NE(readWholeFile(out + "/region_levels.csv")
                .find("one,5,50.000000,100,50.000000,100,0.500000,0.500000,0.494949,1.000000,"
                      "1.000000,0.100000,0.181818\n"),
            std::string::npos);
  // Best level and value for each measure of image one. Level 10 wins them all, being the human's
  // own split; for VoI the best is the lowest value, 0.
  EXPECT_NE(readWholeFile(out + "/region_images.csv")
                .find("one,10,1.000000,10,1.000000,10,0.000000,10,1.000000,1.000000,1.000000\n"),
            std::string::npos);
  EXPECT_NE(json.find("\"fop\": {\"ods\": 1.000000, \"ods_level\": 10, \"ods_precision\": "
                      "1.000000, \"ods_recall\": 1.000000, \"ois\": 1.000000, \"ois_precision\": "
                      "1.000000, \"ois_recall\": 1.000000, \"ap\": 0.910000}"),
            std::string::npos)
      << json;
  // This file is written without trailing zeros, so the AP stands as 0.91 where the console table
  // has 0.9100. It opens with the ODS level, 10.
  EXPECT_EQ(readWholeFile(out + "/eval_fop.txt"),
            "        10          1          1          1          1          1          1       "
            "0.91\n");
  // Level, precision, recall and F. For level 5 that F is 2 x 1 x 0.1 / 1.1 = 0.181818.
  EXPECT_EQ(readWholeFile(out + "/eval_fop_thr.txt"),
            "         5          1        0.1   0.181818\n"
            "        10          1          1          1\n");
}

// Without --levels no region table follows, and without --out the closing line about written
// results is missing as well.
TEST(TulvaneEvaluate, WithoutOutOnlyTheTable) {
  Dataset d;
  const ChildResult r = runProgram(
      {program, "--maps", d.maps, "--truth", d.truth, "--thresholds", "3"}, "", d.dir.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, boundaryLines);
  // The listing shows just what the Dataset made itself; a report dropped beside the data would be
  // a fourth name.
  EXPECT_EQ(filesIn(d.dir.path), (std::vector<std::string>{"levels", "maps", "truth"}));
}

// Truth without levels is no error here: image two has ground truth but no level folder, and the
// run still succeeds with one image in the table.
TEST(TulvaneEvaluate, LevelsAloneGiveTheRegionTable) {
  Dataset d;
  const std::string out = d.dir.file("results");
  const ChildResult r =
      runProgram({program, "--levels", d.levels, "--truth", d.truth, "--out", out, "--jobs", "1"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, regionLines + "Results written to " + out + "\n");
  // Eleven of the eighteen names of a full run: the three boundary tables, the three eval_bdry
  // files and pr_curve.png are not made when there are no maps.
  EXPECT_EQ(filesIn(out),
            (std::vector<std::string>{"eval_RI_VOI.txt", "eval_RI_VOI_thr.txt", "eval_cover.txt",
                                      "eval_cover_img.txt", "eval_cover_th.txt", "eval_fop.txt",
                                      "eval_fop_thr.txt", "pr_fop.png", "region_images.csv",
                                      "region_levels.csv", "summary.json"}));
}

// Each case damages a fresh Dataset in one way and then expects a single line and an --out
// untouched by the failure.
TEST(TulvaneEvaluate, BadInputOneLineAndNothingInOut) {
  struct Case {
    const char* name;
    // Both functions take the Dataset as an argument because its paths lie in a temporary folder
    // that does not exist yet when the table is built.
    std::function<void(Dataset&)> spoil;
    // Used as a switch: if it holds anything, the run gets --levels with the Dataset's own folder.
    // The text in it is not passed on.
    std::vector<std::string> extra;
    std::function<std::string(Dataset&)> line;
  };
  const Case cases[] = {
      {"map without ground truth",
       [](Dataset& d) { fs::copy_file(d.maps + "/two_pb_map.png", d.maps + "/three_pb_map.png"); },
       {},
       [](Dataset& d) {
         return "No ground truth for map " + d.maps + "/three_pb_map.png in " + d.truth;
       }},
      {"sizes differ",
       [](Dataset& d) {
         // Written over the 10 x 10 human of image one, so the map and its ground truth no longer
         // cover the same pixels.
         fixtures::writeLabelPng(d.truth + "/one_1.png", labelsFromRows({"ab", "ab"}));
       },
       {},
       [](Dataset& d) {
         return "Map " + d.maps + "/one_pb_map.png is 10 x 10 but its ground truth " + d.truth +
                "/one_1.png is 2 x 2";
       }},
      {"unreadable map",
       [](Dataset& d) { writeWholeFile(d.maps + "/two_pb_map.png", "garbage"); },
       {},
       [](Dataset& d) { return "Cannot read image " + d.maps + "/two_pb_map.png"; }},
      {"map a JPEG cut short",
       [](Dataset& d) {
         // The PNG has to go, so that the cut JPEG is the one map image two has.
         fs::remove(d.maps + "/two_pb_map.png");
         cv::Mat map(64, 64, CV_8UC1);
         // Noise compresses badly, which makes the JPEG long enough that the 400 bytes cut off its
         // end come out of the picture data and the header stays whole. A flat picture could be
         // too short for that cut.
         cv::randu(map, 0, 256);
         std::vector<uchar> jpeg;
         cv::imencode(".jpg", map, jpeg);
         writeWholeFile(d.maps + "/two_pb_map.jpg", std::string(jpeg.begin(), jpeg.end() - 400));
       },
       {},
       [](Dataset& d) { return "Cannot read image " + d.maps + "/two_pb_map.jpg"; }},
      {"damaged .mat",
       [](Dataset& d) { writeWholeFile(d.truth + "/two.mat", "MATLAB 5.0 MAT-file"); },
       {},
       [](Dataset& d) { return "File " + d.truth + "/two.mat is not a MATLAB 5 or 7 .mat file"; }},
      {"truncated level",
       [](Dataset& d) {
         // The header promises 10 x 10 labels and one follows: 16 bytes in place of 412.
         writeWholeFile(d.levels + "/one/one_10.label", int32s({10, 10, 2, 1}));
       },
       {"--levels"},
       [](Dataset& d) { return "File " + d.levels + "/one/one_10.label is truncated"; }},
      {"no maps",
       [](Dataset& d) {
         // The folder is emptied but must exist, or the run would meet a folder it cannot list,
         // which is another message.
         fs::remove_all(d.maps);
         fs::create_directory(d.maps);
       },
       {},
       [](Dataset& d) { return "No maps ending in _pb_map.jpg or _pb_map.png in " + d.maps; }},
      {"missing truth folder",
       [](Dataset& d) { fs::remove_all(d.truth); },
       {},
       [](Dataset& d) { return "Cannot list folder " + d.truth; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An --out that was there before must stay, and stay empty; one that was not must not appear.
    for (bool outExists : {true, false}) {
      // A new Dataset for each of the two runs, since spoil is not repeatable: fs::copy_file, for
      // one, throws when its target exists already.
      Dataset d;
      c.spoil(d);
      const std::string out = d.dir.file("results");
      if (outExists) fs::create_directory(out);
      std::vector<std::string> args = {program, "--maps", d.maps,   "--truth", d.truth,
                                       "--out", out,      "--jobs", "3"};
      if (!c.extra.empty()) args.insert(args.end(), {"--levels", d.levels});
      const ChildResult r = runProgram(args);
      // The command returns -2 for bad input; an exit status keeps the low eight bits, so the
      // parent sees 254.
      EXPECT_EQ(r.status, 254);
      EXPECT_EQ(r.output, c.line(d) + "\n");
      if (outExists) {
        EXPECT_TRUE(filesIn(out).empty());
      } else {
        EXPECT_FALSE(fs::exists(out));
      }
      // The parent of --out is searched too, for folders whose name begins with .tulvane-. Calling
      // rfind with position 0 tests the beginning alone: it gives 0 for a match there and npos
      // otherwise.
      for (const std::string& name : filesIn(d.dir.path))
        EXPECT_NE(name.rfind(".tulvane-", 0), 0u) << "a temporary folder left: " << name;
    }
  }
}

// Two of six images are damaged. With several jobs the later one, d, may fail before b does, yet
// the line must name b, the first in the order of the names.
TEST(TulvaneEvaluate, TheFirstFailingImageIsReportedWhateverTheJobs) {
  Dataset d;
  for (const char* stem : {"a", "b", "c", "d"}) {
    fs::copy_file(d.maps + "/two_pb_map.png", d.maps + "/" + std::string(stem) + "_pb_map.png");
    // Each new map needs its own ground truth, or the run would stop at a map without one before
    // reading the damaged pictures.
    fs::copy_file(d.truth + "/two.mat", d.truth + "/" + std::string(stem) + ".mat");
  }
  writeWholeFile(d.maps + "/b_pb_map.png", "garbage");
  writeWholeFile(d.maps + "/d_pb_map.png", "garbage");
  for (const char* jobs : {"1", "2", "3", "8"}) {
    SCOPED_TRACE(jobs);
    std::ostringstream console;
    // Called in this process rather than as a program, so the return value is the plain -2 and the
    // output arrives in the stream.
    EXPECT_EQ(evaluateCommand({"--maps", d.maps, "--truth", d.truth, "--jobs", jobs}, console), -2);
    EXPECT_EQ(console.str(), "Cannot read image " + d.maps + "/b_pb_map.png\n");
  }
}

TEST(TulvaneEvaluate, OutputThatCannotBeWritten) {
  Dataset d;
  // An ordinary file stands where the first parent folder of --out would have to be.
  test_support::writeWholeFile(d.dir.file("plain"), "");
  const std::string out = d.dir.file("plain/such/folder");
  const ChildResult r = runProgram({program, "--maps", d.maps, "--truth", d.truth, "--out", out});
  // Status 253 sets trouble with the output apart from bad input (254) and bad options (255).
  EXPECT_EQ(r.status, 253);
  EXPECT_EQ(r.output, "Cannot create folder " + out + ": a file is in the way\n");
}

// Missing parents are made, as Ormisk's --out makes them.
TEST(TulvaneEvaluate, OutputFolderIsMadeWithItsParents) {
  Dataset d;
  const std::string out = d.dir.file("no/such/folder");
  // No --thresholds here, so the table is that of the default number and is not compared; the
  // closing line and a file of the report are enough to show the folder was made.
  const ChildResult r = runProgram({program, "--maps", d.maps, "--truth", d.truth, "--out", out});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("Results written to " + out + "\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(out + "/summary.json"));
}

// A refused command line gives status 255 and its reason followed by the whole usage text, in
// contrast to bad input, which gives its line alone.
TEST(TulvaneEvaluate, BadOptionsPrintTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  // The names t, m and r need not exist, as the expected line is about the options and not about a
  // folder. Worth keeping when the parsing changes: text after a number (12x) is refused, a
  // negative value is still read as the value of its option, and nan is refused although it
  // compares as neither below 0 nor above 0.05.
  const Case cases[] = {
      {{}, "Missing --truth"},
      {{"--truth", "t"}, "Missing --maps, --levels or --results"},
      {{"--truth", "t", "--results", "r", "--maps", "m"}, "--results takes no --maps or --levels"},
      {{"--truth", "t", "--maps"}, "Missing value after --maps"},
      {{"--truth", "t", "--maps", "m", "--thresholds", "0"}, "Bad --thresholds 0 (1..1000)"},
      {{"--truth", "t", "--maps", "m", "--thresholds", "12x"}, "Bad --thresholds 12x (1..1000)"},
      {{"--truth", "t", "--maps", "m", "--max-dist", "0.06"}, "Bad --max-dist 0.06 (0..0.05)"},
      {{"--truth", "t", "--maps", "m", "--max-dist", "-0.01"}, "Bad --max-dist -0.01 (0..0.05)"},
      {{"--truth", "t", "--maps", "m", "--max-dist", "nan"}, "Bad --max-dist nan (0..0.05)"},
      {{"--truth", "t", "--maps", "m", "--jobs", "0"}, "Bad --jobs 0 (1..1024)"},
      {{"--truth", "t", "--maps", "m", "--suffix", ""}, "Empty --suffix"},
      {{"frobnicate"}, "Unknown argument frobnicate"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> args = {program};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ChildResult r = runProgram(args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, c.line + "\n" + evaluateUsage);
  }
  // Asked for, the same text comes with status 0 and with no line before it.
  const ChildResult help = runProgram({program, "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output, evaluateUsage);
  const ChildResult version = runProgram({program, "--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, versionLine("TulvaneEvaluate"));
}

TEST(TulvaneEvaluate, SuffixPicksOtherMapNames) {
  Dataset d;
  // After the renaming no file ends in the default _pb_map.png. With the suffix .png the stems are
  // again one and two, so they find their ground truth and the table is the usual one.
  fs::rename(d.maps + "/one_pb_map.png", d.maps + "/one.png");
  fs::rename(d.maps + "/two_pb_map.png", d.maps + "/two.png");
  std::ostringstream console;
  EXPECT_EQ(
      evaluateCommand(
          {"--maps", d.maps, "--truth", d.truth, "--thresholds", "3", "--suffix", ".png"}, console),
      0);
  EXPECT_EQ(console.str(), boundaryLines);
}

// Random maps of several images: the files are the same bytes for any --jobs.
TEST(TulvaneEvaluate, SameFilesForEveryNumberOfJobs) {
  TempDir dir;
  const std::string maps = dir.file("maps"), truth = dir.file("truth"), levels = dir.file("levels");
  fs::create_directories(maps);
  fs::create_directories(truth);
  // A fixed seed: the images are noise but the same noise in each run, so a failure can be
  // repeated.
  std::mt19937 random(5);
  std::uniform_int_distribution<int> value(0, 255), label(1, 4);
  for (int i = 0; i < 7; ++i) {
    const std::string stem = "im" + std::to_string(i);
    // The sizes grow from 20 x 15 to 38 x 21, so the images take different amounts of work and
    // need not finish in the order they were started.
    const int w = 20 + 3 * i, h = 15 + i;
    GreyMap map{w, h, {}};
    for (int k = 0; k < w * h; ++k) map.values.push_back(uint8_t(value(random)));
    fixtures::writeGreyPng(maps + "/" + stem + "_pb_map.png", map);
    std::vector<LabelImage> humans;
    // One, two or three humans by turns.
    for (int k = 0; k < 1 + i % 3; ++k) {
      LabelImage l{w, h, {}};
      // Strips five pixels wide, plus four times a band number that a random divisor scrambles.
      // For column 12 of row 9 and a drawn 3: 12 / 5 = 2, 9 / 4 = 2, 2 % 3 = 2, so the label is 2
      // + 4 x 2 = 10.
      for (int p = 0; p < w * h; ++p)
        l.labels.push_back((p % w) / 5 + 4 * ((p / w) / 4 % label(random)));
      humans.push_back(l);
    }
    fixtures::writeMatTruth(truth + "/" + stem + ".mat", humans);
    fs::create_directories(levels + "/" + stem);
    // Both levels for each image, so that all of them are levels in common.
    for (int t : {5, 10}) {
      LabelImage l{w, h, {}};
      // Blocks of t by t pixels numbered 1 to 3, which keeps the labels within the three regions
      // of the header. With t = 5, column 12 of row 7 gives 1 + (2 + 1) % 3 = 1.
      for (int p = 0; p < w * h; ++p) l.labels.push_back(1 + ((p % w) / t + (p / w) / t) % 3);
      writeWholeFile(levels + "/" + stem + "/" + stem + "_" + std::to_string(t) + ".label",
                     labelFile(l, 3));
    }
  }
  std::vector<std::string> outputs;
  std::vector<std::vector<std::string>> files;
  for (const char* jobs : {"1", "2", "5", "16"}) {
    const std::string out = dir.file(std::string("out") + jobs);
    std::ostringstream console;
    // A failure must end the test here, as the folder read below would be missing or incomplete.
    ASSERT_EQ(evaluateCommand({"--maps", maps, "--truth", truth, "--levels", levels, "--out", out,
                               "--jobs", jobs},
                              console),
              0)
        << console.str();
    // The closing line names the --out folder, which differs from run to run, so it is cut off
    // before the comparison.
    outputs.push_back(console.str().substr(0, console.str().rfind("Results written")));
    std::vector<std::string> bytes;
    // The contents are collected in the sorted order of the names; a file missing from one run
    // changes the length of the list and so fails the comparison as well.
    for (const std::string& name : filesIn(out)) bytes.push_back(readWholeFile(out + "/" + name));
    files.push_back(bytes);
  }
  // The run with one job is the reference for the other three.
  for (size_t k = 1; k < outputs.size(); ++k) {
    EXPECT_EQ(outputs[k], outputs[0]);
    EXPECT_EQ(files[k], files[0]);
  }
  // Guards against four equal but incomplete folders: maps and levels together make eighteen
  // files.
  EXPECT_EQ(files[0].size(), 18u);
}

}  // namespace

namespace {

// --results: the --out folder is made (parents too) and checked before any
// image is read, as with --maps; one that cannot be made is refused at once
// with the system's reason.
TEST(TulvaneEvaluate, ResultsMakeAndCheckTheOutputFolderFirst) {
  Dataset d;
  const std::string results = d.dir.file("res");
  fs::create_directories(results);
  // Results are named by the bare stem, without the _pb_map of --maps.
  fs::copy_file(d.maps + "/one_pb_map.png", results + "/one.png");
  fs::copy_file(d.maps + "/two_pb_map.png", results + "/two.png");
  // The blocked folder would lie inside this ordinary file, so it cannot be made whatever the
  // user's rights are.
  writeWholeFile(d.dir.file("file"), "in the way\n");
  const std::string blocked = d.dir.file("file/b");
  ChildResult r = runProgram(
      {program, "--results", results, "--truth", d.truth, "--thresholds", "3", "--out", blocked});
  EXPECT_EQ(r.status, 253);
  EXPECT_EQ(r.output, "Cannot create folder " + blocked + ": a file is in the way\n");
  // The second run has the same input and a possible folder, which shows that the output path
  // alone caused the refusal above.
  const std::string deep = d.dir.file("a/missing/b");
  r = runProgram(
      {program, "--results", results, "--truth", d.truth, "--thresholds", "3", "--out", deep});
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_TRUE(fs::exists(deep + "/boundary_counts.csv"));
}

// --results: a map without ground truth is skipped with a line; a .mat
// ground truth without a result fails, or with --allow-missing counts as
// nothing detected; files of ours from an earlier run that this run does not
// write are removed from --out.
TEST(TulvaneEvaluate, ResultsSkipStrayMapsAndCountMissingOnesAsNothing) {
  Dataset d;
  const std::string results = d.dir.file("res"), out = d.dir.file("out");
  fs::create_directories(results);
  // Image one has a result, stray has no ground truth, and image two of the ground truth has no
  // result: one case of each kind in one folder.
  fs::copy_file(d.maps + "/one_pb_map.png", results + "/one.png");
  fs::copy_file(d.maps + "/one_pb_map.png", results + "/stray.png");
  const std::vector<std::string> args = {program,        "--results", results, "--truth", d.truth,
                                         "--thresholds", "3",         "--out", out};
  ChildResult r = runProgram(args);
  EXPECT_EQ(r.status, 254);
  // Both lines appear, in this order: the stray map is passed over with a note and the run goes
  // on, then the missing result ends it.
  EXPECT_EQ(r.output, "No ground truth for " + results + "/stray.png: skipped\n" +
                          "No result for ground truth two in " + results + "\n");
  // The refusal leaves no --out behind, although that folder is made and checked at the start.
  EXPECT_FALSE(fs::exists(out));

  // Earlier contents for the second run: two report files that belong to levels, which this run
  // lacks, and a file with a name the program does not use.
  fs::create_directories(out);
  writeWholeFile(out + "/eval_cover.txt", "old\n");
  writeWholeFile(out + "/region_levels.csv", "old\n");
  writeWholeFile(out + "/notes.txt", "not ours\n");
  std::vector<std::string> allow = args;
  allow.push_back("--allow-missing");
  r = runProgram(allow);
  ASSERT_EQ(r.status, 0) << r.output;
  // Everything before the table's first line, so just the notes are compared; the table itself is
  // checked through the files.
  EXPECT_EQ(r.output.substr(0, r.output.find("Boundaries:")),
            "No ground truth for " + results + "/stray.png: skipped\n" +
                "No result for ground truth two: counted as nothing detected\n");
  EXPECT_FALSE(fs::exists(out + "/eval_cover.txt"));
  EXPECT_FALSE(fs::exists(out + "/region_levels.csv"));
  // The clean-up goes by the names of the report, not by emptying the folder: a user's own file
  // stays.
  EXPECT_TRUE(fs::exists(out + "/notes.txt"));
  // Image two: its 20 human pixels and nothing found, R = P = F = 0.
  EXPECT_EQ(readWholeFile(out + "/boundary_counts.csv"),
            "image,threshold,cntR,sumR,cntP,sumP\n"
            "one,0.250000,10,10,10,11\n"
            "one,0.500000,5,10,5,5\n"
            "one,0.750000,5,10,5,5\n"
            "two,0.250000,0,20,0,0\n"
            "two,0.500000,0,20,0,0\n"
            "two,0.750000,0,20,0,0\n");
  // One row an image. The text after the first line break is the row of image two, with its number
  // in front; as F is 0 at each threshold, the first one, 0.25, is kept as its best.
  const std::string images = readWholeFile(out + "/eval_bdry_img.txt");
  EXPECT_EQ(images.substr(images.find('\n') + 1),
            "         2       0.25          0          0          0\n");
}

// Shards as a job array makes them: each writes its images' rows, and
// --collect gives the table and every file of one unsharded run.
TEST(TulvaneEvaluate, CollectedShardsAreOneRun) {
  Dataset d;
  // Five images in all: a, b, c, one and two. Two or three shards then have unequal shares, and of
  // seven at least two have no image and must succeed all the same.
  for (const char* stem : {"a", "b", "c"}) {
    fs::copy_file(d.maps + "/one_pb_map.png", d.maps + "/" + std::string(stem) + "_pb_map.png");
    fs::copy_file(d.truth + "/one_1.png", d.truth + "/" + std::string(stem) + "_1.png");
  }
  // Image two gets levels 5 and 20 where image one has 5 and 10. Level 5 alone is common to both,
  // which a shard holding one of them cannot know; it has to come out right when the shards are
  // collected.
  fs::create_directories(d.levels + "/two");
  fs::copy_file(d.levels + "/one/one_5.label", d.levels + "/two/two_5.label");
  fs::copy_file(d.levels + "/one/one_10.label", d.levels + "/two/two_20.label");
  const std::vector<std::string> common = {program,    "--maps", d.maps,         "--truth", d.truth,
                                           "--levels", d.levels, "--thresholds", "3"};
  // The unsharded run gives the table and files that each collected set has to equal.
  std::vector<std::string> args = common;
  args.insert(args.end(), {"--out", d.dir.file("whole")});
  const ChildResult whole = runProgram(args);
  ASSERT_EQ(whole.status, 0) << whole.output;
  for (int n : {1, 2, 3, 7}) {
    SCOPED_TRACE(n);
    std::vector<std::string> collect = {program, "--collect"};
    // Shards count from 0, so the last of n is n-1/n. Each has a folder of its own, named after n
    // and k, and the refusals at the end of this test use some of these again.
    for (int k = 0; k < n; ++k) {
      const std::string out = d.dir.file("shards" + std::to_string(n) + "/" + std::to_string(k));
      args = common;
      args.insert(args.end(), {"--shard=" + std::to_string(k) + "/" + std::to_string(n), "--out",
                               out, "--jobs", "2"});
      const ChildResult r = runProgram(args);
      ASSERT_EQ(r.status, 0) << r.output;
      // How many images fall to a shard is left open; the line has only to begin with the shard's
      // own number.
      EXPECT_EQ(r.output.rfind("Shard " + std::to_string(k) + "/" + std::to_string(n) + ": ", 0),
                0u)
          << r.output;
      collect.push_back(out);
    }
    const std::string out = d.dir.file("collected" + std::to_string(n));
    collect.insert(collect.end(), {"--out", out});
    const ChildResult r = runProgram(collect);
    ASSERT_EQ(r.status, 0) << r.output;
    // The last line names each run's own folder and is left out of the comparison.
    EXPECT_EQ(r.output.substr(0, r.output.rfind("Results written")),
              whole.output.substr(0, whole.output.rfind("Results written")));
    // The same names as well as the same bytes: the rows files of the shards must not turn up
    // among the collected results.
    EXPECT_EQ(filesIn(out), filesIn(d.dir.file("whole")));
    for (const std::string& name : filesIn(d.dir.file("whole")))
      EXPECT_EQ(readWholeFile(out + "/" + name), readWholeFile(d.dir.file("whole/" + name)))
          << name;
  }
  // Not one whole set: one line, nothing written.
  const std::string s = d.dir.file("shards2/");
  fs::create_directories(d.dir.file("bad"));
  // The name is that of a shard but the text stops after two lines. This folder is the fourth case
  // below.
  writeWholeFile(d.dir.file("bad/shard_0_of_1.rows"), "tulvane-evaluate-shard 1\nshard 0 1\n");
  struct Case {
    std::vector<std::string> dirs;
    std::string line;
  };
  // The first three cases read the folders that the rounds for n = 2 and n = 3 left behind, so
  // those two numbers must stay in the loop above.
  const Case cases[] = {
      {{s + "0"}, "Shard 1/2 is missing"},
      {{s + "0", s + "0"}, "Shard 0/2 is given twice"},
      {{s + "0", d.dir.file("shards3/1")},
       "Shard 1/3 is not of the set of shard 0/2 (other settings or images)"},
      {{d.dir.file("bad")},
       "File " + d.dir.file("bad") + "/shard_0_of_1.rows is no shard of an evaluation (line 1)"},
      {{d.maps}, "No shard_K_of_N.rows in " + d.maps},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::vector<std::string> collect = {program, "--collect"};
    collect.insert(collect.end(), c.dirs.begin(), c.dirs.end());
    // All five cases share one --out, which works because none of them may create it.
    collect.insert(collect.end(), {"--out", d.dir.file("refused")});
    const ChildResult r = runProgram(collect);
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.output, c.line + "\n");
    EXPECT_FALSE(fs::exists(d.dir.file("refused")));
  }
}

// --maps as --results: a ground truth without its map is refused, or with
// --allow-missing counted as nothing detected, the same counts both ways.
TEST(TulvaneEvaluate, MapsRefuseGroundTruthWithoutAMapUnlessAllowed) {
  Dataset d;
  // The ground truth of image two stays, now without a map.
  fs::remove(d.maps + "/two_pb_map.png");
  const std::string out = d.dir.file("out");
  const std::vector<std::string> args = {program,        "--maps", d.maps,  "--truth", d.truth,
                                         "--thresholds", "3",      "--out", out};
  ChildResult r = runProgram(args);
  EXPECT_EQ(r.status, 254);
  EXPECT_EQ(r.output, "No map for ground truth two in " + d.maps +
                          " (--allow-missing counts it as nothing detected)\n");
  EXPECT_FALSE(fs::exists(out));

  // A copy with one more option, so both runs are alike in everything else.
  std::vector<std::string> allow = args;
  allow.push_back("--allow-missing");
  r = runProgram(allow);
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(r.output.substr(0, r.output.find("Boundaries:")),
            "No map for ground truth two: counted as nothing detected\n");
  // Image two is still counted among the images; leaving it out would raise the scores of a
  // detector that gave no map for it.
  EXPECT_NE(r.output.find("Boundaries: images 2,"), std::string::npos) << r.output;
  // The same image as a benchmark result, and its counts.
  const std::string results = d.dir.file("res"), resultsOut = d.dir.file("res_out");
  fs::create_directories(results);
  fs::copy_file(d.maps + "/one_pb_map.png", results + "/one.png");
  r = runProgram({program, "--results", results, "--truth", d.truth, "--thresholds", "3", "--out",
                  resultsOut, "--allow-missing"});
  ASSERT_EQ(r.status, 0) << r.output;
  EXPECT_EQ(readWholeFile(out + "/boundary_counts.csv"),
            readWholeFile(resultsOut + "/boundary_counts.csv"));
  // None of the 2 x 10 pixels of the two humans is found, and the map side has nothing to count:
  // 0,20,0,0.
  EXPECT_NE(readWholeFile(out + "/boundary_counts.csv").find("two,0.250000,0,20,0,0\n"),
            std::string::npos);
}

// Ground truth of another set of images: one line, with a hint at the
// usual slips (the humans' images named <stem>-<k>, the folder of the splits).
TEST(TulvaneEvaluate, NoStemInCommonIsOneLineWithItsHint) {
  struct Case {
    const char* name;
    std::function<std::string(Dataset&)> truth;  // makes the folder given as --truth
    bool results;                                // --results instead of --maps
    // Takes the folder that truth returned, because the expected line quotes it.
    std::function<std::string(Dataset&, const std::string&)> line;
  };
  // The beginning that the --maps cases share. The two with a hint append theirs to it, on the
  // same line.
  const auto plain = [](Dataset& d, const std::string& truth) {
    return "No image of " + d.maps + " has ground truth in " + truth;
  };
  const Case cases[] = {
      {"another split",
       [](Dataset& d) {
         const std::string t = d.dir.file("other");
         fs::create_directories(t);
         fixtures::writeMatTruth(t + "/seven.mat", {labelsFromRows(split)});
         return t;
       },
       false, plain},
      {"dashed names",
       [](Dataset& d) {
         const std::string t = d.dir.file("dashed");
         fs::create_directories(t);
         // Read as they stand, these names have the stems one-1 and two-1, which match no map.
         fixtures::writeLabelPng(t + "/one-1.png", labelsFromRows(split));
         fixtures::writeLabelPng(t + "/two-1.png", labelsFromRows(split));
         return t;
       },
       false,
       [&](Dataset& d, const std::string& truth) {
         return plain(d, truth) +
                "; its images are named <stem>-<k>: ground truth images are <stem>_<k>.png";
       }},
      {"the folder of the splits",
       [](Dataset& d) {
         const std::string t = d.dir.file("groundTruth");
         fs::create_directories(t + "/train");
         fs::create_directories(t + "/val");
         // The ground truth moves two folders down, so the folder given as --truth holds train/
         // and val/ and no ground truth itself. The hint lists both and takes train as its
         // example.
         fs::rename(d.truth, t + "/val/images");
         return t;
       },
       false,
       [&](Dataset& d, const std::string& truth) {
         return plain(d, truth) +
                "; it holds train/, val/: --truth takes the folder of the images' split, such "
                "as " +
                truth + "/train";
       }},
      {"results of another split",
       [](Dataset& d) {
         const std::string t = d.dir.file("other");
         fs::create_directories(t);
         fixtures::writeMatTruth(t + "/seven.mat", {labelsFromRows(split)});
         return t;
       },
       true,
       [](Dataset& d, const std::string& truth) {
         return "No image of " + d.dir.file("res") + " has ground truth in " + truth;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dataset d;
    // The truth is made before the arguments are put together, as two of them depend on it, and
    // once per case, since making it can move the Dataset's own folder.
    const std::string truth = c.truth(d);
    std::vector<std::string> args = {program, "--maps", d.maps, "--truth", truth};
    if (c.results) {
      fs::create_directories(d.dir.file("res"));
      // Three results and not one with ground truth. The expected output is a single line, so the
      // note about a skipped map that a lone stray gets must not appear three times over.
      for (const char* stem : {"one", "two", "three"})
        fs::copy_file(d.maps + "/two_pb_map.png", d.dir.file("res") + "/" + stem + ".png");
      args = {program, "--results", d.dir.file("res"), "--truth", truth};
    }
    const ChildResult r = runProgram(args);
    EXPECT_EQ(r.status, 254);
    EXPECT_EQ(r.output, c.line(d, truth) + "\n");
  }
}

}  // namespace

namespace {

// --plot: several evaluated folders in one figure; a folder without the
// boundary files is one line and no picture.
TEST(TulvaneEvaluate, PlotDrawsEveryFolderInOneFigure) {
  Dataset d;
  const std::string a = d.dir.file("a"), b = d.dir.file("b"), plot = d.dir.file("plot.png");
  ASSERT_EQ(
      runProgram({program, "--maps", d.maps, "--truth", d.truth, "--thresholds", "3", "--out", a})
          .status,
      0);
  // Folder b gets three of the files of a, which shows that a plot needs no more than these.
  fs::create_directories(b);
  for (const char* name : {"eval_bdry.txt", "eval_bdry_thr.txt", "eval_bdry_img.txt"})
    fs::copy_file(a + "/" + name, b + "/" + name);
  // One label for two folders: fewer labels than folders is accepted.
  ChildResult r = runProgram({program, "--plot", plot, "--label", "first", a, b});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "Plot written to " + plot + "\n");
  const cv::Mat picture = readImage(plot, ReadMode::unchanged);
  // The plot area is 540 pixels square and starts at x 70, y 50, with y counted downwards. R 1 is
  // therefore column 610, and P 20/21 is row 50 + 540 - 514 = 76. The colours are in OpenCV's
  // order: blue, green, red.
  ASSERT_EQ(picture.size(), cv::Size(640, 640));
  // Both ODS points lie at R 1, P 20/21; the last folder is drawn on top, in
  // the second colour.
  EXPECT_EQ(picture.at<cv::Vec3b>(50 + 540 - int(std::lround(540 * 20.0 / 21)), 70 + 540),
            cv::Vec3b(180, 110, 30));

  // The first folder is good and the second does not exist; the good one must not be drawn alone.
  const std::string missing = d.dir.file("none"), other = d.dir.file("other.png");
  r = runProgram({program, "--plot", other, a, missing});
  EXPECT_EQ(r.status, 254);
  EXPECT_EQ(r.output, "Cannot read " + missing + "/eval_bdry.txt\n");
  EXPECT_FALSE(fs::exists(other));
}

// --plot with covering files: the covering figure stands right of the
// precision-recall one, each folder's curve and ODS point in its colour; a
// folder without them draws no covering curve, a damaged one is one line.
TEST(TulvaneEvaluate, PlotDrawsCoveringBesideThePrecisionRecallFigure) {
  test_support::TempDir dir;
  // Opening the stream empties a file that is there already, so the same helper later replaces a
  // good covering file with a damaged one.
  const auto write = [](const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
  };
  const std::string a = dir.file("a"), b = dir.file("b"), plot = dir.file("plot.png");
  // Both folders get the same small boundary results, since a plot needs them; the covering files
  // go to folder a alone. A threshold row holds threshold, recall, precision and F: 2 x 0.8 x 0.5
  // / 1.3 = 0.615.
  for (const std::string& folder : {a, b}) {
    fs::create_directories(folder);
    write(folder + "/eval_bdry.txt", "0.5 0.6 0.7 0.646 0.6 0.7 0.646 0.5\n");
    write(folder + "/eval_bdry_thr.txt", "0.25 0.8 0.5 0.615\n0.5 0.6 0.7 0.646\n");
    write(folder + "/eval_bdry_img.txt", "1 0.5 0.6 0.7 0.646\n");
  }
  // Folder a: covering 0.4 at 0.25 and 0.8 at 0.75, its ODS there.
  write(a + "/eval_cover_th.txt", "0.25 0.4\n0.75 0.8\n");
  write(a + "/eval_cover.txt", "0.75 0.8 0.82 0.9\n");
  // Folder a is named last so that it has the second colour. Folder b takes the first one although
  // it has no covering curve.
  ChildResult r = runProgram({program, "--plot", plot, b, a});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "Plot written to " + plot + "\n");
  const cv::Mat picture = readImage(plot, ReadMode::unchanged);
  // Two figures of 640 pixels side by side, so x in the covering figure begins 640 further right.
  ASSERT_EQ(picture.size(), cv::Size(1280, 640));
  // Folder a is the second: its ODS point at x 640 + 70 + 0.75 x 540, y 50 + 0.2 x 540.
  EXPECT_EQ(picture.at<cv::Vec3b>(50 + 108, 640 + 70 + 405), cv::Vec3b(180, 110, 30));
  // Halfway along its curve: threshold 0.5, covering 0.6.
  EXPECT_EQ(picture.at<cv::Vec3b>(50 + 216, 640 + 70 + 270), cv::Vec3b(180, 110, 30));
  // Without covering files anywhere, the precision-recall figure alone.
  r = runProgram({program, "--plot", plot, b});
  EXPECT_EQ(r.status, 0);
  // Written over the wide picture of the first run, so the width shows that the file was replaced.
  EXPECT_EQ(readImage(plot, ReadMode::unchanged).size(), cv::Size(640, 640));
  // A third number in a row that should hold two. The boundary files of this folder are still
  // good, yet the whole plot is refused rather than drawn without its covering.
  write(a + "/eval_cover_th.txt", "0.25 0.4 9\n");
  r = runProgram({program, "--plot", dir.file("other.png"), a});
  EXPECT_EQ(r.status, 254);
  EXPECT_EQ(r.output, "Cannot read " + a + "/eval_cover_th.txt\n");
  EXPECT_FALSE(fs::exists(dir.file("other.png")));
}

// --fop draws objects and parts from eval_fop*.txt: the levels' run has its ODS at R 1, P 1.
TEST(TulvaneEvaluate, PlotOfObjectsAndParts) {
  Dataset d;
  const std::string a = d.dir.file("a"), plot = d.dir.file("fop.png");
  ASSERT_EQ(runProgram({program, "--levels", d.levels, "--truth", d.truth, "--out", a}).status, 0);
  const ChildResult r = runProgram({program, "--plot", plot, "--fop", a});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "Plot written to " + plot + "\n");
  const cv::Mat picture = readImage(plot, ReadMode::unchanged);
  ASSERT_EQ(picture.size(), cv::Size(640, 640));
  // P 1 is the top edge of the plot area, row 50, and R 1 its right edge, column 610. The one
  // folder takes the first colour.
  EXPECT_EQ(picture.at<cv::Vec3b>(50, 70 + 540), cv::Vec3b(40, 40, 220));
  EXPECT_EQ(readImage(a + "/pr_fop.png", ReadMode::unchanged).size(), cv::Size(640, 640));
  // A boundary run has no objects and parts.
  const std::string b = d.dir.file("b");
  ASSERT_EQ(runProgram({program, "--maps", d.maps, "--truth", d.truth, "--out", b}).status, 0);
  const ChildResult none = runProgram({program, "--plot", plot, "--fop", b});
  // The plot of the run above is still at this path, so its absence cannot be asked for; the
  // status and the line are checked instead.
  EXPECT_EQ(none.status, 254);
  EXPECT_EQ(none.output, "Cannot read " + b + "/eval_fop.txt\n");
}

// The files of --out are one output set: killed at any name change, a
// reader finds the earlier results or the new ones, never new tables beside
// an old summary.json; the parent folder never keeps a temporary; the next
// run leaves its files and nothing else.
TEST(TulvaneEvaluate, AKillAtAnyRenameLeavesTheOldResultsOrTheNew) {
  // The kills depend on strace, so without it the test is skipped and not failed.
  if (!test_support::straceAvailable()) GTEST_SKIP() << "no strace";
  Dataset d;
  const std::string out = d.dir.file("results");
  const std::vector<std::string> argv = {program, "--maps",   d.maps,   "--truth",
                                         d.truth, "--levels", d.levels, "--thresholds",
                                         "3",     "--out",    out};
  // What a reader of the folder sees: regular files by name and content, without dot files, which
  // may be temporaries after a kill. A folder that does not exist counts as empty.
  const auto view = [&] {
    std::map<std::string, std::string> shown;
    if (!fs::exists(out)) return shown;
    for (const std::string& name : filesIn(out))
      if (name[0] != '.' && fs::is_regular_file(out + "/" + name))
        shown[name] = readWholeFile(out + "/" + name);
    return shown;
  };
  ASSERT_EQ(runProgram(argv).status, 0);
  const std::map<std::string, std::string> whole = view();
  ASSERT_EQ(whole.size(), 18u);  // the report and the benchmark's own files
  // The same names with other contents. A folder half replaced then equals neither the old map nor
  // the new one, which a comparison of names could not tell.
  std::map<std::string, std::string> old;
  for (const auto& file : whole) old[file.first] = "earlier " + file.first;
  for (const bool existing : {false, true}) {
    SCOPED_TRACE(existing ? "into earlier results" : "into a new folder");
    // The first function restores the starting state for a run, the second judges what that run
    // left. The result is the number of runs that were killed.
    const int killed = test_support::killAtEveryNameChange(
        argv,
        [&] {
          fs::remove_all(out);
          if (!existing) return;
          fs::create_directory(out);
          for (const auto& file : old) writeWholeFile(out + "/" + file.first, file.second);
        },
        [&](const std::string& where, const ChildResult& r) {
          SCOPED_TRACE(where);
          const std::map<std::string, std::string> after = view();
          // Three outcomes are allowed: all the new files, all the old ones, or, if there was no
          // folder before, nothing. A mixture or a part fails.
          EXPECT_TRUE(after == whole || (existing ? after == old : after.empty()))
              << after.size() << " files";
          for (const std::string& name : filesIn(d.dir.path))
            EXPECT_NE(name.rfind(".tulvane-", 0), 0u) << "a temporary folder left: " << name;
          // A run killed by a signal reports 128 plus the signal's number, so 137 for SIGKILL;
          // another failure would be the program's own. A run that reached its end goes straight
          // to the last two checks.
          if (r.status != 0) {
            ASSERT_EQ(r.status, 128 + SIGKILL) << r.output;
            // The next run's clean-up, over what a kill at each step left
            // (a fresh start leaves the same, fewer, temporaries).
            if (!existing) return;
            ASSERT_EQ(runProgram(argv).status, 0);
          }
          // After the clean-up run the visible files are the new ones, and the full count, dot
          // files included, shows that no temporary is left among them.
          EXPECT_EQ(view(), whole);
          EXPECT_EQ(filesIn(out).size(), whole.size()) << "temporaries left";
        });
    // Without this the test would pass if no kill ever took place, for the checks sit in the
    // function called after each run.
    EXPECT_GT(killed, 20);
  }
}

// Where no thread can start, the images are evaluated one after the other:
// the same table, not an abort.
TEST(TulvaneEvaluate, WithoutThreadsTheSameResults) {
  Dataset d;
  // The folders are opened to all users, so that reading them does not depend on the account the
  // run without threads has.
  for (const std::string& dir : {d.dir.path, d.maps, d.truth, d.levels, d.levels + "/one"})
    chmod(dir.c_str(), 0777);
  const std::vector<std::string> argv = {program, "--maps",       d.maps,   "--truth",
                                         d.truth, "--levels",     d.levels, "--jobs",
                                         "8",     "--thresholds", "3"};
  // The ordinary run, with its eight jobs, gives the table to compare with; the second run gets
  // the very same arguments.
  const ChildResult plain = runProgram(argv);
  ASSERT_EQ(plain.status, 0) << plain.output;
  const ChildResult r = test_support::runProgramWithoutThreads(argv, d.dir.path);
  // Status 77 is the helper's sign that the limit could not be set, which says nothing about the
  // program.
  if (r.status == 77) GTEST_SKIP() << "no process limit can be set here";
  EXPECT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(r.output, plain.output);
}

// The option table gives the hints: its names are the long options the
// --help text names, each once.
TEST(TulvaneEvaluate, OptionTableNamesTheOptionsOfTheHelp) {
  const std::vector<std::string> names = optionNames(evaluateOptionTable);
  // A set drops repeats, so equal sizes mean that no name is in the table twice.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  const std::vector<std::string> inHelp = longOptionsIn(evaluateUsage);
  // Compared as sets: the order and repeated mentions in the help do not matter, but an option
  // present on one side alone fails either way.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            std::set<std::string>(inHelp.begin(), inHelp.end()));
}

}  // namespace

namespace {

// A 20 x 20 image split at column 10; its map a ridge three pixels wide on the split
// (128, 255, 128), and the human's boundary drawn from the labels.
struct RawMapSet {
  // Must stay the first member: members are initialised in the order they are declared, and the
  // two paths below are made from it.
  TempDir dir;
  std::string maps = dir.file("maps"), truth = dir.file("truth");
  // Kept as members because tests work on them again after the files are written, for suppression
  // and for further ground truth.
  GreyMap ridge{20, 20, std::vector<uint8_t>(400, 0)};
  LabelImage halves{20, 20, std::vector<int32_t>(400, 0)};
  RawMapSet() {
    fs::create_directories(maps);
    fs::create_directories(truth);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) {
        halves.labels[size_t(y) * 20 + x] = x < 10 ? 1 : 2;
        // Distance from column 9, the last of the left half: column 9 gets 255, columns 8 and 10
        // get 128, the rest 0.
        const int d = std::abs(x - 9);
        ridge.values[size_t(y) * 20 + x] = d == 0 ? 255 : d == 1 ? 128 : 0;
      }
    fixtures::writeGreyPng(maps + "/a_pb_map.png", ridge);
    fixtures::writeLabelPng(truth + "/a_1.png", halves);
  }
  // The human's boundary as an edge image, 0 and 255.
  void writeEdgeTruth(const std::string& folder, const std::string& name) const {
    const BoundaryImage b = boundariesOfLabels(halves);
    GreyMap edges{20, 20, std::vector<uint8_t>(400, 0)};
    for (size_t i = 0; i < b.pixels.size(); ++i) edges.values[i] = b.pixels[i] ? 255 : 0;
    // Creates the folder if need be and accepts one that is there, so a test can call this twice
    // for two humans of one image.
    fs::create_directories(folder);
    fixtures::writeGreyPng(folder + "/" + name, edges);
  }
};

// One successful run and its counts. Each call needs an --out of its own. Five thresholds put the
// third at 3/6 = 0.5, the row the tests look up. The status is checked with EXPECT because ASSERT
// cannot be used in a function that returns a value.
std::string countsOf(const std::vector<std::string>& args, const std::string& out) {
  std::vector<std::string> all = args;
  all.insert(all.end(), {"--thresholds", "5", "--out", out});
  const ChildResult r = runProgram(all);
  EXPECT_EQ(r.status, 0) << r.output;
  return readWholeFile(out + "/boundary_counts.csv");
}

// --nms scores the map the suppression writes: the same counts as that map
// written as 8 bits and scored plainly; thinner than the raw map's.
TEST(TulvaneEvaluate, NmsScoresTheSuppressedMap) {
  RawMapSet d;
  const StrengthMap suppressed = suppressEdges(strengthOf(d.ridge));
  GreyMap bytes{20, 20, std::vector<uint8_t>(400)};
  // Strengths run from 0 to 1; they are rounded to the nearest of 256 steps, since cutting off the
  // fraction could lower a value by one and move it below a threshold.
  for (size_t i = 0; i < bytes.values.size(); ++i)
    bytes.values[i] = uint8_t(std::lround(suppressed.values[i] * 255));
  const std::string written = d.dir.file("written");
  fs::create_directories(written);
  fixtures::writeGreyPng(written + "/a_pb_map.png", bytes);
  const std::string withNms =
      countsOf({program, "--maps", d.maps, "--truth", d.truth, "--nms"}, d.dir.file("nms"));
  EXPECT_EQ(withNms,
            countsOf({program, "--maps", written, "--truth", d.truth}, d.dir.file("plain")));
  // Without this the test would also pass if --nms did nothing and the written map happened to
  // score like the raw one.
  EXPECT_NE(withNms, countsOf({program, "--maps", d.maps, "--truth", d.truth}, d.dir.file("raw")));
}

// --no-thin matches a two-pixel-wide line as it is: twice the pixels.
TEST(TulvaneEvaluate, NoThinKeepsEveryPixelThatIsOn) {
  RawMapSet d;
  GreyMap wide{20, 20, std::vector<uint8_t>(400, 0)};
  // Columns 9 and 10 side by side, both at full strength, so they are on at any threshold and
  // thinning alone decides the counts.
  for (int y = 0; y < 20; ++y)
    wide.values[size_t(y) * 20 + 9] = wide.values[size_t(y) * 20 + 10] = 255;
  fixtures::writeGreyPng(d.maps + "/a_pb_map.png", wide);
  const std::string thin =
      countsOf({program, "--maps", d.maps, "--truth", d.truth}, d.dir.file("thin"));
  const std::string all =
      countsOf({program, "--maps", d.maps, "--truth", d.truth, "--no-thin"}, d.dir.file("all"));
  // Thinned: one column, less its last pixel (19); as it is: both columns (40), of which 20
  // are matched, one to each of the human's pixels.
  EXPECT_NE(thin.find("a,0.500000,19,20,19,19\n"), std::string::npos) << thin;
  // Recall rises from 19/20 to 1 while precision falls from 1 to 20/40, the price of the second
  // column.
  EXPECT_NE(all.find("a,0.500000,20,20,20,40\n"), std::string::npos) << all;
}

// The same boundaries as edge images (<stem>.png, or <stem>_<k>.png per human) and as label
// images give the same counts.
TEST(TulvaneEvaluate, EdgeTruthAsTheLabelsBoundaries) {
  RawMapSet d;
  // Taken while the truth folder holds one human. It must come before a_2.png is added below, as
  // the two comparisons with a single edge image rest on it.
  const std::string labels =
      countsOf({program, "--maps", d.maps, "--truth", d.truth}, d.dir.file("labels"));
  const std::string one = d.dir.file("one"), two = d.dir.file("two");
  d.writeEdgeTruth(one, "a.png");
  EXPECT_EQ(
      countsOf({program, "--maps", d.maps, "--truth", one, "--truth-edges"}, d.dir.file("edges1")),
      labels);
  // Two humans: every count twice over on the humans' side.
  d.writeEdgeTruth(two, "a_1.png");
  d.writeEdgeTruth(two, "a_2.png");
  // The label folder gets its second human too, so both sides of the next comparison have two.
  fixtures::writeLabelPng(d.truth + "/a_2.png", d.halves);
  EXPECT_EQ(
      countsOf({program, "--maps", d.maps, "--truth", two, "--truth-edges"}, d.dir.file("edges2")),
      countsOf({program, "--maps", d.maps, "--truth", d.truth}, d.dir.file("labels2")));
  // --results maps too.
  const std::string results = d.dir.file("results");
  fs::create_directories(results);
  fs::copy_file(d.maps + "/a_pb_map.png", results + "/a.png");
  EXPECT_EQ(
      countsOf({program, "--results", results, "--truth", one, "--truth-edges"}, d.dir.file("out")),
      labels);
}

TEST(TulvaneEvaluate, EdgeTruthRefusals) {
  struct Case {
    const char* name;
    // Gets the path of a folder that does not exist yet and has to create it, either itself or
    // through writeEdgeTruth.
    std::function<void(RawMapSet&, const std::string&)> make;
    // Passed on word for word, after --truth-edges.
    std::vector<std::string> extra;
    // Differs by case: 254 for a fault in the files, 255 for options that do not go together.
    int status;
    std::function<std::string(const std::string&)> line;
  };
  const Case cases[] = {
      {"a .mat beside the edge images",
       [](RawMapSet& d, const std::string& t) {
         // Comes first because it creates the folder the .mat file is then written to.
         d.writeEdgeTruth(t, "a.png");
         fixtures::writeMatTruth(t + "/b.mat", {d.halves});
       },
       {},
       254,
       [](const std::string& t) {
         return "Edge ground truth folder " + t +
                " also holds b.mat: one kind of ground truth per folder";
       }},
      {"a label image",
       [](RawMapSet& d, const std::string& t) {
         fs::create_directories(t);
         LabelImage three = d.halves;
         // With 1 and 2 from the two halves this makes three values, one more than an edge image
         // may have.
         three.labels[0] = 3;
         fixtures::writeLabelPng(t + "/a.png", three);
       },
       {},
       254,
       [](const std::string& t) {
         return "Edge image " + t +
                "/a.png holds more than two values: not a binary edge image (a label image?)";
       }},
      {"both forms of one stem",
       [](RawMapSet& d, const std::string& t) {
         // The plain name already gives the ground truth of image a, and a numbered human gives it
         // again.
         d.writeEdgeTruth(t, "a.png");
         d.writeEdgeTruth(t, "a_1.png");
       },
       {},
       254,
       [](const std::string& t) {
         return "Ground truth for image a is given more than once in " + t + ": a.png and a_1.png";
       }},
      {"humans of two sizes",
       [](RawMapSet& d, const std::string& t) {
         d.writeEdgeTruth(t, "a_1.png");
         // The line names the second file and puts its size, 3 x 2, before that of the first
         // human.
         fixtures::writeGreyPng(t + "/a_2.png", GreyMap{3, 2, std::vector<uint8_t>(6, 0)});
       },
       {},
       254,
       [](const std::string& t) {
         return "Human segmentations differ in size in " + t + "/a_2.png: 3 x 2 and 20 x 20";
       }},
      {"edge images and levels",
       [](RawMapSet& d, const std::string& t) { d.writeEdgeTruth(t, "a.png"); },
       {"--levels", "."},
       255,
       [](const std::string&) { return "--truth-edges gives boundaries only: no --levels"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawMapSet d;
    const std::string t = d.dir.file("edges");
    c.make(d, t);
    std::vector<std::string> args = {program, "--maps", d.maps, "--truth", t, "--truth-edges"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ChildResult r = runProgram(args);
    EXPECT_EQ(r.status, c.status);
    // Just the first line is compared, because the case with bad options prints the usage after
    // it; the other cases have a single line.
    EXPECT_EQ(r.output.substr(0, r.output.find('\n')), c.line(t));
  }
}

TEST(TulvaneEvaluate, NmsRefusesMatResults) {
  RawMapSet d;
  const std::string results = d.dir.file("results");
  fs::create_directories(results);
  // Whichever file the directory gives first will do, as the refusal does not depend on what it
  // holds. It is copied as a.mat so that its stem matches the ground truth a_1.png.
  fs::copy_file(std::string(FIXTURES_DIR) + "/bsds_kit/segs/" +
                    fs::directory_iterator(std::string(FIXTURES_DIR) + "/bsds_kit/segs")
                        ->path()
                        .filename()
                        .string(),
                results + "/a.mat");
  const ChildResult r = runProgram({program, "--results", results, "--truth", d.truth, "--nms"});
  EXPECT_EQ(r.status, 254);
  EXPECT_EQ(r.output, "--nms suppresses maps, and " + results + " holds .mat results\n");
}

}  // namespace

// TulvaneEdges as a user runs it: a temporary folder, the program's files and
// lines, its exit status.
#include "tulvane/edges/edges_command.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "edge_test_models.hpp"
#include "tests/support/files.hpp"
#include "tests/support/images.hpp"
#include "tests/support/process.hpp"
#include "tulvane/edges/edge_detector.hpp"

using namespace tulvane;

namespace {

using namespace test_support;

// A fresh folder for each test with a small random model and two photos of different sizes. dir
// must stay declared before model, because members are initialised in that order and model asks
// dir for its path.
struct Folder {
  TempDir dir;
  std::string model = dir.file("forest.model");
  Folder() {
    writeWholeFile(model, encodeEdgeModel(edge_tests::randomModel(2, 25, 21)));
    cv::imwrite(dir.file("a.png"), test_support::noiseImage(30, 20, 1));
    cv::imwrite(dir.file("b.png"), edge_tests::splitPhoto(25, 31, 12, 2));
  }
};

TEST(EdgesCommand, WritesOneMapPerPhotoAsTheLibraryMakesIt) {
  Folder f;
  for (const char* jobs : {"1", "3"}) {
    SCOPED_TRACE(jobs);
    // Each job count writes to a folder of its own, so maps left by the first run cannot pass for
    // those of the second.
    const std::string out = f.dir.file(std::string("maps") + jobs);
    const ChildResult r = runProgram({TULVANE_EDGES_BIN, "--out", out, "--model", f.model, "--jobs",
                                      jobs, f.dir.file("a.png"), f.dir.file("b.png")});
    EXPECT_EQ(r.status, 0) << r.errors;
    EXPECT_EQ(r.output, "");
    EXPECT_EQ(r.errors, "");
    EdgeModel model;
    std::string error;
    ASSERT_TRUE(readEdgeModel(f.model, model, error));
    for (const char* stem : {"a", "b"}) {
      // The expected map is made from the same PNG the program reads, with the default settings,
      // since the command line sets no detector option.
      const cv::Mat photo = cv::imread(f.dir.file(std::string(stem) + ".png"), cv::IMREAD_COLOR);
      const cv::Mat expected = edgeMapImage(detectEdges(model, photo), photo.cols, photo.rows);
      // Read unchanged, so the comparison sees the channels and depth as written instead of a
      // conversion to colour.
      const cv::Mat got = cv::imread(out + "/" + stem + "_edges.png", cv::IMREAD_UNCHANGED);
      EXPECT_TRUE(test_support::sameImage(got, expected)) << stem;
    }
  }
}

TEST(EdgesCommand, AnUnreadablePhotoIsNamedAndTheOthersWritten) {
  Folder f;
  writeWholeFile(f.dir.file("broken.jpg"), "not a picture");
  const std::string out = f.dir.file("maps");
  const ChildResult r =
      runProgram({TULVANE_EDGES_BIN, "--out", out, "--model", f.model, f.dir.file("broken.jpg"),
                  f.dir.file("a.png"), f.dir.file("missing.png")});
  // The status reports the failure even though one photo succeeded. The messages follow the order
  // of the command line, and the good photo between the two bad ones is still written.
  EXPECT_EQ(r.status, 254);
  EXPECT_EQ(r.errors, "Cannot read the photo " + f.dir.file("broken.jpg") +
                          "\nCannot read the photo " + f.dir.file("missing.png") + "\n");
  EXPECT_EQ(filesIn(out), std::vector<std::string>{"a_edges.png"});
}

TEST(EdgesCommand, BadUsageAndBadModels) {
  Folder f;
  writeWholeFile(f.dir.file("bad.model"), "TVEDGES1xxxx");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string firstLine;
  };
  // Mistakes in the command line itself end with 255, while a model or folder that fails in use
  // ends with 254. The value -1 after --gain is taken as its number and refused for its range, not
  // read as an option. A hint is given for --no-thinn, which is one letter off, but --colour gets
  // only the pointer to --help.
  const Case cases[] = {
      {{"--model", f.model, f.dir.file("a.png")}, 255, "--out DIR is needed"},
      {{"--out", f.dir.file("o")}, 255, "No photo given"},
      {{"--out", f.dir.file("o"), "--jobs", "0", f.dir.file("a.png")},
       255,
       "--jobs takes a number from 1 to 1024, not 0"},
      {{"--out=" + f.dir.file("o"), "--jobs=2000", f.dir.file("a.png")},
       255,
       "--jobs takes a number from 1 to 1024, not 2000"},
      {{"--out", f.dir.file("o"), "--no-thin=1", f.dir.file("a.png")},
       255,
       "--no-thin takes no value"},
      {{"--out", f.dir.file("o"), "--gain", "-1", f.dir.file("a.png")},
       255,
       "--gain takes a number above 0 and at most 1000, not -1"},
      {{"--out", f.dir.file("o"), "--colour", f.dir.file("a.png")},
       255,
       "Unknown option --colour; --help lists the options"},
      {{"--out", f.dir.file("o"), "--no-thinn", f.dir.file("a.png")},
       255,
       "Unknown option --no-thinn; did you mean --no-thin?"},
      {{"--out", f.dir.file("o"), "--model"}, 255, "Option --model needs a value"},
      {{"--out", f.dir.file("o"), "--model", f.dir.file("bad.model"), f.dir.file("a.png")},
       254,
       "The boundary detector model " + f.dir.file("bad.model") + " is cut short"},
      {{"--out", f.dir.file("a.png"), "--model", f.model, f.dir.file("a.png")},
       254,
       "Cannot create folder " + f.dir.file("a.png") + ": a file is in the way"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{TULVANE_EDGES_BIN};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.firstLine);
    const ChildResult r = runProgram(argv);
    EXPECT_EQ(r.status, c.status);
    // Only the first line is compared, so more text may follow it. Without a line break, find
    // gives npos and substr keeps the whole text.
    EXPECT_EQ(r.errors.substr(0, r.errors.find('\n')), c.firstLine);
    // No failure may leave the output folder behind, not even the unreadable model, so the model
    // has to be read before the folder is made. The cases share one Folder, so a case that created
    // it would fail the later ones too.
    EXPECT_FALSE(fileExists(f.dir.file("o")));
  }
}

TEST(EdgesCommand, DoubleDashEndsTheOptions) {
  Folder f;
  cv::imwrite(f.dir.file("--odd.png"), test_support::noiseImage(9, 7, 4));
  // The program runs inside the temporary folder so that the photo can be given as a bare name. A
  // full path would not start with dashes and would prove nothing about the double dash.
  const ChildResult r = runProgram(
      {TULVANE_EDGES_BIN, "--out", "maps", "--model", f.model, "--", "--odd.png"}, "", f.dir.path);
  EXPECT_EQ(r.status, 0) << r.errors;
  EXPECT_TRUE(fileExists(f.dir.file("maps/--odd_edges.png")));
}

TEST(EdgesCommand, HelpGoesToStandardOutput) {
  // Help needs neither --out nor a photo, and its text must equal edgesUsage exactly.
  const ChildResult r = runProgram({TULVANE_EDGES_BIN, "--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, edgesUsage);
}

// The photo's folder is dropped and only the last extension goes, so x.y.jpg keeps x.y. The
// leading dot of .hidden does not start an extension, or the stem would be empty.
TEST(EdgeMapPath, StemWithoutTheLastExtension) {
  EXPECT_EQ(edgeMapPath("o", "dir/x.y.jpg"), "o/x.y_edges.png");
  EXPECT_EQ(edgeMapPath("o", "photo"), "o/photo_edges.png");
  EXPECT_EQ(edgeMapPath("o", ".hidden"), "o/.hidden_edges.png");
}

// The option table gives the hints: its names are the long options the
// --help text names, each once.
TEST(EdgesCommand, OptionTableNamesTheOptionsOfTheHelp) {
  const std::vector<std::string> names = optionNames(edgesOptionTable);
  // A set drops repeats, so equal sizes mean that no name is in the table twice.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  const std::vector<std::string> inHelp = longOptionsIn(edgesUsage);
  // Compared as sets, since the help may name an option several times and in another order. An
  // option missing from either side fails the test.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            std::set<std::string>(inHelp.begin(), inHelp.end()));
}

}  // namespace

// Ormisk as a user runs it: the real executable in a temporary directory,
// on small images made here, checking its console text, exit status and maps.
#include <limits.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "common/version.hpp"
#include "tests/fixtures/console_lines.hpp"
#include "tests/support/file_system.hpp"
#include "tests/support/files.hpp"
#include "tests/support/images.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sanitizer.hpp"

using namespace tulvane;

namespace {

using test_support::ChildResult;
using test_support::fileExists;
using test_support::readWholeFile;
using test_support::TempDir;

// What the program prints after "Load" and the name for an image that succeeds: the end of the
// load line, the stage lines and a closing line break. A failed load prints its error straight
// after the name instead, which is why the expected texts join "Load b.png" and "ERROR" without a
// space or line break.
const std::string kDone = "\t\t\tDONE\n" + fixtures::ormiskStageLines + "\n";
const std::string kPrompt = fixtures::ormiskPrompt;

// Relative paths are resolved against workDir, so tests can pass bare file names and find the maps
// in the same folder. The input is the child's whole standard input, and inputConsumed tells
// whether it was read to the end.
ChildResult ormisk(const std::vector<std::string>& paths, const std::string& input,
                   const std::string& workDir) {
  std::vector<std::string> argv{ORMISK_PATH};
  argv.insert(argv.end(), paths.begin(), paths.end());
  return test_support::runProgram(argv, input, workDir, 60);
}

// Colour blocks with a little noise: boundaries everywhere, at varying strength.
cv::Mat photo(int width, int height, uint64_t seed) {
  cv::Mat image(height, width, CV_8UC3);
  cv::RNG rng(seed);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      // Blocks are 5 pixels wide and 4 high. One block to the right adds 1 and one block down adds
      // 3, both modulo 4, so neighbours differ in colour: x = 7, y = 5 gives (1 + 3) % 4 = 0.
      const int block = (x / 5 + 3 * (y / 4)) % 4;
      const cv::Vec3b base[4] = {{200, 40, 40}, {30, 180, 60}, {20, 20, 220}, {128, 128, 128}};
      cv::Vec3b p = base[block];
      for (int c = 0; c < 3; ++c) p[c] = cv::saturate_cast<uchar>(p[c] + rng.uniform(-20, 21));
      image.at<cv::Vec3b>(y, x) = p;
    }
  }
  return image;
}

// Reads the file with its own channel count and depth, so a check for CV_8UC1 speaks of the stored
// map and not of a conversion by imread. A file that cannot be read gives an empty Mat.
cv::Mat decoded(const std::string& path) { return cv::imread(path, cv::IMREAD_UNCHANGED); }

TEST(OrmiskProgram, NoArgumentWaitsForOneCharacter) {
  TempDir dir;
  const std::string expected =
      "INPUT ERROR: need the name of the image in the command line\n" + kPrompt;
  const ChildResult answered = ormisk({}, "x", dir.path);
  EXPECT_EQ(answered.output, expected);
  // An exit status keeps the low 8 bits, so 255 is -1; in the same way 254 below is -2 and 253 is
  // -3.
  EXPECT_EQ(answered.status, 255);
  EXPECT_TRUE(answered.inputConsumed);

  const ChildResult atEnd = ormisk({}, "", dir.path);
  EXPECT_EQ(atEnd.output, expected);
  EXPECT_EQ(atEnd.status, 255);

  const ChildResult twoAnswers = ormisk({}, "\n\n", dir.path);
  EXPECT_EQ(twoAnswers.status, 255);
  EXPECT_FALSE(twoAnswers.inputConsumed)
      << "one byte taken, the next left for whoever shares the input";
}

TEST(OrmiskProgram, MissingSecondOfThreeStopsTheRun) {
  TempDir dir;
  ASSERT_TRUE(cv::imwrite(dir.file("a.png"), photo(20, 14, 1)));
  ASSERT_TRUE(cv::imwrite(dir.file("c.png"), photo(20, 14, 2)));
  // Images are handled one by one: the map of a.png is complete before b.png is tried, and the
  // failed load ends the run with c.png untouched. The line break in the input answers the prompt.
  const ChildResult result = ormisk({"a.png", "b.png", "c.png"}, "\n", dir.path);
  EXPECT_EQ(result.output,
            "Load a.png" + kDone + "Load b.pngERROR: could not load b.png\n" + kPrompt);
  EXPECT_EQ(result.status, 254);
  EXPECT_TRUE(result.inputConsumed);
  const cv::Mat map = decoded(dir.file("a_pb_map.jpg"));
  ASSERT_FALSE(map.empty());
  EXPECT_EQ(map.type(), CV_8UC1);
  EXPECT_EQ(map.size(), cv::Size(20, 14));
  EXPECT_FALSE(fileExists(dir.file("c_pb_map.jpg"))) << "c.png is never loaded";
}

TEST(OrmiskProgram, GreyFileIsColourWithThreeEqualChannels) {
  TempDir dir;
  cv::Mat grey(15, 19, CV_8UC1);
  cv::RNG(5).fill(grey, cv::RNG::UNIFORM, 0, 256);
  cv::Mat colour;
  cv::Mat channels[3] = {grey, grey, grey};
  cv::merge(channels, 3, colour);
  ASSERT_TRUE(cv::imwrite(dir.file("grey.png"), grey));
  ASSERT_TRUE(cv::imwrite(dir.file("colour.png"), colour));
  ASSERT_EQ(ormisk({"grey.png"}, "", dir.path).status, 0);
  ASSERT_EQ(ormisk({"colour.png"}, "", dir.path).status, 0);
  const std::string greyMap = readWholeFile(dir.file("grey_pb_map.jpg"));
  EXPECT_FALSE(greyMap.empty());
  EXPECT_EQ(greyMap, readWholeFile(dir.file("colour_pb_map.jpg")));
}

TEST(OrmiskProgram, DrawsRunOnAcrossImagesAndEveryRunStartsAlike) {
  TempDir dir;
  // Both files hold the same pixels, so a difference between their maps can come from the position
  // in the random sequence alone.
  const cv::Mat image = photo(24, 18, 3);
  ASSERT_TRUE(cv::imwrite(dir.file("first.png"), image));
  ASSERT_TRUE(cv::imwrite(dir.file("second.png"), image));
  const ChildResult both = ormisk({"first.png", "second.png"}, "", dir.path);
  EXPECT_EQ(both.output, "Load first.png" + kDone + "Load second.png" + kDone);
  EXPECT_EQ(both.status, 0);
  const cv::Mat first = decoded(dir.file("first_pb_map.jpg"));
  const cv::Mat second = decoded(dir.file("second_pb_map.jpg"));
  ASSERT_FALSE(first.empty());
  ASSERT_FALSE(second.empty());
  EXPECT_FALSE(test_support::sameImage(first, second)) << "the second image gets later draws";

  // Alone in its run, second.png gets the draws that first.png had before, so its map must now
  // equal the first. This run replaces second_pb_map.jpg; the earlier version was decoded into
  // memory above.
  ASSERT_EQ(ormisk({"second.png"}, "", dir.path).status, 0);
  EXPECT_TRUE(test_support::sameImage(decoded(dir.file("second_pb_map.jpg")), first))
      << "a new run starts afresh";
  EXPECT_EQ(readWholeFile(dir.file("second_pb_map.jpg")),
            readWholeFile(dir.file("first_pb_map.jpg")));
}

TEST(OrmiskProgram, LongPathsAreUsedInFull) {
  TempDir dir;
  std::string directory = dir.path;
  // Eight folders of 180 letters plus a slash add 1448 characters, and the file name with its
  // slash 235 more. Each single name stays below the usual limit of 255 bytes, also the map's with
  // 230 + 11 = 241.
  for (int i = 0; i < 8; ++i) directory += "/" + std::string(180, static_cast<char>('a' + i));
  std::filesystem::create_directories(directory);
  const std::string stem(230, 's');
  const std::string input = directory + "/" + stem + ".png";
  ASSERT_GT(input.size(), 1500u);
  ASSERT_TRUE(cv::imwrite(input, photo(9, 8, 4)));
  const ChildResult result = ormisk({input}, "", "");
  EXPECT_EQ(result.output, "Load " + input + kDone);
  EXPECT_EQ(result.status, 0);
  const cv::Mat map = decoded(directory + "/" + stem + "_pb_map.jpg");
  EXPECT_EQ(map.size(), cv::Size(9, 8));
}

TEST(OrmiskProgram, UnwritableMapThenTheNextImage) {
  TempDir dir;
  // "b\c.png" is one file name here, but its map goes to the folder "b/",
  // which does not exist.
  ASSERT_TRUE(cv::imwrite(dir.file("b\\c.png"), photo(8, 8, 6)));
  ASSERT_TRUE(cv::imwrite(dir.file("d.png"), photo(8, 8, 7)));
  // The x must remain unread, and the status must still be 253 at the end although d.png succeeded
  // after the failure.
  const ChildResult result = ormisk({"b\\c.png", "d.png"}, "x", dir.path);
  // This is kDone without its last line break, because the write error is printed between the
  // stage lines and that break.
  const std::string stages = "\t\t\tDONE\n" + fixtures::ormiskStageLines;
  EXPECT_EQ(result.output, "Load b\\c.png" + stages +
                               "ERROR: could not write b/c_pb_map.jpg\n\nLoad d.png" + kDone);
  EXPECT_EQ(result.status, 253);
  EXPECT_FALSE(result.inputConsumed) << "a write failure does not wait";
  EXPECT_TRUE(fileExists(dir.file("d_pb_map.jpg")));
}

TEST(OrmiskProgram, FailureMessagesGoToStandardOutputOnly) {
  TempDir dir;
  // The bytes FF D8 FF open a JPEG file, but no picture follows, so the file exists and looks like
  // a JPEG yet cannot be decoded.
  test_support::writeWholeFile(dir.file("broken.jpg"), "\xff\xd8\xff not really");
  const ChildResult result = ormisk({"broken.jpg"}, "", dir.path);
  EXPECT_EQ(result.output, "Load broken.jpgERROR: could not load broken.jpg\n" + kPrompt);
  EXPECT_EQ(result.status, 254);
}

// Inputs that would once give a map of a half-grey picture or hang the
// program: refused like any image that cannot be loaded, before a map
// exists, without waiting for more than the prompt's one key.
TEST(OrmiskProgram, TruncatedAndNonRegularInputsAreNotLoaded) {
  TempDir dir;
  std::vector<uchar> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", photo(40, 30, 8), jpeg));
  test_support::writeWholeFile(dir.file("half.jpg"),
                               std::string(jpeg.begin(), jpeg.begin() + jpeg.size() / 2));
  // Nothing opens the other end of this FIFO, so a plain blocking open for reading would wait
  // forever.
  ASSERT_EQ(mkfifo(dir.file("fifo.png").c_str(), 0600), 0);
  for (const std::string name : {"half.jpg", "fifo.png"}) {
    SCOPED_TRACE(name);
    const ChildResult result = test_support::runProgram({ORMISK_PATH, name}, "\n", dir.path, 20);
    EXPECT_EQ(result.output, "Load " + name + "ERROR: could not load " + name + "\n" + kPrompt);
    EXPECT_EQ(result.status, 254);
  }
  EXPECT_EQ(test_support::filesIn(dir.path), (std::vector<std::string>{"fifo.png", "half.jpg"}));
}

// A map path as long as the system allows: the temporary file's longer name
// does not stand in the way.
TEST(OrmiskProgram, AMapPathAsLongAsTheSystemAllowsIsWritten) {
  TempDir dir;
  // PATH_MAX counts the terminating null, so the longest path has PATH_MAX - 1 characters. The
  // folder is sized for the map's name, as a.png is 7 characters shorter.
  const std::string folder =
      test_support::folderForPathLength(dir.path, "a_pb_map.jpg", PATH_MAX - 1);
  ASSERT_FALSE(folder.empty());
  const std::string input = dir.path + "/" + folder + "/a.png";
  const std::string map = dir.path + "/" + folder + "/a_pb_map.jpg";
  ASSERT_EQ(map.size(), size_t(PATH_MAX - 1));
  ASSERT_TRUE(cv::imwrite(input, photo(9, 8, 5)));
  const ChildResult result = ormisk({input}, "", "");
  EXPECT_EQ(result.output, "Load " + input + kDone);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(decoded(map).size(), cv::Size(9, 8));
  EXPECT_EQ(test_support::filesIn(dir.path + "/" + folder),
            (std::vector<std::string>{"a.png", "a_pb_map.jpg"}));
}

// ---- options ---------------------------------------------------------------

TEST(OrmiskOptions, HelpAndVersionPrintAndSucceed) {
  TempDir dir;
  const ChildResult help = ormisk({"--help"}, "x", dir.path);
  EXPECT_EQ(help.status, 0);
  // With a start position of 0, rfind can match at the very beginning alone, which makes this a
  // test for a prefix; the text after it is left open.
  EXPECT_EQ(help.output.rfind("usage: Ormisk [OPTION...] [--] IMAGE...\n", 0), 0u);
  EXPECT_FALSE(help.inputConsumed);
  const ChildResult version = ormisk({"--version"}, "", dir.path);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, versionLine("Ormisk"));
  EXPECT_TRUE(test_support::filesIn(dir.path).empty());
}

TEST(OrmiskOptions, RefusalsEndAtOnceWithMinusOne) {
  TempDir dir;
  ASSERT_TRUE(cv::imwrite(dir.file("a.png"), photo(8, 8, 1)));
  // A value that is not allowed, a number out of range and an option without its value. Unlike a
  // run with no argument, these refusals do not read a key, so the x stays in the input. The a.png
  // that is given must not be processed either, as the folder check at the end shows.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--format", "gif", "a.png"}, {"--threads", "0", "a.png"}, {"--out"}}) {
    SCOPED_TRACE(args[0]);
    const ChildResult r = ormisk(args, "x", dir.path);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output.rfind("INPUT ERROR: ", 0), 0u) << r.output;
    EXPECT_FALSE(r.inputConsumed);
  }
  EXPECT_EQ(test_support::filesIn(dir.path), std::vector<std::string>{"a.png"});
}

// An argument with a single dash that is no option is an image path, as
// before there were options; a mistyped long option is refused at once, and
// after "--" it is a path again.
TEST(OrmiskOptions, ArgumentsThatAreNoOptionAreImagePaths) {
  TempDir dir;
  ASSERT_TRUE(cv::imwrite(dir.file("-a.png"), photo(8, 8, 1)));
  const ChildResult named = ormisk({"-a.png"}, "", dir.path);
  EXPECT_EQ(named.status, 0);
  EXPECT_EQ(named.output, "Load -a.png" + kDone);
  EXPECT_TRUE(fileExists(dir.file("-a_pb_map.jpg")));
  // The option is refused before an image is loaded: the output has no Load line for -a.png,
  // though that file exists.
  const ChildResult typo = ormisk({"--presice", "-a.png"}, "x", dir.path);
  EXPECT_EQ(typo.status, 255);
  EXPECT_EQ(typo.output, "Unknown option --presice; did you mean --precise?\n");
  EXPECT_FALSE(typo.inputConsumed);
  // Past the "--" the same word is a path to a file that does not exist, so the run ends as other
  // failed loads do: prompt, one key read, status 254.
  const ChildResult path = ormisk({"--", "--presice"}, "x", dir.path);
  EXPECT_EQ(path.status, 254);
  EXPECT_EQ(path.output, "Load --presiceERROR: could not load --presice\n" + kPrompt);
  EXPECT_TRUE(path.inputConsumed);
}

TEST(OrmiskOptions, OptionsThatKeepTheJpegBytes) {
  // Each of these gives the very map of the plain run, byte for byte.
  TempDir dir;
  ASSERT_TRUE(cv::imwrite(dir.file("a.png"), photo(30, 22, 8)));
  ASSERT_TRUE(cv::imwrite(dir.file("b.png"), photo(25, 19, 9)));
  const ChildResult plain = ormisk({"a.png", "b.png"}, "", dir.path);
  ASSERT_EQ(plain.status, 0);
  const std::string a = readWholeFile(dir.file("a_pb_map.jpg")),
                    b = readWholeFile(dir.file("b_pb_map.jpg"));
  struct Case {
    std::vector<std::string> options;
    std::string folder;
  };
  const Case cases[] = {
      {{"--"}, ""},
      {{"--format", "jpg"}, ""},
      {{"--threads", "1"}, ""},
      {{"--threads", "4"}, ""},
      {{"--out", "maps"}, "maps/"},
      {{"--out=maps/deep/", "--format=both", "--threads=3"}, "maps/deep/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options[0]);
    // An old map must not stand in for one that the run failed to write. After a case with an
    // output folder there is nothing here to delete, which remove reports by returning false, not
    // by an error.
    std::filesystem::remove(dir.file("a_pb_map.jpg"));
    std::filesystem::remove(dir.file("b_pb_map.jpg"));
    std::vector<std::string> args = c.options;
    args.push_back("a.png");
    args.push_back("b.png");
    const ChildResult r = ormisk(args, "", dir.path);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, plain.output);
    EXPECT_EQ(readWholeFile(dir.file(c.folder + "a_pb_map.jpg")), a);
    EXPECT_EQ(readWholeFile(dir.file(c.folder + "b_pb_map.jpg")), b);
  }
}

TEST(OrmiskOptions, PngIsTheMapBeforeJpegCoding) {
  TempDir dir;
  ASSERT_TRUE(cv::imwrite(dir.file("a.png"), photo(40, 30, 10)));
  ASSERT_EQ(ormisk({"--format", "both", "a.png"}, "", dir.path).status, 0);
  const cv::Mat map = decoded(dir.file("a_pb_map.png"));
  ASSERT_EQ(map.type(), CV_8UC1);
  ASSERT_EQ(map.size(), cv::Size(40, 30));
  // Encoding the PNG's pixels with the default JPEG settings must give the JPEG file byte for
  // byte, which shows that both files come from the same map.
  std::vector<uchar> jpeg;
  ASSERT_TRUE(cv::imencode(".jpg", map, jpeg));
  EXPECT_EQ(std::string(jpeg.begin(), jpeg.end()), readWholeFile(dir.file("a_pb_map.jpg")));
  // Values up to 0.01 became 0 and every other rounds to 3 or more.
  EXPECT_EQ(cv::countNonZero(map == 1) + cv::countNonZero(map == 2), 0);

  ASSERT_EQ(ormisk({"--format", "png", "--", "a.png"}, "", dir.path).status, 0);
  EXPECT_TRUE(test_support::sameImage(decoded(dir.file("a_pb_map.png")), map));
}

TEST(OrmiskOptions, OutWritesIntoAFolderAndLeavesAReadOnlyDatasetAlone) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("dataset"));
  ASSERT_TRUE(cv::imwrite(dir.file("dataset/-odd.png"), photo(12, 10, 11)));
  // Read and execute without write lets the program enter the folder and open the image, but not
  // create a file there.
  std::filesystem::permissions(
      dir.file("dataset"), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  const ChildResult r = ormisk({"--out", "maps", "--", "dataset/-odd.png"}, "", dir.path);
  // Write permission comes back before the checks, since without it the files in the folder cannot
  // be deleted when the test ends.
  std::filesystem::permissions(dir.file("dataset"), std::filesystem::perms::owner_all);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "Load dataset/-odd.png" + kDone);
  EXPECT_EQ(test_support::filesIn(dir.file("dataset")), std::vector<std::string>{"-odd.png"});
  EXPECT_EQ(test_support::filesIn(dir.file("maps")), std::vector<std::string>{"-odd_pb_map.jpg"});
}

TEST(OrmiskOptions, IndependentMapsEqualTheMapOfTheImageRunAlone) {
  TempDir dir;
  ASSERT_TRUE(cv::imwrite(dir.file("a.png"), photo(24, 18, 12)));
  ASSERT_TRUE(cv::imwrite(dir.file("b.png"), photo(21, 17, 13)));
  // Three runs tell the cases apart: b.png alone, b.png after a.png with the draws running on, and
  // the same pair with --independent. The map of b.png must match the first run in the third and
  // differ from it in the second.
  ASSERT_EQ(ormisk({"--out", "alone", "b.png"}, "", dir.path).status, 0);
  ASSERT_EQ(ormisk({"--out", "chained", "a.png", "b.png"}, "", dir.path).status, 0);
  const ChildResult r =
      ormisk({"--independent", "--out", "independent", "a.png", "b.png"}, "", dir.path);
  EXPECT_EQ(r.status, 0);
  const std::string alone = readWholeFile(dir.file("alone/b_pb_map.jpg"));
  EXPECT_EQ(readWholeFile(dir.file("independent/b_pb_map.jpg")), alone);
  EXPECT_NE(readWholeFile(dir.file("chained/b_pb_map.jpg")), alone)
      << "by default the draws run on";
  EXPECT_EQ(readWholeFile(dir.file("independent/a_pb_map.jpg")),
            readWholeFile(dir.file("chained/a_pb_map.jpg")));
}

TEST(OrmiskOptions, PreciseMapOfAUniformImageIsZero) {
  TempDir dir;
  ASSERT_TRUE(cv::imwrite(dir.file("white.png"), cv::Mat(100, 100, CV_8UC3, cv::Scalar::all(255))));
  ASSERT_TRUE(cv::imwrite(dir.file("p.png"), photo(30, 20, 14)));
  const ChildResult r =
      ormisk({"--precise", "--format", "png", "white.png", "p.png"}, "", dir.path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "Load white.png" + kDone + "Load p.png" + kDone);
  const cv::Mat precise = decoded(dir.file("white_pb_map.png"));
  ASSERT_EQ(precise.size(), cv::Size(100, 100));
  EXPECT_EQ(cv::countNonZero(precise), 0);
  const cv::Mat photoMap = decoded(dir.file("p_pb_map.png"));
  ASSERT_EQ(photoMap.size(), cv::Size(30, 20));
  // The photo must not come out all zero, so the empty map of the white image is not simply what
  // --precise gives for whatever it is fed.
  EXPECT_GT(cv::countNonZero(photoMap), 0);
  const std::string preciseBytes = readWholeFile(dir.file("p_pb_map.png"));
  ASSERT_EQ(ormisk({"--precise", "--threads", "4", "--format", "png", "--out", "t4", "white.png",
                    "p.png"},
                   "", dir.path)
                .status,
            0);
  EXPECT_EQ(readWholeFile(dir.file("t4/p_pb_map.png")), preciseBytes)
      << "the same bytes on any number of threads";

  // The same white image without --precise overwrites its earlier map and now reaches the top
  // value, so the zero map above is due to the option.
  ASSERT_EQ(ormisk({"--format", "png", "white.png"}, "", dir.path).status, 0);
  double highest = 0;
  cv::minMaxLoc(decoded(dir.file("white_pb_map.png")), nullptr, &highest);
  EXPECT_EQ(highest, 255.0) << "the default keeps the float sums and their stripes";
}

// Where no thread can start (a process limit), the map is computed on the
// calling thread: the same bytes, not an abort.
TEST(OrmiskProgram, WithoutThreadsTheSameMap) {
  TempDir plain, limited;
  chmod(limited.path.c_str(), 0777);
  for (const TempDir* dir : {&plain, &limited})
    ASSERT_TRUE(cv::imwrite(dir->file("blocks.png"), photo(64, 48, 3)));
  ASSERT_EQ(ormisk({"blocks.png"}, "", plain.path).status, 0);
  const ChildResult r =
      test_support::runProgramWithoutThreads({ORMISK_PATH, "blocks.png"}, limited.path);
  // Status 77 stands for a limit that could not be set, in which case the test would prove
  // nothing; it is skipped, not failed.
  if (r.status == 77) GTEST_SKIP() << "no process limit can be set here";
  EXPECT_EQ(r.status, 0) << r.output << r.errors;
  EXPECT_EQ(readWholeFile(limited.file("blocks_pb_map.jpg")),
            readWholeFile(plain.file("blocks_pb_map.jpg")));
}

// Two programs at once without threads, as two tests of a parallel run do:
// the limit counts every process of the user, so the second waits for its
// turn at execve instead of failing with a bare status 127.
TEST(OrmiskProgram, TwoRunsWithoutThreadsAtOnceBothRun) {
  TempDir dir;
  chmod(dir.path.c_str(), 0777);
  // The vector has its final size before a thread starts: each thread holds a reference to its own
  // element, which a later resize could leave dangling.
  std::vector<ChildResult> results(2);
  std::vector<std::thread> runs;
  for (ChildResult& r : results)
    runs.emplace_back([&r, &dir] {
      r = test_support::runProgramWithoutThreads({"/bin/sleep", "1"}, dir.path);
    });
  // Both threads are joined before the results are read, and before a skip can leave the test:
  // destroying a thread that is still joinable ends the process.
  for (std::thread& t : runs) t.join();
  for (const ChildResult& r : results) {
    if (r.status == 77) GTEST_SKIP() << "no process limit can be set here";
    EXPECT_EQ(r.status, 0) << r.errors;
  }
}

// Under an address-space cap, as many threads as start and find memory work,
// down to the calling thread alone: the same bytes at every cap, never an
// abort. 64 threads ask for more stack than any of these caps holds.
TEST(OrmiskProgram, UnderAnAddressSpaceCapTheSameMap) {
  // AddressSanitizer reserves a huge range of addresses for its shadow memory, which such a cap
  // would refuse.
  if (test_support::underAddressSanitizer) GTEST_SKIP() << "no cap under AddressSanitizer";
  TempDir dir;
  const std::string photoPath = std::string(SAMPLES_DIR) + "/images/chelsea.png";
  ASSERT_EQ(ormisk({"--out", "plain", photoPath}, "", dir.path).status, 0);
  const std::string plain = readWholeFile(dir.file("plain/chelsea_pb_map.jpg"));
  ASSERT_FALSE(plain.empty());
  // The caps are in megabytes, and the shift by 20 turns them into bytes: 150 becomes 157286400.
  // Each run writes into its own folder, so no map of another cap can be taken for its result.
  for (const size_t megabytes : {150, 200, 250, 300, 350, 400, 600}) {
    SCOPED_TRACE(std::to_string(megabytes) + " MB");
    const std::string out = "capped" + std::to_string(megabytes);
    const ChildResult r = test_support::runProgramWithAddressSpace(
        {ORMISK_PATH, "--threads", "64", "--out", out, photoPath}, megabytes << 20, dir.path);
    if (r.status == 77) GTEST_SKIP() << "no address-space cap can be set here";
    EXPECT_EQ(r.status, 0) << r.output << r.errors;
    EXPECT_TRUE(readWholeFile(dir.file(out + "/chelsea_pb_map.jpg")) == plain);
  }
}

}  // namespace

namespace {

// The program links no codec library of OpenCV's, nor what that one pulls in.
TEST(OrmiskProgram, LinksNoCodecModule) {
  const ChildResult r = test_support::runProgram({"/usr/bin/ldd", ORMISK_PATH}, "", ".");
  ASSERT_EQ(r.status, 0) << r.errors;
  // Finding the core library shows that the list is a real one, so the absences checked next mean
  // something. ldd also lists the libraries that other libraries need.
  EXPECT_NE(r.output.find("libopencv_core"), std::string::npos) << r.output;
  for (const char* library : {"libopencv_imgcodecs", "libgdal", "libgdcm", "libtiff", "libwebp"})
    EXPECT_EQ(r.output.find(library), std::string::npos) << library << "\n" << r.output;
}

// JPEG and PNG files are read without the codec module; other formats need
// it: a copy of the program without the module beside it reads the first and
// reports the others as images it cannot load; beside the module, all.
TEST(OrmiskProgram, OpensTheCodecModuleOnlyForOtherFormats) {
  TempDir dir;
  // The copy stands alone in the temporary folder, away from the module. It is started with
  // runProgram directly, because ormisk() runs the built program in its own place.
  const std::string copy = dir.file("Ormisk");
  std::filesystem::copy_file(ORMISK_PATH, copy);
  const cv::Mat image = photo(21, 15, 3);
  ASSERT_TRUE(cv::imwrite(dir.file("a.png"), image));
  ASSERT_TRUE(cv::imwrite(dir.file("b.jpg"), image));
  ASSERT_TRUE(cv::imwrite(dir.file("c.bmp"), image));
  const ChildResult native = test_support::runProgram({copy, "a.png", "b.jpg"}, "", dir.path, 60);
  EXPECT_EQ(native.status, 0) << native.output;
  EXPECT_EQ(native.output, "Load a.png" + kDone + "Load b.jpg" + kDone);
  const ChildResult other = test_support::runProgram({copy, "c.bmp"}, "\n", dir.path, 60);
  EXPECT_EQ(other.output,
            "Load c.bmp"
            "ERROR: could not load c.bmp\n" +
                kPrompt);
  EXPECT_EQ(other.status, 254);
  // Why, on standard error: the module missing, and where it was looked for.
  EXPECT_EQ(other.errors,
            "ERROR: could not load c.bmp: the codec module ormisk_image_codecs.so is "
            "missing (looked for as " +
                dir.file("ormisk_image_codecs.so") + ", " + dir.path +
                "/../libexec/ormisk/ormisk_image_codecs.so)\n");
  // A broken module beside the copy: named, with the loader's reason.
  test_support::writeWholeFile(dir.file("ormisk_image_codecs.so"), "not a library\n");
  // A module that is there but cannot be loaded gives the same console text and status as a
  // missing one; the difference shows on standard error alone.
  const ChildResult broken = test_support::runProgram({copy, "c.bmp"}, "\n", dir.path, 60);
  EXPECT_EQ(broken.status, 254);
  EXPECT_EQ(broken.output, other.output);
  // Just the beginning is compared, because the loader's own words follow and depend on the
  // system.
  EXPECT_EQ(broken.errors.rfind("ERROR: could not load c.bmp: the codec module " +
                                    dir.file("ormisk_image_codecs.so") + " is broken: ",
                                0),
            0u)
      << broken.errors;
  // The broken module still lies in the working folder, yet the BMP loads: the search goes by the
  // executable's place, not by the current folder.
  const ChildResult beside = ormisk({"c.bmp"}, "", dir.path);
  EXPECT_EQ(beside.status, 0) << beside.output;
  EXPECT_EQ(beside.output, "Load c.bmp" + kDone);
}

}  // namespace

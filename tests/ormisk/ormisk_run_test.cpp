/*
 * Checks what a run of Ormisk leaves behind: the map files, the console text, the exit status and
 * whether it waited for Enter. Tests of whole runs fork a child that calls the program's logic,
 * because such a run reads standard input, and some need resource limits that must not reach the
 * test process. The parent then compares output, status and unread input with the expected ones.
 * Load failures end with 254 after a prompt, while write failures end with 253 and refused inputs
 * with 255, both without one. The remaining tests call the map writer and the path rules directly.
 */
#include "ormisk/ormisk_run.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>

#include "ormisk/path_names.hpp"
#include "ormisk/random_generator.hpp"
#include "tests/fixtures/console_lines.hpp"
#include "tests/support/files.hpp"
#include "tests/support/images.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sanitizer.hpp"

using namespace ormisk;
using namespace tulvane;

namespace {

using test_support::ChildResult;
using test_support::filesIn;
using test_support::runInChild;
using test_support::TempDir;

using test_support::noiseImage;

TEST(WriteMapFile, WritesTheEncodedJpegAndReplacesAnOldOne) {
  TempDir dir;
  const std::string path = dir.file("m_pb_map.jpg");
  // An older file of the same name must be replaced completely, with none of its text left.
  test_support::writeWholeFile(path, "old contents");
  cv::Mat image(5, 7, CV_8UC1);
  cv::randu(image, 0, 256);
  ASSERT_TRUE(writeMapFile(path, image));
  // The same bytes as OpenCV's own writer with its default settings.
  TempDir other;
  // Written into a second folder, so that the listing of the first one shows what writeMapFile
  // alone has left there.
  ASSERT_TRUE(cv::imwrite(other.file("direct.jpg"), image));
  EXPECT_EQ(test_support::readWholeFile(path),
            test_support::readWholeFile(other.file("direct.jpg")));
  EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{"m_pb_map.jpg"}) << "no temporary left";
}

TEST(WriteMapFile, FailsCleanlyWhereNothingCanBeWritten) {
  TempDir dir;
  const cv::Mat image(3, 3, CV_8UC1, cv::Scalar(200));
  // A directory in the map's place cannot be replaced by a file.
  std::filesystem::create_directories(dir.file("busy_pb_map.jpg/inside"));
  // The folder is not empty, so neither a rename nor a plain removal could clear the way; the next
  // check makes sure that its contents were left alone.
  EXPECT_FALSE(writeMapFile(dir.file("busy_pb_map.jpg"), image));
  EXPECT_TRUE(std::filesystem::is_directory(dir.file("busy_pb_map.jpg/inside")));
  // A directory that does not exist.
  EXPECT_FALSE(writeMapFile(dir.file("missing/x_pb_map.jpg"), image));
  EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{"busy_pb_map.jpg"}) << "no temporary left";
}

// A run killed while it writes a map (here by the file-size limit, whose
// signal ends the process) leaves neither the map nor a temporary file.
TEST(WriteMapFile, AWriterKilledHalfWayLeavesNothing) {
  TempDir dir;
  cv::Mat image(64, 64, CV_8UC1);
  cv::randu(image, 0, 256);
  const ChildResult r = runInChild([&] {
    // Soft and hard limit are both 100 bytes, far less than the JPEG of 64 x 64 random pixels
    // needs, so the write crosses the limit half way. The limit is set in the child and ends with
    // it.
    const rlimit limit{100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    writeMapFile(dir.file("m_pb_map.jpg"), image);
    // Reached only if the signal did not end the child. The status would then be 0 and the check
    // below would fail.
    std::_Exit(0);
  });
  EXPECT_EQ(r.status, 128 + SIGXFSZ);
  // The killed process had no chance to clean up, so the folder can be empty only if the
  // unfinished data had no name in it yet.
  EXPECT_TRUE(filesIn(dir.path).empty());
}

TEST(WaitForEnter, ReadsExactlyOneByte) {
  struct Case {
    const char* input;
    bool consumed;
  };
  // End of input must end the wait just as a key does, so the empty case returns too. With "ab"
  // one byte is taken and "b" stays unread, hence false; a wait that read a whole line or a buffer
  // would swallow more.
  const Case cases[] = {{"", true}, {"\n", true}, {"x", true}, {"ab", false}, {"\nmore\n", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const ChildResult result = runInChild([] { waitForEnter(); }, c.input, 10);
    EXPECT_EQ(result.output, "PRESS ENTER TO EXIT\n");
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.inputConsumed, c.consumed);
  }
}

// Runs the whole program's logic in a child; the exit status is what main
// would return, as the shell sees it.
ChildResult runInChildProgram(const std::vector<std::string>& paths,
                              const std::string& input = "") {
  return runInChild(
      [paths] {
        // The child leaves through _exit, which skips the exit handlers inherited from the test
        // program but also the flushing of stdio, so stdout is flushed by hand first. The mask
        // keeps the low byte, as a shell does: a return value of -2 shows as 254.
        const int status = runOrmisk(paths);
        std::fflush(stdout);
        _exit(status & 0xFF);
      },
      input, 60);
}

// The error follows the path on the same line, as a load that fails prints no DONE. The prompt
// comes last, because this kind of failure waits for Enter.
std::string loadFailure(const std::string& path) {
  return "Load " + path + "ERROR: could not load " + path + "\nPRESS ENTER TO EXIT\n";
}

// A BMP header announcing 50000 x 50000 pixels, far beyond what OpenCV
// agrees to decode, followed by a few bytes of pixels.
std::string oversizedBmp() {
  // BMP stores numbers with the low byte first, which the two helpers do whatever the machine's
  // byte order: 50000 is 0xC350 and becomes 50 C3 00 00.
  std::string bytes = "BM";
  auto put32 = [&bytes](uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  };
  auto put16 = [&bytes](uint16_t v) {
    bytes.push_back(static_cast<char>(v & 0xFF));
    bytes.push_back(static_cast<char>(v >> 8));
  };
  // The file header takes 14 bytes and the info header 40, so pixels start at 54; with the 16
  // bytes appended at the end the file has 70.
  put32(54 + 16);  // file size
  put32(0);        // reserved
  put32(54);       // pixel data offset
  put32(40);       // info header size
  // 50000 x 50000 is 2.5 billion pixels, more than the 2^30 OpenCV decodes by default. The refusal
  // thus comes from the header, before memory for the pixels is asked for.
  put32(50000);    // width
  put32(50000);    // height
  put16(1);        // planes
  put16(24);       // bits per pixel
  put32(0);        // no compression
  put32(0);
  put32(2835);
  put32(2835);
  put32(0);
  put32(0);
  bytes.append(16, '\x7f');
  return bytes;
}

TEST(RunOrmisk, ImagesThatCannotBeDecodedAreLoadFailures) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
  };
  // The cases fail at different depths: no known format, no bytes at all, a PNG signature with
  // nothing after it, and a well-formed header with an impossible size. All must end in the same
  // message.
  const Case cases[] = {
      {"garbage.png", "this is not an image at all"},
      {"empty.jpg", ""},
      {"truncated.png", std::string("\x89PNG\r\n\x1a\n", 8)},
      {"huge.bmp", oversizedBmp()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(c.name);
    test_support::writeWholeFile(path, c.bytes);
    const ChildResult result = runInChildProgram({path}, "\n");
    EXPECT_EQ(result.output, loadFailure(path));
    EXPECT_EQ(result.status, 254);
    EXPECT_TRUE(result.inputConsumed);
  }
  // A folder is no image either.
  std::filesystem::create_directory(dir.file("folder.png"));
  // No input is given here, so the prompt meets the end of input and the run still finishes.
  EXPECT_EQ(runInChildProgram({dir.file("folder.png")}).output,
            loadFailure(dir.file("folder.png")));
  // The four files written above and the folder make five entries; a map would be a sixth.
  EXPECT_EQ(filesIn(dir.path).size(), 5u) << "no map for any of them";
}

TEST(RunOrmisk, ImageTooLargeForMemoryIsALoadFailure) {
  if (test_support::underAddressSanitizer)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than the limit allows";
  TempDir dir;
  const std::string path = dir.file("big.png");
  // 3500 x 3500 decodes into 37 MB; its working set needs about 250 MB more.
  ASSERT_TRUE(cv::imwrite(path, cv::Mat(3500, 3500, CV_8UC3, cv::Scalar(1, 2, 3))));
  const ChildResult result = runInChild(
      [path] {
        // Room for the decoded image, not for the working set.
        std::ifstream statm("/proc/self/statm");
        // The first number in statm is the size of the process's address space in pages, here
        // taken as 4096 bytes. It is read in the child just before the limit is set, so it
        // includes what the child inherited from the test program.
        unsigned long pages = 0;
        statm >> pages;
        // 120 MB above the present size leaves room for the 3500 * 3500 * 3 = 36,750,000 bytes of
        // the image, but not for the 250 MB that follow.
        const rlim_t limit = static_cast<rlim_t>(pages) * 4096u + (120u << 20);
        const rlimit cap{limit, limit};
        setrlimit(RLIMIT_AS, &cap);
        const int status = runOrmisk({path});
        std::fflush(stdout);
        _exit(status & 0xFF);
      },
      "\n", 60);
  // Running out of memory after decoding has to look exactly like a file that could not be
  // decoded, with no DONE and no crash.
  EXPECT_EQ(result.output, loadFailure(path));
  EXPECT_EQ(result.status, 254);
  EXPECT_FALSE(test_support::fileExists(dir.file("big_pb_map.jpg")));
}

TEST(RunOrmisk, UnwritableMapIsReportedAndTheRunGoesOn) {
  TempDir dir;
  const std::string a = dir.file("a.png"), b = dir.file("b.png");
  ASSERT_TRUE(cv::imwrite(a, noiseImage(6, 5, 3)));
  ASSERT_TRUE(cv::imwrite(b, noiseImage(6, 5, 4)));
  // A folder that is not empty takes the place of the first map, so computing succeeds and writing
  // fails.
  std::filesystem::create_directories(dir.file("a_pb_map.jpg/keep"));
  const ChildResult result = runInChildProgram({a, b}, "x");
  // Both images print DONE and their stage lines, as the failure comes after the computation. The
  // error stands between the first image's stages and the blank line that ends its block.
  const std::string done = std::string("\t\t\tDONE\n") + fixtures::ormiskStageLines;
  EXPECT_EQ(result.output, "Load " + a + done + "ERROR: could not write " +
                               dir.file("a_pb_map.jpg") + "\n\nLoad " + b + done + "\n");
  // The second image succeeds, yet the status still tells of the first one's failure.
  EXPECT_EQ(result.status, 253);
  EXPECT_FALSE(result.inputConsumed) << "no wait on a write failure";
  EXPECT_TRUE(test_support::fileExists(dir.file("b_pb_map.jpg")));
}

}  // namespace

namespace {

OrmiskSettings withOut(const std::string& dir, MapFormat format = MapFormat::jpg) {
  OrmiskSettings s;
  s.outDir = dir;
  s.format = format;
  return s;
}

TEST(MapPaths, BesideTheInputOrInTheOutputFolder) {
  struct Case {
    std::string input;
    OrmiskSettings settings;
    std::vector<std::string> maps;
  };
  // Only the last extension goes, so a.b.c.jpg keeps "a.b.c", and a name without one stays whole.
  // Backslashes separate folders and come out as slashes. With an output folder the input's own
  // folder is dropped, and the slash at the end of "maps/" is not doubled. For both formats the
  // jpg comes before the png, an order the error messages can show.
  const Case cases[] = {
      {"data/a.b.c.jpg", OrmiskSettings{}, {"data/a.b.c_pb_map.jpg"}},
      {"C:\\data\\img.png", OrmiskSettings{}, {"C:/data/img_pb_map.jpg"}},
      {"data/img.png", withOut("", MapFormat::png), {"data/img_pb_map.png"}},
      {"data/img.png",
       withOut("", MapFormat::both),
       {"data/img_pb_map.jpg", "data/img_pb_map.png"}},
      {"data/img.png", withOut("maps"), {"maps/img_pb_map.jpg"}},
      {"a\\b\\img", withOut("maps/"), {"maps/img_pb_map.jpg"}},
      {"img.png",
       withOut("/abs/m", MapFormat::both),
       {"/abs/m/img_pb_map.jpg", "/abs/m/img_pb_map.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(mapPaths(c.input, c.settings), c.maps);
  }
}

// Like the helper above but with settings. Both arguments are captured by value, so the child's
// work does not depend on the caller's variables.
ChildResult runInChildWith(const std::vector<std::string>& paths, const OrmiskSettings& settings,
                           const std::string& input = "") {
  return runInChild(
      [paths, settings] {
        const int status = runOrmisk(paths, settings);
        std::fflush(stdout);
        _exit(status & 0xFF);
      },
      input, 60);
}

TEST(RunOrmiskWithSettings, SharedMapNamesAreRefusedBeforeAnythingIsComputed) {
  TempDir dir;
  const std::string a = dir.file("a.png"), b = dir.file("sub/a.jpg"), c = dir.file("c.png");
  std::filesystem::create_directory(dir.file("sub"));
  ASSERT_TRUE(cv::imwrite(a, noiseImage(6, 5, 1)));
  ASSERT_TRUE(cv::imwrite(b, noiseImage(6, 5, 2)));
  ASSERT_TRUE(cv::imwrite(c, noiseImage(6, 5, 3)));
  const std::string out = dir.file("maps");
  struct Case {
    std::vector<std::string> paths;
    std::string first, second, map;
  };
  // In the first row c clashes with nothing and the pair after it is named. In the second, one
  // file given twice counts as a clash with itself. Both formats would collide, but the message
  // names the jpg alone.
  const Case cases[] = {
      {{c, a, b}, a, b, out + "/a_pb_map.jpg"},
      {{c, c}, c, c, out + "/c_pb_map.jpg"},
  };
  for (const Case& k : cases) {
    const ChildResult result = runInChildWith(k.paths, withOut(out, MapFormat::both), "x");
    EXPECT_EQ(result.output, "INPUT ERROR: " + k.first + " and " + k.second +
                                 " both give the map " + k.map + "\n");
    EXPECT_EQ(result.status, 255);
    EXPECT_FALSE(result.inputConsumed) << "a refusal does not wait";
    // The two rows share this folder, so the check also holds for the second one only if the first
    // has made nothing.
    EXPECT_FALSE(test_support::fileExists(out)) << "nothing made, not even the folder";
  }
}

TEST(RunOrmiskWithSettings, OutputFolderIsMadeOrTheRunEndsAtOnce) {
  TempDir dir;
  const std::string a = dir.file("a.png");
  ASSERT_TRUE(cv::imwrite(a, noiseImage(6, 5, 1)));
  // Two levels are missing, so the parents have to be made as well.
  const std::string deep = dir.file("new/deeper");
  const ChildResult made = runInChildWith({a}, withOut(deep, MapFormat::both));
  EXPECT_EQ(made.status, 0);
  EXPECT_EQ(filesIn(deep), (std::vector<std::string>{"a_pb_map.jpg", "a_pb_map.png"}));

  test_support::writeWholeFile(dir.file("plain"), "a file, not a folder");
  // A file stands where the parent folder should be. The output has no "Load" line, so the run
  // ends before it touches the image, with the status of a write failure and without waiting for
  // the byte on its input.
  const ChildResult blocked = runInChildWith({a}, withOut(dir.file("plain/maps")), "x");
  EXPECT_EQ(blocked.output, "ERROR: could not create the folder " + dir.file("plain/maps") +
                                ": a file is in the way\n");
  EXPECT_EQ(blocked.status, 253);
  EXPECT_FALSE(blocked.inputConsumed);
}

TEST(RunOrmiskWithSettings, EachUnwrittenFileHasItsLine) {
  TempDir dir;
  const std::string a = dir.file("a.png"), b = dir.file("b.png");
  ASSERT_TRUE(cv::imwrite(a, noiseImage(6, 5, 3)));
  ASSERT_TRUE(cv::imwrite(b, noiseImage(6, 5, 4)));
  // Only the png of the first image is blocked. Its jpg must still be written and the second image
  // still processed, so one error line is expected and not one for each format.
  std::filesystem::create_directories(dir.file("a_pb_map.png/keep"));
  const ChildResult result = runInChildWith({a, b}, withOut("", MapFormat::both), "x");
  const std::string done = std::string("\t\t\tDONE\n") + fixtures::ormiskStageLines;
  EXPECT_EQ(result.output, "Load " + a + done + "ERROR: could not write " +
                               dir.file("a_pb_map.png") + "\n\nLoad " + b + done + "\n");
  EXPECT_EQ(result.status, 253);
  EXPECT_TRUE(test_support::fileExists(dir.file("a_pb_map.jpg")));
  EXPECT_TRUE(test_support::fileExists(dir.file("b_pb_map.png")));
}

TEST(WriteMapFile, PngHoldsTheExactMap) {
  TempDir dir;
  cv::Mat image(9, 11, CV_8UC1);
  cv::randu(image, 0, 256);
  ASSERT_TRUE(writeMapFile(dir.file("m_pb_map.png"), image, ".png"));
  // IMREAD_UNCHANGED keeps the single channel; the default flag would turn it into three, and the
  // type check would fail. PNG is lossless, so the largest difference over all pixels must be
  // exactly 0, which a JPEG could not promise.
  const cv::Mat back = cv::imread(dir.file("m_pb_map.png"), cv::IMREAD_UNCHANGED);
  ASSERT_EQ(back.type(), CV_8UC1);
  EXPECT_EQ(cv::norm(back, image, cv::NORM_INF), 0.0);
}

// The command runs on the thread count it is given and leaves OpenCV's
// process-wide count as it found it (a library sets nothing process-wide).
TEST(RunOrmiskCommand, LeavesOpenCVsThreadCountAlone) {
  TempDir dir;
  ASSERT_TRUE(cv::imwrite(dir.file("p.png"), noiseImage(23, 17, 5)));
  const ChildResult r = runInChild([&] {
    // Taken in the child before any command runs. Each later count is compared with this one, so a
    // change that a following command undid would still be counted.
    const int before = cv::getNumThreads();
    int changed = 0;
    // The three commands run one after another in the same process and write the same map again,
    // so an existing output folder and map must not make a later one fail.
    for (const char* threads : {"3", "1", "7"}) {
      if (runOrmiskCommand({"--threads", threads, "--out", dir.file("o"), dir.file("p.png")}) != 0)
        std::printf("failed with %s\n", threads);
      if (cv::getNumThreads() != before) ++changed;
    }
    std::printf("changed %d\n", changed);
  });
  // The status is checked first, because the printed lines say nothing useful if the child ended
  // early.
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.output.find("changed 0\n"), std::string::npos) << r.output;
  EXPECT_EQ(r.output.find("failed"), std::string::npos) << r.output;
}

}  // namespace

// Tulvane as a user runs it: a copy of the program in a temporary folder with
// an Ormisk beside it (the recording stand-in, or the real one), run there
// with its standard input closed or piped.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/version.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

using namespace tulvane;

namespace {

using test_support::ChildResult;
using test_support::fileExists;
using test_support::filesIn;
using test_support::readWholeFile;
using test_support::TempDir;
using test_support::writeWholeFile;
using Args = std::vector<std::string>;

// Every instance owns a fresh temporary folder, so its runs.log starts out absent; tests that
// compare whole logs in a loop therefore make a new Program on each pass. copy_file throws when a
// source is missing, which fails the test before anything runs.
struct Program {
  TempDir dir;
  explicit Program(const char* ormisk = STAND_IN_PATH) {
    std::filesystem::copy_file(TULVANE_PATH, dir.file("Tulvane"));
    std::filesystem::copy_file(ormisk, dir.file("Ormisk"));
  }
  ChildResult run(const Args& args, const std::string& input = "") const {
    Args argv{dir.file("Tulvane")};
    argv.insert(argv.end(), args.begin(), args.end());
    return test_support::runProgram(argv, input, dir.path, 120);
  }
  // The stand-in's record: one entry per run, its arguments.
  std::vector<Args> runs() const {
    // Arguments are ended, not separated, by the byte 0x1e: a record of --precise, 0x1e, a.png,
    // 0x1e gives {"--precise", "a.png"}, and an empty argument would still be counted. A missing
    // log means that nothing ran.
    std::vector<Args> all;
    if (!fileExists(dir.file("runs.log"))) return all;
    const std::string log = readWholeFile(dir.file("runs.log"));
    size_t start = 0;
    while (start < log.size()) {
      const size_t end = log.find('\n', start);
      const std::string line = log.substr(start, end - start);
      start = end + 1;
      // These lines record a key that a run read from its input, not a run.
      if (line.rfind("key ", 0) == 0) continue;
      Args args;
      size_t a = 0;
      for (size_t b; (b = line.find('\x1e', a)) != std::string::npos; a = b + 1)
        args.push_back(line.substr(a, b - a));
      all.push_back(args);
    }
    return all;
  }
};

std::string standInLog(const std::vector<std::string>& lines) {
  std::string log;
  for (const std::string& line : lines)
    log += "Ormisk " + line + "\nstand-in " + line.substr(line.rfind(' ') + 1) + "\n";
  return log;
}

TEST(TulvaneProgram, HelpAndVersion) {
  Program tulvane;
  const ChildResult help = tulvane.run({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_EQ(help.output.rfind("usage: Tulvane [OPTION...] [--] LISTFILE [PREFIX]\n", 0), 0u);
  // No list.txt was written, so --version has to be answered before the list is opened.
  const ChildResult version = tulvane.run({"--version", "list.txt"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.output, versionLine("Tulvane"));
  EXPECT_TRUE(tulvane.runs().empty());
}

// The list exists and can be read, so only the option can be the cause of a refusal. Status 255 is
// -1 as the shell sees it, cut to its low 8 bits.
TEST(TulvaneProgram, RefusedOptionsEndAtOnce) {
  Program tulvane;
  writeWholeFile(tulvane.dir.file("list.txt"), "a.png");
  for (const Args& args : std::vector<Args>{{"-j", "0", "list.txt"},
                                            {"--shard", "3/3", "list.txt"},
                                            {"--format", "gif", "list.txt"}}) {
    SCOPED_TRACE(args[0]);
    const ChildResult r = tulvane.run(args, "x");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output.rfind("INPUT ERROR: ", 0), 0u) << r.output;
  }
  EXPECT_TRUE(tulvane.runs().empty());
  const ChildResult noList = tulvane.run({"-j", "2"});
  EXPECT_EQ(noList.status, 255);
  EXPECT_EQ(noList.output, "usage: Tulvane LISTFILE PREFIX\n");
}

TEST(TulvaneProgram, MapOptionsArePassedOnBeforeTheDashes) {
  Program tulvane;
  writeWholeFile(tulvane.dir.file("list.txt"), "a.png -b.png\n");
  const ChildResult r = tulvane.run({"--precise", "--out=maps", "--format", "both", "--threads",
                                     "2", "--independent", "list.txt", "imgs/"});
  EXPECT_EQ(r.status, 0);
  // The order is fixed whatever the user typed: --precise came first on the command line but is
  // passed on after --independent, and --out=maps arrives as two arguments.
  const Args options = {"--out",     "maps",      "--format", "both", "--independent",
                        "--precise", "--threads", "2",        "--"};
  Args a = options, b = options;
  a.push_back("imgs/a.png");
  b.push_back("imgs/-b.png");
  EXPECT_EQ(tulvane.runs(), (std::vector<Args>{a, b}));
  const std::string line = "--out maps --format both --independent --precise --threads 2 -- imgs/";
  EXPECT_EQ(r.output, standInLog({line + "a.png", line + "-b.png"}) + "done\n");
}

// Sharding, jobs and --format jpg leave nothing to pass on, so Ormisk gets the bare path, without
// the dashes.
TEST(TulvaneProgram, WithoutMapOptionsEachRunGetsOneArgument) {
  for (const Args& options :
       std::vector<Args>{{"--shard", "0/1"}, {"-j", "3"}, {"--format", "jpg"}}) {
    SCOPED_TRACE(options[0]);
    Program tulvane;
    writeWholeFile(tulvane.dir.file("list.txt"), "a.png b.png c.png");
    Args args = options;
    args.push_back("list.txt");
    args.push_back("p/");
    const ChildResult r = tulvane.run(args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, standInLog({"p/a.png", "p/b.png", "p/c.png"}) + "done\n");
    std::vector<Args> runs = tulvane.runs();
    // With -j 3 the log records may come in any order, so they are sorted; the console text above
    // is compared unsorted, as it must follow the list.
    std::sort(runs.begin(), runs.end());
    EXPECT_EQ(runs, (std::vector<Args>{{"p/a.png"}, {"p/b.png"}, {"p/c.png"}}));
  }
}

// Shard k of 3 takes positions k, k + 3, k + 6 of the 7 names: 0 3 6, then 1 4, then 2 5. The
// blank line in the list takes no position of its own.
TEST(TulvaneProgram, ShardsSplitTheListWithoutOverlap) {
  const std::string names = "n0.png n1.png\nn2.png n3.png n4.png\n\nn5.png n6.png";
  for (const char* jobs : {"", "2"}) {
    std::vector<Args> all;
    for (int k = 0; k < 3; ++k) {
      SCOPED_TRACE(std::string(jobs) + " shard " + std::to_string(k));
      Program tulvane;
      writeWholeFile(tulvane.dir.file("list.txt"), names);
      Args args{"--shard", std::to_string(k) + "/3"};
      if (*jobs) args.insert(args.end(), {"--jobs", jobs});
      args.push_back("list.txt");
      const ChildResult r = tulvane.run(args);
      EXPECT_EQ(r.status, 0);
      std::vector<std::string> expected;
      for (int p = k; p < 7; p += 3) expected.push_back("n" + std::to_string(p) + ".png");
      EXPECT_EQ(r.output, standInLog(expected) + "done\n");
      for (const Args& run : tulvane.runs()) all.push_back(run);
    }
    // The three logs together must hold each name once. Single-digit names sort in list order, so
    // the plain sort matches the loop below.
    std::sort(all.begin(), all.end());
    std::vector<Args> every;
    for (int p = 0; p < 7; ++p) every.push_back({"n" + std::to_string(p) + ".png"});
    EXPECT_EQ(all, every);
  }
}

TEST(TulvaneProgram, ParallelBatchNamesItsFailuresAndEndsWithMinusOne) {
  Program tulvane;
  writeWholeFile(tulvane.dir.file("list.txt"), "a.png fail.png wait.png");
  const ChildResult r = tulvane.run({"-j", "3", "list.txt"}, "k");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.output,
            standInLog({"a.png", "fail.png", "wait.png"}) + "Failed 1 of 3 runs: fail.png\ndone\n");
  EXPECT_EQ(r.errors, "") << "no progress line when standard error is no terminal";
  EXPECT_FALSE(r.inputConsumed) << "runs read an empty input, not the batch's";

  // 0/1 is a shard holding the whole list: it makes this a batch with options, still one run at a
  // time.
  const ChildResult sequential = tulvane.run({"--shard", "0/1", "list.txt"}, "k");
  EXPECT_EQ(sequential.status, 0) << "one at a time, a run's status is not looked at";
  EXPECT_TRUE(sequential.inputConsumed) << "one at a time, runs share the batch's input";
}

// The classic batch ends with 0 whatever its runs did; --strict keeps its
// lines and its shared console, lists the failed runs and ends with -1 when
// any failed, so that "Tulvane --strict ... && next" stops there.
TEST(TulvaneProgram, StrictBatchGivesTheParallelBatchsStatus) {
  struct Case {
    const char* list;
    Args args;
    std::string tail;  // after the runs' lines
    int status;
  };
  const Case cases[] = {
      {"a.png fail.png wait.png", {"list.txt"}, "done\n", 0},
      {"a.png fail.png wait.png",
       {"--strict", "list.txt"},
       "Failed 1 of 3 runs: fail.png\ndone\n",
       255},
      {"fail.png b.png",
       {"--strict", "list.txt", "p/"},
       "Failed 1 of 2 runs: p/fail.png\ndone\n",
       255},
      {"a.png wait.png", {"--strict", "list.txt"}, "done\n", 0},
      {" ", {"--strict", "list.txt"}, "done\n", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args) + " " + c.list);
    Program tulvane;
    writeWholeFile(tulvane.dir.file("list.txt"), c.list);
    const ChildResult r = tulvane.run(c.args, "k");
    std::vector<std::string> lines;
    const std::string prefix = c.args.size() > 2 ? c.args[2] : "";
    for (const char* name : {"a.png", "fail.png", "wait.png", "b.png"})
      if (std::string(c.list).find(name) != std::string::npos) lines.push_back(prefix + name);
    // Puts the names in list order, which the console follows. The prefix is cut off for the
    // search since the list holds bare names.
    std::sort(lines.begin(), lines.end(), [&](const std::string& x, const std::string& y) {
      return std::string(c.list).find(x.substr(prefix.size())) <
             std::string(c.list).find(y.substr(prefix.size()));
    });
    EXPECT_EQ(r.output, standInLog(lines) + c.tail);
    EXPECT_EQ(r.status, c.status);
    // One at a time, the runs share the batch's console and input.
    EXPECT_EQ(r.inputConsumed, std::string(c.list).find("wait") != std::string::npos);
  }
}

// pic.png and pic.jpg differ only in their extension, which the map name drops. In the 0/2 row
// shard 0 holds positions 0 and 2, a.png and b.png, and is refused all the same because of
// positions 1 and 3.
TEST(TulvaneProgram, NamesGivingOneMapInTheOutputFolderAreRefused) {
  // Every shard shares the folder, so the whole list counts, not one shard.
  for (const Args& options : std::vector<Args>{
           {"--out", "m"}, {"-j", "2", "--out", "m"}, {"--shard", "0/2", "--out", "m"}}) {
    SCOPED_TRACE(options[0]);
    Program tulvane;
    writeWholeFile(tulvane.dir.file("list.txt"), "a.png pic.png b.png pic.jpg");
    Args args = options;
    args.insert(args.end(), {"list.txt", "i/"});
    const ChildResult r = tulvane.run(args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output,
              "INPUT ERROR: i/pic.png and i/pic.jpg both give the map m/pic_pb_map.jpg\n");
    EXPECT_TRUE(tulvane.runs().empty());
  }
  Program beside;
  writeWholeFile(beside.dir.file("list.txt"), "pic.png pic.jpg");
  EXPECT_EQ(beside.run({"-j", "2", "list.txt"}).status, 0)
      << "beside their inputs the maps keep the old rule";
  EXPECT_EQ(beside.runs().size(), 2u);
}

// A folder such as "." can be opened for reading on Linux and fails only at the first read, so it
// covers a different case from the missing file.
TEST(TulvaneProgram, UnopenableListWithOptions) {
  Program tulvane;
  for (const Args& args : std::vector<Args>{{"-j", "2", "missing.txt"}, {"--out", "m", "."}}) {
    const ChildResult r = tulvane.run(args);
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, "Cannot open file " + args.back() + "\n");
  }
}

// Tulvane with standard error on a terminal; gives what the terminal showed.
std::string terminalErrors(const Program& tulvane, const Args& args) {
  // A pseudo-terminal instead of runProgram, whose pipe for standard error would make the program
  // see no terminal.
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return "openpty failed";
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(tulvane.dir.path.c_str()) != 0) _exit(99);
    const int null = open("/dev/null", O_RDWR);
    // Only standard error goes to the terminal, so what the parent reads holds no console lines.
    dup2(null, 0);
    dup2(null, 1);
    dup2(slave, 2);
    std::vector<char*> argv;
    const std::string program = tulvane.dir.file("Tulvane");
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(98);
  }
  // With the parent's slave end closed, read on the master fails on Linux once the child has
  // ended, which is what leaves the loop below.
  close(slave);
  std::string seen;
  char buffer[4096];
  pollfd fd{master, POLLIN, 0};
  // Each wait for more text lasts at most 60 seconds; a longer silence ends the loop.
  while (poll(&fd, 1, 60000) > 0) {
    const ssize_t n = read(master, buffer, sizeof buffer);
    if (n <= 0) break;
    seen.append(buffer, static_cast<size_t>(n));
  }
  close(master);
  int status = 0;
  waitpid(pid, &status, 0);
  return seen;
}

TEST(TulvaneProgram, ProgressLineOnATerminal) {
  Program tulvane;
  writeWholeFile(tulvane.dir.file("list.txt"), "a.png slow.png c.png");
  const std::string seen = terminalErrors(tulvane, {"-j", "2", "list.txt"});
  EXPECT_NE(seen.find("\r0/3 done, "), std::string::npos) << seen;
  EXPECT_NE(seen.find("\r3/3 done, "), std::string::npos) << seen;
  // Carriage return, then the escape sequence that erases to the end of the line: 4 bytes in all.
  EXPECT_EQ(seen.substr(seen.size() - 4), "\r\x1b[K") << "the line is cleared at the end";
  // The sequential batch keeps to its console lines.
  EXPECT_EQ(terminalErrors(tulvane, {"--shard", "0/1", "list.txt"}), "");
  EXPECT_EQ(terminalErrors(tulvane, {"list.txt"}), "");
}

// Noise fixed by the seed, so that each image differs from the others yet is the same in every
// test run, with a plain rectangle over the middle: 30 x 20 gives one of 15 x 10 at (7, 5).
cv::Mat photo(int width, int height, int seed) {
  cv::Mat image(height, width, CV_8UC3);
  cv::RNG(seed).fill(image, cv::RNG::UNIFORM, 0, 256);
  cv::rectangle(image, cv::Rect(width / 4, height / 4, width / 2, height / 2),
                cv::Scalar(30, 200, 90), cv::FILLED);
  return image;
}

// Both batches read the same six images, 30 x 20 up to 35 x 30, and write to folders of their own,
// so the maps can be compared name by name.
TEST(TulvaneProgram, ParallelMapsEqualTheSequentialBatchByteForByte) {
  Program tulvane(ORMISK_PATH);
  std::filesystem::create_directory(tulvane.dir.file("imgs"));
  std::string list;
  for (int i = 0; i < 6; ++i) {
    const std::string name = "p" + std::to_string(i) + ".png";
    ASSERT_TRUE(cv::imwrite(tulvane.dir.file("imgs/" + name), photo(30 + i, 20 + 2 * i, i)));
    list += name + "\n";
  }
  writeWholeFile(tulvane.dir.file("list.txt"), list);
  const ChildResult sequential =
      tulvane.run({"--out", "seq", "--format", "both", "list.txt", "imgs/"});
  const ChildResult parallel =
      tulvane.run({"-j", "4", "--out", "par", "--format", "both", "list.txt", "imgs/"});
  EXPECT_EQ(sequential.status, 0);
  EXPECT_EQ(parallel.status, 0);
  std::string expected = sequential.output;
  // Ends because the new text does not hold the searched one; both are 9 characters long.
  for (size_t at; (at = expected.find("--out seq")) != std::string::npos;)
    expected.replace(at, 9, "--out par");
  EXPECT_EQ(parallel.output, expected) << "the log reads as the sequential one";
  const std::vector<std::string> maps = filesIn(tulvane.dir.file("seq"));
  // Six inputs with two formats each.
  EXPECT_EQ(maps.size(), 12u);
  EXPECT_EQ(filesIn(tulvane.dir.file("par")), maps);
  for (const std::string& map : maps) {
    SCOPED_TRACE(map);
    EXPECT_EQ(readWholeFile(tulvane.dir.file("par/" + map)),
              readWholeFile(tulvane.dir.file("seq/" + map)));
  }
  EXPECT_EQ(filesIn(tulvane.dir.file("imgs")).size(), 6u) << "nothing written beside the inputs";
}

}  // namespace

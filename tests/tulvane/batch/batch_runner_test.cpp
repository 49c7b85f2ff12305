#include "tulvane/batch/batch_runner.hpp"

#include <gtest/gtest.h>
#include <limits.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <opencv2/imgcodecs.hpp>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/fixtures/console_lines.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sanitizer.hpp"

using namespace tulvane;

using test_support::ChildResult;
using test_support::fileExists;
using test_support::readWholeFile;
using test_support::runProgram;
using test_support::TempDir;
using test_support::writeWholeFile;

namespace {

std::vector<std::string> namesOf(const std::string& text) {
  std::FILE* list = fmemopen(const_cast<char*>(text.data()), text.size(), "r");
  // fmemopen may refuse a size of 0, so an empty text is read from an empty temporary file.
  if (text.empty()) list = std::tmpfile();
  std::vector<std::string> names;
  std::string name;
  while (readNextName(list, name)) names.push_back(name);
  EXPECT_TRUE(name.empty());
  std::fclose(list);
  return names;
}

TEST(ReadNextName, SplitsOnAnyMixOfWhitespace) {
  struct Case {
    const char* text;
    std::vector<std::string> names;
  };
  // A carriage return counts as whitespace, so a list with Windows line ends works, and a name
  // listed twice comes out twice. The shell characters of the last row are ordinary characters of
  // a name.
  const Case cases[] = {
      {"", {}},
      {" \n\t \r\n\n", {}},
      {"a.png b.png", {"a.png", "b.png"}},
      {"a.png\n", {"a.png"}},
      {"a.png\n\n\n  \n", {"a.png"}},
      {"\t x.png\ty.png\r\nz.png", {"x.png", "y.png", "z.png"}},
      {"same.png same.png", {"same.png", "same.png"}},
      {";$(x)'\"*.png", {";$(x)'\"*.png"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(namesOf(c.text), c.names);
  }
}

// Kept outside readAll because the reporter, a plain function, has no other place to put its text.
// It appends, so two refusals in one list show as two lines; readAll clears it before each list.
std::string reported;
void recordReport(const std::string& line) { reported += line; }

// Names and reports of a list read to its end.
std::pair<std::vector<std::string>, std::string> readAll(const std::string& text) {
  std::FILE* list = std::tmpfile();
  std::fwrite(text.data(), 1, text.size(), list);
  std::rewind(list);
  reported.clear();
  std::vector<std::string> names;
  std::string name;
  while (readNextName(list, name, recordReport)) names.push_back(name);
  EXPECT_TRUE(name.empty());
  std::fclose(list);
  return {names, reported};
}

TEST(ReadNextName, NamesThatCannotBePathsAreReportedAndSkipped) {
  // PATH_MAX counts the closing NUL, so a path has at most PATH_MAX - 1 characters, 4095 on Linux.
  const std::string longest(PATH_MAX - 1, 'n');
  // The change from x to y after 40 characters shows where the report has to cut the name.
  const std::string tooLong = std::string(40, 'x') + std::string(PATH_MAX, 'y');
  const std::string refused = "Name too long: " + std::string(40, 'x') + "...\n";
  // Texts with a NUL are built with their length, 8 and 5, or they would stop at it. In the first,
  // b is ended by a space before the NUL and is kept; in the second, bb runs into the NUL and is
  // dropped.
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> names;
    std::string reports;
  } cases[] = {
      {"the longest path", "a " + longest + " b", {"a", longest, "b"}, ""},
      {"one longer", "a " + tooLong + " b", {"a", "b"}, refused},
      {"two longer, one last", tooLong + "\n" + tooLong, {}, refused + refused},
      {"a NUL byte ends the list",
       std::string("a b \0c d", 8),
       {"a", "b"},
       "List is no text: names end at its first NUL byte\n"},
      {"a name cut by it is dropped",
       std::string("a bb\0", 5),
       {"a"},
       "List is no text: names end at its first NUL byte\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [names, reports] = readAll(c.text);
    EXPECT_EQ(names, c.names);
    EXPECT_EQ(reports, c.reports);
  }
}

TEST(FindOrmisk, PrefersTheFolderOfTheRunningProgramThenTheSearchPath) {
  TempDir beside, onPath, empty;
  std::filesystem::copy_file(STAND_IN_PATH, beside.file("Ormisk"));
  std::filesystem::copy_file(STAND_IN_PATH, onPath.file("Ormisk"));
  writeWholeFile(empty.file("Ormisk"), "not a program");  // not executable

  // No Tulvane file exists in these folders: the path only tells which folder to look in first.
  EXPECT_EQ(findOrmisk(beside.file("Tulvane"), onPath.path), beside.file("Ormisk"));
  // The Ormisk in the empty folder has no execute permission, so it is passed over twice, beside
  // the program and on the path; when nothing else is found the bare name comes back.
  EXPECT_EQ(findOrmisk(empty.file("Tulvane"), empty.path + ":" + onPath.path),
            onPath.file("Ormisk"));
  EXPECT_EQ(findOrmisk(empty.file("Tulvane"), empty.path), "Ormisk");
}

// A copy of Tulvane with the recording stand-in beside it, run in its folder.
struct Batch {
  TempDir dir;
  explicit Batch(const char* ormisk = STAND_IN_PATH) {
    std::filesystem::copy_file(TULVANE_PATH, dir.file("Tulvane"));
    if (ormisk) std::filesystem::copy_file(ormisk, dir.file("Ormisk"));
  }
  ChildResult run(const std::vector<std::string>& args, const std::string& input = "") {
    std::vector<std::string> argv{dir.file("Tulvane")};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, input, dir.path);
  }
  ChildResult runList(const std::string& list, const std::string& prefix,
                      const std::string& input = "") {
    writeWholeFile(dir.file("list.txt"), list);
    return run({"list.txt", prefix}, input);
  }
  // The arguments of every run, one entry per run.
  std::vector<std::vector<std::string>> runs() const {
    // Parses runs.log: wait1.png, 0x1e, newline, "key x", newline gives one entry, {"wait1.png"},
    // as each argument ends with 0x1e and key lines are no runs. The log grows over all runs made
    // with one Batch, so an earlier run in the same test would show up here too.
    std::vector<std::vector<std::string>> all;
    if (!fileExists(dir.file("runs.log"))) return all;
    std::string log = readWholeFile(dir.file("runs.log"));
    size_t start = 0;
    while (start < log.size()) {
      size_t end = log.find('\n', start);
      std::string line = log.substr(start, end - start);
      start = end + 1;
      if (line.rfind("key ", 0) == 0) continue;
      std::vector<std::string> args;
      size_t a = 0;
      for (size_t b; (b = line.find('\x1e', a)) != std::string::npos; a = b + 1)
        args.push_back(line.substr(a, b - a));
      all.push_back(args);
    }
    return all;
  }
};

using Runs = std::vector<std::vector<std::string>>;

TEST(TulvaneBatch, RunsEveryNameOnceInOrderWithThePrefix) {
  Batch batch;
  ChildResult r = batch.runList("a.png b.png\n\n\n", "imgs/");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output,
            "Ormisk imgs/a.png\nstand-in imgs/a.png\n"
            "Ormisk imgs/b.png\nstand-in imgs/b.png\n"
            "done\n");
  EXPECT_EQ(batch.runs(), (Runs{{"imgs/a.png"}, {"imgs/b.png"}}));
}

TEST(TulvaneBatch, EmptyOrBlankListRunsNothing) {
  for (const char* list : {"", "  \n\t\n \r\n"}) {
    SCOPED_TRACE(list);
    Batch batch;
    ChildResult r = batch.runList(list, "imgs/");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "done\n");
    EXPECT_TRUE(batch.runs().empty());
  }
}

TEST(TulvaneBatch, NameListedTwiceRunsTwice) {
  Batch batch;
  ChildResult r = batch.runList("x.png\nx.png\n", "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(batch.runs(), (Runs{{"x.png"}, {"x.png"}}));
}

TEST(TulvaneBatch, ArgumentReachesTheChildUnchangedAsOnePath) {
  struct Case {
    std::string prefix, name, argument;
  };
  // Prefix and name are joined with nothing between them: "a b" and ";$(x)" would give "a b;$(x)".
  // The last row makes a path of 3000 + 1 + 300 = 3301 characters.
  const Case cases[] = {
      {"C:/imgs/", "x.png", "C:/imgs/x.png"},
      {"", "x.png", "x.png"},
      {"my imgs/", "x.png", "my imgs/x.png"},
      {"a b", ";$(x)'\"*`|&>.png", "a b;$(x)'\"*`|&>.png"},
      {std::string(3000, 'p') + "/", std::string(300, 'n'),
       std::string(3000, 'p') + "/" + std::string(300, 'n')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.argument.substr(0, 40));
    Batch batch;
    ChildResult r = batch.runList(c.name + "\n", c.prefix);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "Ormisk " + c.argument + "\nstand-in " + c.argument + "\ndone\n");
    EXPECT_EQ(batch.runs(), (Runs{{c.argument}}));
    EXPECT_FALSE(fileExists(batch.dir.file("x")));  // no shell ran $(x)
  }
}

// A run that fails does not change the batch's status here; a program that cannot be started does,
// as ProgramThatCannotStartIsReported shows.
TEST(TulvaneBatch, FailingRunsDoNotStopTheBatch) {
  Batch batch;
  ChildResult r = batch.runList("first.png fail.png last.png", "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(batch.runs(), (Runs{{"first.png"}, {"fail.png"}, {"last.png"}}));
}

TEST(TulvaneBatch, ChildrenShareTheBatchStandardInput) {
  Batch batch;
  // The runs read from one shared offset, so the first gets x and the second y. It holds only
  // while neither the batch nor a run reads ahead of what it needs.
  ChildResult r = batch.runList("wait1.png wait2.png", "", "xy");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(readWholeFile(batch.dir.file("runs.log")),
            "wait1.png\x1e\nkey x\nwait2.png\x1e\nkey y\n");
}

TEST(TulvaneBatch, UnopenableListEndsAtOnce) {
  for (const char* list : {"missing.txt", "."}) {
    SCOPED_TRACE(list);
    Batch batch;
    ChildResult r = batch.run({list, "imgs/"}, "x");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, std::string("Cannot open file ") + list + "\n");
    EXPECT_FALSE(r.inputConsumed);
    EXPECT_TRUE(batch.runs().empty());
  }
}

TEST(TulvaneBatch, ProgramThatCannotStartIsReported) {
  Batch batch(nullptr);
  // The file is executable, so it is chosen, but starting it fails because its interpreter does
  // not exist. The batch must go on to b.png and end with 255.
  writeWholeFile(batch.dir.file("Ormisk"), "#!/nonexistent/interpreter\n");
  chmod(batch.dir.file("Ormisk").c_str(), 0755);
  ChildResult r = batch.runList("a.png b.png", "");
  const std::string program = batch.dir.file("Ormisk");
  EXPECT_EQ(r.status, 255);
  EXPECT_EQ(r.output, "Ormisk a.png\nCannot run " + program + "\nOrmisk b.png\nCannot run " +
                          program + "\ndone\n");
}

// An endless list, in an address space too small for what reading it whole
// would take: one line, and the batch ends as it does at the end of a list.
TEST(TulvaneBatch, AnEndlessListEndsWithOneLine) {
  if (test_support::underAddressSanitizer)
    GTEST_SKIP() << "the sanitizers reserve more address space than the cap allows";
  Batch batch;
  const ChildResult r = test_support::runInChild(
      [&] {
        // 256 << 20 is 268435456 bytes. The limit survives execl, so it binds Tulvane itself;
        // status 3 is left for an execl that came back.
        const rlimit cap{rlim_t(256) << 20, rlim_t(256) << 20};
        setrlimit(RLIMIT_AS, &cap);
        execl(batch.dir.file("Tulvane").c_str(), "Tulvane", "/dev/zero", "", nullptr);
        std::_Exit(3);
      },
      "", 30);
  EXPECT_EQ(r.output, "List is no text: names end at its first NUL byte\ndone\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(batch.runs().empty());
}

TEST(TulvaneBatch, ANameThatCannotBeAPathIsRefusedAndTheBatchGoesOn) {
  Batch batch;
  const std::string tooLong(PATH_MAX, 'n');
  ChildResult r = batch.runList("a.png " + tooLong + " b.png", "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "Ormisk a.png\nstand-in a.png\nName too long: " + std::string(40, 'n') +
                          "...\nOrmisk b.png\nstand-in b.png\ndone\n");
  EXPECT_EQ(batch.runs(), (Runs{{"a.png"}, {"b.png"}}));
}

// An argument longer than the system takes for one (MAX_ARG_STRLEN, 128 KiB
// on Linux), from a prefix and a name that each still fit.
TEST(TulvaneBatch, AnArgumentTooLongForTheSystemSaysSo) {
  Batch batch;
  // 128000 + 4000 = 132000 bytes pass the limit of 131072, while 128000 + 5 for x.png stay below
  // it, so the second run must still start.
  const std::string prefix(128000, 'p');
  const std::string name(4000, 'n');
  ChildResult r = batch.runList(name + " x.png", prefix);
  EXPECT_EQ(r.status, 255);
  const std::string expected = "Ormisk " + prefix + name + "\nCannot run " +
                               batch.dir.file("Ormisk") + ": " + std::strerror(E2BIG) +
                               "\nOrmisk " + prefix + "x.png\nstand-in " + prefix + "x.png\ndone\n";
  // Not EXPECT_EQ, which would print both texts, each over 380000 characters long; the tail is
  // enough to see what went wrong.
  EXPECT_TRUE(r.output == expected)
      << "got: ..." << r.output.substr(r.output.size() > 300 ? r.output.size() - 300 : 0);
  EXPECT_EQ(batch.runs(), (Runs{{prefix + "x.png"}}));
}

TEST(TulvaneBatch, UsageWithoutArgumentsAndEmptyPrefixWithoutPrefix) {
  Batch batch;
  ChildResult usage = batch.run({});
  EXPECT_EQ(usage.status, 255);
  EXPECT_EQ(usage.output, "usage: Tulvane LISTFILE PREFIX\n");

  writeWholeFile(batch.dir.file("list.txt"), "x.png");
  ChildResult noPrefix = batch.run({"list.txt"});
  EXPECT_EQ(noPrefix.status, 0);
  EXPECT_EQ(batch.runs(), (Runs{{"x.png"}}));
}

}  // namespace

namespace {

TEST(TulvaneBatch, RealOrmiskGoesOnPastAMissingImageWhenInputHasEnded) {
  Batch batch(ORMISK_PATH);
  std::filesystem::create_directory(batch.dir.file("imgs"));
  cv::Mat image(12, 10, CV_8UC3);
  // The largest values are 9 * 20 = 180 and 11 * 20 = 220, so the gradient fits in a byte without
  // clipping.
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x) image.at<cv::Vec3b>(y, x) = cv::Vec3b(x * 20, y * 20, 90);
  ASSERT_TRUE(cv::imwrite(batch.dir.file("imgs/a.png"), image));
  ASSERT_TRUE(cv::imwrite(batch.dir.file("imgs/c.png"), image));

  // Standard input is empty, so the prompt after the missing image meets end of input at once and
  // the batch goes on to c.png.
  ChildResult r = batch.runList("a.png\nmissing.png\nc.png\n", "imgs/");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(
      r.output,
      "Ormisk imgs/a.png\n" + fixtures::ormiskImageLines("imgs/a.png") +
          "Ormisk imgs/missing.png\nLoad imgs/missing.pngERROR: could not load imgs/missing.png\n" +
          fixtures::ormiskPrompt + "Ormisk imgs/c.png\n" +
          fixtures::ormiskImageLines("imgs/c.png") + "done\n");
  EXPECT_TRUE(fileExists(batch.dir.file("imgs/a_pb_map.jpg")));
  EXPECT_FALSE(fileExists(batch.dir.file("imgs/missing_pb_map.jpg")));
  EXPECT_TRUE(fileExists(batch.dir.file("imgs/c_pb_map.jpg")));
  // Every run is a new process whose generator starts afresh: equal images, equal maps.
  EXPECT_EQ(readWholeFile(batch.dir.file("imgs/a_pb_map.jpg")),
            readWholeFile(batch.dir.file("imgs/c_pb_map.jpg")));
}

}  // namespace

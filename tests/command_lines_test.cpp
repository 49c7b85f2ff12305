// A user's ordinary mistakes, program by program, as the user makes them: the
// command line, the first line printed and the exit status, in a temporary
// folder with standard input piped (a program that waits reads it).
#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

namespace {

using test_support::ChildResult;
using test_support::TempDir;
using Args = std::vector<std::string>;

struct Case {
  const char* program;
  Args args;
  std::string firstLine;  // without its line end
  int status;
  bool waits;  // reads its key before it ends
};

std::string firstLine(const std::string& output) { return output.substr(0, output.find('\n')); }

// `program` of the build with `args`, in `dir`, standard input `input`.
ChildResult runBuilt(const char* program, const Args& args, const TempDir& dir,
                     const std::string& input) {
  Args argv{std::string(BIN_DIR) + "/" + program};
  argv.insert(argv.end(), args.begin(), args.end());
  return test_support::runProgram(argv, input, dir.path, 60);
}

// The folder every case runs in: a list with a name, an empty list, a plain
// file where folders are asked for.
struct Workspace {
  TempDir dir;
  Workspace() {
    test_support::writeWholeFile(dir.file("photos.txt"), "a.png\n");
    test_support::writeWholeFile(dir.file("empty.txt"), " \n");
    test_support::writeWholeFile(dir.file("plain"), "");
  }
};

TEST(CommandLines, MistakesGetOneClearLineAndAFailureStatus) {
  const Case cases[] = {
      // A mistyped long option before the first path, in every program.
      {"Ormisk",
       {"--trheads", "4", "x.png"},
       "Unknown option --trheads; did you mean --threads?",
       255,
       false},
      {"Ormisk",
       {"--indepedent=1", "x.png"},
       "Unknown option --indepedent; did you mean --independent?",
       255,
       false},
      {"Tulvane",
       {"--jbos", "2", "photos.txt", "imgs/"},
       "Unknown option --jbos; did you mean --jobs?",
       255,
       false},
      {"Tulvane",
       {"--pecise", "photos.txt", "imgs/"},
       "Unknown option --pecise; did you mean --precise?",
       255,
       false},
      {"TulvaneHierarchy",
       {"--lables", "l"},
       "Unknown option --lables; did you mean --labels?",
       255,
       false},
      {"TulvaneSegment",
       {"p.png", "--imgae", "a"},
       "Unknown option --imgae; did you mean --image?",
       255,
       false},
      {"TulvaneEvaluate",
       {"--trth", "t"},
       "Unknown option --trth; did you mean --truth?",
       255,
       false},
      {"TulvaneEvaluate",
       {"--colourful", "t"},
       "Unknown option --colourful; --help lists the options",
       255,
       false},
      // A flag given a value.
      {"Ormisk", {"--help=1"}, "INPUT ERROR: --help takes no value", 255, false},
      {"Tulvane",
       {"--version=2", "photos.txt"},
       "INPUT ERROR: --version takes no value",
       255,
       false},
      {"TulvaneSegment", {"p.png", "--version=2"}, "--version takes no value", 255, false},
      {"TulvaneEvaluate", {"--allow-missing=yes"}, "--allow-missing takes no value", 255, false},
      // After "--", or with a single dash, it is a path as it always was.
      {"Ormisk", {"--", "--trheads"}, "Load --trheadsERROR: could not load --trheads", 254, true},
      {"Ormisk", {"-odd.png"}, "Load -odd.pngERROR: could not load -odd.png", 254, true},
      {"Tulvane", {"--", "--jbos", "imgs/"}, "Cannot open file --jbos", 255, false},
      // The batch takes exactly LISTFILE and PREFIX.
      {"Tulvane",
       {"photos.txt", "imgs/", "--out", "maps"},
       "usage: Tulvane LISTFILE PREFIX",
       255,
       false},
      {"Tulvane",
       {"photos.txt", "imgs/", "extra_arg"},
       "usage: Tulvane LISTFILE PREFIX",
       255,
       false},
      // An empty list: the classic line, and a word of ours under --jobs.
      {"Tulvane", {"empty.txt", "imgs/"}, "done", 0, false},
      {"Tulvane", {"--jobs", "2", "empty.txt", "imgs/"}, "No names in empty.txt", 0, false},
      // Output folders that cannot be made, before any work.
      {"Ormisk",
       {"--out", "plain/maps", "x.png"},
       "ERROR: could not create the folder plain/maps: a file is in the way",
       253,
       false},
      {"Tulvane",
       {"--out", "plain/maps", "photos.txt", "imgs/"},
       "Cannot create folder plain/maps: a file is in the way",
       255,
       false},
      {"TulvaneSegment",
       {"p.png", "--labels", "plain/l", "--regions", "r", "--image", "a"},
       "Cannot create folder plain/l: a file is in the way",
       255,
       false},
      {"TulvaneSegment",
       {"p.png", "--hierarchy", "missing", "--image", "a"},
       "Cannot open file missing/a.edge for writing",
       255,
       false},
      {"TulvaneSegment",
       {"p.png", "--ucm-out", "missing/a.png"},
       "Cannot open file missing/a.png for writing",
       255,
       false},
      {"TulvaneSegment",
       {"p.png", "q.png", "--hierarchy", "missing"},
       "Cannot open file missing/p.edge for writing",
       255,
       false},
      // (TulvaneEvaluate's --out: evaluate_command_test, which has the data it needs.)
      // A figure in a format it is not, a label naming no folder.
      {"TulvaneEvaluate",
       {"--plot", "p.pdf", "d"},
       "--plot needs a name ending in .png: p.pdf",
       255,
       false},
      {"TulvaneEvaluate",
       {"--plot", "p.png", "d", "--label", "late"},
       "--label late names no folder: it goes before one",
       255,
       false},
      {"TulvaneEvaluate",
       {"--truth", "t", "--maps", "m", "--label", "x"},
       "--label is for --plot: TulvaneEvaluate --plot OUT.png [--label NAME] DIR...",
       255,
       false},
      {"TulvaneHierarchy",
       {"--out", "missing/", "--image", "cup"},
       "Cannot open file missing/cup.edge for writing",
       255,
       false},
      {"TulvaneHierarchy",
       {"--out", ".", "--image", "cup", "--html", "missing/cup.html"},
       "Cannot open file missing/cup.html for writing",
       255,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program + (" " + testing::PrintToString(c.args)));
    Workspace ws;
    const ChildResult r = runBuilt(c.program, c.args, ws.dir, "x");
    EXPECT_EQ(firstLine(r.output), c.firstLine) << r.output;
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.inputConsumed, c.waits);
    // Nothing was made where the user did not ask.
    EXPECT_FALSE(std::filesystem::exists(ws.dir.file("maps")));
    EXPECT_FALSE(std::filesystem::exists(ws.dir.file("missing")));
  }
}

// A writer's failure keeps its line on standard output and adds the system's
// reason on standard error.
TEST(CommandLines, WritersSayWhyOnStandardError) {
  struct Case {
    const char* program;
    Args args;
    std::string output;  // its last line
    std::string errors;  // every line
  };
  const Case cases[] = {
      {"TulvaneHierarchy",
       {"--out", "missing/", "--image", "cup"},
       "Cannot open file missing/cup.edge for writing",
       "Cannot open file missing/cup.edge for writing: No such file or directory\n"},
      {"Ormisk",
       {"--format", "png", "x.png"},
       "ERROR: could not write x_pb_map.png",
       "ERROR: could not write x_pb_map.png: Is a directory\n"},
      // An input that is no picture: the cause beside the fixed line.
      {"Ormisk",
       {"--out", "o", "plain"},
       "Load plainERROR: could not load plain",
       "ERROR: could not load plain: not a picture that can be read, or cut short\n"},
      {"Ormisk",
       {"--out", "o", "."},
       "Load .ERROR: could not load .",
       "ERROR: could not load .: a folder, not a picture\n"},
      {"Ormisk",
       {"none.png"},
       "Load none.pngERROR: could not load none.png",
       "ERROR: could not load none.png: No such file or directory\n"},
      // Checked before the work, the line its writer would print.
      {"TulvaneSegment",
       {"x.png", "--hierarchy", "missing", "--image", "x"},
       "Cannot open file missing/x.edge for writing",
       "Cannot open file missing/x.edge for writing: No such file or directory\n"},
      {"TulvaneSegment",
       {"x.png", "--ucm-out", "x_pb_map.png"},
       "Cannot open file x_pb_map.png for writing",
       "Cannot open file x_pb_map.png for writing: Is a directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    Workspace ws;
    // A photograph whose map's name is taken by a folder.
    test_support::writeWholeFile(ws.dir.file("x.png"),
                                 test_support::readWholeFile(SAMPLES_DIR "/images/coffee.png"));
    std::filesystem::create_directory(ws.dir.file("x_pb_map.png"));
    const ChildResult r = runBuilt(c.program, c.args, ws.dir, "");
    EXPECT_NE(r.output.find(c.output + "\n"), std::string::npos) << r.output;
    EXPECT_EQ(r.errors, c.errors);
  }
}

// "--name=value" is "--name value" in every program: the same output, status
// and standard error.
TEST(CommandLines, EveryProgramTakesAnOptionsValueAfterAnEqualsSign) {
  struct Pair {
    const char* program;
    Args spaced;
    Args joined;
  };
  const Pair pairs[] = {
      {"Ormisk", {"--threads", "0", "x.png"}, {"--threads=0", "x.png"}},
      {"Ormisk", {"--out", "plain/maps", "x.png"}, {"--out=plain/maps", "x.png"}},
      {"Tulvane", {"--jobs", "2", "empty.txt", "imgs/"}, {"--jobs=2", "empty.txt", "imgs/"}},
      {"Tulvane", {"--shard", "3/2", "empty.txt"}, {"--shard=3/2", "empty.txt"}},
      {"TulvaneHierarchy",
       {"--out", "missing/", "--image", "cup"},
       {"--out=missing/", "--image=cup"}},
      {"TulvaneHierarchy", {"--threads", "0"}, {"--threads=0"}},
      {"TulvaneSegment",
       {"p.png", "--hierarchy", "missing", "--image", "a"},
       {"p.png", "--hierarchy=missing", "--image=a"}},
      {"TulvaneSegment", {"p.png", "--threads", "2000"}, {"p.png", "--threads=2000"}},
      {"TulvaneEvaluate", {"--truth", "t", "--maps", "m"}, {"--truth=t", "--maps=m"}},
      {"TulvaneEvaluate",
       {"--truth", "t", "--maps", "m", "--max-dist", "1"},
       {"--truth=t", "--maps=m", "--max-dist=1"}},
      {"TulvaneEvaluate",
       {"--plot", "p.png", "--label", "a", "d"},
       {"--plot=p.png", "--label=a", "d"}},
      {"TulvaneEdges",
       {"--out", "plain/o", "--jobs", "0", "p.png"},
       {"--out=plain/o", "--jobs=0", "p.png"}},
  };
  for (const Pair& p : pairs) {
    SCOPED_TRACE(p.program + (" " + testing::PrintToString(p.joined)));
    Workspace spaced, joined;
    const ChildResult a = runBuilt(p.program, p.spaced, spaced.dir, "x");
    const ChildResult b = runBuilt(p.program, p.joined, joined.dir, "x");
    EXPECT_EQ(b.output, a.output);
    EXPECT_EQ(b.errors, a.errors);
    EXPECT_EQ(b.status, a.status);
    EXPECT_EQ(b.output.find("Unknown option"), std::string::npos) << b.output;
  }
}

// Every option a program's --help names is one it knows, given with "=":
// no such option is answered with "Unknown option".
TEST(CommandLines, EveryOptionOfTheHelpIsKnown) {
  for (const char* program : {"Ormisk", "Tulvane", "TulvaneHierarchy", "TulvaneSegment",
                              "TulvaneEvaluate", "TulvaneEdges"}) {
    Workspace ws;
    const ChildResult help = runBuilt(program, {"--help"}, ws.dir, "");
    ASSERT_EQ(help.status, 0);
    std::vector<std::string> options;
    for (size_t at = help.output.find("--"); at != std::string::npos;
         at = help.output.find("--", at + 2)) {
      size_t end = at + 2;
      while (
          end < help.output.size() &&
          (std::isalnum(static_cast<unsigned char>(help.output[end])) || help.output[end] == '-'))
        ++end;
      if (end > at + 2 && (at == 0 || help.output[at - 1] == ' ' || help.output[at - 1] == '['))
        options.push_back(help.output.substr(at, end - at));
    }
    ASSERT_GT(options.size(), 3u);
    for (const std::string& option : options) {
      SCOPED_TRACE(std::string(program) + " " + option);
      Workspace each;
      const ChildResult r = runBuilt(program, {option + "=x"}, each.dir, "x");
      EXPECT_EQ(r.output.rfind("Unknown option", 0), std::string::npos) << r.output;
    }
  }
}

}  // namespace

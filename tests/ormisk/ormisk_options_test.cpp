/*
 * Checks how command-line arguments become an action, settings, image paths and an error text, and
 * how settings become arguments again. Parsing reads options from the left up to the first path or
 * "--"; what follows is taken as paths. Most tests walk a table of argument lists and compare the
 * parsed command with the expected one through two small helpers. The last ones cover inputs whose
 * maps would share a name, and hold the help text against the option table, so that an option
 * added to one of them alone is noticed.
 */
#include "ormisk/ormisk_options.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace ormisk;
using namespace tulvane;

namespace {

using Args = std::vector<std::string>;

// Compares field by field. A field added to OrmiskSettings has to be added here too, or a parse
// that gets it wrong would still pass.
bool sameSettings(const OrmiskSettings& a, const OrmiskSettings& b) {
  return a.outDir == b.outDir && a.format == b.format && a.independent == b.independent &&
         a.precise == b.precise && a.threads == b.threads;
}

// Builds the expected settings in one expression for the tables. An empty outDir and 0 threads are
// what parsing leaves when those options are not given.
OrmiskSettings settings(const std::string& outDir, MapFormat format, bool independent, bool precise,
                        int threads) {
  OrmiskSettings s;
  s.outDir = outDir;
  s.format = format;
  s.independent = independent;
  s.precise = precise;
  s.threads = threads;
  return s;
}

TEST(ParseOrmiskCommand, OptionsFirstThenPaths) {
  struct Case {
    Args args;
    OrmiskSettings settings;
    Args paths;
  };
  // Default settings, expected wherever no option changes anything. The row with "--format jpg"
  // expects them too, which pins jpg as the default format.
  const OrmiskSettings none;
  const Case cases[] = {
      {{}, none, {}},
      {{"a.png", "b.jpg"}, none, {"a.png", "b.jpg"}},
      // Arguments after the first path are paths, whatever they look like.
      {{"a.png", "--out", "x"}, none, {"a.png", "--out", "x"}},
      {{"--", "-dash.png", "--precise"}, none, {"-dash.png", "--precise"}},
      {{"-", "a.png"}, none, {"-", "a.png"}},
      {{"--out", "maps", "a.png"}, settings("maps", MapFormat::jpg, false, false, 0), {"a.png"}},
      {{"--out=maps/", "--", "a.png"},
       settings("maps/", MapFormat::jpg, false, false, 0),
       {"a.png"}},
      {{"--format", "png", "a.png"}, settings("", MapFormat::png, false, false, 0), {"a.png"}},
      {{"--format=both", "a.png"}, settings("", MapFormat::both, false, false, 0), {"a.png"}},
      {{"--format", "jpg", "a.png"}, none, {"a.png"}},
      {{"--independent", "--precise", "a.png"},
       settings("", MapFormat::jpg, true, true, 0),
       {"a.png"}},
      {{"--threads", "3", "a.png"}, settings("", MapFormat::jpg, false, false, 3), {"a.png"}},
      {{"--threads=1024", "--"}, settings("", MapFormat::jpg, false, false, 1024), {}},
      // A later value replaces an earlier one.
      {{"--out", "a", "--out", "b", "x.png"},
       settings("b", MapFormat::jpg, false, false, 0),
       {"x.png"}},
      // A value may itself start with dashes.
      {{"--out", "--", "x.png"}, settings("--", MapFormat::jpg, false, false, 0), {"x.png"}},
  };
  // The parser drops the first "--" but keeps a lone "-" as a path. An empty argument list is
  // still a run, with no paths and no error, so refusing or explaining it is not the parser's
  // task.
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const OrmiskCommand command = parseOrmiskCommand(c.args);
    EXPECT_EQ(command.action, OrmiskAction::run);
    EXPECT_TRUE(sameSettings(command.settings, c.settings));
    EXPECT_EQ(command.paths, c.paths);
    EXPECT_EQ(command.error, "");
  }
}

// Parsing stops at the first of these options: in the third case --version is reached before
// --bogus, which would otherwise be refused as unknown.
TEST(ParseOrmiskCommand, HelpAndVersionWinWhereTheyStand) {
  EXPECT_EQ(parseOrmiskCommand({"--help"}).action, OrmiskAction::help);
  EXPECT_EQ(parseOrmiskCommand({"-h", "a.png"}).action, OrmiskAction::help);
  EXPECT_EQ(parseOrmiskCommand({"--precise", "--version", "--bogus"}).action,
            OrmiskAction::version);
  // After the first path they are paths.
  EXPECT_EQ(parseOrmiskCommand({"a.png", "--help"}).paths, (Args{"a.png", "--help"}));
  EXPECT_EQ(parseOrmiskCommand({"--", "--version"}).paths, Args{"--version"});
}

// An argument with a single dash that is no option of Ormisk's is the first
// image path, as every argument was before there were options; so is any
// argument after "--" or after the first path.
TEST(ParseOrmiskCommand, ArgumentsThatAreNoOptionArePaths) {
  const struct {
    Args args;
    Args paths;
  } cases[] = {
      {{"--", "--bogus", "a.png"}, {"--bogus", "a.png"}},
      {{"a.png", "--bogus"}, {"a.png", "--bogus"}},
      {{"-x.png"}, {"-x.png"}},
      {{"--precise", "-x.png", "--out", "d"}, {"-x.png", "--out", "d"}},
  };
  // In the last row --precise is still read as an option, then "-x.png" ends the options, so
  // "--out" and "d" come back as paths and set no folder.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const OrmiskCommand command = parseOrmiskCommand(c.args);
    EXPECT_EQ(command.action, OrmiskAction::run);
    EXPECT_EQ(command.paths, c.paths);
  }
}

// Two leading dashes before any path mean an option, so an unknown one is an error and not a file
// name. The hint names the closest known option: swapping two letters of --trheads gives
// --threads.
TEST(ParseOrmiskCommand, RefusesAMistypedOptionBeforeThePaths) {
  const OrmiskCommand command = parseOrmiskCommand({"--trheads", "4", "x.png"});
  EXPECT_EQ(command.action, OrmiskAction::refused);
  EXPECT_EQ(command.error, "Unknown option --trheads; did you mean --threads?\n");
}

TEST(ParseOrmiskCommand, RefusesBadValues) {
  struct Case {
    Args args;
    std::string error;
  };
  // "--out" at the end lacks a value, while "--out=" has an empty one, and the messages differ.
  // Format names are case-sensitive. For threads, 0 and 1025 lie just outside the range, "+4" must
  // fail although common number parsers accept a sign, and the 20-digit value exceeds 64 bits, so
  // it must be refused and not wrap round into the range.
  const Case cases[] = {
      {{"--out"}, "INPUT ERROR: --out needs a value\n"},
      {{"--out="}, "INPUT ERROR: --out needs a folder\n"},
      {{"--format", "gif", "a.png"}, "INPUT ERROR: --format takes jpg, png or both, not \"gif\"\n"},
      {{"--format=PNG", "a.png"}, "INPUT ERROR: --format takes jpg, png or both, not \"PNG\"\n"},
      {{"--threads", "0", "a.png"},
       "INPUT ERROR: --threads takes a whole number from 1 to 1024, not \"0\"\n"},
      {{"--threads", "1025"},
       "INPUT ERROR: --threads takes a whole number from 1 to 1024, not \"1025\"\n"},
      {{"--threads", "+4"},
       "INPUT ERROR: --threads takes a whole number from 1 to 1024, not \"+4\"\n"},
      {{"--threads", "99999999999999999999"},
       "INPUT ERROR: --threads takes a whole number from 1 to 1024, not "
       "\"99999999999999999999\"\n"},
      {{"--threads"}, "INPUT ERROR: --threads needs a value\n"},
      {{"--precise=yes"}, "INPUT ERROR: --precise takes no value\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const OrmiskCommand command = parseOrmiskCommand(c.args);
    EXPECT_EQ(command.action, OrmiskAction::refused);
    // The error is the complete text with its newline, so it can be printed as it stands.
    EXPECT_EQ(command.error, c.error);
  }
}

TEST(OrmiskOptionArguments, GiveTheSameSettingsToAnotherRun) {
  // The folder "out dir" has to stay one argument in spite of its space, and "--odd" has to be
  // read back as the value of --out although it looks like an option.
  const OrmiskSettings cases[] = {
      OrmiskSettings{},
      settings("out dir", MapFormat::png, false, false, 0),
      settings("", MapFormat::both, true, true, 7),
      settings("--odd", MapFormat::jpg, false, true, 0),
  };
  for (const OrmiskSettings& s : cases) {
    Args args = ormiskOptionArguments(s);
    SCOPED_TRACE(testing::PrintToString(args));
    // Ends the options, so that the path after it is taken as a path despite its dash, as a caller
    // passing on arbitrary file names needs.
    args.push_back("--");
    args.push_back("-image.png");
    const OrmiskCommand command = parseOrmiskCommand(args);
    EXPECT_EQ(command.action, OrmiskAction::run);
    EXPECT_TRUE(sameSettings(command.settings, s));
    EXPECT_EQ(command.paths, Args{"-image.png"});
  }
  EXPECT_TRUE(ormiskOptionArguments(OrmiskSettings{}).empty()) << "defaults add no argument";
  // The list stands in parentheses because the preprocessor would otherwise split the macro's
  // arguments at the commas inside the braces. It also fixes the order in which the options are
  // written.
  EXPECT_EQ(
      ormiskOptionArguments(settings("m", MapFormat::both, true, true, 2)),
      (Args{"--out", "m", "--format", "both", "--independent", "--precise", "--threads", "2"}));
}

TEST(FindSharedMapName, OnlyWithAnOutputFolder) {
  std::string first, second, map;
  const Args inputs = {"x/pic.png", "a.png", "y\\pic.jpg", "pic.tif"};
  // Without a folder the maps lie beside their inputs, in x, in y and in the current directory, so
  // equal file names do not collide.
  EXPECT_FALSE(findSharedMapName(inputs, OrmiskSettings{}, first, second, map));
  // Three inputs would give maps/pic_pb_map.png; the first two in input order are reported, and
  // pic.tif is not. The backslash in "y\\pic.jpg" counts as a folder separator. ASSERT stops the
  // test here, as the strings checked next are meaningful only after a find.
  ASSERT_TRUE(findSharedMapName(inputs, settings("maps", MapFormat::png, false, false, 0), first,
                                second, map));
  EXPECT_EQ(first, "x/pic.png");
  EXPECT_EQ(second, "y\\pic.jpg");
  EXPECT_EQ(map, "maps/pic_pb_map.png");
  // Only the last extension is dropped: a.b.png gives a.b_pb_map.jpg, which does not clash with
  // a_pb_map.jpg.
  EXPECT_FALSE(findSharedMapName({"a.png", "b.png", "a.b.png"},
                                 settings("m", MapFormat::jpg, false, false, 0), first, second,
                                 map));
}

TEST(OrmiskUsage, NamesEveryOption) {
  const std::string usage = ormiskUsage();
  // Searching backwards from position 0 can match only at the start, so this tests that the text
  // begins with the usage line.
  EXPECT_EQ(usage.rfind("usage: Ormisk [OPTION...] [--] IMAGE...\n", 0), 0u);
  for (const char* option : {"--out DIR", "--format F", "--independent", "--precise", "--threads N",
                             "--help", "--version"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

// The option table gives the hints: its names are the long options the
// --help text names, each once.
TEST(OrmiskOptions, OptionTableNamesTheOptionsOfTheHelp) {
  const std::vector<std::string> names = optionNames(ormiskOptionTable());
  // A set drops duplicates, so equal sizes prove that no name stands twice in the table. The names
  // from the help go through a set as well, because a text may mention an option more than once.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  const std::vector<std::string> inHelp = longOptionsIn(ormiskUsage());
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            std::set<std::string>(inHelp.begin(), inHelp.end()));
}

}  // namespace

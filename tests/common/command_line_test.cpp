/*
 * Checks how command-line arguments are recognised, read and refused. Option names come either
 * from the dashed words of a help text or from a table that also gives each option's kind and
 * range; both sources must lead to the same hints. Reading starts at an index into the arguments,
 * fills in an option's name, value and table entry, and leaves the index on the last argument
 * used. The refusal lines are then built from that result or from the closest known name.
 */
#include "common/command_line.hpp"

#include <gtest/gtest.h>

using namespace tulvane;

namespace {

// The traps are in the prose: --out-of-date counts as an option since it stands as a word of its
// own, a--b does not since its dashes are inside a word, and the closing --threads- adds no entry.
const char* const help =
    "usage: P [OPTION...] IMAGE...\n"
    "  --out DIR      write here; --out-of-date is no option, a--b neither\n"
    "  --threads N    N threads\n"
    "  --independent  restart\n"
    "  --render-layout single|panels\n"
    "  --help         this text; see --threads-\n";

TEST(CommandLine, LongOptionsAreTheHelpTextsDashedWords) {
  EXPECT_EQ(longOptionsIn(help),
            (std::vector<std::string>{"--out", "--out-of-date", "--threads", "--independent",
                                      "--render-layout", "--help"}));
  EXPECT_TRUE(longOptionsIn("no options at all -- just text, ---x").empty());
}

TEST(CommandLine, WhatIsALongOption) {
  struct Case {
    const char* arg;
    bool isLong;
  };
  // A name must stand between the dashes and any equals sign, so "--=x" fails just as a bare "--"
  // does.
  const Case cases[] = {{"--threads", true}, {"--out=maps", true}, {"--x", true},
                        {"--", false},       {"-odd.png", false},  {"-", false},
                        {"--=x", false},     {"x.png", false},     {"", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(isLongOption(c.arg), c.isLong);
  }
}

TEST(CommandLine, TheClosestOptionOrNone) {
  const std::vector<std::string> known = longOptionsIn(help);
  struct Case {
    const char* arg;
    const char* closest;
  };
  // An empty closest name means that nothing is near enough to suggest. Cutting "=4" off matters:
  // "--threadss" is one letter away from --threads, but with its value it would be three.
  const Case cases[] = {
      {"--trheads", "--threads"},         // two letters swapped
      {"--thread", "--threads"},          // one missing
      {"--threadss=4", "--threads"},      // the value is not compared
      {"--indepedent", "--independent"},  // one missing in a long name
      {"--ot", "--out"},
      {"--render-layuot", "--render-layout"},
      {"--colour", ""},  // nothing near
      {"--zzzzzzzzzzzz", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arg);
    EXPECT_EQ(closestOption(c.arg, known), c.closest);
  }
  EXPECT_EQ(closestOption("--out", {}), "");
}

TEST(CommandLine, TheRefusalLine) {
  EXPECT_EQ(unknownOptionLine("--trheads", help),
            "Unknown option --trheads; did you mean --threads?\n");
  EXPECT_EQ(unknownOptionLine("--ouy=maps", help), "Unknown option --ouy; did you mean --out?\n");
  EXPECT_EQ(unknownOptionLine("--colour", help),
            "Unknown option --colour; --help lists the options\n");
  // The line is recognised without a suggestion in it too, while another kind of refusal is not
  // mistaken for it.
  EXPECT_TRUE(isUnknownOptionLine(unknownOptionLine("--colour", help)));
  EXPECT_FALSE(isUnknownOptionLine("Unknown argument x\n"));
}

// The two numbers are the inclusive range of a whole or fraction value; text and flag entries
// leave them at 0. A later test finds --max-dist by its position, so the order matters.
const OptionTable table = {
    {"--out", OptionKind::text, 0, 0, "  --out DIR   here\n"},
    {"--threads", OptionKind::whole, 1, 1024, "  --threads N threads\n"},
    {"--max-dist", OptionKind::fraction, 0, 0.05, "  --max-dist D  tolerance\n"},
    {"--precise", OptionKind::flag, 0, 0, "  --precise   exact\n"},
};

TEST(CommandLine, ReadingAnOptionAgainstItsTable) {
  struct Case {
    std::vector<std::string> args;
    OptionRead read;
    std::string name, value;
    size_t next;  // where k is left
  };
  // A separate value moves k to 1 even when it is refused, as with 1025; a joined one leaves k at
  // 0. "-0" passes because it equals the lower bound 0, while nan lies in no range. An unknown
  // option keeps its name but not its value.
  const Case cases[] = {
      {{"--out", "maps"}, OptionRead::taken, "--out", "maps", 1},
      {{"--out=maps"}, OptionRead::taken, "--out", "maps", 0},
      {{"--out="}, OptionRead::taken, "--out", "", 0},
      {{"--out=a=b"}, OptionRead::taken, "--out", "a=b", 0},
      {{"--out", "--precise"}, OptionRead::taken, "--out", "--precise", 1},  // a value as given
      {{"--out"}, OptionRead::missingValue, "--out", "", 0},
      {{"--threads", "8"}, OptionRead::taken, "--threads", "8", 1},
      {{"--threads=1024"}, OptionRead::taken, "--threads", "1024", 0},
      {{"--threads=0"}, OptionRead::badValue, "--threads", "0", 0},
      {{"--threads", "1025"}, OptionRead::badValue, "--threads", "1025", 1},
      {{"--threads=+4"}, OptionRead::badValue, "--threads", "+4", 0},
      {{"--threads= 4"}, OptionRead::badValue, "--threads", " 4", 0},
      {{"--max-dist=0.011"}, OptionRead::taken, "--max-dist", "0.011", 0},
      {{"--max-dist=5e-3"}, OptionRead::taken, "--max-dist", "5e-3", 0},
      {{"--max-dist=0.06"}, OptionRead::badValue, "--max-dist", "0.06", 0},
      {{"--max-dist=nan"}, OptionRead::badValue, "--max-dist", "nan", 0},
      {{"--max-dist=-0"}, OptionRead::taken, "--max-dist", "-0", 0},
      {{"--precise"}, OptionRead::taken, "--precise", "", 0},
      {{"--precise=1"}, OptionRead::unwantedValue, "--precise", "1", 0},
      {{"--colour=red"}, OptionRead::unknown, "--colour", "", 0},
      {{"--"}, OptionRead::notOption, "", "", 0},
      {{"-j"}, OptionRead::notOption, "", "", 0},
      {{"x.png"}, OptionRead::notOption, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    size_t k = 0;
    OptionArgument option;
    EXPECT_EQ(readOption(table, c.args, k, option), c.read);
    EXPECT_EQ(option.name, c.name);
    EXPECT_EQ(option.value, c.value);
    EXPECT_EQ(k, c.next);
    // The kind is looked at after the outcome, because an argument that is not a known option has
    // no table entry to read.
    if (c.read == OptionRead::taken && option.spec->kind == OptionKind::whole) {
      EXPECT_EQ(option.number, std::stod(c.value));
    }
  }
}

TEST(CommandLine, TheTablesHelpHintsAndRefusals) {
  EXPECT_EQ(optionHelp(table),
            "  --out DIR   here\n  --threads N threads\n  --max-dist D  tolerance\n"
            "  --precise   exact\n");
  EXPECT_EQ(optionNames(table),
            (std::vector<std::string>{"--out", "--threads", "--max-dist", "--precise"}));
  // The hints are the table's names, as they are the help text's.
  for (const char* arg : {"--trheads=4", "--ot", "--precsie", "--colour"}) {
    SCOPED_TRACE(arg);
    EXPECT_EQ(unknownOptionLine(arg, table), unknownOptionLine(arg, optionHelp(table)));
  }
  EXPECT_EQ(unknownOptionLine("--trheads=4", table),
            "Unknown option --trheads; did you mean --threads?\n");
  // The result points into the table itself, and a mere prefix such as --max finds nothing.
  EXPECT_EQ(findOption(table, "--max-dist"), &table[2]);
  EXPECT_EQ(findOption(table, "--max"), nullptr);
  const std::vector<std::string> args = {"--threads=0", "--max-dist", "1"};
  size_t k = 0;
  OptionArgument option;
  ASSERT_EQ(readOption(table, args, k, option), OptionRead::badValue);
  EXPECT_EQ(badValueLine(option), "Bad --threads 0 (1..1024)\n");
  // The first read leaves k at 0, its value being joined, so k is moved on by hand. The same
  // option object is filled again, and the range in the message must now be that of --max-dist.
  k = 1;
  ASSERT_EQ(readOption(table, args, k, option), OptionRead::badValue);
  EXPECT_EQ(badValueLine(option), "Bad --max-dist 1 (0..0.05)\n");
}

}  // namespace

#include "common/command_line.hpp"

#include <gtest/gtest.h>

namespace {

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
  EXPECT_TRUE(isUnknownOptionLine(unknownOptionLine("--colour", help)));
  EXPECT_FALSE(isUnknownOptionLine("Unknown argument x\n"));
}

}  // namespace

/*
 * Checks how Tulvane reads its command line and what it makes of the result, by direct calls and
 * without starting a process. parseBatchCommand turns arguments into a BatchCommand, whose action
 * tells a run from help, usage or a refusal; its settings are what inShard, runArguments and
 * isClassicBatch decide from, and those are mostly tested on settings filled in by hand. The last
 * two tests hold the usage text against a list of options and against the option table.
 */
#include "tulvane/batch/batch_options.hpp"

#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace ormisk;
using namespace tulvane;

namespace {

using Args = std::vector<std::string>;

TEST(ParseBatchCommand, OptionsFirstThenListAndPrefix) {
  struct Case {
    Args args;
    std::string list, prefix;
    // Zero jobs and a zero shardCount mean that the option was not given; --shard 0/1 still shows,
    // as a count of 1.
    int jobs, shardIndex, shardCount;
    Args passedOn;  // the map options every run gets
  };
  const Case cases[] = {
      {{"list.txt", "imgs/"}, "list.txt", "imgs/", 0, 0, 0, {}},
      {{"list.txt"}, "list.txt", "", 0, 0, 0, {}},
      {{"-j", "4", "list.txt", "p/"}, "list.txt", "p/", 4, 0, 0, {}},
      {{"--jobs", "2", "--", "-list", "-p"}, "-list", "-p", 2, 0, 0, {}},
      {{"--jobs=16", "--shard=2/3", "l"}, "l", "", 16, 2, 3, {}},
      {{"--shard", "0/1", "l"}, "l", "", 0, 0, 1, {}},
      {{"--out", "maps", "--format=both", "--independent", "--precise", "--threads", "2", "l"},
       "l",
       "",
       0,
       0,
       0,
       {"--out", "maps", "--format", "both", "--independent", "--precise", "--threads", "2"}},
      {{"--format", "jpg", "l"}, "l", "", 0, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const BatchCommand command = parseBatchCommand(c.args);
    ASSERT_EQ(command.action, BatchAction::run) << command.error;
    EXPECT_EQ(command.settings.listPath, c.list);
    EXPECT_EQ(command.settings.prefix, c.prefix);
    EXPECT_EQ(command.settings.jobs, c.jobs);
    EXPECT_EQ(command.settings.shardIndex, c.shardIndex);
    EXPECT_EQ(command.settings.shardCount, c.shardCount);
    // Options come back in one spelling and order, as separate words: --format=both turns into two
    // arguments. --format jpg gives nothing, the same as no option.
    EXPECT_EQ(ormiskOptionArguments(command.settings.ormisk), c.passedOn);
  }
}

// A first argument with a single dash that is no option of Tulvane's is the
// list file, as it was before there were options; one spelled "--name" is a
// slip, and so is anything after the prefix.
TEST(ParseBatchCommand, AnArgumentThatIsNoOptionIsTheList) {
  BatchCommand command = parseBatchCommand({"-bogus.txt", "imgs/"});
  EXPECT_EQ(command.action, BatchAction::run);
  EXPECT_EQ(command.settings.listPath, "-bogus.txt");
  EXPECT_EQ(command.settings.prefix, "imgs/");
  EXPECT_TRUE(isClassicBatch(command.settings));
  // After the dashes even a word that looks like a long option is taken as the list.
  command = parseBatchCommand({"--", "--bogus", "imgs/"});
  EXPECT_EQ(command.action, BatchAction::run);
  EXPECT_EQ(command.settings.listPath, "--bogus");
  command = parseBatchCommand({"--jbos", "2", "list.txt", "imgs/"});
  EXPECT_EQ(command.action, BatchAction::refused);
  EXPECT_EQ(command.error, "Unknown option --jbos; did you mean --jobs?\n");
  // Options count only before the list: --out after the prefix is a surplus argument like any
  // other and gives the usage.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list.txt", "imgs/", "--out", "maps"},
        std::vector<std::string>{"list.txt", "imgs/", "extra_arg"}}) {
    SCOPED_TRACE(args.back());
    EXPECT_EQ(parseBatchCommand(args).action, BatchAction::usage);
  }
}

TEST(ParseBatchCommand, HelpVersionUsageAndRefusals) {
  EXPECT_EQ(parseBatchCommand({"--help", "l"}).action, BatchAction::help);
  EXPECT_EQ(parseBatchCommand({"-j", "2", "--version"}).action, BatchAction::version);
  EXPECT_EQ(parseBatchCommand({}).action, BatchAction::usage);
  EXPECT_EQ(parseBatchCommand({"-j", "3", "--"}).action, BatchAction::usage);
  struct Case {
    Args args;
    std::string error;
  };
  // Messages repeat the option as typed, -j or --jobs, and the refused value where there is one. K
  // counts from 0, so 2/2 is already one past the last shard of 2.
  const Case cases[] = {
      {{"-j"}, "INPUT ERROR: -j needs a value\n"},
      {{"--jobs", "0", "l"},
       "INPUT ERROR: --jobs takes a whole number from 1 to 1024, not \"0\"\n"},
      {{"-j", "x", "l"}, "INPUT ERROR: -j takes a whole number from 1 to 1024, not \"x\"\n"},
      {{"--jobs=2000", "l"},
       "INPUT ERROR: --jobs takes a whole number from 1 to 1024, not \"2000\"\n"},
      {{"--shard", "2/2", "l"}, "INPUT ERROR: --shard takes K/N with 0 <= K < N, not \"2/2\"\n"},
      {{"--shard", "1", "l"}, "INPUT ERROR: --shard takes K/N with 0 <= K < N, not \"1\"\n"},
      {{"--shard=-1/4", "l"}, "INPUT ERROR: --shard takes K/N with 0 <= K < N, not \"-1/4\"\n"},
      {{"--shard", "0/0", "l"}, "INPUT ERROR: --shard takes K/N with 0 <= K < N, not \"0/0\"\n"},
      {{"--format", "tiff", "l"}, "INPUT ERROR: --format takes jpg, png or both, not \"tiff\"\n"},
      {{"--threads", "0", "l"},
       "INPUT ERROR: --threads takes a whole number from 1 to 1024, not \"0\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const BatchCommand command = parseBatchCommand(c.args);
    EXPECT_EQ(command.action, BatchAction::refused);
    EXPECT_EQ(command.error, c.error);
  }
}

TEST(InShard, ShardsAreDisjointAndCoverTheList) {
  for (int count : {1, 2, 3, 4, 7}) {
    // A multiset, so that a position taken by two shards is counted twice. 23 divides evenly by
    // none of the counts above 1: with 7, shards 0 and 1 take 4 positions and the other five take
    // 3.
    std::multiset<size_t> covered;
    for (int index = 0; index < count; ++index) {
      BatchSettings settings;
      settings.shardIndex = index;
      settings.shardCount = count;
      for (size_t position = 0; position < 23; ++position) {
        if (inShard(position, settings)) {
          covered.insert(position);
          EXPECT_EQ(static_cast<int>(position % count), index);
        }
      }
    }
    // The right size alone could hide one gap and one overlap, so every position is counted as
    // well.
    EXPECT_EQ(covered.size(), 23u) << count;
    for (size_t position = 0; position < 23; ++position) EXPECT_EQ(covered.count(position), 1u);
  }
  EXPECT_TRUE(inShard(12345, BatchSettings{})) << "without --shard every name runs";
}

TEST(RunArguments, OneArgumentWithoutOptionsElseOptionsAndDashes) {
  BatchSettings plain;
  EXPECT_EQ(runArguments(plain, "imgs/a.png"), Args{"imgs/a.png"});
  // The shown line has no quotes, so the space in this single argument looks like a break between
  // two.
  EXPECT_EQ(runCommandLine(runArguments(plain, "my imgs/a.png")), "Ormisk my imgs/a.png");
  EXPECT_TRUE(isClassicBatch(plain));

  BatchSettings options;
  options.ormisk.outDir = "maps";
  options.ormisk.precise = true;
  // Without the dashes Ormisk could take -a.png for an option.
  EXPECT_EQ(runArguments(options, "-a.png"), (Args{"--out", "maps", "--precise", "--", "-a.png"}));
  EXPECT_EQ(runCommandLine(runArguments(options, "a.png")), "Ormisk --out maps --precise -- a.png");
  EXPECT_FALSE(isClassicBatch(options));

  // A single job or a single shard changes neither the arguments nor the names run, yet it already
  // ends the classic batch: having given the option is what counts.
  BatchSettings jobs;
  jobs.jobs = 1;
  EXPECT_EQ(runArguments(jobs, "a.png"), Args{"a.png"});
  EXPECT_FALSE(isClassicBatch(jobs));
  BatchSettings shard;
  shard.shardCount = 1;
  EXPECT_FALSE(isClassicBatch(shard));
}

TEST(BatchUsage, NamesEveryOption) {
  const std::string usage = batchUsage();
  for (const char* option : {"--jobs N", "-j", "--shard K/N", "--out DIR", "--format F",
                             "--independent", "--precise", "--threads N", "--help", "--version"}) {
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  }
}

// The option table gives the hints: its names are the long options the
// --help text names, each once.
TEST(BatchOptions, OptionTableNamesTheOptionsOfTheHelp) {
  const std::vector<std::string> names = optionNames(batchOptionTable());
  // Sizes match only when no name is in the table twice; the help text may repeat one, so the
  // comparison below is between sets.
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()).size(), names.size());
  const std::vector<std::string> inHelp = longOptionsIn(batchUsage());
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()),
            std::set<std::string>(inHelp.begin(), inHelp.end()));
}

}  // namespace

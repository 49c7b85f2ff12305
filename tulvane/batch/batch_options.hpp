// Tulvane's command-line options.
//
//   Tulvane [OPTION...] [--] LISTFILE [PREFIX]
//
// Options come first; `--` ends them, and the first argument that is not an
// option is the list file, the next one the prefix, and nothing may follow
// them; a long option that is none of these is refused
// (common/command_line.hpp). Besides its own options (--jobs, --shard, --help,
// --version) Tulvane takes Ormisk's map options (--out, --format,
// --independent, --precise, --threads; ormisk_options.hpp) and passes them on
// to every run. Without any option the batch is exactly the classic one
// (batch_runner.hpp). The parser prints nothing; batch_command prints.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "ormisk/ormisk_options.hpp"

namespace tulvane {

// The largest --jobs value accepted.
constexpr int maxBatchJobs = int(maxJobCount);

struct BatchSettings {
  std::string listPath;
  std::string prefix;             // empty when not given
  ormisk::OrmiskSettings ormisk;  // passed on to every run
  int jobs = 0;                   // 0: one run at a time on the shared console
  int shardIndex = 0;             // with shardCount > 0: run positions p with p % count == index
  int shardCount = 0;             // 0: every name
  bool strict = false;            // -1 when any run failed, the failed ones listed (as with jobs)
};

enum class BatchAction {
  run,      // run the batch
  help,     // print batchUsage(), exit 0
  version,  // print versionLine("Tulvane"), exit 0
  usage,    // no list file, or arguments after the prefix: print
            // "usage: Tulvane LISTFILE PREFIX\n", exit -1
  refused,  // print `error`, exit -1
};

struct BatchCommand {
  BatchAction action = BatchAction::run;
  BatchSettings settings;
  std::string error;  // with refused, the line to print ("\n" included)
};

// --- process ---------------------------------------------------------------

// Parses the whole command line (program name excluded).
BatchCommand parseBatchCommand(const std::vector<std::string>& args);

// --- query -----------------------------------------------------------------

// True when no option changes the classic batch.
bool isClassicBatch(const BatchSettings& settings);

// True when the name at 0-based list position `position` belongs to the shard.
bool inShard(size_t position, const BatchSettings& settings);

// The arguments of one run for the image `argument` (prefix and name): the
// map options, "--" and the argument; the argument alone without options.
std::vector<std::string> runArguments(const BatchSettings& settings, const std::string& argument);

// The line printed before a run: "Ormisk" and each argument after a blank.
std::string runCommandLine(const std::vector<std::string>& arguments);

// The options: --jobs, --shard, the map options, --help, --version
// (common/command_line.hpp); "-j" is "--jobs".
const OptionTable& batchOptionTable();

// The --help text.
std::string batchUsage();

}  // namespace tulvane

/*
 * Turns Tulvane's arguments into a BatchCommand and, in the other direction, the parsed settings
 * into the arguments of a single run. The parser offers each argument first to Tulvane's own
 * option table and then to the map option parser, which fills settings.ormisk. The combined table
 * is used only for the unknown-option message and the help text. Outcomes, refusals included,
 * travel back in the command's action and error.
 */
#include "tulvane/batch/batch_options.hpp"

#include <cstdlib>

#include "common/command_line.hpp"
#include "tulvane/batch/batch_runner.hpp"

namespace tulvane {

using namespace ormisk;

namespace {

// A decimal whole number in [low, high], digits only.
bool wholeNumber(const std::string& text, long low, long high, long& value) {
  // Nine digits at most keep strtol within a 32-bit long. Leading zeros count too, so a ten-digit
  // "0000000001" is refused.
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  value = std::strtol(text.c_str(), nullptr, 10);
  return value >= low && value <= high;
}

// A lone "-" is no option, so it ends the options and is taken as the list file.
bool isOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// Splits at the first slash. In "1/2/3" the second part is "2/3", which fails the digits-only
// check. The settings are written only once both numbers have passed, so a refused text leaves
// them as they were; "3/4" is accepted and "4/4" is not.
bool parseShard(const std::string& text, BatchSettings& settings) {
  const size_t slash = text.find('/');
  if (slash == std::string::npos) return false;
  long index = 0, count = 0;
  if (!wholeNumber(text.substr(0, slash), 0, 99999999, index) ||
      !wholeNumber(text.substr(slash + 1), 1, 99999999, count) || index >= count) {
    return false;
  }
  settings.shardIndex = static_cast<int>(index);
  settings.shardCount = static_cast<int>(count);
  return true;
}

// Tulvane's own options.
const OptionTable& batchOwnOptionTable() {
  static const OptionTable table = {
      {"--jobs", OptionKind::whole, 1, double(maxBatchJobs),
       "  -j, --jobs N       up to N runs at a time; each run's output is printed whole,\n"
       "                     in list order; runs get an empty standard input; failed runs\n"
       "                     are listed at the end and the status is -1\n"},
      {"--shard", OptionKind::text, 0, 0,
       "  --shard K/N        run only the names at 0-based positions p with p % N == K\n"},
      {"--strict", OptionKind::flag, 0, 0,
       "  --strict           one run at a time too: failed runs are listed at the end\n"
       "                     and the status is -1 (for scripts: Tulvane ... && ...)\n"},
  };
  return table;
}

}  // namespace

// The order is own options, map options, then --help and --version. batchUsage cuts the table by
// these positions, so a new entry must go into its own group.
const OptionTable& batchOptionTable() {
  static const OptionTable table = [] {
    OptionTable all = batchOwnOptionTable();
    for (const OptionSpec& spec : mapOptionTable()) all.push_back(spec);
    all.push_back({"--help", OptionKind::flag, 0, 0, "  --help             print this text\n"});
    all.push_back(
        {"--version", OptionKind::flag, 0, 0, "  --version          print the version\n"});
    return all;
  }();
  return table;
}

BatchCommand parseBatchCommand(const std::vector<std::string>& args) {
  BatchCommand command;
  BatchSettings& settings = command.settings;
  // Returns a copy of the command, so that a refusal is a single return statement in the loop
  // below.
  auto refuse = [&command](const std::string& error) {
    command.action = BatchAction::refused;
    command.error = error;
    return command;
  };
  size_t i = 0;
  while (i < args.size() && isOption(args[i])) {
    const std::string arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    // Help and version return at once: a bad option before them is still refused, while whatever
    // follows is not looked at.
    if (arg == "--help" || arg == "-h") {
      command.action = BatchAction::help;
      return command;
    }
    if (arg == "--version") {
      command.action = BatchAction::version;
      return command;
    }
    if (arg.rfind("--help=", 0) == 0 || arg.rfind("--version=", 0) == 0)
      return refuse("INPUT ERROR: " + arg.substr(0, arg.find('=')) + " takes no value\n");
    // "-j N" is "--jobs N"; "--jobs=N", "--shard=K/N" as everywhere.
    std::vector<std::string> spelled;
    const std::vector<std::string>* from = &args;
    size_t k = i;
    // The short form is rewritten into a small list of its own, so k counts within that list and
    // not within args. With nothing after "-j" the list holds the name alone, and the missing
    // value is found by the same path as for --jobs.
    if (arg == "-j") {
      spelled = {"--jobs"};
      if (i + 1 < args.size()) spelled.push_back(args[i + 1]);
      from = &spelled;
      k = 0;
    }
    OptionArgument option;
    const size_t first = k;
    const OptionRead read = readOption(batchOwnOptionTable(), *from, k, option);
    if (read != OptionRead::notOption && read != OptionRead::unknown) {
      // The message names the option the way the user typed it.
      const std::string name = arg == "-j" ? "-j" : option.name;
      if (read == OptionRead::missingValue)
        return refuse("INPUT ERROR: " + name + " needs a value\n");
      // A missing value has been dealt with above, so what remains for --jobs is a value that is
      // not accepted.
      if (option.name == "--jobs" && read != OptionRead::taken) {
        return refuse("INPUT ERROR: " + name + " takes a whole number from 1 to " +
                      std::to_string(maxBatchJobs) + ", not \"" + option.value + "\"\n");
      }
      if (read == OptionRead::unwantedValue)
        return refuse("INPUT ERROR: " + name + " takes no value\n");
      if (option.name == "--strict") settings.strict = true;
      if (option.name == "--jobs") settings.jobs = static_cast<int>(option.number);
      if (option.name == "--shard" && !parseShard(option.value, settings)) {
        return refuse("INPUT ERROR: --shard takes K/N with 0 <= K < N, not \"" + option.value +
                      "\"\n");
      }
      // k now stands on the last argument read, in whichever list was used. "-j 4" moves k from 0
      // to 1 and i by 2; "--jobs=4" leaves k in place and moves i by 1.
      i += k - first + 1;
      continue;
    }
    size_t used = 0;
    std::string error;
    const OptionStep step = parseMapOption(args, i, settings.ormisk, used, error);
    // A long option we do not know is a slip; anything else is the list
    // file, as the first argument was before there were options.
    if (step == OptionStep::notThisSet && isLongOption(arg))
      return refuse(unknownOptionLine(arg, batchOptionTable()));
    if (step == OptionStep::notThisSet) break;
    if (step == OptionStep::bad) return refuse(error);
    i += used;
  }
  if (i >= args.size()) {
    command.action = BatchAction::usage;
    return command;
  }
  settings.listPath = args[i];
  if (i + 1 < args.size()) settings.prefix = args[i + 1];
  // Exactly LISTFILE and PREFIX: an option or a name after them would be
  // ignored, and the maps would go where the user did not ask.
  if (i + 2 < args.size()) command.action = BatchAction::usage;
  return command;
}

// Zero can only mean "not given" here, because --jobs and the N of --shard both start at 1.
// "--shard 0/1" therefore is not classic, although it selects every name.
bool isClassicBatch(const BatchSettings& settings) {
  return settings.jobs == 0 && settings.shardCount == 0 && !settings.strict &&
         ormiskOptionArguments(settings.ormisk).empty();
}

// With K/N = 1/3 the positions 1, 4, 7 and so on are run, and the shards 0 to N-1 together cover
// each name once. Testing for 0 first also keeps the remainder from dividing by zero.
bool inShard(size_t position, const BatchSettings& settings) {
  return settings.shardCount == 0 || position % static_cast<size_t>(settings.shardCount) ==
                                         static_cast<size_t>(settings.shardIndex);
}

std::vector<std::string> runArguments(const BatchSettings& settings, const std::string& argument) {
  std::vector<std::string> arguments = ormiskOptionArguments(settings.ormisk);
  // The "--" keeps a path that begins with '-' from being read as one more option.
  if (!arguments.empty()) arguments.push_back("--");
  arguments.push_back(argument);
  return arguments;
}

// Joins without quoting, so a prefix containing a blank looks like two arguments; the line is for
// reading, not for a shell.
std::string runCommandLine(const std::vector<std::string>& arguments) {
  std::string line = kOrmiskProgramName;
  for (const std::string& argument : arguments) line += " " + argument;
  return line;
}

std::string batchUsage() {
  const OptionTable& table = batchOptionTable();
  // Cuts the combined table by group sizes: the first slice is Tulvane's own options, the last is
  // what follows the map options, whose text comes from mapOptionsHelp instead.
  const size_t own = batchOwnOptionTable().size(), map = mapOptionTable().size();
  return "usage: Tulvane [OPTION...] [--] LISTFILE [PREFIX]\n"
         "Runs Ormisk on PREFIX followed by each whitespace-separated name of LISTFILE.\n" +
         optionHelp(OptionTable(table.begin(), table.begin() + own)) +
         "Passed on to every run of Ormisk:\n" + mapOptionsHelp() +
         optionHelp(OptionTable(table.begin() + own + map, table.end()));
}

}  // namespace tulvane

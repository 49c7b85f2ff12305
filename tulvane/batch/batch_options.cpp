#include "tulvane/batch/batch_options.hpp"

#include <cstdlib>

#include "common/command_line.hpp"
#include "tulvane/batch/batch_runner.hpp"

namespace {

// A decimal whole number in [low, high], digits only.
bool wholeNumber(const std::string& text, long low, long high, long& value) {
  if (text.empty() || text.size() > 9) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  value = std::strtol(text.c_str(), nullptr, 10);
  return value >= low && value <= high;
}

bool isOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

// The value of the option at args[i], spelled "--name value", "-j value" or
// "--name=value"; false when it is missing.
bool optionValue(const std::vector<std::string>& args, size_t& i, const std::string& name,
                 std::string& value) {
  const std::string& arg = args[i];
  if (arg.size() > name.size() && arg.compare(0, name.size() + 1, name + "=") == 0) {
    value = arg.substr(name.size() + 1);
    return true;
  }
  if (i + 1 >= args.size()) return false;
  value = args[++i];
  return true;
}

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

}  // namespace

BatchCommand parseBatchCommand(const std::vector<std::string>& args) {
  BatchCommand command;
  BatchSettings& settings = command.settings;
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
    if (arg == "--help" || arg == "-h") {
      command.action = BatchAction::help;
      return command;
    }
    if (arg == "--version") {
      command.action = BatchAction::version;
      return command;
    }
    const bool jobs = arg == "-j" || arg == "--jobs" || arg.rfind("--jobs=", 0) == 0;
    const bool shard = arg == "--shard" || arg.rfind("--shard=", 0) == 0;
    if (jobs || shard) {
      const std::string name = jobs && arg == "-j" ? "-j" : (jobs ? "--jobs" : "--shard");
      std::string value;
      if (!optionValue(args, i, name, value))
        return refuse("INPUT ERROR: " + name + " needs a value\n");
      long n = 0;
      if (jobs && !wholeNumber(value, 1, maxBatchJobs, n)) {
        return refuse("INPUT ERROR: " + name + " takes a whole number from 1 to " +
                      std::to_string(maxBatchJobs) + ", not \"" + value + "\"\n");
      }
      if (jobs) settings.jobs = static_cast<int>(n);
      if (shard && !parseShard(value, settings)) {
        return refuse("INPUT ERROR: --shard takes K/N with 0 <= K < N, not \"" + value + "\"\n");
      }
      ++i;
      continue;
    }
    size_t used = 0;
    std::string error;
    const OptionStep step = parseMapOption(args, i, settings.ormisk, used, error);
    // A long option we do not know is a slip; anything else is the list
    // file, as the first argument was before there were options.
    if (step == OptionStep::notThisSet && isLongOption(arg))
      return refuse(unknownOptionLine(arg, batchUsage()));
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

bool isClassicBatch(const BatchSettings& settings) {
  return settings.jobs == 0 && settings.shardCount == 0 &&
         ormiskOptionArguments(settings.ormisk).empty();
}

bool inShard(size_t position, const BatchSettings& settings) {
  return settings.shardCount == 0 || position % static_cast<size_t>(settings.shardCount) ==
                                         static_cast<size_t>(settings.shardIndex);
}

std::vector<std::string> runArguments(const BatchSettings& settings, const std::string& argument) {
  std::vector<std::string> arguments = ormiskOptionArguments(settings.ormisk);
  if (!arguments.empty()) arguments.push_back("--");
  arguments.push_back(argument);
  return arguments;
}

std::string runCommandLine(const std::vector<std::string>& arguments) {
  std::string line = kOrmiskProgramName;
  for (const std::string& argument : arguments) line += " " + argument;
  return line;
}

std::string batchUsage() {
  return "usage: Tulvane [OPTION...] [--] LISTFILE [PREFIX]\n"
         "Runs Ormisk on PREFIX followed by each whitespace-separated name of LISTFILE.\n"
         "  -j, --jobs N       up to N runs at a time; each run's output is printed whole,\n"
         "                     in list order; runs get an empty standard input; failed runs\n"
         "                     are listed at the end and the status is -1\n"
         "  --shard K/N        run only the names at 0-based positions p with p % N == K\n"
         "Passed on to every run of Ormisk:\n" +
         mapOptionsHelp() +
         "  --help             print this text\n"
         "  --version          print the version\n";
}

/*
 * Turns the command line into settings and image paths, turns settings back into arguments, and
 * derives the map file names. One option table drives the reading, the thread count check and the
 * help text, so these agree on what exists. parseOrmiskCommand walks the leading arguments and
 * hands them to parseMapOption, which stores a value and reports how many arguments it used.
 * mapPaths then names the outputs, and findSharedMapName uses those names to detect two inputs
 * that would write the same file.
 */
#include "ormisk/ormisk_options.hpp"

#include <cstdlib>
#include <map>

#include "common/command_line.hpp"
#include "ormisk/path_names.hpp"

namespace ormisk {

using namespace tulvane;

namespace {

// A lone "-" or an empty argument is not an option, so it ends the options and counts as an image
// path.
bool isOption(const std::string& arg) { return arg.size() > 1 && arg[0] == '-'; }

}  // namespace

bool parseThreadCount(const std::string& text, int& threads) {
  double n = 0;
  // Borrows the limits of the --threads row, which must therefore stay in the table under that
  // name. On failure threads keeps its old value.
  if (!optionValueFits(*findOption(mapOptionTable(), "--threads"), text, n)) return false;
  threads = static_cast<int>(n);
  return true;
}

// Built on the first call and shared by reference afterwards. The two numbers in a row are the
// limits of a whole-number value; text and flag rows leave them 0. The help text spells out the
// thread limit by hand, so it has to change together with maxOrmiskThreads.
const OptionTable& mapOptionTable() {
  static const OptionTable table = {
      {"--out", OptionKind::text, 0, 0,
       "  --out DIR          write the maps into DIR (created when missing) instead of\n"
       "                     beside each input; two inputs giving one map name are refused\n"},
      {"--format", OptionKind::text, 0, 0,
       "  --format F         jpg (default), png (the exact 8-bit map) or both\n"},
      {"--independent", OptionKind::flag, 0, 0,
       "  --independent      restart the random generator for every image, so each map\n"
       "                     equals the map of that image run alone\n"},
      {"--precise", OptionKind::flag, 0, 0,
       "  --precise          exact integral sums: no stripes on large or flat images\n"
       "                     (maps differ from the default ones by a few levels)\n"},
      {"--threads", OptionKind::whole, 1, double(maxOrmiskThreads),
       "  --threads N        use N worker threads (1 to 1024)\n"},
  };
  return table;
}

const OptionTable& ormiskOptionTable() {
  // The two added rows serve the help text and the unknown-option message; parseOrmiskCommand
  // recognises these options itself, before it calls parseMapOption.
  static const OptionTable table = [] {
    OptionTable all = mapOptionTable();
    all.push_back({"--help", OptionKind::flag, 0, 0, "  --help             print this text\n"});
    all.push_back(
        {"--version", OptionKind::flag, 0, 0, "  --version          print the version\n"});
    return all;
  }();
  return table;
}

OptionStep parseMapOption(const std::vector<std::string>& args, size_t i, OrmiskSettings& settings,
                          size_t& used, std::string& error) {
  size_t k = i;
  OptionArgument option;
  const OptionRead read = readOption(mapOptionTable(), args, k, option);
  if (read == OptionRead::notOption || read == OptionRead::unknown) return OptionStep::notThisSet;
  // readOption leaves k on the last argument it consumed: an option at 2 with its value at 3 gives
  // used = 2.
  used = k - i + 1;
  const std::string& name = option.name;
  const std::string& value = option.value;
  switch (read) {
    case OptionRead::unwantedValue:
      error = "INPUT ERROR: " + name + " takes no value\n";
      return OptionStep::bad;
    case OptionRead::missingValue:
      error = "INPUT ERROR: " + name + " needs a value\n";
      return OptionStep::bad;
    case OptionRead::badValue:  // --threads
      error = "INPUT ERROR: --threads takes a whole number from 1 to " +
              std::to_string(maxOrmiskThreads) + ", not \"" + value + "\"\n";
      return OptionStep::bad;
    default:
      break;
  }
  if (name == "--independent" || name == "--precise") {
    (name == "--independent" ? settings.independent : settings.precise) = true;
  } else if (name == "--out") {
    // An empty outDir means "beside the input" in mapPaths, so an empty folder is refused here
    // instead of being silently ignored.
    if (value.empty()) {
      error = "INPUT ERROR: --out needs a folder\n";
      return OptionStep::bad;
    }
    settings.outDir = value;
  } else if (name == "--format") {
    if (value == "jpg")
      settings.format = MapFormat::jpg;
    else if (value == "png")
      settings.format = MapFormat::png;
    else if (value == "both")
      settings.format = MapFormat::both;
    else {
      error = "INPUT ERROR: --format takes jpg, png or both, not \"" + value + "\"\n";
      return OptionStep::bad;
    }
  } else {
    // Reached by whatever name the branches above do not claim, at present just --threads. A new
    // table row needs its own branch, or its number would end up here.
    settings.threads = int(option.number);
  }
  return OptionStep::taken;
}

OrmiskCommand parseOrmiskCommand(const std::vector<std::string>& args) {
  OrmiskCommand command;
  size_t i = 0;
  while (i < args.size() && isOption(args[i])) {
    const std::string& arg = args[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--help" || arg == "-h") {
      command.action = OrmiskAction::help;
      return command;
    }
    if (arg == "--version") {
      command.action = OrmiskAction::version;
      return command;
    }
    // parseMapOption's table lacks these two names, so without this test "--help=x" would not get
    // the "takes no value" message.
    if (arg.rfind("--help=", 0) == 0 || arg.rfind("--version=", 0) == 0) {
      command.action = OrmiskAction::refused;
      command.error = "INPUT ERROR: " + arg.substr(0, arg.find('=')) + " takes no value\n";
      return command;
    }
    size_t used = 0;
    const OptionStep step = parseMapOption(args, i, command.settings, used, command.error);
    // A long option we do not know is a slip; anything else is the first
    // image path, as every argument was before there were options (a file
    // may well be called "-x.png").
    if (step == OptionStep::notThisSet && isLongOption(arg)) {
      command.action = OrmiskAction::refused;
      command.error = unknownOptionLine(arg, ormiskOptionTable());
      return command;
    }
    // i is not advanced, so this argument becomes the first path.
    if (step == OptionStep::notThisSet) break;
    if (step != OptionStep::taken) {
      command.action = OrmiskAction::refused;
      return command;
    }
    i += used;
  }
  // Everything from i on is a path, even if it starts with a dash; the list is empty when only
  // options were given.
  command.paths.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return command;
}

// The reverse of parseMapOption: writes out just the settings that differ from the defaults, with
// each value as an argument of its own. Format png with 8 threads gives --format png --threads 8.
std::vector<std::string> ormiskOptionArguments(const OrmiskSettings& settings) {
  std::vector<std::string> out;
  if (!settings.outDir.empty()) {
    out.push_back("--out");
    out.push_back(settings.outDir);
  }
  if (settings.format == MapFormat::png) {
    out.push_back("--format");
    out.push_back("png");
  } else if (settings.format == MapFormat::both) {
    out.push_back("--format");
    out.push_back("both");
  }
  if (settings.independent) out.push_back("--independent");
  if (settings.precise) out.push_back("--precise");
  // A count of 0 stands for no choice and lies below the table's minimum of 1, so it must not be
  // written out.
  if (settings.threads > 0) {
    out.push_back("--threads");
    out.push_back(std::to_string(settings.threads));
  }
  return out;
}

std::vector<std::string> mapPaths(const std::string& input, const OrmiskSettings& settings) {
  std::string jpg;
  if (settings.outDir.empty()) {
    jpg = boundaryMapPath(input);
  } else {
    const std::string& dir = settings.outDir;
    // back() needs a non-empty string, which this branch guarantees. Both "maps" and "maps/" give
    // maps/cat_pb_map.jpg for the stem cat.
    const bool slash = dir.back() == '/';
    jpg = formatPath("%s%s%s_pb_map.jpg", dir.c_str(), slash ? "" : "/", fileStem(input).c_str());
  }
  // Cuts the four characters of ".jpg", so both ways of building the name above must end in it.
  const std::string png = jpg.substr(0, jpg.size() - 4) + ".png";
  switch (settings.format) {
    case MapFormat::png:
      return {png};
    case MapFormat::both:
      return {jpg, png};
    case MapFormat::jpg:
      break;
  }
  return {jpg};
}

bool findSharedMapName(const std::vector<std::string>& inputs, const OrmiskSettings& settings,
                       std::string& first, std::string& second, std::string& map) {
  if (settings.outDir.empty()) return false;
  // Holds pointers into inputs, which outlives the map, so the earlier path can be reported.
  std::map<std::string, const std::string*> seen;
  for (const std::string& input : inputs) {
    // One name per input is enough: the png name is derived from the jpg name, so if one collides
    // the other does too.
    const std::string name = mapPaths(input, settings).front();
    const auto found = seen.emplace(name, &input);
    // emplace keeps the earlier entry when the name is taken, so first is the earlier input and
    // second the later one. The same path given twice also counts.
    if (!found.second) {
      first = *found.first->second;
      second = input;
      map = name;
      return true;
    }
  }
  return false;
}

std::string mapOptionsHelp() { return optionHelp(mapOptionTable()); }

std::string ormiskUsage() {
  return "usage: Ormisk [OPTION...] [--] IMAGE...\n"
         "Writes the boundary map of each image as <stem>_pb_map.jpg beside it.\n"
         "Options come first; after --, or after the first image, every argument is an image.\n" +
         optionHelp(ormiskOptionTable());
}

}  // namespace ormisk

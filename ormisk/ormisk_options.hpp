// Ormisk's command-line options.
//
//   Ormisk [OPTION...] [--] IMAGE...
//
// Options come first: the first argument that is not an option, and every
// argument after `--`, is an image path (so a path that starts with "--" is
// given after `--`). A lone "-" is a path, and so is "-x.png". Before the
// first path, an argument spelled "--name" that is no option here is refused
// (common/command_line.hpp). A value follows its option as the
// next argument or after '=' ("--out maps" or "--out=maps").
//
// Without options the program behaves exactly as it always has; every option
// only adds. The parser prints nothing: it returns what to do, and the run
// (ormisk_run.hpp) prints and sets the exit status. Tulvane takes the same
// options and passes them on to every run, through ormiskOptionArguments.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "common/command_line.hpp"

namespace ormisk {

// Which files a map is written as.
enum class MapFormat {
  jpg,   // "<stem>_pb_map.jpg", OpenCV's default JPEG settings (the default)
  png,   // "<stem>_pb_map.png", the exact 8-bit map
  both,  // the two
};

// The settings of one run; the defaults are the program's behaviour without
// options.
struct OrmiskSettings {
  std::string outDir;  // maps go here (created when missing); empty: beside each input
  MapFormat format = MapFormat::jpg;
  bool independent = false;  // restart the generator for every image
  bool precise = false;      // exact integral sums (no stripes on flat images)
  int threads = 0;           // worker threads; 0: one per core
};

// The largest --threads value accepted.
constexpr int maxOrmiskThreads = int(tulvane::maxThreadCount);

// A --threads value: a decimal whole number from 1 to maxOrmiskThreads,
// nothing else (no sign, no blanks). False, `threads` unchanged, otherwise.
bool parseThreadCount(const std::string& text, int& threads);

enum class OrmiskAction {
  run,      // process `paths` with `settings`
  help,     // print ormiskUsage(), exit 0
  version,  // print versionLine("Ormisk"), exit 0
  refused,  // print `error`, exit -1
};

struct OrmiskCommand {
  OrmiskAction action = OrmiskAction::run;
  OrmiskSettings settings;
  std::vector<std::string> paths;  // the images, in command-line order
  std::string error;               // the line to print when refused, "\n" included
};

// What one option argument came to.
enum class OptionStep {
  taken,       // an option of this set; `used` arguments consumed
  notThisSet,  // not one of these options (the caller may know it)
  bad,         // one of these options with a missing or bad value; `error` says which
};

// --- process ---------------------------------------------------------------

// Parses the whole command line (program name excluded). No argument at all
// gives action run with no paths, which the run answers with its input error.
OrmiskCommand parseOrmiskCommand(const std::vector<std::string>& args);

// Parses the map option (--out, --format, --independent, --precise,
// --threads) at args[i] into `settings`; on taken, `used` is 1 or 2. --help
// and --version are not map options: the caller handles them.
OptionStep parseMapOption(const std::vector<std::string>& args, size_t i, OrmiskSettings& settings,
                          size_t& used, std::string& error);

// --- query -----------------------------------------------------------------

// The arguments that give `settings` to another Ormisk run, in a fixed order
// (--out, --format, --independent, --precise, --threads), each value as its own
// argument; settings at their defaults give nothing.
std::vector<std::string> ormiskOptionArguments(const OrmiskSettings& settings);

// The map files of `input` under `settings`, the JPEG first: beside the input
// (boundaryMapPath) or, with an output folder, "<outDir>/<stem>_pb_map.jpg";
// ".png" in place of ".jpg" for the PNG.
std::vector<std::string> mapPaths(const std::string& input, const OrmiskSettings& settings);

// With an output folder, whether two of `inputs` would write one map: then
// true, with the first such pair and their map's path. Always false without
// one (maps beside their inputs keep their old rule).
bool findSharedMapName(const std::vector<std::string>& inputs, const OrmiskSettings& settings,
                       std::string& first, std::string& second, std::string& map);

// The map options' table (--out, --format, --independent, --precise,
// --threads), and Ormisk's: those, --help and --version (common/command_line.hpp).
const tulvane::OptionTable& mapOptionTable();
const tulvane::OptionTable& ormiskOptionTable();

// The --help text.
std::string ormiskUsage();

// The lines describing the map options, for Tulvane's --help as well.
std::string mapOptionsHelp();

}  // namespace ormisk

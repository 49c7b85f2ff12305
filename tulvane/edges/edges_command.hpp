// TulvaneEdges: the learned boundary detector's map of each photograph, as
// an 8-bit grey PNG that TulvaneEvaluate scores (--suffix _edges.png).
//
//   TulvaneEdges --out DIR [--model FILE] [--jobs N] [--no-thin] [--gain G] PHOTO...
//
// DIR is made (parents too) and checked before any work. Each PHOTO (any
// image the toolchain reads) gives DIR/<stem>_edges.png,
// <stem> its file name without the last extension; each file appears whole
// or not at all. The model is FILE, or the installed one (edge_model.hpp).
// A photograph that cannot be read is named on standard error, the others
// are still written, and the status is 254 (-2), as for a model that cannot
// be read or an output folder that cannot be made. Bad usage: the line (and
// the usage, except for an unknown option) and status 255 (-1). `--` ends
// the options.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "common/command_line.hpp"

namespace tulvane {

struct EdgesOptions {
  std::string out;
  std::string model;  // empty: the installed model
  int jobs = 0;       // 0: every core
  bool thin = true;
  float gain = 4.0f;
  bool halfScale = false;
  std::vector<std::string> photos;
};

// Parses argv; false with the line to print in `error`. `help` is set for
// --help, `version` for --version (the rest is then not read).
bool parseEdgesOptions(const std::vector<std::string>& args, EdgesOptions& options, bool& help,
                       bool& version, std::string& error);

extern const char* const edgesUsage;
// The options: names, kinds, ranges and help lines (common/command_line.hpp).
extern const OptionTable edgesOptionTable;

// Runs the command; returns the exit status. Lines go to `out` and `err`.
int runEdges(const EdgesOptions& options, std::ostream& out, std::ostream& err);

// The map's file name for `photo` in `dir`.
std::string edgeMapPath(const std::string& dir, const std::string& photo);

}  // namespace tulvane

// The TulvaneHierarchy command: options, the build, the display and the render.
//
//   TulvaneHierarchy [--labels DIR] [--regions DIR] [--out DIR] [--image NAME]
//                    [--view points|labels|regions] [--render FILE.png]
//                    [--render-layout single|panels] [--render-style plain|clear]
//                    [--render-line N] [--html FILE.html]
//                    [--photo IMAGE [--photo-resize]] [--threads N] [--max-edges N]
//
// Argument errors print "Unknown argument X\n", "Missing value after X\n",
// "Unknown view X\n", "--photo needs --render\n" (a photograph without
// --render or --html), "--photo-resize needs --photo\n", "Unknown render
// layout X\n", "--render-layout needs --render\n", "Unknown render style
// X\n", "--render-style needs --render\n", "Bad render line width X\n" (not
// 1 to 64), "--render-line needs --render-style clear or --render-layout
// panels\n", "--render needs a name ending in .png: X\n" (any case of .png),
// "Bad number of threads X\n" or "Bad number of edges X\n" (not a whole
// number of 1 to 2^31 - 1) followed by the usage, and return -1;
// A long option that is none of these prints only its own line,
// "Unknown option --lables; did you mean --labels?\n" (common/command_line.hpp).
// `--help` prints the usage and `--version` the version line
// (common/version.hpp), and both return 0.
//
// Refused before the build with one line and -1: a view without a display,
// a display library that cannot be loaded (display_library.hpp), a
// photograph that cannot be read, and one of another size than the label
// maps unless --photo-resize is given:
//   "Photograph P is W x H, the label maps w x h: --photo-resize resizes it\n"
// and an output that cannot be written (its folder missing, no folder, not
// writable, on a read-only file system, or the file's name taken by a
// folder): the ".edge", ".nodamat", --render or --html file, with the line
// its write would print, "Cannot open file %s for writing\n".
// Without --view, --render or --html the display library is not loaded at
// all. --threads N sets OpenCV's pool too (--threads 1: no thread but this
// one); --max-edges N lifts the cap on a level's edges (100000 without it). The build itself ends
// the program on its failures (build_routine.hpp); running out of memory prints "Out of memory\n"
// and returns -1.
#pragma once

#include <string>
#include <vector>

#include "common/command_line.hpp"

namespace tulvane {

// The usage text that --help and every argument error print.
extern const char* const hierarchyUsage;
// The options: names, kinds, ranges and help lines (common/command_line.hpp).
extern const OptionTable hierarchyOptionTable;

// The whole command over its arguments (program name excluded); returns the
// exit status.
int runHierarchyCommand(const std::vector<std::string>& args);

}  // namespace tulvane

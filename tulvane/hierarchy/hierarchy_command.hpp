// The TulvaneHierarchy command: options, the build, the display and the render.
//
//   TulvaneHierarchy [--labels DIR] [--regions DIR] [--out DIR] [--image NAME]
//                    [--view points|labels|regions] [--render FILE.png] [--html FILE.html]
//                    [--photo IMAGE]
//
// Argument errors print "Unknown argument X\n", "Missing value after X\n",
// "Unknown view X\n" or "--photo needs --render\n" (a photograph without
// --render or --html) followed by the usage, and
// return -1; `--help` prints the usage and `--version` the version line
// (common/version.hpp), and both return 0. A view without a
// display, or a photograph that cannot be read, is refused before the build
// with one line and -1. The build itself ends the program on its failures
// (build_routine.hpp); running out of memory prints "Out of memory\n" and
// returns -1.
#pragma once

#include <string>
#include <vector>

// The usage text that --help and every argument error print.
extern const char* const hierarchyUsage;

// The whole command over its arguments (program name excluded); returns the
// exit status.
int runHierarchyCommand(const std::vector<std::string>& args);

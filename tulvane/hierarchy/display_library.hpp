// Finding and opening the display library (display/display_plugin.hpp), which
// the command loads only when a view, a render picture or a page is asked for.
#pragma once

#include <string>
#include <vector>

#include "common/program_modules.hpp"
#include "tulvane/hierarchy/display/display_plugin.hpp"

// The file name of the display library.
extern const char* const displayLibraryName;

// Where the display library is looked for, in order: beside the program (the
// build tree), then in the installed layout <prefix>/libexec/tulvane/ for a
// program in <prefix>/bin/. None when `programDir` is not an absolute path:
// a library is never looked for relative to the working directory.
std::vector<std::string> displayLibraryCandidates(const std::string& programDir);

// Opens the first candidate that exists, checks that it speaks this
// program's interface version and returns its entry point. On
// failure returns null and sets `failureLine` to the one line to print:
//   "Cannot load the display library <name>: not beside the program or in <dir>\n"
//   "Cannot load the display library <name>: the program's directory is unknown\n"
//   "Cannot load the display library <path>: the file is cut short\n"
//   "Cannot load the display library <path>: <the loader's reason>\n"
//   "Cannot load the display library <path>: made for another version\n"
// The library stays loaded until the program ends.
TulvaneDisplayEntry loadDisplayLibrary(std::string& failureLine);


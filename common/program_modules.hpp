// Finding the private libraries a program opens at run time (its display
// layer, its codec fallback): beside the program in the build tree, or in
// <prefix>/libexec/<folder>/ for a program installed in <prefix>/bin/.
#pragma once

#include <string>
#include <vector>

namespace tulvane {

// The directory of the running program (from /proc/self/exe), without a
// trailing slash; empty when it cannot be learnt.
std::string programDirectory();

// Where the library `name` is looked for, in order: `programDir`/name, then
// `programDir`/../libexec/`folder`/name. None when `programDir` is not an
// absolute path: a library is never looked for relative to the working
// directory. A trailing slash on `programDir` makes no difference.
std::vector<std::string> moduleCandidates(const std::string& programDir, const std::string& folder,
                                          const std::string& name);

// True when `path` names a regular file.
bool moduleFileExists(const std::string& path);

// True when `path` is a 64-bit ELF file whose headers or segments reach past
// its end (a copy cut short): the loader would map them and die of SIGBUS on
// the first touch, so such a module is refused before dlopen. False for any
// other file (the loader's own reason then says what is wrong with it).
bool moduleCutShort(const std::string& path);

}  // namespace tulvane

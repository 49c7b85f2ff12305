// The console of the toolchain's programs: every message is a line of their
// own on standard output, flushed at once so that it reaches the user (or a
// parent batch sharing the console) before anything else happens.
#pragma once

#include <cstdio>
#include <string>

namespace tulvane {

// Writes `text` as it stands to `out` and flushes it. A null `out` is a
// console turned off (quiet callers, tests): nothing is written.
void printAndFlush(std::FILE* out, const std::string& text);

// The same on standard output.
void printNow(const std::string& text);

// The system's reason for a failure that `line` reports on standard output:
// the same line on standard error with ": " and the text of `error` (an
// errno value) before its line end, so that the console lines of standard
// output stay as they are while the reason is there to see. Nothing when
// `error` is 0 (the reason is not known).
//   "Cannot open file out/a.edge for writing: No space left on device\n"
void printReason(const std::string& line, int error);

// Reads exactly one byte of standard input straight from the descriptor: a
// buffered read would swallow the answers meant for the next prompt on a
// shared console. End of input or a read error ends the wait.
void readOneByte();

}  // namespace tulvane

// The console of the toolchain's programs: every message is a line of their
// own on standard output, flushed at once so that it reaches the user (or a
// parent batch sharing the console) before anything else happens.
#pragma once

#include <cstdio>
#include <string>

// Writes `text` as it stands to `out` and flushes it. A null `out` is a
// console turned off (quiet callers, tests): nothing is written.
void printAndFlush(std::FILE* out, const std::string& text);

// The same on standard output.
void printNow(const std::string& text);

// Reads exactly one byte of standard input straight from the descriptor: a
// buffered read would swallow the answers meant for the next prompt on a
// shared console. End of input or a read error ends the wait.
void readOneByte();

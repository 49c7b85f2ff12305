// How the edge-hierarchy builder ends the program on a fatal condition.
//
// The builder has no log: a fatal condition prints one fixed line on standard
// output and ends the program with exit status -1 (255 in the shell). Misuse
// of the hierarchy lists, a missing label file and too many edges at one level
// first wait for one character from standard input (the user presses Enter;
// end of input ends the wait too); unopenable or damaged tables and output
// files end the program at once. Nothing is released before the exit.
#pragma once

#include <string>

namespace tulvane {

// Prints `message` as it stands, reads one byte of standard input, exits -1.
[[noreturn]] void exitAfterKey(const std::string& message);

// Prints `message` as it stands and exits -1 without waiting.
[[noreturn]] void exitAtOnce(const std::string& message);

}  // namespace tulvane

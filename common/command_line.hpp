// What every program does with an option it does not know.
//
// Each program's parser knows its own options; what it does not know and is
// spelled as a long option ("--" and a name, before the first path) is a
// user's slip, not a file name. The parser hands such an argument here, with
// the program's --help text, and prints the one line it gets back:
//   "Unknown option --trheads; did you mean --threads?\n"
//   "Unknown option --colour; --help lists the options\n"   (nothing close)
// The candidates are the long options the --help text names, so an option
// added to a program (and to its help) is suggested without further work.
// "--" alone ends the options, and an argument with a single dash ("-odd.png")
// is no long option: both stay what each program makes of them.
#pragma once

#include <string>
#include <vector>

// True for "--name" and "--name=value" (a name of at least one character).
bool isLongOption(const std::string& arg);

// The long options named in `helpText`, each once, in the order they first
// appear ("--threads", "--out", ...).
std::vector<std::string> longOptionsIn(const std::string& helpText);

// The option of `known` closest to the name of `arg` (its text before any
// '='), or empty text when none is close enough to be what was meant.
std::string closestOption(const std::string& arg, const std::vector<std::string>& known);

// The refusal line for `arg`, which the program does not know, the candidates
// taken from its --help text.
std::string unknownOptionLine(const std::string& arg, const std::string& helpText);

// True when `line` is such a refusal: it stands alone, without the usage that
// other command-line errors print after their line.
bool isUnknownOptionLine(const std::string& line);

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
//
// Each program describes its options in one table (OptionSpec: name, kind,
// range, help lines). Its --help text is the table's help lines between the
// program's own head and foot; readOption reads one argument against the
// table, "--name value" and "--name=value" alike, and checks a number against
// its range; the hints of unknownOptionLine are the table's names. An option
// that several programs take (--threads, --jobs) has one range everywhere:
// maxThreadCount, maxJobCount. How a refusal is worded stays each program's
// own, as its users and scripts know it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tulvane {

// The largest --threads and --jobs values, in every program.
constexpr int64_t maxThreadCount = 1024;
constexpr int64_t maxJobCount = 1024;

enum class OptionKind {
  flag,      // no value
  text,      // any value (a path, a name, a word the program checks itself)
  whole,     // a whole number, decimal digits only, in [low, high]
  fraction,  // a decimal number (digits, '.', an exponent), in [low, high]
};

struct OptionSpec {
  std::string name;  // "--threads"
  OptionKind kind = OptionKind::flag;
  double low = 0;
  double high = 0;
  std::string help;  // its lines in the --help text, line ends included; may be empty
};

using OptionTable = std::vector<OptionSpec>;

// What readOption made of one argument.
enum class OptionRead {
  taken,          // an option of the table, its value (if any) read and checked
  notOption,      // not a long option: a path, "--", "-x"
  unknown,        // a long option the table does not hold
  missingValue,   // an option needing a value, given none
  unwantedValue,  // a flag given "=value"
  badValue,       // a number outside its kind or range
};

struct OptionArgument {
  const OptionSpec* spec = nullptr;  // with taken, missingValue, unwantedValue, badValue
  std::string name;                  // the option as spelled, before any '='
  std::string value;                 // the value as given
  double number = 0;                 // whole, fraction: the value
};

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

// --- the option table ----------------------------------------------------------

// The entry of `table` named `name` ("--out"), or null.
const OptionSpec* findOption(const OptionTable& table, const std::string& name);

// Reads args[k] against `table`. A value is the text after '=' or, without
// one, the next argument (then k moves on to it); k is left on the last
// argument used. Nothing is printed.
OptionRead readOption(const OptionTable& table, const std::vector<std::string>& args, size_t& k,
                      OptionArgument& out);

// True, with `number` set, when `text` is a value `spec` accepts (its kind
// and range); always true for text, false for a flag.
bool optionValueFits(const OptionSpec& spec, const std::string& text, double& number);

// The table's help lines, in order.
std::string optionHelp(const OptionTable& table);

// The table's names, in order.
std::vector<std::string> optionNames(const OptionTable& table);

// The refusal line for `arg`, the candidates taken from `table`.
std::string unknownOptionLine(const std::string& arg, const OptionTable& table);

// The refusal of a value outside its kind or range, for the programs that
// word it the same way: "Bad --jobs 0 (1..1024)\n".
std::string badValueLine(const OptionArgument& option);

}  // namespace tulvane

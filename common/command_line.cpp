/*
 * Reads long options against an OptionTable and words the refusals. readOption splits an argument
 * at its first '=', looks the name up with findOption, finds the value and lets optionValueFits
 * judge it. For an unknown name, both unknownOptionLine overloads gather candidates, from help
 * text or from the table, and refusalLine asks closestOption for the nearest by editDistance. No
 * state is kept between calls, but a found OptionSpec points into the caller's table, which must
 * outlive it unchanged.
 */
#include "common/command_line.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>

#include "common/text_format.hpp"

namespace tulvane {

namespace {

// Letters, digits and inner dashes: what a long option's name is made of.
bool nameCharacter(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; }

// Levenshtein distance, with a swap of two neighbours counted as one edit
// ("--trheads" is one slip from "--threads").
size_t editDistance(const std::string& a, const std::string& b) {
  const size_t n = a.size(), m = b.size();
  // d[i][j] is the cost of turning the first i characters of a into the first j of b; row and
  // column 0 stand for empty prefixes.
  std::vector<std::vector<size_t>> d(n + 1, std::vector<size_t>(m + 1, 0));
  for (size_t i = 0; i <= n; ++i) d[i][0] = i;
  for (size_t j = 0; j <= m; ++j) d[0][j] = j;
  for (size_t i = 1; i <= n; ++i) {
    for (size_t j = 1; j <= m; ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // For "--trheads" against "--threads", i = j = 5 finds "rh" facing "hr" and takes d[3][3] +
      // 1 = 1, where the plain edits give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[n][m];
}

std::string refusalLine(const std::string& name, const std::vector<std::string>& known) {
  const std::string closest = closestOption(name, known);
  if (closest.empty()) return "Unknown option " + name + "; --help lists the options\n";
  return "Unknown option " + name + "; did you mean " + closest + "?\n";
}

}  // namespace

bool isLongOption(const std::string& arg) {
  return arg.size() > 2 && arg.compare(0, 2, "--") == 0 && arg[2] != '=';
}

std::vector<std::string> longOptionsIn(const std::string& helpText) {
  std::vector<std::string> options;
  for (size_t at = helpText.find("--"); at != std::string::npos; at = helpText.find("--", at)) {
    // Only a "--" that begins a word: not the inside of "a--b" nor "---".
    const bool starts = at == 0 || !(nameCharacter(helpText[at - 1]));
    size_t end = at + 2;
    while (end < helpText.size() && nameCharacter(helpText[end])) ++end;
    // A name does not end in a dash ("--threads-" in a sentence is "--threads").
    while (end > at + 2 && helpText[end - 1] == '-') --end;
    const std::string option = helpText.substr(at, end - at);
    // A rule such as "-----" is trimmed to a bare "--", and "---name" has a dash where its name
    // should start; neither is listed.
    if (starts && option.size() > 2 && option[2] != '-' &&
        std::find(options.begin(), options.end(), option) == options.end())
      options.push_back(option);
    at = std::max(end, at + 2);
  }
  return options;
}

std::string closestOption(const std::string& arg, const std::vector<std::string>& known) {
  const std::string name = arg.substr(0, arg.find('='));
  std::string best;
  size_t bestDistance = 0;
  for (const std::string& option : known) {
    const size_t distance = editDistance(name, option);
    // An empty best means nothing has been compared yet; on equal distance the earlier option
    // stays.
    if (best.empty() || distance < bestDistance) {
      best = option;
      bestDistance = distance;
    }
  }
  // Two slips in a short name, about one in three in a long one; further
  // than that, a guess would mislead more than help.
  const size_t letters = name.size() > 2 ? name.size() - 2 : 0;
  // The leading dashes do not count: "--trheads" has 7 letters, 7 / 3 = 2, and a third slip is
  // allowed only from 9 letters on.
  const size_t allowed = std::max<size_t>(2, letters / 3);
  return bestDistance <= allowed ? best : std::string();
}

// Matches the opening words of both lines refusalLine builds, so the two must change together.
bool isUnknownOptionLine(const std::string& line) { return line.rfind("Unknown option ", 0) == 0; }

std::string unknownOptionLine(const std::string& arg, const std::string& helpText) {
  return refusalLine(arg.substr(0, arg.find('=')), longOptionsIn(helpText));
}

const OptionSpec* findOption(const OptionTable& table, const std::string& name) {
  for (const OptionSpec& spec : table)
    if (spec.name == name) return &spec;
  return nullptr;
}

bool optionValueFits(const OptionSpec& spec, const std::string& text, double& number) {
  switch (spec.kind) {
    case OptionKind::flag:
      return false;
    case OptionKind::text:
      return true;
    case OptionKind::whole: {
      int64_t value = 0;
      if (!parseWholeNumber(text, int64_t(spec.low), int64_t(spec.high), value)) return false;
      number = double(value);
      return true;
    }
    case OptionKind::fraction: {
      // Keeps out forms strtod itself would accept: leading spaces, "inf", "nan" and hexadecimal
      // such as "0x10".
      if (text.empty() || text.size() > 64 ||
          text.find_first_not_of("0123456789.eE+-") != std::string::npos)
        return false;
      char* end = nullptr;
      errno = 0;
      const double value = std::strtod(text.c_str(), &end);
      // strtod stops at the first character it cannot use, so "1.5-2" leaves "-2" over and is
      // refused; errno reports a number too large for a double.
      if (errno != 0 || end != text.c_str() + text.size() ||
          !(value >= spec.low && value <= spec.high))
        return false;
      number = value;
      return true;
    }
  }
  return false;
}

OptionRead readOption(const OptionTable& table, const std::vector<std::string>& args, size_t& k,
                      OptionArgument& out) {
  out = OptionArgument{};
  const std::string& arg = args[k];
  if (!isLongOption(arg)) return OptionRead::notOption;
  const size_t equals = arg.find('=');
  out.name = arg.substr(0, equals);
  out.spec = findOption(table, out.name);
  if (out.spec == nullptr) return OptionRead::unknown;
  const bool inline_ = equals != std::string::npos;
  if (out.spec->kind == OptionKind::flag) {
    if (inline_) {
      out.value = arg.substr(equals + 1);
      return OptionRead::unwantedValue;
    }
    return OptionRead::taken;
  }
  if (inline_) {
    // "--out=" gives an empty value here, which a text option accepts and a fraction refuses.
    out.value = arg.substr(equals + 1);
  } else {
    if (k + 1 >= args.size()) return OptionRead::missingValue;
    // The next argument is taken whatever it looks like, even when it starts with "--".
    out.value = args[++k];
  }
  return optionValueFits(*out.spec, out.value, out.number) ? OptionRead::taken
                                                           : OptionRead::badValue;
}

std::string optionHelp(const OptionTable& table) {
  std::string help;
  for (const OptionSpec& spec : table) help += spec.help;
  return help;
}

std::vector<std::string> optionNames(const OptionTable& table) {
  std::vector<std::string> names;
  for (const OptionSpec& spec : table) names.push_back(spec.name);
  return names;
}

std::string unknownOptionLine(const std::string& arg, const OptionTable& table) {
  return refusalLine(arg.substr(0, arg.find('=')), optionNames(table));
}

std::string badValueLine(const OptionArgument& option) {
  // Stream formatting keeps bounds short: 1024 prints as "1024", where std::to_string would give
  // "1024.000000".
  const auto number = [](double v) {
    std::ostringstream text;
    text << v;
    return text.str();
  };
  const OptionSpec& spec = *option.spec;
  return "Bad " + option.name + " " + option.value + " (" + number(spec.low) + ".." +
         number(spec.high) + ")\n";
}

}  // namespace tulvane

// Small pieces of text that several programs print the same way.
#pragma once

#include <cstdint>
#include <string>

namespace tulvane {

// "W x H", as every message that states an image's size writes it.
std::string sizeText(int64_t width, int64_t height);

// A whole number given as an option's value: decimal digits only (no sign,
// no blank, at most 18 of them), low <= value <= high. False, and `value`
// untouched, for anything else.
bool parseWholeNumber(const std::string& text, int64_t low, int64_t high, int64_t& value);

}  // namespace tulvane

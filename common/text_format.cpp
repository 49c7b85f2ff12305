/*
 * Formats sizes and parses bounded whole numbers; the parser stores its result only after every
 * check has passed.
 */
#include "common/text_format.hpp"

namespace tulvane {

bool parseWholeNumber(const std::string& text, int64_t low, int64_t high, int64_t& value) {
  // Eighteen digits stay below 10^18, so the int64_t sum cannot overflow.
  if (text.empty() || text.size() > 18) return false;
  int64_t number = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    number = number * 10 + (c - '0');
  }
  if (number < low || number > high) return false;
  value = number;
  return true;
}

std::string sizeText(int64_t width, int64_t height) {
  return std::to_string(width) + " x " + std::to_string(height);
}

}  // namespace tulvane

/*
 * Turns option words into display settings by exact, case-sensitive comparison. Each parser writes
 * its out parameter only when it accepts the text, so a default set beforehand survives a refusal.
 */
#include "tulvane/hierarchy/display/display_options.hpp"

#include <cctype>
#include <cstdint>

#include "common/text_format.hpp"

namespace tulvane {

bool parseTreeDisplay(const std::string& text, TreeDisplay& view) {
  if (text == "points")
    view = TreeDisplay::points;
  else if (text == "labels")
    view = TreeDisplay::labels;
  else if (text == "regions")
    view = TreeDisplay::regions;
  else
    return false;
  return true;
}

bool parseRenderLayout(const std::string& text, RenderLayout& layout) {
  if (text == "single")
    layout = RenderLayout::single;
  else if (text == "panels")
    layout = RenderLayout::panels;
  else
    return false;
  return true;
}

bool parseRenderStyle(const std::string& text, RenderStyle& style) {
  if (text == "plain")
    style = RenderStyle::plain;
  else if (text == "clear")
    style = RenderStyle::clear;
  else
    return false;
  return true;
}

bool parseRenderLine(const std::string& text, int& line) {
  int64_t value = 0;
  // Zero is refused here, though a request uses 0 for the default width. The upper bound makes the
  // narrowing to int lossless.
  if (!parseWholeNumber(text, 1, maxRenderLine, value)) return false;
  line = int(value);
  return true;
}

bool isPngName(const std::string& path) {
  const std::string ending = ".png";
  // Also keeps `path[at - 1]` in range: "a.png" has 5 characters, so `at` is 1.
  if (path.size() <= ending.size()) return false;
  const size_t at = path.size() - ending.size();
  if (path[at - 1] == '/') return false;  // ".png" alone is a hidden name, not a PNG's
  // The cast matters because tolower is undefined for negative char values.
  for (size_t k = 0; k < ending.size(); ++k)
    if (std::tolower(static_cast<unsigned char>(path[at + k])) != ending[k]) return false;
  return true;
}

}  // namespace tulvane

/*
 * Measures, places and draws a picture's legend in steps that share one LegendFont. The font
 * follows from the picture's width, each entry is measured with it, the measured sizes are packed
 * into rows, and each entry is then drawn at the corner of its box. The same font must be used
 * throughout, because a box has only the room measured for it.
 */
#include "tulvane/hierarchy/display/render_legend.hpp"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace tulvane {

namespace {

constexpr int fontFace = cv::FONT_HERSHEY_SIMPLEX;

// Lines of an entry are this far apart, baseline to baseline.
int linePitch(const LegendFont& font) { return font.height + font.height / 2; }

// Below the baseline: the tail of "p".
int descent(const LegendFont& font) {
  int baseline = 0;
  cv::getTextSize("p", fontFace, font.scale, font.thickness, &baseline);
  return baseline + font.thickness;
}

int textWidth(const std::string& text, const LegendFont& font) {
  int baseline = 0;
  return cv::getTextSize(text, fontFace, font.scale, font.thickness, &baseline).width;
}

int swatchGap(const LegendFont& font) { return std::max(3, font.height / 2); }

// Needs at least one line, because `lines.size() - 1` would wrap round on none. With a font height
// of 20 the pitch is 30, so two lines take 30 + 20 pixels plus the descent.
cv::Size entrySize(const std::vector<std::string>& lines, const LegendFont& font) {
  int text = 0;
  for (const std::string& line : lines) text = std::max(text, textWidth(line, font));
  // Anti-aliased strokes reach a pixel past the measured box.
  const int width = font.height + swatchGap(font) + text + 1;
  const int height = int(lines.size() - 1) * linePitch(font) + font.height + descent(font);
  return cv::Size(width, height);
}

}  // namespace

LegendFont legendFont(int width) {
  LegendFont font;
  // Integer division: a width of 1920 gives height 30 and thickness 2, while every width below 704
  // gives the minimum height of 10.
  font.height = std::max(10, width / 64);
  font.thickness = std::max(1, font.height / 14);
  font.scale = cv::getFontScaleFromHeight(fontFace, font.height, font.thickness);
  return font;
}

int legendMargin(const LegendFont& font) { return std::max(4, font.height / 2); }

LegendEntry legendEntry(int depth, const cv::Vec3b& colour, size_t nodes, const LegendFont& font,
                        int room) {
  LegendEntry entry{depth, colour, {}, {}};
  const std::string name = "depth " + std::to_string(depth);
  const std::string count = std::to_string(nodes) + (nodes == 1 ? " node" : " nodes");
  entry.lines = {name + ": " + count};
  entry.size = entrySize(entry.lines, font);
  // The two-line form is kept even when it is still wider than `room`; layoutLegend then widens
  // the legend to hold it.
  if (entry.size.width > room) {
    entry.lines = {name, count};
    entry.size = entrySize(entry.lines, font);
  }
  return entry;
}

LegendLayout layoutLegend(const std::vector<LegendEntry>& entries, int width,
                          const LegendFont& font) {
  const int margin = legendMargin(font);
  int legendWidth = width;
  for (const LegendEntry& entry : entries)
    legendWidth = std::max(legendWidth, entry.size.width + 2 * margin);
  LegendLayout layout;
  int x = margin, y = margin, rowHeight = 0;
  for (const LegendEntry& entry : entries) {
    // The first test keeps an entry at the start of a row from wrapping and leaving an empty row.
    // With margin 10, legend width 200 and entries 80 wide, the second starts at 110 and just fits
    // (110 + 80 + 10 = 200); the third would start at 210 and wraps.
    if (x > margin && x + entry.size.width + margin > legendWidth) {
      x = margin;
      y += rowHeight + margin;
      rowHeight = 0;
    }
    layout.boxes.push_back(cv::Rect(cv::Point(x, y), entry.size));
    x += entry.size.width + 2 * margin;
    rowHeight = std::max(rowHeight, entry.size.height);
  }
  // Without entries the height is 0, so the legend takes no space although its width is still set.
  layout.size = cv::Size(legendWidth, entries.empty() ? 0 : y + rowHeight + margin);
  return layout;
}

void drawLegendEntry(cv::Mat& picture, cv::Point at, const LegendEntry& entry,
                     const LegendFont& font) {
  const cv::Vec3b c = entry.colour;
  cv::rectangle(picture, cv::Rect(at.x, at.y, font.height, font.height),
                cv::Scalar(c[0], c[1], c[2]), cv::FILLED, cv::LINE_8);
  // putText places text by its baseline, so adding the font height to `at.y` lines up the first
  // line's capitals with the swatch.
  const int textX = at.x + font.height + swatchGap(font);
  for (size_t k = 0; k < entry.lines.size(); ++k)
    cv::putText(picture, entry.lines[k],
                cv::Point(textX, at.y + font.height + int(k) * linePitch(font)), fontFace,
                font.scale, cv::Scalar(legendText[0], legendText[1], legendText[2]), font.thickness,
                cv::LINE_AA);
}

}  // namespace tulvane

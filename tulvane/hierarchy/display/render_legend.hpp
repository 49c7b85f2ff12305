// The legend of the clear pictures (the clear single render and the panels):
// per depth a swatch of its colour and "depth d: n nodes" in a Hershey font
// (OpenCV's FONT_HERSHEY_SIMPLEX, anti-aliased), light grey on a dark strip.
//
// Nothing is ever cut: an entry too wide for its room is set on two lines
// ("depth d" over "n nodes"), and a legend whose widest entry is still wider
// than the picture makes the legend, and so the picture, wider. The text
// grows with the picture: its height is max(10, width / 64) pixels.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace tulvane {

// ---- query --------------------------------------------------------------------

// A font size: the capital height in pixels, the Hershey scale giving it, the
// stroke thickness.
struct LegendFont {
  int height;
  double scale;
  int thickness;
};

// The font of a legend on a picture `width` pixels wide.
LegendFont legendFont(int width);

// Pixels around and between entries.
int legendMargin(const LegendFont& font);

// One entry: the depth, its colour, its text lines and its size (swatch and
// text, without margins).
struct LegendEntry {
  int depth;
  cv::Vec3b colour;
  std::vector<std::string> lines;
  cv::Size size;
};

// The entry of depth `depth` with `nodes` nodes: on one line when that is at
// most `room` pixels wide, else on two.
LegendEntry legendEntry(int depth, const cv::Vec3b& colour, size_t nodes, const LegendFont& font,
                        int room);

// Where the entries go in a legend at least `width` wide: left to right, a
// new row when the next entry does not fit. `boxes` (one per entry, relative
// to the legend's top left) lie inside `size` with a margin all round.
struct LegendLayout {
  std::vector<cv::Rect> boxes;
  cv::Size size;
};
LegendLayout layoutLegend(const std::vector<LegendEntry>& entries, int width,
                          const LegendFont& font);

// ---- draw ---------------------------------------------------------------------

// The legend strip's background and text colours.
const cv::Vec3b legendBackground(24, 24, 24);
const cv::Vec3b legendText(235, 235, 235);

// Draws `entry` with its top left corner at `at` in `picture`, which must
// hold the entry's box.
void drawLegendEntry(cv::Mat& picture, cv::Point at, const LegendEntry& entry,
                     const LegendFont& font);

}  // namespace tulvane

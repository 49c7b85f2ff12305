// What the command settles about the display before the display layer is
// loaded: the names of the views and render layouts. Nothing here opens a
// window or links the window and codec libraries.
#pragma once

#include <string>

namespace tulvane {

// ---- views ------------------------------------------------------------------

enum class TreeDisplay { points, labels, regions };

// "points", "labels" or "regions"; false for anything else.
bool parseTreeDisplay(const std::string& text, TreeDisplay& view);

// ---- render layouts ---------------------------------------------------------

// `single`: every depth on one canvas, the shallowest on top (the default);
// `panels`: one panel per depth (tree_render.hpp).
enum class RenderLayout { single, panels };

// "single" or "panels"; false for anything else.
bool parseRenderLayout(const std::string& text, RenderLayout& layout);

// ---- render styles ----------------------------------------------------------

// How the single layout draws: `plain` (the default) one pixel per point over
// the photograph as it is; `clear` the photograph dimmed and grey, every line
// with a dark halo, the deep depths last and thickest, a legend in a real font
// (tree_render.hpp). The panels are always drawn the clear way.
enum class RenderStyle { plain, clear };

// "plain" or "clear"; false for anything else.
bool parseRenderStyle(const std::string& text, RenderStyle& style);

// The base line width of the clear style and the panels, in pixels.
constexpr int maxRenderLine = 64;

// Decimal digits only (common/text_format.hpp), 1 .. maxRenderLine; false for
// anything else.
bool parseRenderLine(const std::string& text, int& line);

// True when `path` ends in ".png", in any mix of cases, after at least one
// other character: the only name the render is written under.
bool isPngName(const std::string& path);

}  // namespace tulvane

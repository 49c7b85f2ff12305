// A picture of a whole edge hierarchy, for reports and machines without a
// display: every node's edge over a black canvas or a photograph, coloured by
// the node's depth, with a legend of depth to colour. Three pictures:
//
// Single, plain (`renderHierarchy`), the picture (CV_8UC3, blue, green, red):
//   rows 0 .. height-1     the canvas, width x height, the label maps' size;
//   rows height ..         the legend strip, `legendHeight` rows, black, one
//                          swatch and number per depth 1 .. the deepest.
// Every point (x, y) of a node other than the root sets the one canvas pixel
// at column x, row y to `depthColour` of the node's depth (1 for the root's
// children). Deeper nodes are drawn first, so where nodes of several depths
// share a pixel the shallowest shows; points outside the canvas are skipped.
// A child's edge mostly lies on its parent's, so the deeper depths hardly
// show in this layout (on the bundled sample depths 5 and 6 not at all),
// though the legend lists them.
//
// Single, clear (`renderHierarchyClear`): the canvas starts as the background
// made grey and dim (`dimmedGrey`), and the depths are drawn from 1 to the
// deepest, each over the ones before: its lines `clearLineWidth` pixels wide
// (a square of that side per point, its top left (w - 1) / 2 pixels up and
// left of the point) in `safeDepthColour`, after a dark halo one pixel wide
// all round them. So the few, short edges of the deep depths lie on top, the
// thickest. Below the canvas the legend (render_legend.hpp) gives each
// depth's colour and node count; it is never cut, and where the canvas is
// narrower than its widest entry the picture is wider than the canvas (the
// canvas at the left, the rest of its rows the legend's background).
//
// Panels (`renderHierarchyPanels`): one panel per depth d = 1 .. the deepest,
// in rows of `panelColumns` panels, `panelGap` grey pixels between them. A
// panel is a caption (the depth's swatch, "depth d: n nodes", on two lines
// when the canvas is narrow, the panel wider than the canvas when even that
// does not fit) over a canvas of the label maps' size: the background grey
// and dim, the points of the shallower nodes as context in `faintColour`
// (one pixel, the shallowest on top), and depth d's nodes drawn as in the
// clear picture over them. A depth of at most `fewNodes` nodes has each node
// boxed, so that a single short edge is found at a glance. Deeper nodes are
// not drawn.
//
// Same hierarchy, photograph and options, same picture, same PNG bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/atomic_file.hpp"
#include "tulvane/hierarchy/tree/edge_tree.hpp"

namespace tulvane {

// ---- query --------------------------------------------------------------------

// Number of colours in the depth palette; depth d uses entry (d - 1) modulo it.
constexpr int depthPaletteSize = 12;

// The fixed colour (blue, green, red) of depth `depth` >= 1; never black.
cv::Vec3b depthColour(int depth);

// Depth of the deepest node below `root` (0 when the root has no children).
int hierarchyDepth(const EdgeNode* root);

// Rows of the legend strip for `maxDepth` depths on a picture `width` wide;
// 0 when `maxDepth` is 0.
int legendHeight(int maxDepth, int width);

// The colour-safe palette of the clear picture, the panels and the page: the
// Okabe-Ito colours but black (sky blue, orange, bluish green, yellow,
// reddish purple, vermillion, blue), then six steps of a viridis ramp, dark
// to bright; depth d uses entry (d - 1) modulo its size.
constexpr int safePaletteSize = 13;
cv::Vec3b safeDepthColour(int depth);

// Line width of depth `depth` in the clear picture and the panels for a base
// width `line`: line x min(3, 1 + (depth - 1) / 2), so depths 1-2, 3-4 and
// 5 on are 1, 2 and 3 times as wide.
int clearLineWidth(int depth, int line);

// The base width for a width x height canvas when none is asked for:
// 1 + min(width, height) / 800.
int defaultRenderLine(int32_t width, int32_t height);

// The background of the clear pictures: every channel the pixel's grey
// (29 blue + 150 green + 77 red) / 256 times 3 / 8, that is
// (29 b + 150 g + 77 r) * 3 / 2048 rounded down. The page dims alike.
cv::Vec3b dimmedGrey(const cv::Vec3b& colour);

// The halo around the lines of the clear pictures.
const cv::Vec3b haloColour(0, 0, 0);

// Context lines of a panel: (colour + background) / 2 per channel, rounded
// down, over the dimmed background.
cv::Vec3b faintColour(const cv::Vec3b& colour, const cv::Vec3b& background);

// Depths of at most this many nodes have their nodes boxed in the panels.
constexpr size_t fewNodes = 3;

// The panel grid: panels per row for `maxDepth` depths (the smallest count
// whose square holds them all).
int panelColumns(int maxDepth);
constexpr int panelGap = 2;

// The panels' geometry for a hierarchy on a width x height canvas: the cell
// (a panel's width, its caption's height) and the whole picture's size.
struct PanelGrid {
  int maxDepth, columns, rows;
  int cellWidth, captionHeight, canvasHeight;
  int64_t pictureWidth, pictureHeight;
};
PanelGrid panelGrid(const EdgeNode* root, int32_t width, int32_t height);

// Top-left corner, in the panels picture, of the canvas of depth `depth`'s
// panel (below its caption).
cv::Point panelCanvasOrigin(const PanelGrid& grid, int depth);

// ---- create -------------------------------------------------------------------

// Reads a photograph (any format the imaging library reads, forced to three
// channels); an empty image when it cannot be read or is not a regular file
// (a FIFO is never opened).
cv::Mat readPhoto(const std::string& path);

// The picture of the hierarchy below `root` on a width x height canvas. The
// canvas starts as `photo` when it is not empty (resized to width x height
// with area interpolation when its size differs), else black. The result
// belongs to the caller.
cv::Mat renderHierarchy(const EdgeNode* root, int32_t width, int32_t height,
                        const cv::Mat& photo = cv::Mat());

// The clear picture of the same (see above), lines of base width `line`
// (`defaultRenderLine` when 0). Throws std::bad_alloc when the picture would
// exceed 2^31 - 1 pixels. The result belongs to the caller.
cv::Mat renderHierarchyClear(const EdgeNode* root, int32_t width, int32_t height,
                             const cv::Mat& photo = cv::Mat(), int line = 0);

// The panels picture of the same (see above), lines of base width `line`
// (`defaultRenderLine` when 0); with no node below the root it is the bare
// canvas, as `renderHierarchy` draws it. Throws std::bad_alloc when the
// picture would exceed 2^31 - 1 pixels. The result belongs to the caller.
cv::Mat renderHierarchyPanels(const EdgeNode* root, int32_t width, int32_t height,
                              const cv::Mat& photo = cv::Mat(), int line = 0);

// ---- write --------------------------------------------------------------------

// Encodes `picture` as PNG in memory, writes it to a temporary file in the
// target's directory and renames that over `path`, so `path` is either the
// whole new picture or untouched. False (and no temporary left) on failure.
bool writePngAtomically(const cv::Mat& picture, const std::string& path);

// The same into an output set: the picture appears when the set is committed.
// False (and nothing added) when it cannot be encoded or its temporary not
// created.
bool writePngIntoSet(const cv::Mat& picture, const std::string& path, AtomicOutputSet& set);

}  // namespace tulvane

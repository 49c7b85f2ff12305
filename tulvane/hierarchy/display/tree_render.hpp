// A picture of a whole edge hierarchy, for reports and machines without a
// display: every node's edge over a black canvas or a photograph, coloured by
// the node's depth, with a legend of depth to colour. Two layouts:
//
// Single (`renderHierarchy`), the picture (CV_8UC3, blue, green, red):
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
// Panels (`renderHierarchyPanels`): one panel per depth d = 1 .. the deepest,
// in rows of `panelColumns` panels, `panelGap` grey pixels between them, and
// the legend strip below the grid. A panel is a caption strip of
// `panelCaptionHeight` black rows (the depth's swatch, "depth d: n nodes")
// over a canvas of the label maps' size: the background, the points of the
// shallower nodes faint (each channel (colour + 2 background) / 3, the
// shallowest on top), and the points of depth d's nodes in its colour over
// them. Deeper nodes are not drawn. The legend lists only the depths whose
// colour appears, that is those with at least one point on the canvas.
//
// Same hierarchy and photograph, same picture, same PNG bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/atomic_file.hpp"
#include "tulvane/hierarchy/tree/edge_tree.hpp"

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

// The depths (increasing) with at least one node point on a width x height
// canvas: those whose colour the panels picture shows.
std::vector<int> depthsOnCanvas(const EdgeNode* root, int32_t width, int32_t height);

// The panel grid: panels per row for `maxDepth` depths (the smallest count
// whose square holds them all), the gap, the caption's height.
int panelColumns(int maxDepth);
constexpr int panelGap = 2;
constexpr int panelCaptionHeight = 14;

// Top-left corner, in the panels picture, of the canvas of depth `depth`'s
// panel (below its caption).
cv::Point panelCanvasOrigin(int depth, int maxDepth, int32_t width, int32_t height);

// The faint form of `colour` over `background`: (colour + 2 background) / 3
// per channel, rounded down.
cv::Vec3b faintColour(const cv::Vec3b& colour, const cv::Vec3b& background);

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

// The panels picture of the same (see above); with no node below the root it
// is the bare canvas, as `renderHierarchy` draws it. Throws std::bad_alloc
// when the picture would exceed 2^31 - 1 pixels. The result belongs to the
// caller.
cv::Mat renderHierarchyPanels(const EdgeNode* root, int32_t width, int32_t height,
                              const cv::Mat& photo = cv::Mat());

// ---- write --------------------------------------------------------------------

// Encodes `picture` as PNG in memory, writes it to a temporary file in the
// target's directory and renames that over `path`, so `path` is either the
// whole new picture or untouched. False (and no temporary left) on failure.
bool writePngAtomically(const cv::Mat& picture, const std::string& path);

// The same into an output set: the picture appears when the set is committed.
// False (and nothing added) when it cannot be encoded or its temporary not
// created.
bool writePngIntoSet(const cv::Mat& picture, const std::string& path, AtomicOutputSet& set);

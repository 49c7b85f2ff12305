// Inspection views of a built edge hierarchy: one node at a time in a window.
//
// Each view walks a subtree depth-first in pre-order (a node, then each of its
// children in `children` order). A node without a parent (the root) is not
// shown; only its children are visited. After every picture the view shows the
// canvas in the window "tree" (automatic size, at screen position (0, 0)) and
// waits without time limit for a key. Escape (key code 27) ends the whole walk
// at once; any other key goes on.
//
// The canvas belongs to the caller: three 8-bit channels (CV_8UC3), blue,
// green, red, of the label maps' size. The views overwrite it. A point (x, y)
// is drawn at column x, row y; circles reaching outside the canvas are clipped
// and region pixels outside it are skipped.
//
// Random colours come from the program's generator (`processGenerator()`):
// three draws modulo 255, the first the red component, the second the green,
// the third the blue.
//
// Each view prints its fixed lines on standard output and flushes it before
// every wait, so a console shows the line of the picture on screen.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "formats/segmentation/point.hpp"
#include "formats/segmentation/segmentation.hpp"
#include "tulvane/hierarchy/display/display_options.hpp"
#include "tulvane/hierarchy/tree/built_hierarchy.hpp"
#include "tulvane/hierarchy/tree/edge_tree.hpp"

namespace tulvane {

// Key code that ends a walk.
constexpr int escapeKey = 27;

// How a view puts a picture on screen and waits: `show` displays the canvas,
// `waitKey` blocks until a key and returns its code. Tests put counters and
// canvas copies here; `windowDisplay` is the real window.
struct DisplaySeam {
  std::function<void(const cv::Mat& canvas)> show;
  std::function<int()> waitKey;
};

// The window "tree": created with cv::WINDOW_AUTOSIZE if it does not exist,
// moved to (0, 0), shown with cv::imshow; the wait is cv::waitKey(0).
DisplaySeam windowDisplay();

// ---- views ------------------------------------------------------------------
// Each returns false when Escape ended the walk (the caller then stops too),
// true when the whole subtree was walked.

// Per node: clear the canvas to black, draw the node's points as white circles
// (radius 1, thickness 1, 8-connected), print
//   "display node %d %d %d children\n"   (id, parent's id, number of children)
// show and wait; then per child, in order: a new random colour, the child's
// points as circles of radius 1 in it over the same canvas, show and wait.
// A node with k children therefore waits k + 1 times before its first child's
// own picture.
bool displayTreePoints(const EdgeNode* node, cv::Mat& canvas,
                       const DisplaySeam& display = windowDisplay());

// Per-level per-label pixel lists, as `groupPixelsByLabel` makes them for each
// used level: pixels[s][r] holds the points of label r at level s and
// counts[s][r] its length (the pixels painted are the first counts[s][r]).
struct LevelPixels {
  std::vector<std::vector<std::vector<Point>>> pixels;
  std::vector<std::vector<int32_t>> counts;
};

// Per node: clear the canvas, print "seg: %d, r1: %d, r2: %d\n" and
// "nPts1: %d, nPts2: %d\n" (the pixel counts of labels r1 and r2 at level seg),
// paint region r1 green (0, 255, 0) and then region r2 red (0, 0, 255), draw
// the node's points as circles of radius 3 (thickness 1, 8-connected) in a new
// random colour, print "display node --> %d\n" with the id, show and wait.
// A level or label that the lists do not hold counts as an empty region:
// count 0, nothing painted.
bool displayTreeRegionsByLabel(const EdgeNode* node, cv::Mat& canvas, const LevelPixels& levels,
                               const DisplaySeam& display = windowDisplay());

// As `displayTreeRegionsByLabel`, with the regions taken from the region table:
// a and b are entries r1 and r2 of the correspondence row of level seg; the
// first line prints seg, a and b (table positions), the second the `nPtsB` of
// records a and b, and the `ptsB` of record a are painted green, those of
// record b red. A correspondence entry that does not exist prints as -1; a
// position outside the table counts as an empty region (count 0, nothing
// painted).
bool displayTreeRegionsFromFile(const EdgeNode* node, cv::Mat& canvas,
                                const std::vector<RegionRecord>& regions, const CorrTable& corr,
                                const DisplaySeam& display = windowDisplay());

// ---- running a view on a built hierarchy --------------------------------------

// The per-label pixel lists of every used level, by `groupPixelsByLabel`.
LevelPixels groupLevelPixels(const SegmentationLevels& levels);

// Makes a black canvas of the label maps' size and runs the chosen view on the
// build's root: the labels view on the used levels' pixel lists, the regions
// view on the build's region table and correspondence table. Returns false
// when Escape ended the walk.
bool runTreeDisplay(TreeDisplay view, const HierarchyBuild& build,
                    const DisplaySeam& display = windowDisplay());

}  // namespace tulvane

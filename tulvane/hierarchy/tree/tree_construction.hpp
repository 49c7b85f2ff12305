// Hierarchy construction: the edges of all used levels organised into one
// edge hierarchy, from the coarsest level to the finest.
//
// An owner map names, for every pixel, the most recent node whose drawn edge
// covers it (the root at first). An edge of a level falls under the owner of
// one of its points with at least as many points as the edge and the greatest
// id (the root when none); it becomes a new node under that parent when it
// has more than 10 points, is clearly shorter than the parent (below
// max(0.8 * P, P - 30) for a parent of P points) and lies mostly on the
// parent's drawn edge. An edge exactly as long as its (non-root) parent
// relabels the parent with its region pair and level instead.
//
// Edges are drawn as the polyline through their points with OpenCV's line
// drawing: value 1, 3 pixels thick, 8-connected, no fractional bits; a pixel
// is covered when it holds exactly 1. (OpenCV draws thickness 3 as a band
// reaching two pixels either side of the line, with round ends.) The root's
// point count is width * height while the hierarchy is built (so it is every
// edge's possible parent), 0 after.
#pragma once

#include <cstdint>
#include <vector>

#include "tulvane/hierarchy/segmentation/edge_extraction.hpp"
#include "tulvane/hierarchy/tree/edge_tree.hpp"
#include "tulvane/hierarchy/segmentation/point.hpp"

// Owner map: width * height node references, pixel (x, y) at y * width + x.
using OwnerMap = std::vector<EdgeNode*>;

// ---- process ----------------------------------------------------------------

// Fills `tree` (fresh from `createTree`, empty) from `levels[0..numLevels-1]`,
// visiting level numLevels-1 first, and returns the root (id 0, seg -1,
// r1 = r2 = 0, no points). Per level four passes run over all its edges:
// parents, decisions, new nodes (points copied, painted into the owner map,
// region pair and level set), attaching or relabelling. The new nodes belong
// to the hierarchy; `levels` stays the caller's. Edge points must lie in the
// width x height image.
EdgeNode* buildTree(EdgeHierarchy* tree, int32_t numLevels, const std::vector<LevelEdges>& levels,
                    int32_t width, int32_t height);

// Sets every owner entry on the node's drawn edge to the node, column by column.
void paintNodeOwner(OwnerMap& owner, EdgeNode* node, int32_t width, int32_t height);

// ---- query ------------------------------------------------------------------

// 1 at once when `parent` is the root (has no parent). Otherwise counts the
// edge's points that lie on the parent's drawn edge and gives 1 when that
// count exceeds len / 2 (integer division), else 0. Points outside the image
// count as off the parent.
int32_t isMostlyOnParent(const std::vector<Point>& pts, int32_t len, const EdgeNode* parent,
                         int32_t width, int32_t height);

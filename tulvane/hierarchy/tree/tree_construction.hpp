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
#include <unordered_map>
#include <vector>

#include "formats/segmentation/point.hpp"
#include "tulvane/hierarchy/segmentation/edge_extraction.hpp"
#include "tulvane/hierarchy/segmentation/region_contours.hpp"
#include "tulvane/hierarchy/tree/edge_tree.hpp"

namespace tulvane {

// Owner map: width * height node references, pixel (x, y) at y * width + x.
using OwnerMap = std::vector<EdgeNode*>;

// A width x height drawing surface used for one polyline after another. It
// holds the band of one node's polyline at a time (`drawn`) and notes the
// pixels of every band it has drawn, by node address, so that a node is drawn
// with OpenCV once and later put back from its pixel list; only those pixels
// are ever set and cleared, so the cost follows the polylines' lengths, not
// the image's size. The nodes drawn must keep their points while the canvas
// notes their bands (`forgetBands` drops the notes). A canvas holding a band
// is not to be copied (`band` points into its own notes).
struct PolylineCanvas {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<uint8_t> pixels;                 // row-major; 1 on the band drawn, else 0
  const EdgeNode* drawn = nullptr;             // the node whose band the canvas holds
  const std::vector<int32_t>* band = nullptr;  // that band's pixels, y * width + x
  std::unordered_map<const EdgeNode*, std::vector<int32_t>> bands;  // per node drawn
  std::vector<PixelBox> boxes;  // working space: the boxes searched for a new band
};

// ---- create -----------------------------------------------------------------

// A cleared canvas of width x height pixels holding no polyline.
PolylineCanvas makePolylineCanvas(int32_t width, int32_t height);

// ---- process ----------------------------------------------------------------

// Fills `tree` (fresh from `createTree`, empty) from `levels[0..numLevels-1]`,
// visiting level numLevels-1 first, and returns the root (id 0, seg -1,
// r1 = r2 = 0, no points). Per level four passes run over all its edges:
// parents, decisions, new nodes (points copied, painted into the owner map,
// region pair and level set), attaching or relabelling. The new nodes belong
// to the hierarchy; `levels` stays the caller's. Edge points must lie in the
// width x height image. Every drawing goes on one canvas: each node's
// polyline is drawn with OpenCV once for the whole build, and a level's
// on-parent tests are grouped by parent, so a parent's band is put on the
// canvas once per level for all the edges tested against it.
EdgeNode* buildTree(EdgeHierarchy* tree, int32_t numLevels, const std::vector<LevelEdges>& levels,
                    int32_t width, int32_t height);

// buildTree a level at a time, for callers that make the levels one by one
// (each level's edges can go once it is added): start, add the levels from
// numLevels-1 down to 0, finish. The result is buildTree's.
struct TreeConstruction {
  EdgeNode* root = nullptr;
  OwnerMap owner;
  PolylineCanvas canvas;
};
void startTreeConstruction(EdgeHierarchy* tree, int32_t width, int32_t height,
                           TreeConstruction& construction);
void addTreeLevel(EdgeHierarchy* tree, TreeConstruction& construction, int32_t level,
                  const LevelEdges& edges);
EdgeNode* finishTreeConstruction(TreeConstruction& construction);

// The same hierarchy with a new cleared image for every drawing: the plain
// version, kept as the reference of the one above.
EdgeNode* buildTreeReference(EdgeHierarchy* tree, int32_t numLevels,
                             const std::vector<LevelEdges>& levels, int32_t width, int32_t height);

// Sets every owner entry on the node's drawn edge to the node. The canvas is
// the canvas's size and the owner map's; it is left holding the node.
void paintNodeOwner(OwnerMap& owner, EdgeNode* node, PolylineCanvas& canvas);

// The same on a new cleared width x height image, column by column.
void paintNodeOwnerReference(OwnerMap& owner, EdgeNode* node, int32_t width, int32_t height);

// Wipes the canvas's band; it then holds none.
void clearCanvas(PolylineCanvas& canvas);

// Wipes the canvas and drops the notes of every band drawn.
void forgetBands(PolylineCanvas& canvas);

// ---- query ------------------------------------------------------------------

// 1 at once when `parent` is the root (has no parent). Otherwise counts the
// edge's points that lie on the parent's drawn edge and gives 1 when that
// count exceeds len / 2 (integer division), else 0. Points outside the image
// count as off the parent. The parent is drawn unless the canvas holds it
// already; the canvas is left holding it.
int32_t isMostlyOnParent(const std::vector<Point>& pts, int32_t len, const EdgeNode* parent,
                         PolylineCanvas& canvas);

// The same on a new cleared width x height image.
int32_t isMostlyOnParentReference(const std::vector<Point>& pts, int32_t len,
                                  const EdgeNode* parent, int32_t width, int32_t height);

}  // namespace tulvane

// The benchmark's correspondence of a thinned boundary map with one human's
// boundary pixels: an exact minimum-cost assignment.
//
// The benchmark's graph. With r the tolerance in pixels (boundary_matching.hpp),
// a map pixel and a human pixel may be paired when dx*dx + dy*dy <= r*r; a
// pair costs rint(100 d) for their distance d, and a pixel left unpaired costs
// ow = ceil(100 x 100 r) (the benchmark's outlier cost: 100 r, in hundredths of
// a pixel). Its assignment problem gives every pixel with a partner within r an
// outlier slot on the other side; a pixel takes a real partner or an outlier
// slot, and the slots not taken by pixels are paired among themselves at ow
// each, so an assignment pairing k real pairs with costs c_1..c_k costs
//   (c_1 + ... + c_k) + (n1 + n2 - k) ow.
// The benchmark links the slots by a few random edges (and a costly overlay so
// that a perfect assignment always exists); which slot pairs are allowed is
// its only use of chance.
//
// Our construction of the outlier edges, fixed: each pixel's edge goes to its
// own slot, and beside every pair edge (a, b) a slot edge joins b's slot with
// a's, all at cost ow. Whatever pairs M are chosen, the pixels left out take
// their own slots and the slots of the paired pixels pair up along M's slot
// edges, so no choice of pairs is ever blocked, and a minimum-cost
// assignment is exactly a matching M of the pixels within r that minimises
//   sum over (a, b) in M of (rint(100 d_ab) - ow),
// every pair lowering the cost by ow minus its length. Since ow is about 100
// times the longest pair, a minimum-cost matching is almost always of maximum
// size, but among those it takes the shortest pairs, and it gives up a pair
// when an augmenting path would lengthen the others by more than ow.
//
// Solver: the pixels joined by pairs fall into connected components, each
// solved on its own. A component with a single pixel on one side pairs it
// with its nearest partner (the first of equals: offsets nearest first, then
// by dy, then by dx, seen from a map pixel; partners in increasing pixel order
// from a human one). Larger ones are solved by shortest augmenting paths
// (Dijkstra on reduced costs, exact integers): the pixels of the smaller side
// (the map's when equal) are the rows, taken in increasing pixel order, the
// other side's pixels the columns, and each row has a private column of its
// own at cost ow (the row left unpaired). Each row in turn is added along a
// shortest path in the reduced costs to a free column; the column prices
// (never positive, 0 on free columns) keep every reduced cost non-negative,
// so after the last row the assignment is of least cost. A row whose least
// reduced cost is a free column takes it at once (the first of equals in the
// order of its edges); otherwise the search takes the column of least
// distance first, equal distances in the order of a binary heap of
// (distance, column). The same input always gives the same pairs.
//
// Optimality certificate. Written as a matching of greatest weight ow - c,
// the prices give duals y >= 0 on every pixel (human pixel: minus its price;
// map pixel: ow minus the reduced cost of its pair) with y_a + y_b >= ow - c_ab
// on every pair within r, equality on the pairs taken and 0 on the pixels
// left unpaired: complementary slackness, so no matching costs less.
// `assignmentIsOptimal` checks it from scratch; the debug build checks every
// result.
//
// The reference `assignBoundariesAuction` solves the same components by a
// forward auction with epsilon scaling on the assignment problem above:
// persons are the map pixels and the human pixels' slots, objects the human
// pixels and the map pixels' slots, benefits -cost x (n + 1) for n persons;
// epsilon falls from ow (n + 1) / 8 by a factor of 8 to 1, where the
// assignment is optimal (every other one is worse by a multiple of n + 1, and
// the auction ends within n epsilon of the best). Among assignments of equal
// cost it takes the one its order reaches (persons in order, bids to the first
// of equal best values), so its pairs may differ from the fast solver's where
// several matchings have the least cost; the cost never does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tulvane/evaluate/boundary_matching.hpp"

// Work counted over the calls of one assigner.
struct AssignStatistics {
  int64_t calls = 0;
  int64_t singles = 0;     // the auction's components with one pixel on a side
  int64_t components = 0;  // its larger components
  int64_t largest = 0;     // pixels of the largest component
  int64_t searches = 0;    // searches from a free pixel
  int64_t scanned = 0;     // pixels those searches settled
};

// One human's pairs and duals from the last call, for the next call with the
// same human (the next threshold's map, its pixels mostly the same): the map
// pixels still there keep their pairs and duals, the human pixels their
// duals, and only the pixels this leaves free with a dual above 0 are
// searched from. The result has the least cost as without it; among equal
// ones it may take other pairs.
struct AssignmentMemory {
  std::vector<int32_t> mapPixel;    // y * width + x, increasing
  std::vector<int32_t> matchOfMap;  // human pixel number or -1
  std::vector<int64_t> dualOfMap, dualOfHuman;
};

// A solver for one image size and tolerance, with the scratch space repeated
// calls reuse.
struct BoundaryAssigner {
  BoundaryMatcher geometry;         // offsets within the tolerance, nearest first
  std::vector<int32_t> offsetCost;  // rint(100 d) of each offset
  int64_t outlierCost = 0;          // ow
  // Results of the last call: for each map pixel given, the human pixel
  // number it is paired with, or -1.
  std::vector<int32_t> matchOfMap;
  // The duals of the last call of assignBoundaries (not of the auction): one
  // per map pixel given and one per human pixel.
  std::vector<int64_t> dualOfMap, dualOfHuman;
  AssignStatistics statistics;
  // Scratch: the pairs of every map and human pixel, the components.
  std::vector<std::ptrdiff_t> shifts;
  std::vector<int32_t> mapStart, mapTarget, mapCost, humanStart, humanTarget, humanCost, fill;
  std::vector<int32_t> localOfMap, localOfHuman, mapPart, humanPart, stack;
  // Scratch of the solvers.
  std::vector<int32_t> edgeStart, edgeTarget, edgeCost;
  std::vector<int32_t> objectOf, ownerOf, queue;
  std::vector<int64_t> price, distance;
  std::vector<int32_t> columnOfRow, rowOfColumn, pairCostOfRow, from, fromCost, touched;
  std::vector<uint8_t> done;
  std::vector<std::pair<int64_t, int32_t>> heap;
};

// ---- create ---------------------------------------------------------------------------
void prepareAssigner(BoundaryAssigner& assigner, int width, int height, double tolerance);

// ---- process --------------------------------------------------------------------------
// Assigns the map pixels `mapPixels` (y * width + x, increasing) to the
// human's (indexed with a pad of at least geometry.radius). Returns the number
// of real pairs; `assigner.matchOfMap` tells which map pixels are paired.
// When `totalCost` is given it receives the cost of the pairs minus ow for
// each, the assignment's cost up to a constant.
// With `memory` (one per human, kept between the calls of one image) the
// search starts from the last call's pairs and duals.
int64_t assignBoundaries(BoundaryAssigner& assigner, const std::vector<int32_t>& mapPixels,
                         const HumanPixels& human, int64_t* totalCost = nullptr,
                         AssignmentMemory* memory = nullptr);
// The same problem solved by the auction (the reference the fast solver is
// checked against); leaves the duals alone.
int64_t assignBoundariesAuction(BoundaryAssigner& assigner, const std::vector<int32_t>& mapPixels,
                                const HumanPixels& human, int64_t* totalCost = nullptr);
// Whether the last assignBoundaries result with its duals passes the
// complementary-slackness test above, every pair within r enumerated afresh;
// `why` receives the first fault.
bool assignmentIsOptimal(const BoundaryAssigner& assigner, const std::vector<int32_t>& mapPixels,
                         const HumanPixels& human, std::string* why = nullptr);

// The slow reference: the assignment problem written out in full as the
// benchmark builds it, with our complete outlier edges (a pixel to its own
// slot only through the overlay at 100 ow), solved as a dense minimum-cost
// perfect assignment; only for small inputs (O(n^3) in the pixels that have a
// partner). Returns the real pairs' count and fills `totalCost` as above, and
// `mapMatched` (one byte per pixel, 1 for a paired map pixel) when given.
int64_t assignBoundariesReference(const BoundaryImage& map, const BoundaryImage& human,
                                  double tolerance, int64_t& totalCost,
                                  std::vector<uint8_t>* mapMatched = nullptr);

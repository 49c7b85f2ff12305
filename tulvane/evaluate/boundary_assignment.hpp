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
// from a human one). Larger ones go to a forward auction with epsilon scaling
// on the assignment problem above: persons are the map pixels and the human
// pixels' slots, objects the human pixels and the map pixels' slots, benefits
// -cost x (n + 1) for n persons; epsilon falls from ow (n + 1) / 8 by a factor
// of 8 to 1, where the assignment is optimal (every other one is worse by a
// multiple of n + 1, and the auction ends within n epsilon of the best).
// Among assignments of equal cost the result is the one this order reaches:
// persons served first in order (map pixels, then slots, each in increasing
// pixel order), then as they are outbid; a bid goes to the first of equal best
// values in the order of the person's edges. The same input always gives the
// same pairs.
#pragma once

#include <cstdint>
#include <vector>

#include "tulvane/evaluate/boundary_matching.hpp"

// A solver for one image size and tolerance, with the scratch space repeated
// calls reuse.
struct BoundaryAssigner {
  BoundaryMatcher geometry;         // offsets within the tolerance, nearest first
  std::vector<int32_t> offsetCost;  // rint(100 d) of each offset
  int64_t outlierCost = 0;          // ow
  // Results of the last call: for each map pixel given, the human pixel
  // number it is paired with, or -1.
  std::vector<int32_t> matchOfMap;
  // Scratch.
  std::vector<int32_t> edgeStart, edgeTarget, edgeCost, degree;
  std::vector<int32_t> objectOf, ownerOf, queue;
  std::vector<int64_t> price;
};

// ---- create ---------------------------------------------------------------------------
void prepareAssigner(BoundaryAssigner& assigner, int width, int height, double tolerance);

// ---- process --------------------------------------------------------------------------
// Assigns the map pixels `mapPixels` (y * width + x, increasing) to the
// human's (indexed with a pad of at least geometry.radius). Returns the number
// of real pairs; `assigner.matchOfMap` tells which map pixels are paired.
// When `totalCost` is given it receives the cost of the pairs minus ow for
// each, the assignment's cost up to a constant.
int64_t assignBoundaries(BoundaryAssigner& assigner, const std::vector<int32_t>& mapPixels,
                         const HumanPixels& human, int64_t* totalCost = nullptr);

// The slow reference: the assignment problem written out in full as the
// benchmark builds it, with our complete outlier edges (a pixel to its own
// slot only through the overlay at 100 ow), solved as a dense minimum-cost
// perfect assignment; only for small inputs (O(n^3) in the pixels that have a
// partner). Returns the real pairs' count and fills `totalCost` as above, and
// `mapMatched` (one byte per pixel, 1 for a paired map pixel) when given.
int64_t assignBoundariesReference(const BoundaryImage& map, const BoundaryImage& human,
                                  double tolerance, int64_t& totalCost,
                                  std::vector<uint8_t>* mapMatched = nullptr);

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
// Solver: the primal-dual (Hungarian) method on the matching of greatest
// weight ow - c, in exact integers. Duals y >= 0 on every pixel are kept
// feasible (y_a + y_b >= ow - c_ab on every pair within r) and tight on the
// pairs taken; the matching is optimal once every pixel left unpaired has
// y = 0 (complementary slackness). Start: without a memory no pairs, human
// duals 0, each map pixel's dual the greatest weight of its pairs; with one
// (AssignmentMemory) the last call's pairs and duals where the pixels are
// still there, a new map pixel the least dual covering its pairs. Then, map
// pixels first and human pixels after, each in increasing pixel order, every
// free pixel with y > 0 is searched from: Dijkstra on the slacks of the pairs
// not taken (the pairs taken are tight and cost nothing), each pixel of the
// root's side reached at distance d offering to end at d + its dual. The
// first end, at distance D, is a free pixel of the other side (the path adds
// a pair) or a pixel whose dual falls to 0 (the path moves pairs toward the
// root and leaves that pixel unpaired, or leaves the root itself unpaired).
// The duals of the settled pixels move by D - d (down on the root's side, up
// on the other), every slack stays >= 0, the path is flipped, and the root
// is paired or at y = 0 without any other pixel becoming a fault. Ties go to
// the binary heap's order of (distance, code) events, the code 2 p for
// reaching pixel p of the other side and 2 p + 1 for pixel p's dual ending:
// the least distance, then the least code. The same input (and the
// same memory) always gives the same pairs; a sequence of thresholds is run
// in order by one thread, so every --jobs gives the same results.
//
// A pixel's partners are found when needed, in bit rows of the other
// picture (HumanPixels::bits, and the map's made alike for the call), so a
// call costs the pixels it is given plus the searches, not every pair.
//
// Tolerance 0 (ow = 0, every pair at distance 0 of weight 0): every pixel on
// a pixel is paired, as the reference does; the duals are all 0.
//
// Optimality certificate. `assignmentIsOptimal` checks the duals of the last
// call from scratch on every pair within r (y >= 0, feasible, tight on the
// pairs taken, 0 on the pixels left unpaired); the tests run it on every
// result and the debug build on every call.
//
// The reference `assignBoundariesAuction` splits the pixels joined by pairs
// into connected components and solves each by a forward auction with
// epsilon scaling on the assignment problem above:
// persons are the map pixels and the human pixels' slots, objects the human
// pixels and the map pixels' slots, benefits -cost x (n + 1) for n persons;
// epsilon falls from ow (n + 1) / 8 by a factor of 8 to 1, where the
// assignment is optimal (every other one is worse by a multiple of n + 1, and
// the auction ends within n epsilon of the best). Among assignments of equal
// cost it takes the one its order reaches (persons in order, bids to the first
// of equal best values), so its pairs may differ from the fast solver's where
// several matchings have the least cost; the cost never does. A component
// with a single pixel on one side pairs it with its nearest partner (the
// first of equals: offsets nearest first, then by dy, then by dx, seen from a
// map pixel; partners in increasing pixel order from a human one).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tulvane/evaluate/boundary_matching.hpp"

namespace tulvane {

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
  // By rows: for dy = -radius..radius the greatest |dx| within the tolerance
  // (-1: none), and rint(100 d) at (dy + radius) (2 radius + 1) + dx + radius.
  std::vector<int32_t> halfWidth, costAt;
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
  std::vector<int32_t> mateOfHuman, from, touched, settled;
  std::vector<uint8_t> done;
  std::vector<int32_t> mapIndex;  // the map padded as HumanPixels, between calls all -1
  std::vector<uint64_t> mapBits;  // and 0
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

}  // namespace tulvane

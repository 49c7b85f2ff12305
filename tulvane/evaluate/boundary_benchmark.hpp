// The boundary benchmark: precision and recall of a boundary map against
// several human segmentations, over a range of thresholds.
//
// Maps. A map's strength at a pixel is a number in [0, 1]: an 8-bit image's
// value / 255, a 16-bit one's / 65535 (in double precision, as the benchmark's
// double(imread(f)) / 255 does), an ultrametric map's value as it is.
//
// Thresholds. For n thresholds, MATLAB's linspace(1/(n+1), 1 - 1/(n+1), n):
// threshold k (0-based) is d1 + (k (d2 - d1)) / (n - 1) with d1 = 1/(n+1) and
// d2 = 1 - 1/(n+1), the last one d2 itself, all in double precision (n = 1
// gives 0.5). A pixel is on at threshold t when its strength >= t.
//
// Thinning. The pixels that are on are thinned as MATLAB's
// bwmorph(bw, 'thin', Inf) does (boundary_thinning.hpp).
//
// Labels to boundaries (for ground truth given as label images, and for
// segmentations scored as boundaries), the benchmark's drawing: a pixel is on
// when its right, lower or lower-right neighbour carries another label; in
// the last row only the right neighbour counts, in the last column only the
// lower one, and the last pixel of the last row is never on. The result is
// thinned as above (the benchmark's `Boundaries` fields are exactly this).
//
// Matching: the minimum-cost assignment of boundary_assignment.hpp, against
// each human on its own.
//
// Counts per threshold, as the benchmark's evaluation files hold them:
//   cntR  human boundary pixels matched, summed over the humans
//   sumR  human boundary pixels, summed over the humans
//   cntP  map pixels matched to at least one human
//   sumP  map pixels after thinning
// (a map pixel is matched against each human on its own). R = cntR / sumR and P = cntP / sumP, each
// 0 when its denominator is 0; F = 2PR / (P + R), 0 when P + R = 0.
//
// Summary over a set of images, as the benchmark computes it:
//   ODS  counts summed over the images at each threshold; the best F along the
//        curve, where between neighbouring thresholds R, P and the threshold
//        are interpolated linearly at 100 evenly spaced steps (the end points
//        included), the first strict maximum taken, starting from the first
//        threshold.
//   OIS  for each image its threshold of highest F (the first of equals, no
//        interpolation); the counts at those thresholds summed, then R, P, F.
//   AP   the curve's distinct recall values in increasing order, each with
//        the precision at its first (lowest) threshold; precision interpolated
//        linearly at recall 0, 0.01, ..., 1 (101 points; 0 outside the recall
//        range covered); AP = 0.01 x their sum. Fewer than two distinct
//        recalls give AP = 0.
//   R50  the recall at precision 0.5: the curve's distinct precisions in
//        increasing order, each with the recall at its first threshold, recall
//        interpolated linearly at precision max(0.5, lowest precision). When no
//        threshold reaches precision 0.5, R50 is 0.
// Per image, the best F is found as for ODS, on that image's counts alone.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/benchmark/truth_files.hpp"

namespace tulvane {

struct BoundaryCounts {
  int64_t cntR = 0;
  int64_t sumR = 0;
  int64_t cntP = 0;
  int64_t sumP = 0;
};

struct PrPoint {
  double threshold = 0;
  double recall = 0;
  double precision = 0;
  double f = 0;
};

struct BoundarySummary {
  std::vector<PrPoint> curve;      // per threshold, counts of all images summed
  std::vector<PrPoint> imageBest;  // per image, its best interpolated F
  PrPoint ods;
  PrPoint ois;  // threshold unused
  double ap = 0;
  double r50 = 0;
};

// ---- thresholds, maps and boundaries ----------------------------------------------------
std::vector<double> benchmarkThresholds(int n);
// An 8-bit map's strengths, value / 255.
StrengthMap strengthOf(const GreyMap& map);
// 1 where `map` is at least `threshold`, else 0.
void binariseMap(const StrengthMap& map, double threshold, std::vector<uint8_t>& on);
// The boundary strengths of a double-resolution ultrametric map (ucmWidth x
// ucmHeight, both odd): its cells at even rows and columns from 2, counted
// from 0 (the benchmark's ucm2(3:2:end, 3:2:end)).
StrengthMap ucmStrength(const std::vector<double>& ucm, int ucmWidth, int ucmHeight);
// The benchmark's drawing of the boundaries of `labels`, not thinned.
BoundaryImage drawLabelBoundaries(const LabelImage& labels);
// The drawing thinned: the boundaries a human's label image stands for.
BoundaryImage boundariesOfLabels(const LabelImage& labels);
// Gives every human whose file held labels alone (empty `boundaries`) the
// boundaries of its labels.
void drawMissingBoundaries(std::vector<HumanSegmentation>& humans);

// ---- one image -----------------------------------------------------------------------------
// The counts of `map` at each threshold against `humans` (all of the map's
// size; the caller checks), with the tolerance maxDist x diagonal. Thresholds
// that turn on the same pixels as the one before share its counts. With
// `thin` false the pixels that are on are matched as they are (a map that is
// thin already).
std::vector<BoundaryCounts> evaluateBoundaryMap(const StrengthMap& map,
                                                const std::vector<BoundaryImage>& humans,
                                                const std::vector<double>& thresholds,
                                                double maxDist, bool thin = true);
// The counts of binary maps, one per threshold (each thinned here first);
// for segmentations scored as boundaries, drawLabelBoundaries of each.
std::vector<BoundaryCounts> evaluateBinaryMaps(std::vector<BoundaryImage> maps,
                                               const std::vector<BoundaryImage>& humans,
                                               double maxDist);
// The same as evaluateBoundaryMap with the plain thinning and the dense
// reference assignment, for small maps only: sumR and sumP agree, and cntR
// where the least cost is reached with one number of pairs; cntP may differ
// where several assignments have the least cost.
std::vector<BoundaryCounts> evaluateBoundaryMapReference(const StrengthMap& map,
                                                         const std::vector<BoundaryImage>& humans,
                                                         const std::vector<double>& thresholds,
                                                         double maxDist);

// ---- summaries -----------------------------------------------------------------------------
double fMeasure(double recall, double precision);
double ratio(int64_t count, int64_t total);
PrPoint bestInterpolatedF(const std::vector<double>& thresholds, const std::vector<double>& recall,
                          const std::vector<double>& precision);
double averagePrecision(const std::vector<double>& recall, const std::vector<double>& precision);
double recallAtHalfPrecision(const std::vector<double>& recall,
                             const std::vector<double>& precision);
// `counts[i]` holds image i's counts at every threshold (all of the same length).
BoundarySummary summariseBoundaries(const std::vector<double>& thresholds,
                                    const std::vector<std::vector<BoundaryCounts>>& counts);

}  // namespace tulvane

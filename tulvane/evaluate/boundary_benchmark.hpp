// The boundary benchmark: precision and recall of a boundary map against
// several human segmentations, over a range of thresholds.
//
// Thresholds. For n thresholds, threshold t (1..n) is t / (n + 1) on the scale
// of map value / 255 (n = 99 gives 0.01, 0.02, ..., 0.99). A map pixel of value
// v is on at threshold t when v / 255 >= t / (n + 1), decided exactly in
// integers as v * (n + 1) >= t * 255.
//
// Thinning. The pixels that are on are thinned to one-pixel lines by the
// Guo-Hall algorithm exactly as OpenCV's ximgproc `thinning` with
// THINNING_GUOHALL does it: pixels of the outermost rows and columns are never
// removed. `thinBoundaries` gives the same pixels as that function
// (`thinBoundariesReference`) while visiting only the pixels next to a change.
//
// Counts per threshold, as the benchmark's evaluation files hold them:
//   cntR  human boundary pixels matched, summed over the humans
//   sumR  human boundary pixels, summed over the humans
//   cntP  map pixels matched to at least one human
//   sumP  map pixels after thinning
// (a map pixel is matched against each human on its own; see
// boundary_matching.hpp). R = cntR / sumR and P = cntP / sumP, each 0 when its
// denominator is 0; F = 2PR / (P + R), 0 when P + R = 0.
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

#include "tulvane/evaluate/truth_files.hpp"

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

// ---- thresholds and maps --------------------------------------------------------------
std::vector<double> benchmarkThresholds(int n);
// 1 where `map` is on at threshold t of n, else 0.
void binariseMap(const GreyMap& map, int t, int n, std::vector<uint8_t>& on);
// Thins `image` (width x height bytes, 0 or 1) in place. The reference
// (OpenCV's thinning) and evaluateBoundaryMapReference below are in the
// library tulvane_evaluate_reference, which the tests and benchmarks link.
void thinBoundaries(std::vector<uint8_t>& image, int width, int height);
void thinBoundariesReference(std::vector<uint8_t>& image, int width, int height);

// ---- one image -----------------------------------------------------------------------------
// The counts of `map` at each of n thresholds against `humans` (all of the
// map's size; the caller checks), with the tolerance maxDist x diagonal.
std::vector<BoundaryCounts> evaluateBoundaryMap(const GreyMap& map,
                                                const std::vector<BoundaryImage>& humans,
                                                int nThresholds, double maxDist);
// The same with OpenCV's thinning and the reference matching: cntR, sumR and
// sumP agree with the above; cntP may differ where maximum matchings differ.
std::vector<BoundaryCounts> evaluateBoundaryMapReference(const GreyMap& map,
                                                         const std::vector<BoundaryImage>& humans,
                                                         int nThresholds, double maxDist);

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

// Precision and recall for objects and parts (Fop): how many regions of a
// machine partition match the humans' regions whole (objects), as a large
// piece (parts) or in fragments, after Pont-Tuset and Marques, "Measures and
// Meta-Measures for the Supervised Evaluation of Image Segmentation" (CVPR
// 2013) and "Supervised Evaluation of Image Segmentation and Object Proposal
// Techniques" (IEEE TPAMI 38(7), 2016), with the rules of their published
// toolbox, whose per-image results it reproduces.
//
// For a partition region a and a human region b with n_ab pixels in common:
//   O_S = n_ab / |a|, O_G = n_ab / |b|, in double precision.
// Regions that count: sorted by area, largest first (equal areas: the higher
// region number first), a region counts while the area fraction of those
// before it is < 0.99, so about the smallest 1 % of the image is left out.
// Partition regions are numbered in order of first appearance in a row-by-row
// scan, a human's regions by increasing label.
// Classes, over pairs where both regions count (every comparison >=):
//   object   O_S >= 0.9 and O_G >= 0.9 (both regions)
//   part     a is a part when O_S >= 0.9 and O_G >= 0.25, b when O_G >= 0.9 and
//            O_S >= 0.25; an object is never a part. A partition region's
//            class is over all humans (object for any, else part for any), a
//            human region's over its own partition pairs.
// Fragmentation, over every pair (counted or not):
//   of b  the sum of O_G over the a with O_S >= 0.9 and O_G < 0.9
//   of a  the sum of O_S over every human's b with O_G >= 0.9 and O_S < 0.9
// used for a region that counts and is neither object nor part; the
// partition's total is divided by the number of humans.
//   P = (objects + fragmentation + 0.1 parts) / counted, of the partition
//   R = the same sums over every human's regions / their counted regions
//   F = 2 P R / (P + R), 0 when P + R = 0.
//
// Partitions of an ultrametric contour map (the toolbox's rule, not the
// boundary benchmark's 8-connected one): on the (2h+1) x (2w+1) grid two
// neighbouring pixels are joined when the edge cell between them is <= t;
// regions are the 4-connected groups of pixels so joined.
//
// Over a set of images, per level: the means of the per-image P and R, as
// printed with "%.6f", and F of the two. ODS the first level of highest F
// among the levels every image has; OIS each image at its level of highest
// printed F (the first of equals), the means of those P and R and F of them;
// AP the mean-precision curve over mean recall, equal recalls reduced to the
// last one in level order, interpolated linearly at recall 0, 0.01, ..., 1,
// the points inside the recall range summed and divided by 100.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/benchmark/truth_files.hpp"

namespace tulvane {

struct FopScores {
  double precision = 0;
  double recall = 0;
};

// F of precision and recall, 0 when both are 0.
double fopF(const FopScores& s);

// The humans of one image, prepared once for all its partitions.
struct FopTruth {
  struct Human {
    std::vector<int32_t> of;     // dense region per pixel, by increasing label
    std::vector<int64_t> sizes;  // per region
    std::vector<uint8_t> counts;
  };
  std::vector<Human> humans;
  int64_t pixels = 0;
};

// ---- create ----------------------------------------------------------------------
// Every human of one size (the caller checks).
FopTruth prepareFopTruth(const std::vector<LabelImage>& humans);

// ---- process ---------------------------------------------------------------------
// `partition` of the humans' size; each distinct label one region.
FopScores objectsAndParts(const LabelImage& partition, const FopTruth& truth);
// The partitions of `ucm` (ucmWidth x ucmHeight, both odd, row-major) at each
// threshold against `truth`, one score per threshold.
std::vector<FopScores> ucmObjectsAndParts(const std::vector<double>& ucm, int ucmWidth,
                                          int ucmHeight, const std::vector<double>& thresholds,
                                          const FopTruth& truth);
// The partition of `ucm` at threshold t, regions numbered from 0 in order of
// first appearance.
LabelImage ucmFopPartition(const std::vector<double>& ucm, int ucmWidth, int ucmHeight, double t);

// ---- summaries -------------------------------------------------------------------
struct FopPoint {
  int64_t level = 0;
  double precision = 0;
  double recall = 0;
  double f = 0;
};
struct FopSummary {
  std::vector<FopPoint> curve;      // per common level, the means
  std::vector<FopPoint> imageBest;  // per image, at its best level
  FopPoint ods;
  FopPoint ois;  // level unused
  double ap = 0;
};
// `levels[i]` and `scores[i]` of image i (levels increasing); `common` the
// level numbers every image has, increasing and not empty.
FopSummary summariseFop(const std::vector<std::vector<int64_t>>& levels,
                        const std::vector<std::vector<FopScores>>& scores,
                        const std::vector<int64_t>& common);
// The value as printed with "%.6f" and read back.
double printedFop(double v);

}  // namespace tulvane

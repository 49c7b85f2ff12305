// Region measures of a hierarchy's levels against human segmentations.
//
// For a machine segmentation S (one level) and a human segmentation G of the
// same N pixels, with n_ab the pixels of machine region a and human region b,
// |a| and |b| the region sizes:
//   Jaccard J(a, b)          = n_ab / (|a| + |b| - n_ab)
//   covering of G by S       = sum_b |b| max_a J(a, b) / N
//   probabilistic Rand index = 1 - (sum_a |a|^2 + sum_b |b|^2 - 2 sum_ab n_ab^2) / (N (N - 1))
//                              (1 for a one-pixel image)
//   variation of information = H(S | G) + H(G | S) in bits
//                            = sum_ab (n_ab / N) (log2(|a| / n_ab) + log2(|b| / n_ab)),
//                              which is H(S) + H(G) - 2 I(S, G) written so that
//                              equal partitions give exactly 0.
// Labels are any 32-bit values, each distinct value one region (0 included).
//
// Per image and level, as the benchmark keeps them:
//   coveringCnt / coveringSum  the covering of the humans by the level: the
//                              sums over every human of sum_b |b| max_a J(a, b)
//                              and of N
//   machineCnt / machineSum    the covering of the level by the humans: sum_a
//                              |a| times a's best J with any human's region, and N
//   pri, voi                   the mean over the humans
// and per image `bestCnt`: sum over every human region of |b| times its best J
// over all levels (the covering reachable by picking regions from any level).
//
// Summary over images, ODS at the best level common to all images, OIS at
// each image's own best level (the first of equals, lowest level number):
//   covering ODS  max over common levels of (sum of coveringCnt) / (sum of coveringSum)
//   covering OIS  per image the level of highest covering; their counts summed
//   covering Best (sum of bestCnt) / (sum of N x humans)
//   PRI ODS / OIS the mean over images at the best common level / of each image's best
//   VoI ODS / OIS likewise, lowest being best.
// Beside them the objects-and-parts precision and recall of each level
// (objects_parts.hpp), with their own ODS, OIS and AP over the common levels.
#pragma once

#include <cstdint>
#include <vector>

#include "formats/benchmark/truth_files.hpp"
#include "tulvane/evaluate/objects_parts.hpp"

namespace tulvane {

struct RegionScores {
  double coveringCnt = 0;
  int64_t coveringSum = 0;
  double machineCnt = 0;
  int64_t machineSum = 0;
  double pri = 0;
  double voi = 0;
  FopScores fop;  // objects and parts
};

struct ImageRegionScores {
  std::vector<int64_t> levels;       // level numbers, increasing
  std::vector<RegionScores> scores;  // one per level
  double bestCnt = 0;
  int64_t bestSum = 0;
};

struct RegionSummary {
  std::vector<int64_t> commonLevels;
  double coveringOds = 0;
  int64_t coveringOdsLevel = 0;
  double coveringOis = 0;
  double coveringBest = 0;
  double priOds = 0;
  int64_t priOdsLevel = 0;
  double priOis = 0;
  double voiOds = 0;
  int64_t voiOdsLevel = 0;
  double voiOis = 0;
  // Per image: the best level and value of each measure.
  struct ImageBest {
    int64_t coveringLevel = 0;
    double covering = 0;
    int64_t priLevel = 0;
    double pri = 0;
    int64_t voiLevel = 0;
    double voi = 0;
  };
  std::vector<ImageBest> images;
  FopSummary fop;
};

// ---- segmentations of an ultrametric map ---------------------------------------------
// The benchmark's regions of a double-resolution ultrametric map (`ucm`,
// ucmWidth x ucmHeight, row-major, both odd) at each threshold t: the
// 8-connected components of the cells with value <= t, read at the pixel
// cells (odd rows and columns, counted from 0). One label image per threshold.
std::vector<LabelImage> ucmRegions(const std::vector<double>& ucm, int ucmWidth, int ucmHeight,
                                   const std::vector<double>& thresholds);

// ---- process -----------------------------------------------------------------------
// `level` and every human of one size (the caller checks). When `bestJaccard`
// is given it holds, for every human region in order (human by human, regions
// by increasing label), the best J seen so far; it is raised here.
RegionScores compareSegmentations(const LabelImage& level, const std::vector<LabelImage>& humans,
                                  std::vector<double>* bestJaccard = nullptr);

// Every level of one image; `levels` and `levelNumbers` of one length. The
// objects-and-parts scores are left at 0 when `objectsParts` is false (the
// caller scores other partitions of the same hierarchy).
ImageRegionScores evaluateRegionLevels(const std::vector<LabelImage>& levels,
                                       const std::vector<int64_t>& levelNumbers,
                                       const std::vector<LabelImage>& humans,
                                       bool objectsParts = true);

// Gives every image every level number that any image has: an image's
// partition at level L is its file of the greatest level <= L (beyond its
// deepest file, that deepest partition), or its first file below them all.
// Returns the level numbers, increasing.
std::vector<int64_t> alignLevels(std::vector<ImageRegionScores>& images);

// ---- summaries -----------------------------------------------------------------------
// False when no level number is common to every image (or there is no image).
bool summariseRegions(const std::vector<ImageRegionScores>& images, RegionSummary& summary);

}  // namespace tulvane

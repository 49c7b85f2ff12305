// The learned merge criterion: how likely the boundary between two adjacent
// regions is a real one, from the map along it and the regions' cues.
//
// The features of a boundary (mergeFeatures) are, in order:
//   the mean map value along it (0..1) and its square root;
//   chi-squared distances of the two regions' L, a, b and texture
//   histograms (region_cues.hpp), each 0..1;
//   log of the smaller and of the larger region's share of the image;
//   log of the boundary's length in pixel pairs, and of that length over
//   the square root of the smaller area (how much of its outline it is);
//   the mean map value times the smaller share's log (weak boundaries of
//   small regions are the first to go);
//   the shares of its pixel pairs above 32, 64 and 128;
//   the distance of the two regions' mean Lab colours, over 100;
//   two features of the whole image, so that one cut suits every image: the
//   mean map value over all basin boundaries (0..1), and the log of the
//   number of basins per pixel.
// A small neural network (standardised features, one hidden layer of tanh
// units, a logistic output) turns them into the probability that the
// humans put a boundary there; its weights come from tools/train_merging.py,
// trained on the benchmark's training photographs, and are compiled in
// (merge_weights.inc). The merge height is 255 times that probability, so
// the levels t = 5, 10, ... of a hierarchy cut it at probabilities 0.02,
// 0.04, ...
#pragma once

#include <cstdint>
#include <vector>

#include "tulvane/segment/region_merging.hpp"

namespace tulvane {

constexpr int nMergeFeatures = 17;

// A region as the criterion sees it: its area, its cueBins histogram counts
// and its three Lab sums (region_cues.hpp).
struct RegionView {
  int64_t area;
  const int32_t* histogram;
  const int64_t* labSum;
};

// The features of `boundary` (its tallies; its basins are not looked at)
// between regions `a` and `b` of an image of `imageArea` pixels, whose
// basin boundaries `image` describes (imageContext).
struct ImageContext {
  int64_t area;
  double boundaryMean;  // the mean map value over all basin boundaries, 0..1
  double basinDensity;  // log(basins / area)
};
ImageContext imageContext(const std::vector<BasinBoundary>& boundaries, int32_t nBasins,
                          int64_t imageArea);
void mergeFeatures(const BasinBoundary& boundary, const RegionView& a, const RegionView& b,
                   const ImageContext& image, double features[nMergeFeatures]);

// The compiled-in criterion's merge height of `features`, 0..255.
double learnedMergeHeight(const double features[nMergeFeatures]);

}  // namespace tulvane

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
//   small regions are the first to go).
// A small neural network (standardised features, one hidden layer of tanh
// units, a logistic output) turns them into the probability that the
// humans put a boundary there; its weights come from tools/train_merging.py,
// trained on the benchmark's training photographs, and are compiled in
// (merge_weights.inc). The merge height is 255 times that probability, so
// the levels t = 5, 10, ... of a hierarchy cut it at probabilities 0.02,
// 0.04, ...
#pragma once

#include <cstdint>

constexpr int nMergeFeatures = 11;

// The features of the boundary with `sum` and `count` (map values of its
// `count` pixel pairs added up) between regions of areas `areaA`, `areaB`
// with histograms `histA`, `histB` (cueBins counts each), in an image of
// `imageArea` pixels.
void mergeFeatures(int64_t sum, int64_t count, int64_t areaA, const int32_t* histA, int64_t areaB,
                   const int32_t* histB, int64_t imageArea, double features[nMergeFeatures]);

// The compiled-in criterion's merge height of `features`, 0..255.
double learnedMergeHeight(const double features[nMergeFeatures]);

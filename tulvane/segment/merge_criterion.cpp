/*
 * Turns a boundary and its two regions into a fixed row of numbers, and that row into a merge
 * height. mergeFeatures writes through a moving pointer, so the order of its statements is the
 * order of the features. learnedMergeHeight reads the row by position, pairing column k with entry
 * k of the compiled-in tables, so adding or moving a feature calls for new tables as well.
 */
#include "tulvane/segment/merge_criterion.hpp"

#include <algorithm>
#include <cmath>

#include "tulvane/segment/region_cues.hpp"

namespace tulvane {

namespace {

#include "tulvane/segment/merge_weights.inc"

// 0.5 * sum (p - q)^2 / (p + q) of the two histograms as shares of their areas.
double chiSquared(const int32_t* a, int64_t areaA, const int32_t* b, int64_t areaB, int bins) {
  double sum = 0;
  for (int k = 0; k < bins; ++k) {
    const double p = double(a[k]) / double(areaA), q = double(b[k]) / double(areaB);
    // A bin empty in both regions is skipped, as it would give 0 / 0. Shares {1, 0} against {0, 1}
    // give 0.5 * (1 + 1) = 1, and equal shares give 0.
    if (p + q > 0) sum += (p - q) * (p - q) / (p + q);
  }
  return 0.5 * sum;
}

}  // namespace

void mergeFeatures(const BasinBoundary& boundary, const RegionView& a, const RegionView& b,
                   const ImageContext& image, double features[nMergeFeatures]) {
  const int64_t imageArea = image.area;
  const double count = double(boundary.count);
  // Needs at least one pixel pair: a sum of 510 over 4 pairs gives 510 / 1020 = 0.5.
  const double mean = double(boundary.sum) / (255.0 * count);
  const int64_t smallArea = std::min(a.area, b.area);
  const double smaller = double(smallArea) / double(imageArea);
  const double larger = double(std::max(a.area, b.area)) / double(imageArea);
  int offset = 0;
  double* f = features;
  *f++ = mean;
  *f++ = std::sqrt(mean);
  for (const int bins : {lightnessBins, chromaBins, chromaBins, textureBins}) {
    *f++ = chiSquared(a.histogram + offset, a.area, b.histogram + offset, b.area, bins);
    // The four histograms lie end to end in one array, in the order of the loop's list.
    offset += bins;
  }
  *f++ = std::log(smaller);
  *f++ = std::log(larger);
  *f++ = std::log(count);
  *f++ = std::log(count / std::sqrt(double(smallArea)));
  *f++ = mean * std::log(smaller);
  for (const int64_t strong : boundary.strong) *f++ = double(strong) / count;
  double distance = 0;
  for (int c = 0; c < 3; ++c) {
    const double d = double(a.labSum[c]) / double(a.area) - double(b.labSum[c]) / double(b.area);
    distance += d * d;
  }
  *f++ = std::sqrt(distance) / 100.0;
  *f++ = image.boundaryMean;
  *f++ = image.basinDensity;
}

ImageContext imageContext(const std::vector<BasinBoundary>& boundaries, int32_t nBasins,
                          int64_t imageArea) {
  int64_t sum = 0, count = 0;
  for (const BasinBoundary& e : boundaries) sum += e.sum, count += e.count;
  return {imageArea, count > 0 ? double(sum) / (255.0 * double(count)) : 0.0,
          std::log(double(nBasins) / double(imageArea))};
}

double learnedMergeHeight(const double features[nMergeFeatures]) {
  double x[nMergeFeatures];
  for (int k = 0; k < nMergeFeatures; ++k) x[k] = (features[k] - featureMean[k]) / featureScale[k];
  // The slot after the last weight holds the bias, here and in each hidden row.
  double out = outputWeights[mergeHidden];
  for (int h = 0; h < mergeHidden; ++h) {
    double s = hiddenWeights[h][nMergeFeatures];
    for (int k = 0; k < nMergeFeatures; ++k) s += hiddenWeights[h][k] * x[k];
    out += outputWeights[h] * std::tanh(s);
  }
  // An output of 0 gives 127.5, and larger outputs approach 255.
  return 255.0 / (1.0 + std::exp(-out));
}

}  // namespace tulvane

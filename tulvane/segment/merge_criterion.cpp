#include "tulvane/segment/merge_criterion.hpp"

#include <algorithm>
#include <cmath>

#include "tulvane/segment/region_cues.hpp"

namespace {

#include "tulvane/segment/merge_weights.inc"

// 0.5 * sum (p - q)^2 / (p + q) of the two histograms as shares of their areas.
double chiSquared(const int32_t* a, int64_t areaA, const int32_t* b, int64_t areaB, int bins) {
  double sum = 0;
  for (int k = 0; k < bins; ++k) {
    const double p = double(a[k]) / double(areaA), q = double(b[k]) / double(areaB);
    if (p + q > 0) sum += (p - q) * (p - q) / (p + q);
  }
  return 0.5 * sum;
}

}  // namespace

void mergeFeatures(int64_t sum, int64_t count, int64_t areaA, const int32_t* histA, int64_t areaB,
                   const int32_t* histB, int64_t imageArea, double features[nMergeFeatures]) {
  const double mean = double(sum) / (255.0 * double(count));
  const double smaller = double(std::min(areaA, areaB)) / double(imageArea);
  const double larger = double(std::max(areaA, areaB)) / double(imageArea);
  int offset = 0;
  double* f = features;
  *f++ = mean;
  *f++ = std::sqrt(mean);
  for (const int bins : {lightnessBins, chromaBins, chromaBins, textureBins}) {
    *f++ = chiSquared(histA + offset, areaA, histB + offset, areaB, bins);
    offset += bins;
  }
  *f++ = std::log(smaller);
  *f++ = std::log(larger);
  *f++ = std::log(double(count));
  *f++ = std::log(double(count) / std::sqrt(double(std::min(areaA, areaB))));
  *f++ = mean * std::log(smaller);
}

double learnedMergeHeight(const double features[nMergeFeatures]) {
  double x[nMergeFeatures];
  for (int k = 0; k < nMergeFeatures; ++k) x[k] = (features[k] - featureMean[k]) / featureScale[k];
  double out = outputWeights[mergeHidden];
  for (int h = 0; h < mergeHidden; ++h) {
    double s = hiddenWeights[h][nMergeFeatures];
    for (int k = 0; k < nMergeFeatures; ++k) s += hiddenWeights[h][k] * x[k];
    out += outputWeights[h] * std::tanh(s);
  }
  return 255.0 / (1.0 + std::exp(-out));
}

// Training the boundary detector's forest (edge_model.hpp) from photographs
// and their human segmentations.
//
// Samples. For each photograph, the pixels (x, y) with x and y even are
// split into positives (a human boundary pixel within one pixel of it) and
// negatives; `positives` and `negatives` of each are drawn without
// replacement (all of them when there are fewer). A sample keeps its
// features (edge_model.hpp) and its label: the mean over the humans of their
// boundary maps in the 16 x 16 pixels around it (0 outside the photograph).
//
// Trees. Each tree sees its own random half of the samples (`sampleFraction`)
// and of the features (`featureFraction`). A node tries `featuresPerNode`
// features drawn from the tree's, each at every threshold 0..254, and keeps
// the split that most lowers the squared error of the labels' block means
// (`targetBlock` pixels square; 16 numbers for blocks of 4 x 4); the first best in
// feature-draw and threshold order wins. A node becomes a leaf at `maxDepth`,
// below 2 `minLeaf` samples, when no split leaves `minLeaf` on each side, or
// when its labels do not vary; a leaf keeps the mean label, rounded to 0..255.
//
// Reproducible: the draws come from a generator seeded from `seed` (per
// photograph and per tree), so the same photographs, humans and settings give
// the same model whatever `threads` is.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include <opencv2/core.hpp>

#include "tulvane/edges/edge_model.hpp"

namespace tulvane {

struct EdgeTrainingSettings {
  int positives = 1000;  // per photograph
  int negatives = 1000;
  int trees = 8;
  double sampleFraction = 0.5;
  double featureFraction = 0.5;
  int featuresPerNode = 96;
  int maxDepth = 32;
  int minLeaf = 16;
  // The side in pixels of the blocks whose mean labels a split is judged
  // by: 2, 4, 8 or 16 (64, 16, 4 or 1 numbers).
  int targetBlock = 4;
  uint64_t seed = 1;
  int threads = 1;
};

// One training photograph: its pixels and each human's boundaries
// (photo.cols x photo.rows, row-major, non-0 on a boundary).
struct EdgeTrainingPhoto {
  cv::Mat photo;  // CV_8UC3 BGR
  std::vector<std::vector<uint8_t>> boundaries;
};

// The samples of every photograph, feature-major: features[f * count + s].
struct EdgeSamples {
  size_t count = 0;
  std::vector<uint8_t> features;
  std::vector<uint8_t> labels;  // count x 256, 0..255 (255: every human)
};

// ---- process ---------------------------------------------------------------------------

// The samples of `photos`, photograph by photograph in order (the photos are
// read by `photoAt(i, photo)` so that not all need be in memory; it returns
// false to fail the whole run). False when a photo could not be had.
bool collectEdgeSamples(size_t photoCount,
                        const std::function<bool(size_t, EdgeTrainingPhoto&)>& photoAt,
                        const EdgeTrainingSettings& settings, EdgeSamples& samples);

// One tree grown from `samples` with the generator seed `seed`.
EdgeForestTree growEdgeTree(const EdgeSamples& samples, const EdgeTrainingSettings& settings,
                            uint64_t seed);

// The forest: tree t grown with the seed mixed from settings.seed and t.
EdgeModel trainEdgeModel(const EdgeSamples& samples, const EdgeTrainingSettings& settings);

// A seed mixed from two numbers (splitmix64 of their combination).
uint64_t mixEdgeSeed(uint64_t a, uint64_t b);

}  // namespace tulvane

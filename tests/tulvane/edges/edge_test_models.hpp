// Small models and photos for the detector's tests: random forests of valid
// structure and photos of two colours split by a vertical line.
#pragma once

#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include "tulvane/edges/edge_model.hpp"

using namespace tulvane;

namespace edge_tests {

inline uint64_t nextDraw(uint64_t& s) {
  uint64_t z = (s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A forest of `trees` random trees of about `splits` splits each, every
// feature kind among them, every leaf random.
inline EdgeModel randomModel(int trees, int splits, uint64_t seed) {
  EdgeModel model;
  for (int t = 0; t < trees; ++t) {
    EdgeForestTree tree;
    tree.nodes.emplace_back();
    std::vector<size_t> open{0};
    int made = 0;
    while (!open.empty()) {
      const size_t k = open.back();
      open.pop_back();
      if (made < splits) {
        ++made;
        EdgeForestNode& node = tree.nodes[k];
        node.feature = static_cast<int32_t>(nextDraw(seed) % edgeFeatureCount);
        node.threshold = static_cast<uint8_t>(nextDraw(seed) % 256);
        node.child = static_cast<uint32_t>(tree.nodes.size());
        tree.nodes.emplace_back();
        tree.nodes.emplace_back();
        open.push_back(tree.nodes.size() - 2);
        open.push_back(tree.nodes.size() - 1);
      } else {
        tree.nodes[k].feature = -1;
        tree.nodes[k].child = static_cast<uint32_t>(tree.leaves.size() / 256);
        for (int p = 0; p < 256; ++p)
          tree.leaves.push_back(static_cast<uint8_t>(nextDraw(seed) % 256));
      }
    }
    model.trees.push_back(tree);
  }
  return model;
}

// Two colours left and right of column `split`, with a little noise.
inline cv::Mat splitPhoto(int width, int height, int split, uint64_t seed) {
  cv::Mat photo(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int base = x < split ? 60 : 190;
      for (int c = 0; c < 3; ++c)
        photo.at<cv::Vec3b>(y, x)[c] =
            static_cast<uint8_t>(base + (c == 1 ? 20 : 0) + static_cast<int>(nextDraw(seed) % 9));
    }
  return photo;
}

}  // namespace edge_tests

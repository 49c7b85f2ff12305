/*
 * Lets every tree of a model vote on where a photograph's boundaries run and turns the votes into
 * a strength map. detectEdges drives the chain: edgeVotes sums leaf bytes around every second
 * pixel, the sums are scaled, optionally averaged with those of the halved photo, clamped,
 * smoothed and thinned. Strengths pass between steps as row-major float vectors, and no state
 * outlives a call. Feature arithmetic and leaf placement must match those in training, or the
 * learned thresholds lose their meaning.
 */
#include "tulvane/edges/edge_detector.hpp"

#include <cmath>
#include <stdexcept>

#include "tulvane/edges/edge_channels.hpp"

namespace tulvane {

namespace {

constexpr float pi = 3.14159265358979323846f;

struct Offsets {
  std::vector<EdgeFeatureOffsets> features;
};

// Clamping first makes a point outside read the border value and makes the cast's truncation a
// floor. For x = 2.25 the result takes 0.75 of column 2 and 0.25 of column 3.
float readBilinear(const std::vector<float>& e, int w, int h, float x, float y) {
  if (x < 0.0f) x = 0.0f;
  if (y < 0.0f) y = 0.0f;
  if (x > static_cast<float>(w - 1)) x = static_cast<float>(w - 1);
  if (y > static_cast<float>(h - 1)) y = static_cast<float>(h - 1);
  const int x0 = static_cast<int>(x), y0 = static_cast<int>(y);
  const int x1 = x0 + 1 < w ? x0 + 1 : x0, y1 = y0 + 1 < h ? y0 + 1 : y0;
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  const float a = e[static_cast<size_t>(y0) * w + x0], b = e[static_cast<size_t>(y0) * w + x1];
  const float c = e[static_cast<size_t>(y1) * w + x0], d = e[static_cast<size_t>(y1) * w + x1];
  return (a * (1.0f - fx) + b * fx) * (1.0f - fy) + (c * (1.0f - fx) + d * fx) * fy;
}

}  // namespace

std::vector<float> edgeVotes(const EdgeModel& model, const cv::Mat& photo) {
  if (model.trees.empty()) throw std::invalid_argument("the boundary model has no tree");
  const EdgeChannels ch = computeEdgeChannels(photo);
  const int w = photo.cols, h = photo.rows;
  const size_t plane = static_cast<size_t>(ch.width) * ch.height;
  // The trees' nodes with their features' offsets in this photo's planes;
  // a lookup reads reg, a pair sim (b < 0 marks a lookup).
  struct FastNode {
    int32_t a, b;
    int32_t threshold;  // -1: a leaf
    uint32_t child;
  };
  std::vector<FastNode> fast;

  // Votes land on the photo padded by half a leaf on every side.
  const int r = edgeLeafSide / 2;
  const int vw = w + 2 * r, vh = h + 2 * r;
  // Integer sums keep the result independent of the order of addition, and the padding lets a leaf
  // at the border be added whole, without a test per pixel.
  std::vector<uint32_t> votes(static_cast<size_t>(vw) * vh, 0);
  const uint8_t* reg = ch.reg.data();
  const uint8_t* sim = ch.sim.data();
  // Tree by tree, so that one tree's nodes stay in the cache.
  for (const EdgeForestTree& tree : model.trees) {
    fast.resize(tree.nodes.size());
    for (size_t k = 0; k < tree.nodes.size(); ++k) {
      const EdgeForestNode& node = tree.nodes[k];
      FastNode& f = fast[k];
      f.child = node.child;
      if (node.feature < 0) {
        f.threshold = -1;
        f.a = f.b = 0;
        continue;
      }
      const EdgeFeatureOffsets o = edgeFeatureOffsets(node.feature, ch.width, plane);
      f.threshold = node.threshold;
      f.a = static_cast<int32_t>(o.a);
      f.b = o.pair ? static_cast<int32_t>(o.b) : -1;
    }
    // Centres lie 2 apart and a leaf spans 16 pixels, so an interior pixel gets 8 x 8 = 64 leaves
    // per tree. Pixel (0, 0) is reached from at most 5 x 5 centres (0, 2, 4, 6, 8), so strengths
    // drop there.
    for (int y = 0; y < h; y += 2)
      for (int x = 0; x < w; x += 2) {
        const size_t base = static_cast<size_t>(y / 2) * ch.width + x / 2;
        const FastNode* node = &fast[0];
        while (node->threshold >= 0) {
          // A pair's difference, -255..255, is brought into 0..255 exactly as in samplesOf: sim
          // values 40 and 61 give (40 - 61 + 255) >> 1 = 117.
          const int v = node->b < 0 ? reg[base + node->a]
                                    : (static_cast<int>(sim[base + node->a]) -
                                       static_cast<int>(sim[base + node->b]) + 255) >>
                                          1;
          node = &fast[v <= node->threshold ? node->child : node->child + 1];
        }
        const uint8_t* leaf =
            &tree.leaves[static_cast<size_t>(node->child) * edgeLeafSide * edgeLeafSide];
        // The leaf's pixel (0, 0) is (x - r, y - r) of the photo.
        for (int ly = 0; ly < edgeLeafSide; ++ly) {
          uint32_t* row = &votes[static_cast<size_t>(y + ly) * vw + x];
          const uint8_t* src = leaf + ly * edgeLeafSide;
          for (int lx = 0; lx < edgeLeafSide; ++lx) row[lx] += src[lx];
        }
      }
  }
  std::vector<float> out(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out[static_cast<size_t>(y) * w + x] =
          static_cast<float>(votes[static_cast<size_t>(y + r) * vw + x + r]) / 255.0f;
  return out;
}

// Directions come from the smoothed copy, but the strengths compared come from e itself. Results
// go to a separate vector, so a suppressed pixel still counts as a neighbour and scan order has no
// effect.
std::vector<float> thinEdges(const std::vector<float>& e, int w, int h) {
  std::vector<float> s = e;
  triangleFilter(s, w, h, 4);
  std::vector<float> orient(e.size());
  auto at = [&](int x, int y) {
    x = x < 0 ? 0 : (x >= w ? w - 1 : x);
    y = y < 0 ? 0 : (y >= h ? h - 1 : y);
    return s[static_cast<size_t>(y) * w + x];
  };
  // First derivatives, then second ones from them (central differences).
  std::vector<float> ox(e.size()), oy(e.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      ox[static_cast<size_t>(y) * w + x] = (at(x + 1, y) - at(x - 1, y)) * 0.5f;
      oy[static_cast<size_t>(y) * w + x] = (at(x, y + 1) - at(x, y - 1)) * 0.5f;
    }
  auto get = [&](const std::vector<float>& p, int x, int y) {
    x = x < 0 ? 0 : (x >= w ? w - 1 : x);
    y = y < 0 ? 0 : (y >= h ? h - 1 : y);
    return p[static_cast<size_t>(y) * w + x];
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const float oxx = (get(ox, x + 1, y) - get(ox, x - 1, y)) * 0.5f;
      const float oyy = (get(oy, x, y + 1) - get(oy, x, y - 1)) * 0.5f;
      const float oxy = (get(ox, x, y + 1) - get(ox, x, y - 1)) * 0.5f;
      // The ratio of oyy to oxx cannot tell the two diagonals apart; the sign of oxy does. On a
      // ridge along x = y with oxx = oyy = -0.1 and oxy = 0.1 the ratio becomes about -1, the
      // angle -45 degrees, then 135 after adding pi, which points across the ridge.
      const float sign = oxy > 0.0f ? -1.0f : 1.0f;
      float o = std::atan(oyy * sign / (oxx + 1e-5f));
      if (o < 0.0f) o += pi;
      orient[static_cast<size_t>(y) * w + x] = o;
    }
  std::vector<float> out(e.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const float v = e[i];
      float keep = v;
      if (v > 0.0f) {
        const float c = std::cos(orient[i]), sn = std::sin(orient[i]);
        // With v = 0.50 a neighbour of 0.504 leaves the pixel (0.505 is not below it) and one of
        // 0.51 removes it; equal strengths do not remove each other.
        for (int d = -1; d <= 1 && keep > 0.0f; d += 2) {
          const float n =
              readBilinear(e, w, h, static_cast<float>(x) + d * c, static_cast<float>(y) + d * sn);
          if (v * 1.01f < n) keep = 0.0f;
        }
      }
      // Fade towards the border.
      const int border = std::min(std::min(x, y), std::min(w - 1 - x, h - 1 - y));
      // The outermost pixels become 0, those 2 further in keep 0.4. A photo at most 10 pixels wide
      // or high is faded throughout.
      if (border < 5) keep *= static_cast<float>(border) / 5.0f;
      out[i] = keep;
    }
  return out;
}

cv::Mat halvePhoto(const cv::Mat& photo) {
  const int w = (photo.cols + 1) / 2, h = (photo.rows + 1) / 2;
  cv::Mat out(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) {
    const uint8_t* r0 = photo.ptr<uint8_t>(2 * y);
    const uint8_t* r1 = photo.ptr<uint8_t>(std::min(2 * y + 1, photo.rows - 1));
    uint8_t* o = out.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x) {
      const int x0 = 2 * x, x1 = std::min(2 * x + 1, photo.cols - 1);
      for (int c = 0; c < 3; ++c)
        o[3 * x + c] = static_cast<uint8_t>(
            (r0[3 * x0 + c] + r0[3 * x1 + c] + r1[3 * x0 + c] + r1[3 * x1 + c] + 2) / 4);
    }
  }
  return out;
}

std::vector<float> stretchPlane(const std::vector<float>& plane, int w, int h, int outW, int outH) {
  std::vector<float> out(static_cast<size_t>(outW) * outH);
  const float sx = static_cast<float>(w) / static_cast<float>(outW);
  const float sy = static_cast<float>(h) / static_cast<float>(outH);
  // From 3 to 5 columns, x = 2 reads 2.5 * 0.6 - 0.5 = 1, the middle column, and x = 0 reads -0.2,
  // which readBilinear clamps to 0.
  for (int y = 0; y < outH; ++y)
    for (int x = 0; x < outW; ++x)
      out[static_cast<size_t>(y) * outW + x] =
          readBilinear(plane, w, h, (static_cast<float>(x) + 0.5f) * sx - 0.5f,
                       (static_cast<float>(y) + 0.5f) * sy - 0.5f);
  return out;
}

std::vector<float> detectEdges(const EdgeModel& model, const cv::Mat& photo,
                               const EdgeSettings& settings) {
  if (photo.empty() || photo.type() != CV_8UC3)
    throw std::invalid_argument("detectEdges needs an 8-bit BGR image");
  const int w = photo.cols, h = photo.rows;
  // With 8 trees and a gain of 4 this is 4 / 512, so an interior pixel whose 512 leaf strengths
  // average 0.25 comes to 1.
  const float norm = settings.gain / (static_cast<float>(model.trees.size()) * 64.0f);
  std::vector<float> e = edgeVotes(model, photo);
  for (float& v : e) v *= norm;
  if (settings.halfScale) {
    const cv::Mat half = halvePhoto(photo);
    std::vector<float> small = edgeVotes(model, half);
    for (float& v : small) v *= norm;
    const std::vector<float> wide = stretchPlane(small, half.cols, half.rows, w, h);
    for (size_t i = 0; i < e.size(); ++i) e[i] = (e[i] + wide[i]) * 0.5f;
  }
  // The clamp waits until both scales are averaged: 1.6 and 0.2 give 0.9, while clamping first
  // would give 0.6. The smoothing weights sum to 1 and thinning only keeps or lowers values, so
  // neither leaves the range again.
  for (float& v : e) v = std::min(1.0f, v);
  triangleFilter(e, w, h, 1);
  if (settings.thin) e = thinEdges(e, w, h);
  return e;
}

cv::Mat edgeMapImage(const std::vector<float>& s, int width, int height) {
  cv::Mat out(height, width, CV_8UC1);
  for (int y = 0; y < height; ++y) {
    uint8_t* row = out.ptr<uint8_t>(y);
    for (int x = 0; x < width; ++x) {
      float v = s[static_cast<size_t>(y) * width + x] * 255.0f + 0.5f;
      v = v < 0.0f ? 0.0f : (v > 255.0f ? 255.0f : v);
      row[x] = static_cast<uint8_t>(v);
    }
  }
  return out;
}

}  // namespace tulvane

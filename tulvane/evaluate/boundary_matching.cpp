#include "tulvane/evaluate/boundary_matching.hpp"

#include <algorithm>
#include <cstddef>
#include <cmath>
#include <functional>
#include <limits>
#include <tuple>

namespace {

constexpr int32_t unreached = std::numeric_limits<int32_t>::max();

bool withinTolerance(int dx, int dy, double tolerance) {
  return double(dx) * dx + double(dy) * dy <= tolerance * tolerance;
}

}  // namespace

double toleranceInPixels(int width, int height, double maxDist) {
  return maxDist * std::sqrt(double(width) * width + double(height) * height);
}

void prepareMatcher(BoundaryMatcher& m, int width, int height, double tolerance) {
  m.width = width;
  m.height = height;
  m.tolerance = tolerance;
  // No offset can reach further than the image itself.
  const double reach = std::min(std::max(tolerance, 0.0), double(std::max(width, height)));
  m.radius = int(std::ceil(reach));
  std::vector<std::tuple<int, int, int>> offsets;  // distance squared, dy, dx
  for (int dy = -m.radius; dy <= m.radius; ++dy)
    for (int dx = -m.radius; dx <= m.radius; ++dx)
      if (withinTolerance(dx, dy, tolerance)) offsets.emplace_back(dx * dx + dy * dy, dy, dx);
  std::sort(offsets.begin(), offsets.end());
  m.offsetX.clear();
  m.offsetY.clear();
  for (const auto& [d2, dy, dx] : offsets) {
    m.offsetX.push_back(dx);
    m.offsetY.push_back(dy);
  }
}

HumanPixels indexHumanPixels(const BoundaryImage& human, int pad) {
  HumanPixels h;
  h.width = human.width;
  h.height = human.height;
  h.pad = pad;
  const size_t stride = size_t(human.width) + 2 * size_t(pad);
  h.index.assign(stride * (size_t(human.height) + 2 * size_t(pad)), -1);
  int32_t n = 0;
  for (int y = 0; y < human.height; ++y)
    for (int x = 0; x < human.width; ++x)
      if (human.pixels[size_t(y) * human.width + x] != 0)
        h.index[(size_t(y) + pad) * stride + size_t(x) + pad] = n++;
  h.count = n;
  return h;
}

int64_t matchBoundaries(BoundaryMatcher& m, const std::vector<int32_t>& mapPixels,
                        const HumanPixels& human) {
  const int32_t nMap = int32_t(mapPixels.size());
  const int32_t nHuman = int32_t(human.count);
  const std::ptrdiff_t stride = std::ptrdiff_t(human.width) + 2 * human.pad;

  // The pixels within the tolerance of each map pixel, nearest first.
  std::vector<std::ptrdiff_t> shifts(m.offsetX.size());
  for (size_t k = 0; k < shifts.size(); ++k) shifts[k] = m.offsetY[k] * stride + m.offsetX[k];
  m.edgeStart.assign(size_t(nMap) + 1, 0);
  m.edges.clear();
  for (int32_t u = 0; u < nMap; ++u) {
    const int32_t p = mapPixels[u];
    const int x = p % m.width, y = p / m.width;
    const int32_t* centre = human.index.data() + (std::ptrdiff_t(y) + human.pad) * stride + x + human.pad;
    for (std::ptrdiff_t shift : shifts) {
      const int32_t v = centre[shift];
      if (v >= 0) m.edges.push_back(v);
    }
    m.edgeStart[u + 1] = int32_t(m.edges.size());
  }

  m.matchOfMap.assign(size_t(nMap), -1);
  m.matchOfHuman.assign(size_t(nHuman), -1);
  int64_t matched = 0;
  // Greedy start: each map pixel takes its nearest free partner.
  for (int32_t u = 0; u < nMap; ++u)
    for (int32_t e = m.edgeStart[u]; e < m.edgeStart[u + 1]; ++e)
      if (m.matchOfHuman[m.edges[e]] < 0) {
        m.matchOfMap[u] = m.edges[e];
        m.matchOfHuman[m.edges[e]] = u;
        ++matched;
        break;
      }

  m.dist.resize(size_t(nMap));
  m.next.resize(size_t(nMap));
  std::vector<int32_t>& queue = m.stack;
  for (;;) {
    // Layers from the free map pixels; `freeLayer` is where a free human pixel is first met.
    queue.clear();
    for (int32_t u = 0; u < nMap; ++u) {
      m.dist[u] = m.matchOfMap[u] < 0 ? 0 : unreached;
      if (m.dist[u] == 0) queue.push_back(u);
    }
    int32_t freeLayer = unreached;
    for (size_t q = 0; q < queue.size(); ++q) {
      const int32_t u = queue[q];
      if (m.dist[u] >= freeLayer) break;
      for (int32_t e = m.edgeStart[u]; e < m.edgeStart[u + 1]; ++e) {
        const int32_t w = m.matchOfHuman[m.edges[e]];
        if (w < 0) {
          if (freeLayer == unreached) freeLayer = m.dist[u] + 1;
        } else if (m.dist[w] == unreached) {
          m.dist[w] = m.dist[u] + 1;
          queue.push_back(w);
        }
      }
    }
    if (freeLayer == unreached) break;

    // Shortest augmenting paths along the layers, one depth-first walk per free map pixel.
    for (int32_t u = 0; u < nMap; ++u) m.next[u] = m.edgeStart[u];
    std::vector<int32_t> path;
    for (int32_t root = 0; root < nMap; ++root) {
      if (m.matchOfMap[root] >= 0 || m.dist[root] != 0) continue;
      path.assign(1, root);
      while (!path.empty()) {
        const int32_t u = path.back();
        if (m.next[u] == m.edgeStart[u + 1]) {
          m.dist[u] = unreached;  // a dead end for the rest of this phase
          path.pop_back();
          continue;
        }
        const int32_t v = m.edges[m.next[u]];
        const int32_t w = m.matchOfHuman[v];
        if (w < 0) {
          if (m.dist[u] + 1 == freeLayer) {
            for (int32_t a : path) {
              const int32_t b = m.edges[m.next[a]];
              m.matchOfMap[a] = b;
              m.matchOfHuman[b] = a;
              m.dist[a] = unreached;  // each pixel on one path per phase
            }
            ++matched;
            break;
          }
          ++m.next[u];
        } else if (m.dist[w] != unreached && m.dist[w] == m.dist[u] + 1) {
          path.push_back(w);
        } else {
          ++m.next[u];
        }
      }
    }
  }
  return matched;
}

int64_t matchBoundariesReference(const BoundaryImage& map, const BoundaryImage& human,
                                 double tolerance, std::vector<uint8_t>* mapMatched) {
  std::vector<int32_t> left, right;
  for (int32_t p = 0; p < int32_t(map.pixels.size()); ++p) {
    if (map.pixels[p] != 0) left.push_back(p);
    if (human.pixels[p] != 0) right.push_back(p);
  }
  const int w = map.width;
  std::vector<std::vector<int32_t>> adjacent(left.size());
  for (size_t a = 0; a < left.size(); ++a)
    for (size_t b = 0; b < right.size(); ++b)
      if (withinTolerance(left[a] % w - right[b] % w, left[a] / w - right[b] / w, tolerance))
        adjacent[a].push_back(int32_t(b));

  std::vector<int32_t> partnerOfRight(right.size(), -1), partnerOfLeft(left.size(), -1);
  std::vector<char> seen;
  std::function<bool(int32_t)> augment = [&](int32_t a) {
    for (int32_t b : adjacent[a]) {
      if (seen[b]) continue;
      seen[b] = 1;
      if (partnerOfRight[b] < 0 || augment(partnerOfRight[b])) {
        partnerOfRight[b] = a;
        partnerOfLeft[a] = b;
        return true;
      }
    }
    return false;
  };
  int64_t matched = 0;
  for (size_t a = 0; a < left.size(); ++a) {
    seen.assign(right.size(), 0);
    if (augment(int32_t(a))) ++matched;
  }
  if (mapMatched != nullptr) {
    mapMatched->assign(map.pixels.size(), 0);
    for (size_t a = 0; a < left.size(); ++a)
      if (partnerOfLeft[a] >= 0) (*mapMatched)[left[a]] = 1;
  }
  return matched;
}

#include "tulvane/evaluate/boundary_matching.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>
#include <tuple>

namespace tulvane {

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
  h.rowWords = stride / 64 + 2;
  h.bits.assign(h.rowWords * (size_t(human.height) + 2 * size_t(pad)), 0);
  int32_t n = 0;
  for (int y = 0; y < human.height; ++y)
    for (int x = 0; x < human.width; ++x)
      if (human.pixels[size_t(y) * human.width + x] != 0) {
        const size_t column = size_t(x) + pad;
        h.index[(size_t(y) + pad) * stride + column] = n++;
        h.bits[(size_t(y) + pad) * h.rowWords + column / 64] |= uint64_t(1) << (column % 64);
        h.pixels.push_back(y * human.width + x);
      }
  h.count = n;
  return h;
}

namespace {

// Hopcroft-Karp from a greedy start on the bipartite graph whose left vertex
// u has the partners edges[edgeStart[u] .. edgeStart[u + 1]), tried in that
// order. Fills matchOfLeft and matchOfRight (-1: unpaired); returns the size.
int64_t maximumMatching(BoundaryMatcher& m, int32_t nLeft, int32_t nRight,
                        std::vector<int32_t>& matchOfLeft, std::vector<int32_t>& matchOfRight) {
  matchOfLeft.assign(size_t(nLeft), -1);
  matchOfRight.assign(size_t(nRight), -1);
  int64_t matched = 0;
  // Greedy start, scarce first: left vertices by increasing number of
  // partners, each taking the free partner that has the fewest partners
  // itself (the first of equals). It leaves far fewer vertices for the
  // augmenting phases than taking the nearest.
  std::vector<int32_t>& rightDegree = m.dist;  // scratch until the phases
  rightDegree.assign(size_t(nRight), 0);
  for (int32_t v : m.edges) ++rightDegree[size_t(v)];
  // Left vertices by degree, in index order within a degree (a counting sort).
  std::vector<int32_t>& order = m.next;
  order.resize(size_t(nLeft));
  int32_t maxDegree = 0;
  for (int32_t u = 0; u < nLeft; ++u)
    maxDegree = std::max(maxDegree, m.edgeStart[u + 1] - m.edgeStart[u]);
  std::vector<int32_t> firstOfDegree(size_t(maxDegree) + 2, 0);
  for (int32_t u = 0; u < nLeft; ++u)
    ++firstOfDegree[size_t(m.edgeStart[u + 1] - m.edgeStart[u]) + 1];
  for (size_t d = 1; d < firstOfDegree.size(); ++d) firstOfDegree[d] += firstOfDegree[d - 1];
  for (int32_t u = 0; u < nLeft; ++u)
    order[size_t(firstOfDegree[size_t(m.edgeStart[u + 1] - m.edgeStart[u])]++)] = u;
  for (int32_t u : order) {
    int32_t best = -1;
    for (int32_t e = m.edgeStart[u]; e < m.edgeStart[u + 1]; ++e) {
      const int32_t v = m.edges[e];
      if (matchOfRight[v] < 0 && (best < 0 || rightDegree[v] < rightDegree[best])) best = v;
    }
    if (best >= 0) {
      matchOfLeft[u] = best;
      matchOfRight[best] = u;
      ++matched;
    }
  }

  m.dist.resize(size_t(nLeft));
  m.next.resize(size_t(nLeft));
  std::vector<int32_t>& queue = m.stack;
  std::vector<int32_t> path;
  for (;;) {
    // Layers from the free left vertices that have partners at all;
    // `freeLayer` is where a free right vertex is first met.
    queue.clear();
    for (int32_t u = 0; u < nLeft; ++u) {
      const bool root = matchOfLeft[u] < 0 && m.edgeStart[u] < m.edgeStart[u + 1];
      m.dist[u] = root ? 0 : unreached;
      if (root) queue.push_back(u);
    }
    const size_t roots = queue.size();
    int32_t freeLayer = unreached;
    for (size_t q = 0; q < queue.size(); ++q) {
      const int32_t u = queue[q];
      if (m.dist[u] >= freeLayer) break;
      for (int32_t e = m.edgeStart[u]; e < m.edgeStart[u + 1]; ++e) {
        const int32_t w = matchOfRight[m.edges[e]];
        if (w < 0) {
          if (freeLayer == unreached) freeLayer = m.dist[u] + 1;
        } else if (m.dist[w] == unreached) {
          m.dist[w] = m.dist[u] + 1;
          queue.push_back(w);
        }
      }
    }
    if (freeLayer == unreached) break;

    // Shortest augmenting paths along the layers, one depth-first walk per root.
    for (int32_t u = 0; u < nLeft; ++u) m.next[u] = m.edgeStart[u];
    for (size_t r = 0; r < roots; ++r) {
      const int32_t root = queue[r];
      if (matchOfLeft[root] >= 0 || m.dist[root] != 0) continue;
      path.assign(1, root);
      while (!path.empty()) {
        const int32_t u = path.back();
        if (m.next[u] == m.edgeStart[u + 1]) {
          m.dist[u] = unreached;  // a dead end for the rest of this phase
          path.pop_back();
          continue;
        }
        const int32_t v = m.edges[m.next[u]];
        const int32_t w = matchOfRight[v];
        if (w < 0) {
          if (m.dist[u] + 1 == freeLayer) {
            for (int32_t a : path) {
              const int32_t b = m.edges[m.next[a]];
              matchOfLeft[a] = b;
              matchOfRight[b] = a;
              m.dist[a] = unreached;  // each vertex on one path per phase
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

// The partners of each pixel of `from` (indices y * width + x) in the padded
// index image `to`, nearest first.
void buildEdges(BoundaryMatcher& m, const std::vector<int32_t>& from,
                const std::vector<int32_t>& to, int pad) {
  const std::ptrdiff_t stride = std::ptrdiff_t(m.width) + 2 * pad;
  std::vector<std::ptrdiff_t> shifts(m.offsetX.size());
  for (size_t k = 0; k < shifts.size(); ++k) shifts[k] = m.offsetY[k] * stride + m.offsetX[k];
  m.edgeStart.assign(from.size() + 1, 0);
  m.edges.clear();
  for (size_t u = 0; u < from.size(); ++u) {
    const int32_t p = from[u];
    const int x = p % m.width, y = p / m.width;
    const int32_t* centre = to.data() + (std::ptrdiff_t(y) + pad) * stride + x + pad;
    for (std::ptrdiff_t shift : shifts) {
      const int32_t v = centre[shift];
      if (v >= 0) m.edges.push_back(v);
    }
    m.edgeStart[u + 1] = int32_t(m.edges.size());
  }
}

}  // namespace

int64_t matchBoundaries(BoundaryMatcher& m, const std::vector<int32_t>& mapPixels,
                        const HumanPixels& human) {
  const int32_t nMap = int32_t(mapPixels.size());
  const int32_t nHuman = int32_t(human.count);
  if (nMap <= nHuman) {
    buildEdges(m, mapPixels, human.index, human.pad);
    return maximumMatching(m, nMap, nHuman, m.matchOfMap, m.matchOfHuman);
  }
  // More map pixels than human ones: the searches start from the human side,
  // where far fewer pixels stay unpaired.
  const std::ptrdiff_t stride = std::ptrdiff_t(m.width) + 2 * human.pad;
  m.mapIndex.assign(size_t(stride) * (size_t(m.height) + 2 * size_t(human.pad)), -1);
  for (int32_t u = 0; u < nMap; ++u) {
    const int32_t p = mapPixels[u];
    m.mapIndex[size_t((p / m.width + human.pad) * stride + p % m.width + human.pad)] = u;
  }
  buildEdges(m, human.pixels, m.mapIndex, human.pad);
  return maximumMatching(m, nHuman, nMap, m.matchOfHuman, m.matchOfMap);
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

}  // namespace tulvane

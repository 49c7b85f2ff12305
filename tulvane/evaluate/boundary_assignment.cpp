#include "tulvane/evaluate/boundary_assignment.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <limits>
#include <string>

namespace tulvane {

namespace {

int32_t pairCost(int dx, int dy) {
  return int32_t(std::rint(100.0 * std::sqrt(double(dx * dx + dy * dy))));
}

}  // namespace

void prepareAssigner(BoundaryAssigner& a, int width, int height, double tolerance) {
  prepareMatcher(a.geometry, width, height, tolerance);
  a.offsetCost.resize(a.geometry.offsetX.size());
  for (size_t k = 0; k < a.offsetCost.size(); ++k)
    a.offsetCost[k] = pairCost(a.geometry.offsetX[k], a.geometry.offsetY[k]);
  // As the benchmark computes it: the outlier cost 100 r, times 100.
  const double outlier = 100.0 * tolerance;
  a.outlierCost = int64_t(std::ceil(outlier * 100.0));
  const int r = a.geometry.radius, side = 2 * r + 1;
  a.halfWidth.assign(size_t(side), -1);
  a.costAt.assign(size_t(side) * size_t(side), 0);
  for (size_t k = 0; k < a.offsetCost.size(); ++k) {
    const int dx = a.geometry.offsetX[k], dy = a.geometry.offsetY[k];
    a.halfWidth[size_t(dy + r)] = std::max(a.halfWidth[size_t(dy + r)], std::abs(dx));
    a.costAt[size_t(dy + r) * size_t(side) + size_t(dx + r)] = a.offsetCost[k];
  }
}

namespace {

// Every map pixel's partners nearest first and every human pixel's in
// increasing map pixel order, with their costs, into the assigner's scratch.
void buildPairs(BoundaryAssigner& a, const std::vector<int32_t>& mapPixels,
                const HumanPixels& human) {
  const BoundaryMatcher& g = a.geometry;
  const int32_t nMap = int32_t(mapPixels.size());
  const int32_t nHuman = int32_t(human.count);
  const std::ptrdiff_t stride = std::ptrdiff_t(g.width) + 2 * human.pad;
  a.shifts.resize(g.offsetX.size());
  for (size_t k = 0; k < a.shifts.size(); ++k) a.shifts[k] = g.offsetY[k] * stride + g.offsetX[k];
  a.mapStart.assign(size_t(nMap) + 1, 0);
  a.mapTarget.clear();
  a.mapCost.clear();
  std::vector<int32_t>& humanDegree = a.fill;
  humanDegree.assign(size_t(nHuman), 0);
  for (int32_t u = 0; u < nMap; ++u) {
    const int32_t p = mapPixels[u];
    const int x = p % g.width, y = p / g.width;
    const int32_t* centre =
        human.index.data() + (std::ptrdiff_t(y) + human.pad) * stride + x + human.pad;
    for (size_t k = 0; k < a.shifts.size(); ++k) {
      const int32_t v = centre[a.shifts[k]];
      if (v >= 0) {
        a.mapTarget.push_back(v);
        a.mapCost.push_back(a.offsetCost[k]);
        ++humanDegree[size_t(v)];
      }
    }
    a.mapStart[u + 1] = int32_t(a.mapTarget.size());
  }
  a.humanStart.assign(size_t(nHuman) + 1, 0);
  for (int32_t v = 0; v < nHuman; ++v) a.humanStart[v + 1] = a.humanStart[v] + humanDegree[v];
  a.humanTarget.resize(a.mapTarget.size());
  a.humanCost.resize(a.mapTarget.size());
  std::vector<int32_t>& fill = a.fill;
  fill.assign(a.humanStart.begin(), a.humanStart.end() - 1);
  for (int32_t u = 0; u < nMap; ++u)
    for (int32_t e = a.mapStart[u]; e < a.mapStart[u + 1]; ++e) {
      const int32_t slot = fill[size_t(a.mapTarget[e])]++;
      a.humanTarget[size_t(slot)] = u;
      a.humanCost[size_t(slot)] = a.mapCost[e];
    }
}

// The forward auction on the component a.mapPart / a.humanPart (local
// numbers set); adds its pairs to a.matchOfMap, `pairs` and `total`.
void solveByAuction(BoundaryAssigner& a, int64_t& pairs, int64_t& total) {
  const int64_t ow = a.outlierCost;
  const int32_t n1 = int32_t(a.mapPart.size()), n2 = int32_t(a.humanPart.size());
  // The assignment problem with our outlier edges. Persons: the map
  // pixels, then the human pixels' slots; objects: the human pixels, then
  // the map pixels' slots. Map pixel i: its partners (their cost) and its
  // own slot (ow); human pixel j's slot: j itself (ow) and the slot of each
  // of j's partners (ow).
  const int32_t n = n1 + n2;
  std::vector<int32_t>& start = a.edgeStart;
  std::vector<int32_t>& target = a.edgeTarget;
  std::vector<int32_t>& cost = a.edgeCost;
  start.assign(size_t(n) + 1, 0);
  target.clear();
  cost.clear();
  for (int32_t i = 0; i < n1; ++i) {
    const int32_t u = a.mapPart[i];
    for (int32_t e = a.mapStart[u]; e < a.mapStart[u + 1]; ++e) {
      target.push_back(a.localOfHuman[a.mapTarget[e]]);
      cost.push_back(a.mapCost[e]);
    }
    target.push_back(n2 + i);
    cost.push_back(int32_t(ow));
    start[i + 1] = int32_t(target.size());
  }
  for (int32_t j = 0; j < n2; ++j) {
    const int32_t v = a.humanPart[j];
    target.push_back(j);
    cost.push_back(int32_t(ow));
    for (int32_t e = a.humanStart[v]; e < a.humanStart[v + 1]; ++e) {
      target.push_back(n2 + a.localOfMap[a.humanTarget[e]]);
      cost.push_back(int32_t(ow));
    }
    start[n1 + j + 1] = int32_t(target.size());
  }

  // Forward auction with epsilon scaling on benefits -cost (n + 1): with
  // the last epsilon 1 the assignment is optimal, as any other differs by a
  // multiple of n + 1 and the auction ends within n epsilon of the best.
  const int64_t scale = int64_t(n) + 1;
  std::vector<int64_t>& price = a.price;
  price.assign(size_t(n), 0);
  std::vector<int32_t>& ownerOf = a.ownerOf;
  std::vector<int32_t>& objectOf = a.objectOf;
  std::vector<int32_t>& queue = a.queue;
  int64_t epsilon = std::max<int64_t>(1, ow * scale / 8);
  for (;;) {
    ownerOf.assign(size_t(n), -1);
    objectOf.assign(size_t(n), -1);
    queue.resize(size_t(n));
    for (int32_t i = 0; i < n; ++i) queue[size_t(i)] = i;
    for (size_t q = 0; q < queue.size(); ++q) {
      const int32_t i = queue[q];
      int64_t best = std::numeric_limits<int64_t>::min(), second = best;
      int32_t chosen = -1;
      for (int32_t e = start[i]; e < start[i + 1]; ++e) {
        const int64_t value = -int64_t(cost[e]) * scale - price[target[e]];
        if (value > best) {
          second = best;
          best = value;
          chosen = target[e];
        } else if (value > second) {
          second = value;
        }
      }
      price[chosen] += best - second + epsilon;
      const int32_t previous = ownerOf[chosen];
      ownerOf[chosen] = i;
      objectOf[i] = chosen;
      if (previous >= 0) {
        objectOf[previous] = -1;
        queue.push_back(previous);
      }
      // Keep the queue's storage bounded: drop what has been served.
      if (q > 4096 && q * 2 > queue.size()) {
        queue.erase(queue.begin(), queue.begin() + std::ptrdiff_t(q) + 1);
        q = size_t(-1);
      }
    }
    if (epsilon == 1) break;
    epsilon = std::max<int64_t>(1, epsilon / 8);
  }

  for (int32_t i = 0; i < n1; ++i)
    if (objectOf[i] < n2) {
      a.matchOfMap[a.mapPart[i]] = a.humanPart[objectOf[i]];
      ++pairs;
      for (int32_t e = start[i]; e < start[i + 1]; ++e)
        if (target[e] == objectOf[i]) total += cost[e] - ow;
    }
}

// A picture padded as HumanPixels: pixel numbers (or -1) and bit rows.
struct PaddedPicture {
  const int32_t* index;
  const uint64_t* bits;
  size_t rowWords;
  std::ptrdiff_t stride;
  int pad;
};

// Calls f(number, cost) for each pixel of `other` within the tolerance of
// pixel p (y * width + x), in row order: by dy, then dx.
template <class F>
void forEachPartner(const BoundaryAssigner& a, const PaddedPicture& other, int32_t p, F f) {
  const int width = a.geometry.width, r = a.geometry.radius, side = 2 * r + 1;
  const int x = p % width, y = p / width;
  for (int dy = -r; dy <= r; ++dy) {
    const int hw = a.halfWidth[size_t(dy + r)];
    if (hw < 0) continue;
    const size_t row = size_t(y + dy + other.pad);
    const uint64_t* words = other.bits + row * other.rowWords;
    const int32_t* index = other.index + std::ptrdiff_t(row) * other.stride;
    // The cost of the pixel in padded column c is costs[c].
    const int32_t* costs = a.costAt.data() + std::ptrdiff_t(dy + r) * side + r - x - other.pad;
    const size_t first = size_t(x - hw + other.pad), length = size_t(2 * hw + 1);
    for (size_t done = 0; done < length; done += 64) {
      const size_t at = first + done, word = at / 64, shift = at % 64;
      uint64_t chunk = words[word] >> shift;
      if (shift != 0) chunk |= words[word + 1] << (64 - shift);
      if (length - done < 64) chunk &= (uint64_t(1) << (length - done)) - 1;
      while (chunk != 0) {
        const size_t column = at + size_t(__builtin_ctzll(chunk));
        chunk &= chunk - 1;
        f(index[column], costs[column]);
      }
    }
  }
}

// One side of the bipartite graph as a search sees it: its pixels, the other
// side's picture (where its partners are found), partners and duals.
struct Side {
  const int32_t* pixel;
  PaddedPicture other;
  int32_t* mate;
  int64_t* dual;
  int64_t* distance;
  uint8_t* settled;
};

// The search from the free pixel `root` of side `a` whose dual is above 0,
// pixels of `b` beside it: Dijkstra on the slacks y_a + y_b - (ow - c) of the
// pairs not taken (the pairs taken are tight), each of a's pixels reached at
// distance d offering to end the search at d + its dual. The first end, at
// distance D, is a free pixel of b (a path that adds a pair) or a pixel of
// a whose dual falls to 0 (a path that moves its pair to the root, or the
// root itself left unpaired). The duals of the settled pixels move by
// D - d (down on a, up on b), which keeps every slack at least 0, and the
// path is flipped.
void searchFrom(BoundaryAssigner& a, Side& one, Side& two, int32_t root) {
  const int64_t ow = a.outlierCost;
  const int64_t far = std::numeric_limits<int64_t>::max();
  std::vector<int32_t>& settledOne = a.queue;
  std::vector<int32_t>& settledTwo = a.settled;
  std::vector<int32_t>& reachedTwo = a.touched;
  std::vector<int32_t>& from = a.from;  // of each pixel of two: the pixel of one before it
  std::vector<std::pair<int64_t, int32_t>>& heap = a.heap;
  settledOne.clear();
  settledTwo.clear();
  reachedTwo.clear();
  heap.clear();
  const auto later = [](const std::pair<int64_t, int32_t>& x,
                        const std::pair<int64_t, int32_t>& y) { return x > y; };
  const auto push = [&](int64_t d, int32_t code) {
    heap.emplace_back(d, code);
    std::push_heap(heap.begin(), heap.end(), later);
  };
  // Events: (distance, 2 x pixel of two) reaching it, (distance, 2 x pixel of one + 1) its end.
  const auto settle = [&](int32_t u, int64_t d) {
    one.distance[u] = d;
    one.settled[u] = 1;
    settledOne.push_back(u);
    push(d + one.dual[u], 2 * u + 1);
    const int64_t base = d + one.dual[u] - ow;
    forEachPartner(a, one.other, one.pixel[u], [&](int32_t v, int32_t cost) {
      if (two.settled[v]) return;
      const int64_t next = base + two.dual[v] + cost;
      if (next < two.distance[v]) {
        if (two.distance[v] == far) reachedTwo.push_back(v);
        two.distance[v] = next;
        from[size_t(v)] = u;
        push(next, 2 * v);
      }
    });
  };
  ++a.statistics.searches;
  // The root's own step: when its first event is its end or a free partner,
  // the search ends there, as the heap would have it.
  int64_t first = one.dual[root];
  int32_t firstCode = 2 * root + 1;
  forEachPartner(a, one.other, one.pixel[root], [&](int32_t v, int32_t cost) {
    const int64_t d = one.dual[root] + two.dual[v] - ow + cost;
    if (d < first || (d == first && 2 * v < firstCode)) {
      first = d;
      firstCode = 2 * v;
    }
  });
  if ((firstCode & 1) != 0) {
    one.dual[root] = 0;
    return;
  }
  if (two.mate[firstCode >> 1] < 0) {
    one.dual[root] -= first;
    one.mate[root] = firstCode >> 1;
    two.mate[firstCode >> 1] = root;
    return;
  }
  settle(root, 0);
  int64_t end = 0;
  int32_t endCode = -1;
  while (!heap.empty()) {
    std::pop_heap(heap.begin(), heap.end(), later);
    const auto [d, code] = heap.back();
    heap.pop_back();
    if ((code & 1) != 0) {
      end = d;
      endCode = code;
      break;
    }
    const int32_t v = code >> 1;
    if (two.settled[v] || d > two.distance[v]) continue;
    two.settled[v] = 1;
    settledTwo.push_back(v);
    ++a.statistics.scanned;
    if (two.mate[v] < 0) {
      end = d;
      endCode = code;
      break;
    }
    settle(two.mate[v], d);
  }
  for (int32_t u : settledOne) one.dual[u] -= end - one.distance[u];
  for (int32_t v : settledTwo) two.dual[v] += end - two.distance[v];
  // Flip the path: from a free pixel of two, or from a pixel of one left unpaired.
  int32_t v = -1;
  if ((endCode & 1) == 0) {
    v = endCode >> 1;
  } else {
    const int32_t u = endCode >> 1;
    if (u != root) {
      v = one.mate[u];
      one.mate[u] = -1;
    }
  }
  while (v >= 0) {
    const int32_t u = from[size_t(v)];
    const int32_t previous = one.mate[u];
    one.mate[u] = v;
    two.mate[v] = u;
    if (u == root) break;
    v = previous;
  }
  for (int32_t u : settledOne) {
    one.settled[u] = 0;
    one.distance[u] = far;
  }
  for (int32_t w : reachedTwo) {
    two.settled[w] = 0;
    two.distance[w] = far;
  }
}

// The whole problem by searches from every free pixel whose dual is above 0,
// started from `memory`'s pairs and duals where it holds them.
int64_t assignByDualSearches(BoundaryAssigner& a, const std::vector<int32_t>& mapPixels,
                             const HumanPixels& human, int64_t* totalCost,
                             AssignmentMemory* memory) {
  const int32_t nMap = int32_t(mapPixels.size());
  const int32_t nHuman = int32_t(human.count);
  const int64_t ow = a.outlierCost;
  // The map as a padded picture like the human's, undone at the end.
  const std::ptrdiff_t stride = std::ptrdiff_t(human.width) + 2 * human.pad;
  const size_t paddedRows = size_t(human.height) + 2 * size_t(human.pad);
  if (a.mapIndex.size() != size_t(stride) * paddedRows ||
      a.mapBits.size() != human.rowWords * paddedRows) {
    a.mapIndex.assign(size_t(stride) * paddedRows, -1);
    a.mapBits.assign(human.rowWords * paddedRows, 0);
  }
  const int width = a.geometry.width;
  for (int32_t u = 0; u < nMap; ++u) {
    const int32_t p = mapPixels[size_t(u)];
    const size_t row = size_t(p / width + human.pad), column = size_t(p % width + human.pad);
    a.mapIndex[row * size_t(stride) + column] = u;
    a.mapBits[row * human.rowWords + column / 64] |= uint64_t(1) << (column % 64);
  }
  const PaddedPicture humanPicture{human.index.data(), human.bits.data(), human.rowWords, stride,
                                   human.pad};
  const PaddedPicture mapPicture{a.mapIndex.data(), a.mapBits.data(), human.rowWords, stride,
                                 human.pad};

  std::vector<int32_t>& mateOfMap = a.matchOfMap;
  std::vector<int32_t>& mateOfHuman = a.mateOfHuman;
  std::vector<int64_t>& dualOfMap = a.dualOfMap;
  std::vector<int64_t>& dualOfHuman = a.dualOfHuman;
  mateOfMap.assign(size_t(nMap), -1);
  mateOfHuman.assign(size_t(nHuman), -1);
  dualOfMap.assign(size_t(nMap), -1);
  const bool warm = memory != nullptr && memory->dualOfHuman.size() == size_t(nHuman);
  if (warm) {
    // The pixels kept from the last call keep their pairs and duals.
    dualOfHuman = memory->dualOfHuman;
    size_t k = 0;
    for (int32_t u = 0; u < nMap; ++u) {
      while (k < memory->mapPixel.size() && memory->mapPixel[k] < mapPixels[size_t(u)]) ++k;
      if (k < memory->mapPixel.size() && memory->mapPixel[k] == mapPixels[size_t(u)]) {
        dualOfMap[size_t(u)] = memory->dualOfMap[k];
        const int32_t v = memory->matchOfMap[k];
        if (v >= 0) {
          mateOfMap[size_t(u)] = v;
          mateOfHuman[size_t(v)] = u;
        }
      }
    }
  } else {
    // From scratch the map pixels take the weights (below), the human's duals 0.
    // (Giving them to the smaller side searches from fewer pixels, but its
    // other choice among equally cheap matchings moved the benchmark kit's
    // test_2 ODS precision beyond its tolerance of the expected files.)
    dualOfHuman.assign(size_t(nHuman), 0);
  }
  // A new map pixel takes the least dual that covers its pairs.
  for (int32_t u = 0; u < nMap; ++u) {
    if (dualOfMap[size_t(u)] >= 0) continue;
    int64_t y = 0;
    forEachPartner(a, humanPicture, mapPixels[size_t(u)], [&](int32_t v, int32_t cost) {
      y = std::max(y, ow - cost - dualOfHuman[size_t(v)]);
    });
    dualOfMap[size_t(u)] = y;
  }

  if (a.distance.size() < size_t(nMap) + size_t(nHuman)) {
    a.distance.resize(size_t(nMap) + size_t(nHuman), std::numeric_limits<int64_t>::max());
    a.done.resize(size_t(nMap) + size_t(nHuman), 0);
  }
  a.from.resize(size_t(std::max(nMap, nHuman)));
  Side mapSide{mapPixels.data(), humanPicture,      mateOfMap.data(),
               dualOfMap.data(), a.distance.data(), a.done.data()};
  Side humanSide{human.pixels.data(),      mapPicture,
                 mateOfHuman.data(),       dualOfHuman.data(),
                 a.distance.data() + nMap, a.done.data() + nMap};
  if (ow == 0) {
    // Tolerance 0: only a pixel on a pixel may pair, at no gain; every such pair is taken.
    for (int32_t u = 0; u < nMap; ++u) {
      const int32_t p = mapPixels[size_t(u)];
      const int32_t v = human.index[size_t(p / width + human.pad) * size_t(stride) +
                                    size_t(p % width + human.pad)];
      if (v >= 0) {
        mateOfMap[size_t(u)] = v;
        mateOfHuman[size_t(v)] = u;
      }
    }
  }
  for (int32_t u = 0; u < nMap; ++u)
    if (mateOfMap[size_t(u)] < 0 && dualOfMap[size_t(u)] > 0) searchFrom(a, mapSide, humanSide, u);
  for (int32_t v = 0; v < nHuman; ++v)
    if (mateOfHuman[size_t(v)] < 0 && dualOfHuman[size_t(v)] > 0)
      searchFrom(a, humanSide, mapSide, v);

  int64_t pairs = 0, total = 0;
  const int r = a.geometry.radius, side = 2 * r + 1;
  for (int32_t u = 0; u < nMap; ++u) {
    const int32_t v = mateOfMap[size_t(u)];
    if (v < 0) continue;
    ++pairs;
    const int32_t p = mapPixels[size_t(u)], q = human.pixels[size_t(v)];
    const int dx = q % width - p % width, dy = q / width - p / width;
    total += a.costAt[size_t(dy + r) * size_t(side) + size_t(dx + r)] - ow;
  }
  for (int32_t p : mapPixels) {
    const size_t row = size_t(p / width + human.pad), column = size_t(p % width + human.pad);
    a.mapIndex[row * size_t(stride) + column] = -1;
    a.mapBits[row * human.rowWords + column / 64] = 0;
  }
  if (memory != nullptr) {
    memory->mapPixel = mapPixels;
    memory->matchOfMap = mateOfMap;
    memory->dualOfMap = dualOfMap;
    memory->dualOfHuman = dualOfHuman;
  }
  if (totalCost != nullptr) *totalCost = total;
  return pairs;
}

int64_t assignByAuction(BoundaryAssigner& a, const std::vector<int32_t>& mapPixels,
                        const HumanPixels& human, int64_t* totalCost) {
  const int32_t nMap = int32_t(mapPixels.size());
  const int32_t nHuman = int32_t(human.count);
  const int64_t ow = a.outlierCost;
  a.matchOfMap.assign(size_t(nMap), -1);
  ++a.statistics.calls;
  if (totalCost != nullptr) *totalCost = 0;
  if (nMap == 0 || nHuman == 0) return 0;
  buildPairs(a, mapPixels, human);
  const std::vector<int32_t>& mapStart = a.mapStart;
  const std::vector<int32_t>& mapTarget = a.mapTarget;
  const std::vector<int32_t>& humanStart = a.humanStart;
  const std::vector<int32_t>& humanTarget = a.humanTarget;

  // Pixels joined by pairs form components, each solved on its own.
  std::vector<int32_t>& localOfMap = a.localOfMap;
  std::vector<int32_t>& localOfHuman = a.localOfHuman;
  localOfMap.assign(size_t(nMap), -1);
  localOfHuman.assign(size_t(nHuman), -1);
  std::vector<int32_t>& mapPart = a.mapPart;
  std::vector<int32_t>& humanPart = a.humanPart;
  std::vector<int32_t>& stack = a.stack;
  int64_t pairs = 0, total = 0;
  for (int32_t first = 0; first < nMap; ++first) {
    if (localOfMap[first] >= 0 || mapStart[first] == mapStart[first + 1]) continue;
    mapPart.clear();
    humanPart.clear();
    localOfMap[first] = 0;
    stack.assign(1, 2 * first);
    while (!stack.empty()) {
      const int32_t code = stack.back();
      stack.pop_back();
      const int32_t node = code >> 1;
      if ((code & 1) == 0) {
        mapPart.push_back(node);
        for (int32_t e = mapStart[node]; e < mapStart[node + 1]; ++e)
          if (localOfHuman[mapTarget[e]] < 0) {
            localOfHuman[mapTarget[e]] = 0;
            stack.push_back(2 * mapTarget[e] + 1);
          }
      } else {
        humanPart.push_back(node);
        for (int32_t e = humanStart[node]; e < humanStart[node + 1]; ++e)
          if (localOfMap[humanTarget[e]] < 0) {
            localOfMap[humanTarget[e]] = 0;
            stack.push_back(2 * humanTarget[e]);
          }
      }
    }
    std::sort(mapPart.begin(), mapPart.end());
    std::sort(humanPart.begin(), humanPart.end());
    const int32_t n1 = int32_t(mapPart.size()), n2 = int32_t(humanPart.size());
    a.statistics.largest = std::max<int64_t>(a.statistics.largest, int64_t(n1) + n2);
    // One pixel on a side: it pairs with its nearest partner (the first of equals).
    if (n1 == 1 || n2 == 1) {
      ++a.statistics.singles;
      const bool single = n1 == 1;
      const int32_t u = single ? mapPart[0] : humanPart[0];
      const std::vector<int32_t>& st = single ? mapStart : humanStart;
      const std::vector<int32_t>& tg = single ? mapTarget : humanTarget;
      const std::vector<int32_t>& cs = single ? a.mapCost : a.humanCost;
      int32_t chosen = st[u];
      for (int32_t e = st[u]; e < st[u + 1]; ++e)
        if (cs[e] < cs[chosen]) chosen = e;
      a.matchOfMap[single ? u : tg[chosen]] = single ? tg[chosen] : u;
      ++pairs;
      total += cs[chosen] - ow;
      continue;
    }
    ++a.statistics.components;
    for (int32_t i = 0; i < n1; ++i) localOfMap[mapPart[i]] = i;
    for (int32_t j = 0; j < n2; ++j) localOfHuman[humanPart[j]] = j;
    solveByAuction(a, pairs, total);
  }
  if (totalCost != nullptr) *totalCost = total;
  return pairs;
}

}  // namespace

int64_t assignBoundaries(BoundaryAssigner& a, const std::vector<int32_t>& mapPixels,
                         const HumanPixels& human, int64_t* totalCost, AssignmentMemory* memory) {
  ++a.statistics.calls;
  const int64_t pairs = assignByDualSearches(a, mapPixels, human, totalCost, memory);
#ifndef NDEBUG
  std::string why;
  if (!assignmentIsOptimal(a, mapPixels, human, &why)) {
    std::fprintf(stderr, "assignBoundaries: %s\n", why.c_str());
    std::abort();
  }
#endif
  return pairs;
}

int64_t assignBoundariesAuction(BoundaryAssigner& a, const std::vector<int32_t>& mapPixels,
                                const HumanPixels& human, int64_t* totalCost) {
  return assignByAuction(a, mapPixels, human, totalCost);
}

bool assignmentIsOptimal(const BoundaryAssigner& a, const std::vector<int32_t>& mapPixels,
                         const HumanPixels& human, std::string* why) {
  const auto fail = [&](const std::string& text) {
    if (why != nullptr) *why = text;
    return false;
  };
  const BoundaryMatcher& g = a.geometry;
  const size_t nMap = mapPixels.size(), nHuman = size_t(human.count);
  if (a.matchOfMap.size() != nMap || a.dualOfMap.size() != nMap || a.dualOfHuman.size() != nHuman)
    return fail("results of another call");
  const int64_t ow = a.outlierCost;
  std::vector<int32_t> mapOfHuman(nHuman, -1);
  for (size_t u = 0; u < nMap; ++u) {
    const int32_t v = a.matchOfMap[u];
    if (v < -1 || v >= int32_t(nHuman)) return fail("a pair with no human pixel");
    if (v >= 0) {
      if (mapOfHuman[size_t(v)] >= 0) return fail("a human pixel paired twice");
      mapOfHuman[size_t(v)] = int32_t(u);
    }
  }
  for (size_t u = 0; u < nMap; ++u)
    if (a.dualOfMap[u] < 0 || (a.matchOfMap[u] < 0 && a.dualOfMap[u] != 0))
      return fail("map pixel " + std::to_string(mapPixels[u]) + ": dual " +
                  std::to_string(a.dualOfMap[u]));
  for (size_t v = 0; v < nHuman; ++v)
    if (a.dualOfHuman[v] < 0 || (mapOfHuman[v] < 0 && a.dualOfHuman[v] != 0))
      return fail("human pixel " + std::to_string(human.pixels[v]) + ": dual " +
                  std::to_string(a.dualOfHuman[v]));
  // Every pair within the tolerance, from each map pixel; the pairs taken are among them.
  size_t tight = 0;
  for (size_t u = 0; u < nMap; ++u) {
    const int x = mapPixels[u] % g.width, y = mapPixels[u] / g.width;
    for (size_t k = 0; k < g.offsetX.size(); ++k) {
      const int hx = x + g.offsetX[k], hy = y + g.offsetY[k];
      if (hx < 0 || hy < 0 || hx >= g.width || hy >= g.height) continue;
      const int32_t v =
          human.index[size_t(hy + human.pad) * (size_t(g.width) + 2 * size_t(human.pad)) +
                      size_t(hx + human.pad)];
      if (v < 0) continue;
      const int64_t slack = a.dualOfMap[u] + a.dualOfHuman[size_t(v)] - (ow - a.offsetCost[k]);
      if (slack < 0)
        return fail("pair " + std::to_string(mapPixels[u]) + " - " +
                    std::to_string(human.pixels[size_t(v)]) + " short by " +
                    std::to_string(-slack));
      if (a.matchOfMap[u] == v) {
        if (slack != 0)
          return fail("pair taken " + std::to_string(mapPixels[u]) + " - " +
                      std::to_string(human.pixels[size_t(v)]) + " not tight");
        ++tight;
      }
    }
  }
  size_t taken = 0;
  for (int32_t v : a.matchOfMap) taken += v >= 0;
  if (tight != taken) return fail("a pair beyond the tolerance");
  return true;
}

int64_t assignBoundariesReference(const BoundaryImage& map, const BoundaryImage& human,
                                  double tolerance, int64_t& totalCost,
                                  std::vector<uint8_t>* mapMatched) {
  const int w = map.width;
  const double outlier = 100.0 * tolerance;
  const int64_t ow = int64_t(std::ceil(outlier * 100.0));
  auto near = [&](int32_t p, int32_t q) {
    const int dx = p % w - q % w, dy = p / w - q / w;
    return double(dx) * dx + double(dy) * dy <= tolerance * tolerance;
  };
  // The pixels with a partner within the tolerance.
  std::vector<int32_t> one, two;
  for (int32_t p = 0; p < int32_t(map.pixels.size()); ++p) {
    bool partner = false, partnered = false;
    for (int32_t q = 0; q < int32_t(map.pixels.size()); ++q) {
      partner = partner || (map.pixels[p] != 0 && human.pixels[q] != 0 && near(p, q));
      partnered = partnered || (human.pixels[p] != 0 && map.pixels[q] != 0 && near(p, q));
    }
    if (partner) one.push_back(p);
    if (partnered) two.push_back(p);
  }
  const size_t n1 = one.size(), n2 = two.size(), n = n1 + n2;
  // Rows: map pixels, then the human pixels' outlier slots; columns: human
  // pixels, then the map pixels' outlier slots.
  const int64_t none = int64_t(1) << 50;
  std::vector<std::vector<int64_t>> cost(n, std::vector<int64_t>(n, none));
  for (size_t i = 0; i < n1; ++i)
    for (size_t j = 0; j < n2; ++j)
      if (near(one[i], two[j])) {
        const int dx = one[i] % w - two[j] % w, dy = one[i] / w - two[j] / w;
        cost[i][j] = pairCost(dx, dy);
      }
  for (size_t i = 0; i < n1; ++i)
    for (size_t j = 0; j < n1; ++j) cost[i][n2 + j] = i == j ? 100 * ow : ow;
  for (size_t i = 0; i < n2; ++i)
    for (size_t j = 0; j < n2; ++j) cost[n1 + i][j] = i == j ? 100 * ow : ow;
  for (size_t i = 0; i < n2; ++i)
    for (size_t j = 0; j < n1; ++j) cost[n1 + i][n2 + j] = ow;

  // The Hungarian method on the dense matrix (rows and columns from 1).
  std::vector<int64_t> rowPotential(n + 1, 0), columnPotential(n + 1, 0);
  std::vector<size_t> rowOfColumn(n + 1, 0), way(n + 1, 0);
  for (size_t i = 1; i <= n; ++i) {
    rowOfColumn[0] = i;
    size_t column = 0;
    std::vector<int64_t> least(n + 1, std::numeric_limits<int64_t>::max());
    std::vector<char> used(n + 1, 0);
    do {
      used[column] = 1;
      const size_t row = rowOfColumn[column];
      int64_t delta = std::numeric_limits<int64_t>::max();
      size_t next = 0;
      for (size_t j = 1; j <= n; ++j)
        if (!used[j]) {
          const int64_t reduced = cost[row - 1][j - 1] - rowPotential[row] - columnPotential[j];
          if (reduced < least[j]) {
            least[j] = reduced;
            way[j] = column;
          }
          if (least[j] < delta) {
            delta = least[j];
            next = j;
          }
        }
      for (size_t j = 0; j <= n; ++j)
        if (used[j]) {
          rowPotential[rowOfColumn[j]] += delta;
          columnPotential[j] -= delta;
        } else {
          least[j] -= delta;
        }
      column = next;
    } while (rowOfColumn[column] != 0);
    do {
      const size_t previous = way[column];
      rowOfColumn[column] = rowOfColumn[previous];
      column = previous;
    } while (column != 0);
  }
  int64_t pairs = 0, sum = 0;
  if (mapMatched != nullptr) mapMatched->assign(map.pixels.size(), 0);
  for (size_t j = 1; j <= n; ++j) {
    const size_t row = rowOfColumn[j] - 1, column = j - 1;
    sum += cost[row][column];
    if (row < n1 && column < n2) {
      ++pairs;
      if (mapMatched != nullptr) (*mapMatched)[size_t(one[row])] = 1;
    }
  }
  totalCost = sum - int64_t(n) * ow;
  return pairs;
}

}  // namespace tulvane

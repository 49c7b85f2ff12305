#include "tulvane/evaluate/boundary_assignment.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <functional>
#include <limits>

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
}

int64_t assignBoundaries(BoundaryAssigner& a, const std::vector<int32_t>& mapPixels,
                         const HumanPixels& human, int64_t* totalCost) {
  const BoundaryMatcher& g = a.geometry;
  const int32_t nMap = int32_t(mapPixels.size());
  const int32_t nHuman = int32_t(human.count);
  const int64_t ow = a.outlierCost;
  a.matchOfMap.assign(size_t(nMap), -1);
  if (totalCost != nullptr) *totalCost = 0;
  if (nMap == 0 || nHuman == 0) return 0;

  // Every map pixel's partners, nearest first, with their costs.
  const std::ptrdiff_t stride = std::ptrdiff_t(g.width) + 2 * human.pad;
  std::vector<std::ptrdiff_t> shifts(g.offsetX.size());
  for (size_t k = 0; k < shifts.size(); ++k) shifts[k] = g.offsetY[k] * stride + g.offsetX[k];
  std::vector<int32_t> mapStart(size_t(nMap) + 1, 0), mapTarget, mapCost;
  std::vector<int32_t>& humanDegree = a.degree;
  humanDegree.assign(size_t(nHuman), 0);
  for (int32_t u = 0; u < nMap; ++u) {
    const int32_t p = mapPixels[u];
    const int x = p % g.width, y = p / g.width;
    const int32_t* centre =
        human.index.data() + (std::ptrdiff_t(y) + human.pad) * stride + x + human.pad;
    for (size_t k = 0; k < shifts.size(); ++k) {
      const int32_t v = centre[shifts[k]];
      if (v >= 0) {
        mapTarget.push_back(v);
        mapCost.push_back(a.offsetCost[k]);
        ++humanDegree[size_t(v)];
      }
    }
    mapStart[u + 1] = int32_t(mapTarget.size());
  }

  // Each human pixel's partners, in increasing map pixel order.
  std::vector<int32_t> humanStart(size_t(nHuman) + 1, 0), humanTarget(mapTarget.size()),
      humanCost(mapTarget.size());
  for (int32_t v = 0; v < nHuman; ++v) humanStart[v + 1] = humanStart[v] + humanDegree[v];
  {
    std::vector<int32_t> fill(humanStart.begin(), humanStart.end() - 1);
    for (int32_t u = 0; u < nMap; ++u)
      for (int32_t e = mapStart[u]; e < mapStart[u + 1]; ++e) {
        const int32_t slot = fill[size_t(mapTarget[e])]++;
        humanTarget[size_t(slot)] = u;
        humanCost[size_t(slot)] = mapCost[e];
      }
  }

  // Pixels joined by pairs form components, each solved on its own.
  std::vector<int32_t> localOfMap(size_t(nMap), -1), localOfHuman(size_t(nHuman), -1);
  std::vector<int32_t> mapPart, humanPart, stack;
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
    // One pixel on a side: it pairs with its nearest partner (the first of equals).
    if (n1 == 1 || n2 == 1) {
      const bool single = n1 == 1;
      const int32_t u = single ? mapPart[0] : humanPart[0];
      const std::vector<int32_t>& st = single ? mapStart : humanStart;
      const std::vector<int32_t>& tg = single ? mapTarget : humanTarget;
      const std::vector<int32_t>& cs = single ? mapCost : humanCost;
      int32_t chosen = st[u];
      for (int32_t e = st[u]; e < st[u + 1]; ++e)
        if (cs[e] < cs[chosen]) chosen = e;
      a.matchOfMap[single ? u : tg[chosen]] = single ? tg[chosen] : u;
      ++pairs;
      total += cs[chosen] - ow;
      continue;
    }
    for (int32_t i = 0; i < n1; ++i) localOfMap[mapPart[i]] = i;
    for (int32_t j = 0; j < n2; ++j) localOfHuman[humanPart[j]] = j;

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
      const int32_t u = mapPart[i];
      for (int32_t e = mapStart[u]; e < mapStart[u + 1]; ++e) {
        target.push_back(localOfHuman[mapTarget[e]]);
        cost.push_back(mapCost[e]);
      }
      target.push_back(n2 + i);
      cost.push_back(int32_t(ow));
      start[i + 1] = int32_t(target.size());
    }
    for (int32_t j = 0; j < n2; ++j) {
      const int32_t v = humanPart[j];
      target.push_back(j);
      cost.push_back(int32_t(ow));
      for (int32_t e = humanStart[v]; e < humanStart[v + 1]; ++e) {
        target.push_back(n2 + localOfMap[humanTarget[e]]);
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
        a.matchOfMap[mapPart[i]] = humanPart[objectOf[i]];
        ++pairs;
        for (int32_t e = start[i]; e < start[i + 1]; ++e)
          if (target[e] == objectOf[i]) total += cost[e] - ow;
      }
  }
  if (totalCost != nullptr) *totalCost = total;
  return pairs;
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

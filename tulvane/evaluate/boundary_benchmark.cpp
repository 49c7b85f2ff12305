#include "tulvane/evaluate/boundary_benchmark.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "tulvane/evaluate/boundary_matching.hpp"

namespace {

// Guo-Hall's removal test for the eight neighbours p2 (above), p3 (above
// right), p4, ..., p9 (above left), clockwise; bit k of `code` is p(k + 2).
bool removable(unsigned code, int pass) {
  const int p2 = code & 1, p3 = code >> 1 & 1, p4 = code >> 2 & 1, p5 = code >> 3 & 1;
  const int p6 = code >> 4 & 1, p7 = code >> 5 & 1, p8 = code >> 6 & 1, p9 = code >> 7 & 1;
  const int c =
      ((!p2) & (p3 | p4)) + ((!p4) & (p5 | p6)) + ((!p6) & (p7 | p8)) + ((!p8) & (p9 | p2));
  const int n1 = (p9 | p2) + (p3 | p4) + (p5 | p6) + (p7 | p8);
  const int n2 = (p2 | p3) + (p4 | p5) + (p6 | p7) + (p8 | p9);
  const int n = std::min(n1, n2);
  const int m = pass == 0 ? ((p6 | p7 | (!p9)) & p8) : ((p2 | p3 | (!p5)) & p4);
  return c == 1 && n >= 2 && n <= 3 && m == 0;
}

const std::array<std::array<uint8_t, 256>, 2>& removalTable() {
  static const std::array<std::array<uint8_t, 256>, 2> table = [] {
    std::array<std::array<uint8_t, 256>, 2> t{};
    for (int pass = 0; pass < 2; ++pass)
      for (unsigned code = 0; code < 256; ++code) t[pass][code] = removable(code, pass);
    return t;
  }();
  return table;
}

// A threshold's cut on the 8-bit scale: v is on when v >= cut (256: never).
int thresholdCut(int t, int n) {
  for (int v = 0; v < 256; ++v)
    if (int64_t(v) * (n + 1) >= int64_t(t) * 255) return v;
  return 256;
}

}  // namespace

std::vector<double> benchmarkThresholds(int n) {
  std::vector<double> t(size_t(std::max(n, 0)));
  for (int k = 1; k <= n; ++k) t[k - 1] = double(k) / double(n + 1);
  return t;
}

void binariseMap(const GreyMap& map, int t, int n, std::vector<uint8_t>& on) {
  const int cut = thresholdCut(t, n);
  on.resize(map.values.size());
  for (size_t i = 0; i < on.size(); ++i) on[i] = map.values[i] >= cut;
}

void thinBoundaries(std::vector<uint8_t>& img, int w, int h) {
  if (w < 3 || h < 3) return;
  const auto& table = removalTable();
  const std::ptrdiff_t around[8] = {-w, -w + 1, 1, w + 1, w, w - 1, -1, -w - 1};  // p2 .. p9
  std::vector<int32_t> candidates[2];
  std::vector<uint8_t> queued[2];
  for (int pass = 0; pass < 2; ++pass) {
    queued[pass].assign(img.size(), 0);
    for (int y = 1; y < h - 1; ++y)
      for (int x = 1; x < w - 1; ++x) {
        const int32_t p = y * w + x;
        if (img[p] != 0) {
          candidates[pass].push_back(p);
          queued[pass][p] = 1;
        }
      }
  }
  std::vector<int32_t> list, removed;
  for (;;) {
    size_t changes = 0;
    for (int pass = 0; pass < 2; ++pass) {
      // Every pixel is judged on the picture as it was before this pass.
      list.swap(candidates[pass]);
      candidates[pass].clear();
      removed.clear();
      for (int32_t p : list) {
        queued[pass][p] = 0;
        if (img[p] == 0) continue;
        unsigned code = 0;
        for (int k = 0; k < 8; ++k) code |= unsigned(img[p + around[k]] != 0) << k;
        if (table[pass][code]) removed.push_back(p);
      }
      for (int32_t p : removed) img[p] = 0;
      // Only a pixel next to a removal can change its verdict in either pass.
      for (int32_t p : removed)
        for (int k = 0; k < 8; ++k) {
          const int32_t q = int32_t(p + around[k]);
          const int x = q % w, y = q / w;
          if (img[q] == 0 || x == 0 || y == 0 || x == w - 1 || y == h - 1) continue;
          for (int other = 0; other < 2; ++other)
            if (!queued[other][q]) {
              queued[other][q] = 1;
              candidates[other].push_back(q);
            }
        }
      changes += removed.size();
    }
    if (changes == 0) break;
  }
}

std::vector<BoundaryCounts> evaluateBoundaryMap(const GreyMap& map,
                                                const std::vector<BoundaryImage>& humans, int n,
                                                double maxDist) {
  std::vector<BoundaryCounts> counts(size_t(std::max(n, 0)));
  BoundaryMatcher matcher;
  prepareMatcher(matcher, map.width, map.height, toleranceInPixels(map.width, map.height, maxDist));
  std::vector<HumanPixels> indexed;
  for (const BoundaryImage& human : humans)
    indexed.push_back(indexHumanPixels(human, matcher.radius));
  std::vector<uint8_t> on, anyMatch;
  std::vector<int32_t> mapPixels;
  int previousCut = -1;
  for (int t = 1; t <= n; ++t) {
    // Neighbouring thresholds with one cut on the 8-bit scale give the same map.
    const int cut = thresholdCut(t, n);
    if (cut == previousCut) {
      counts[t - 1] = counts[t - 2];
      continue;
    }
    previousCut = cut;
    binariseMap(map, t, n, on);
    thinBoundaries(on, map.width, map.height);
    mapPixels.clear();
    for (int32_t p = 0; p < int32_t(on.size()); ++p)
      if (on[p]) mapPixels.push_back(p);
    anyMatch.assign(mapPixels.size(), 0);
    BoundaryCounts& c = counts[t - 1];
    for (const HumanPixels& human : indexed) {
      c.cntR += matchBoundaries(matcher, mapPixels, human);
      c.sumR += human.count;
      for (size_t u = 0; u < mapPixels.size(); ++u)
        if (matcher.matchOfMap[u] >= 0) anyMatch[u] = 1;
    }
    c.sumP = int64_t(mapPixels.size());
    for (uint8_t a : anyMatch) c.cntP += a;
  }
  return counts;
}

double fMeasure(double r, double p) { return p + r == 0 ? 0.0 : 2 * p * r / (p + r); }

double ratio(int64_t count, int64_t total) {
  return total == 0 ? 0.0 : double(count) / double(total);
}

PrPoint bestInterpolatedF(const std::vector<double>& t, const std::vector<double>& r,
                          const std::vector<double>& p) {
  PrPoint best;
  if (t.empty()) return best;
  best = {t[0], r[0], p[0], fMeasure(r[0], p[0])};
  for (size_t i = 1; i < t.size(); ++i)
    for (int k = 0; k < 100; ++k) {
      const double d = double(k) / 99.0;
      const double ti = t[i] * d + t[i - 1] * (1 - d);
      const double ri = r[i] * d + r[i - 1] * (1 - d);
      const double pi = p[i] * d + p[i - 1] * (1 - d);
      const double f = fMeasure(ri, pi);
      if (f > best.f) best = {ti, ri, pi, f};
    }
  return best;
}

namespace {

// Linear interpolation of (xs, ys) at x, xs strictly increasing; NaN outside.
double interpolate(const std::vector<double>& xs, const std::vector<double>& ys, double x) {
  if (xs.empty() || x < xs.front() || x > xs.back()) return std::nan("");
  const size_t j = size_t(std::upper_bound(xs.begin(), xs.end(), x) - xs.begin());
  if (j == 0) return ys[0];
  if (j >= xs.size()) return ys.back();  // x is the last knot
  const size_t i = j - 1;
  if (x == xs[i]) return ys[i];
  return ys[i] + (x - xs[i]) * (ys[j] - ys[i]) / (xs[j] - xs[i]);
}

// The distinct values of `keys` in increasing order, each with `values` at
// its first position.
void distinctByFirst(const std::vector<double>& keys, const std::vector<double>& values,
                     std::vector<double>& k, std::vector<double>& v) {
  std::vector<size_t> order(keys.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return keys[a] < keys[b]; });
  k.clear();
  v.clear();
  for (size_t i : order)
    if (k.empty() || keys[i] != k.back()) {
      k.push_back(keys[i]);
      v.push_back(values[i]);
    }
}

}  // namespace

double averagePrecision(const std::vector<double>& recall, const std::vector<double>& precision) {
  std::vector<double> ru, pu;
  distinctByFirst(recall, precision, ru, pu);
  if (ru.size() < 2) return 0;
  double sum = 0;
  for (int k = 0; k <= 100; ++k) {
    const double p = interpolate(ru, pu, double(k) / 100.0);
    if (!std::isnan(p)) sum += p;
  }
  return sum * 0.01;
}

double recallAtHalfPrecision(const std::vector<double>& recall,
                             const std::vector<double>& precision) {
  std::vector<double> pu, ru;
  distinctByFirst(precision, recall, pu, ru);
  if (pu.empty()) return 0;
  const double at = std::max(pu.front(), 0.5);
  const double r = interpolate(pu, ru, at);
  return std::isnan(r) ? 0.0 : r;
}

BoundarySummary summariseBoundaries(const std::vector<double>& thresholds,
                                    const std::vector<std::vector<BoundaryCounts>>& counts) {
  BoundarySummary s;
  const size_t n = thresholds.size();
  std::vector<BoundaryCounts> total(n);
  BoundaryCounts best;
  std::vector<double> r(n), p(n);
  for (const std::vector<BoundaryCounts>& image : counts) {
    size_t bestAt = 0;
    double bestF = -1;
    for (size_t t = 0; t < n; ++t) {
      total[t].cntR += image[t].cntR;
      total[t].sumR += image[t].sumR;
      total[t].cntP += image[t].cntP;
      total[t].sumP += image[t].sumP;
      r[t] = ratio(image[t].cntR, image[t].sumR);
      p[t] = ratio(image[t].cntP, image[t].sumP);
      const double f = fMeasure(r[t], p[t]);
      if (f > bestF) {
        bestF = f;
        bestAt = t;
      }
    }
    s.imageBest.push_back(bestInterpolatedF(thresholds, r, p));
    if (n > 0) {
      best.cntR += image[bestAt].cntR;
      best.sumR += image[bestAt].sumR;
      best.cntP += image[bestAt].cntP;
      best.sumP += image[bestAt].sumP;
    }
  }
  for (size_t t = 0; t < n; ++t) {
    r[t] = ratio(total[t].cntR, total[t].sumR);
    p[t] = ratio(total[t].cntP, total[t].sumP);
    s.curve.push_back({thresholds[t], r[t], p[t], fMeasure(r[t], p[t])});
  }
  s.ods = bestInterpolatedF(thresholds, r, p);
  s.ois.recall = ratio(best.cntR, best.sumR);
  s.ois.precision = ratio(best.cntP, best.sumP);
  s.ois.f = fMeasure(s.ois.recall, s.ois.precision);
  s.ap = averagePrecision(r, p);
  s.r50 = recallAtHalfPrecision(r, p);
  return s;
}

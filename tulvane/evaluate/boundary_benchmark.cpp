/*
 * Turns strength maps or binary maps into match counts per threshold, then reduces those counts to
 * precision and recall figures. Each map is binarised, usually thinned, and passed to a
 * HumanCounter, which matches it against every human and keeps its assigner and per-human memories
 * from one threshold to the next. The resulting BoundaryCounts stay integers until
 * summariseBoundaries pools them over images, since the ratios are taken only after summing. The
 * curve it builds then feeds the interpolating helpers, which rely on the points being in
 * threshold order.
 */
#include "tulvane/evaluate/boundary_benchmark.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#include "tulvane/evaluate/boundary_assignment.hpp"
#include "tulvane/evaluate/boundary_thinning.hpp"

namespace tulvane {

std::vector<double> benchmarkThresholds(int n) {
  std::vector<double> t(size_t(std::max(n, 0)));
  if (n <= 0) return t;
  const double d1 = 1.0 / double(n + 1), d2 = 1.0 - 1.0 / double(n + 1);
  // Evenly spaced from d1, for example 0.25, 0.5, 0.75 for n = 3. The last entry is left to the
  // line below so that it is d2 exactly, and for n = 1 the loop never runs, which avoids dividing
  // by n - 1 = 0.
  for (int k = 0; k + 1 < n; ++k) t[size_t(k)] = d1 + (double(k) * (d2 - d1)) / double(n - 1);
  t[size_t(n - 1)] = d2;
  return t;
}

StrengthMap strengthOf(const GreyMap& map) {
  StrengthMap s{map.width, map.height, std::vector<double>(map.values.size())};
  for (size_t i = 0; i < map.values.size(); ++i) s.values[i] = double(map.values[i]) / 255.0;
  return s;
}

StrengthMap ucmStrength(const std::vector<double>& ucm, int W, int H) {
  // For W = 7 this gives w = 3, read from columns 2, 4 and 6. With odd sizes the last cell read is
  // the last row and column of `ucm`.
  const int w = (W - 1) / 2, h = (H - 1) / 2;
  StrengthMap s{w, h, std::vector<double>(size_t(w) * h)};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      s.values[size_t(y) * w + x] = ucm[size_t(2 * y + 2) * W + 2 * x + 2];
  return s;
}

void binariseMap(const StrengthMap& map, double threshold, std::vector<uint8_t>& on) {
  on.resize(map.values.size());
  // Stores exactly 0 or 1, which evaluateBoundaryMap relies on when it counts the ones.
  for (size_t i = 0; i < on.size(); ++i) on[i] = map.values[i] >= threshold;
}

// Marks the pixel on the upper or left side of a label change. The 2 x 2 labels 1 1 / 1 2 turn on
// every pixel but the lower right: the first through its diagonal, the second through its lower
// neighbour, the third through its right one.
BoundaryImage drawLabelBoundaries(const LabelImage& in) {
  BoundaryImage out{in.width, in.height, std::vector<uint8_t>(in.labels.size(), 0)};
  const int w = in.width, h = in.height;
  for (int y = 0; y < h; ++y) {
    const int32_t* row = in.labels.data() + size_t(y) * w;
    uint8_t* dst = out.pixels.data() + size_t(y) * w;
    for (int x = 0; x < w; ++x) {
      // The range tests come first in these three conditions, so no neighbour outside the image is
      // read.
      const bool right = x + 1 < w && row[x + 1] != row[x];
      const bool lower = y + 1 < h && row[x + w] != row[x];
      const bool diagonal = x + 1 < w && y + 1 < h && row[x + w + 1] != row[x];
      // The last row is tested before the last column, so the bottom right corner takes `right`,
      // which is false there.
      if (y + 1 == h)
        dst[x] = right;
      else if (x + 1 == w)
        dst[x] = lower;
      else
        dst[x] = right || lower || diagonal;
    }
  }
  return out;
}

BoundaryImage boundariesOfLabels(const LabelImage& labels) {
  BoundaryImage b = drawLabelBoundaries(labels);
  thinBoundaries(b.pixels, b.width, b.height);
  return b;
}

void drawMissingBoundaries(std::vector<HumanSegmentation>& humans) {
  for (HumanSegmentation& h : humans)
    if (h.boundaries.width == 0) h.boundaries = boundariesOfLabels(h.segmentation);
}

namespace {

// The counts of one thinned map against every human.
struct HumanCounter {
  BoundaryAssigner assigner;
  std::vector<HumanPixels> humans;
  std::vector<AssignmentMemory> memories;  // one per human, across thresholds
  // Indices y * width + x of the pixels that are on, in increasing order; `anyMatch` runs parallel
  // to it.
  std::vector<int32_t> mapPixels;
  std::vector<uint8_t> anyMatch;

  HumanCounter(int width, int height, const std::vector<BoundaryImage>& boundaries,
               double maxDist) {
    // Must come before the humans are indexed, because the assigner's radius sets the padding
    // around each index image.
    prepareAssigner(assigner, width, height, toleranceInPixels(width, height, maxDist));
    for (const BoundaryImage& human : boundaries)
      humans.push_back(indexHumanPixels(human, assigner.geometry.radius));
    memories.resize(humans.size());
  }

  // A map pixel matched to three humans adds 3 to cntR but only 1 to cntP, which is why matches
  // are gathered in `anyMatch` and summed after the loop over humans.
  BoundaryCounts count(const std::vector<uint8_t>& thinned) {
    mapPixels.clear();
    for (int32_t p = 0; p < int32_t(thinned.size()); ++p)
      if (thinned[p]) mapPixels.push_back(p);
    anyMatch.assign(mapPixels.size(), 0);
    BoundaryCounts c;
    for (size_t h = 0; h < humans.size(); ++h) {
      const HumanPixels& human = humans[h];
      c.cntR += assignBoundaries(assigner, mapPixels, human, nullptr, &memories[h]);
      c.sumR += human.count;
      // Read before the next human's assignment, as the one assigner serves them all.
      for (size_t u = 0; u < mapPixels.size(); ++u)
        if (assigner.matchOfMap[u] >= 0) anyMatch[u] = 1;
    }
    c.sumP = int64_t(mapPixels.size());
    for (uint8_t a : anyMatch) c.cntP += a;
    return c;
  }
};

}  // namespace

std::vector<BoundaryCounts> evaluateBoundaryMap(const StrengthMap& map,
                                                const std::vector<BoundaryImage>& humans,
                                                const std::vector<double>& thresholds,
                                                double maxDist, bool thin) {
  std::vector<BoundaryCounts> counts(thresholds.size());
  HumanCounter counter(map.width, map.height, humans, maxDist);
  std::vector<uint8_t> on;
  size_t previousOn = 0;
  for (size_t t = 0; t < thresholds.size(); ++t) {
    binariseMap(map, thresholds[t], on);
    // Counted before thinning, which changes `on` in place. If no strength lies in [0.3, 0.4),
    // thresholds 0.3 and 0.4 give the same count and the second copies the first's result without
    // thinning or matching.
    const size_t nOn = size_t(std::count(on.begin(), on.end(), uint8_t(1)));
    // Thresholds only ever rise, so as many pixels on as before are the same pixels.
    if (t > 0 && thresholds[t] >= thresholds[t - 1] && nOn == previousOn) {
      counts[t] = counts[t - 1];
      continue;
    }
    previousOn = nOn;
    if (thin) thinBoundaries(on, map.width, map.height);
    counts[t] = counter.count(on);
  }
  return counts;
}

std::vector<BoundaryCounts> evaluateBinaryMaps(std::vector<BoundaryImage> maps,
                                               const std::vector<BoundaryImage>& humans,
                                               double maxDist) {
  std::vector<BoundaryCounts> counts;
  if (maps.empty()) return counts;
  // The geometry comes from the first map, so all maps must share its size.
  HumanCounter counter(maps[0].width, maps[0].height, humans, maxDist);
  for (BoundaryImage& m : maps) {
    thinBoundaries(m.pixels, m.width, m.height);
    counts.push_back(counter.count(m.pixels));
  }
  return counts;
}

std::vector<BoundaryCounts> evaluateBoundaryMapReference(const StrengthMap& map,
                                                         const std::vector<BoundaryImage>& humans,
                                                         const std::vector<double>& thresholds,
                                                         double maxDist) {
  std::vector<BoundaryCounts> counts(thresholds.size());
  const double tolerance = toleranceInPixels(map.width, map.height, maxDist);
  for (size_t t = 0; t < thresholds.size(); ++t) {
    BoundaryImage thinned{map.width, map.height, {}};
    binariseMap(map, thresholds[t], thinned.pixels);
    thinBoundariesPlain(thinned.pixels, map.width, map.height);
    // Full-size masks replace the pixel lists of HumanCounter, and nothing is carried from one
    // threshold to the next.
    std::vector<uint8_t> anyMatch(thinned.pixels.size(), 0), matched;
    BoundaryCounts& c = counts[t];
    for (const BoundaryImage& human : humans) {
      int64_t cost = 0;
      c.cntR += assignBoundariesReference(thinned, human, tolerance, cost, &matched);
      for (uint8_t p : human.pixels) c.sumR += p != 0;
      for (size_t i = 0; i < matched.size(); ++i) anyMatch[i] |= matched[i];
    }
    for (size_t i = 0; i < anyMatch.size(); ++i) {
      c.sumP += thinned.pixels[i] != 0;
      c.cntP += anyMatch[i];
    }
  }
  return counts;
}

// The zero case avoids 0 / 0, whose NaN would fail every later comparison for the best F.
double fMeasure(double r, double p) { return p + r == 0 ? 0.0 : 2 * p * r / (p + r); }

double ratio(int64_t count, int64_t total) {
  return total == 0 ? 0.0 : double(count) / double(total);
}

// F is recomputed from the interpolated recall and precision, so the best can lie above both ends:
// points (0.2, 0.8) and (0.8, 0.2) each have F = 0.32, but about halfway between them it is close
// to 0.5.
PrPoint bestInterpolatedF(const std::vector<double>& t, const std::vector<double>& r,
                          const std::vector<double>& p) {
  PrPoint best;
  if (t.empty()) return best;
  best = {t[0], r[0], p[0], fMeasure(r[0], p[0])};
  for (size_t i = 1; i < t.size(); ++i)
    for (int k = 0; k < 100; ++k) {
      // k = 0 gives the earlier point and k = 99 the later one.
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
  // NaN rather than 0 lets callers tell a point outside the range from a true zero.
  if (xs.empty() || x < xs.front() || x > xs.back()) return std::nan("");
  // The first knot above x, so i = j - 1 is the last one not above it. For knots 0.2, 0.4, 0.8 and
  // x = 0.5, j = 2 and i = 1.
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
  // Stability keeps equal keys in their original order, so the first one met below is the
  // earliest. Keys 0.9, 0.5, 0.9 with values 0.1, 0.7, 0.3 give 0.5 -> 0.7 and 0.9 -> 0.1.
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
  // If recall covers only 0.25 to 0.75 at a constant precision of 0.8, 51 points count and the
  // result is 0.408.
  for (int k = 0; k <= 100; ++k) {
    const double p = interpolate(ru, pu, double(k) / 100.0);
    if (!std::isnan(p)) sum += p;
  }
  return sum * 0.01;
}

double recallAtHalfPrecision(const std::vector<double>& recall,
                             const std::vector<double>& precision) {
  std::vector<double> pu, ru;
  // Precision serves as the key here and recall as the value, the reverse of averagePrecision.
  distinctByFirst(precision, recall, pu, ru);
  if (pu.empty()) return 0;
  // Precisions 0.4 and 0.8 with recalls 0.9 and 0.5 give recall 0.8 at 0.5. If the lowest
  // precision is 0.6, the recall there is used.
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
  // Scratch for each image's curve first, then reused for the pooled curve, so imageBest has to be
  // filled inside the image loop.
  std::vector<double> r(n), p(n);
  for (const std::vector<BoundaryCounts>& image : counts) {
    size_t bestAt = 0;
    // Below any F, so the first threshold is chosen even when every F is 0.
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
    // Without thresholds `image` may be empty, and there is no entry at `bestAt` to read.
    if (n > 0) {
      best.cntR += image[bestAt].cntR;
      best.sumR += image[bestAt].sumR;
      best.cntP += image[bestAt].cntP;
      best.sumP += image[bestAt].sumP;
    }
  }
  for (size_t t = 0; t < n; ++t) {
    // Pooling weighs images by their pixel counts: 10 of 100 and 9 of 10 give 19 / 110, about
    // 0.17, not the mean 0.5.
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

}  // namespace tulvane

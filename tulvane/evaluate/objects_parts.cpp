/*
 * Scores machine partitions against several human segmentations by classifying overlapping region
 * pairs, then condenses the scores over images and levels. A label image and a contour map cut at
 * thresholds are both reduced to dense region numbers with sizes, and both routes meet in
 * scoreDense. prepareFopTruth runs first, because its labels, sizes and counting flags are reused
 * for every partition of the image. The summary works on finished scores and rounds each one
 * through printedFop before averaging or comparing.
 */
#include "tulvane/evaluate/objects_parts.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <unordered_map>

#include "common/union_find.hpp"

namespace tulvane {

namespace {

constexpr double objectShare = 0.9;  // gamma_o
constexpr double partShare = 0.25;   // gamma_p
constexpr double partWeight = 0.1;
constexpr double countedArea = 0.99;

// Which regions count: largest first, equal areas the higher number first,
// while the area before the region is under 99 % of the image.
std::vector<uint8_t> countingRegions(const std::vector<int64_t>& sizes, int64_t pixels) {
  std::vector<int32_t> order(sizes.size());
  std::iota(order.begin(), order.end(), int32_t(0));
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) {
    // The tie-break on the number makes the order total, so the unstable sort still gives one
    // result. It also means that the way regions are numbered can decide which of two equal areas
    // counts.
    return sizes[size_t(a)] != sizes[size_t(b)] ? sizes[size_t(a)] > sizes[size_t(b)] : a > b;
  });
  std::vector<uint8_t> counts(sizes.size(), 0);
  int64_t before = 0;
  for (int32_t r : order) {
    // Sizes 980, 15 and 5 in 1000 pixels: the second has 0.98 before it and counts, the third has
    // 0.995 before it and ends the loop. The region that crosses the limit is itself still
    // counted.
    if (!(double(before) / double(pixels) < countedArea)) break;
    counts[size_t(r)] = 1;
    before += sizes[size_t(r)];
  }
  return counts;
}

// `of` holds a region number per pixel and indexes `sizes`. Each number in use has at least one
// pixel, so dividing by a size is never a division by zero.
struct Dense {
  std::vector<int32_t> of;
  std::vector<int64_t> sizes;
};

// Labels numbered by increasing value.
Dense byValue(const std::vector<int32_t>& labels) {
  Dense d;
  // The number of a label is its rank among the distinct values: labels 7, 2, 7, 40 give values 2,
  // 7, 40, numbers 1, 0, 1, 2 and sizes 1, 2, 1.
  std::vector<int32_t> values = labels;
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  d.of.resize(labels.size());
  d.sizes.assign(values.size(), 0);
  for (size_t i = 0; i < labels.size(); ++i) {
    d.of[i] = int32_t(std::lower_bound(values.begin(), values.end(), labels[i]) - values.begin());
    ++d.sizes[size_t(d.of[i])];
  }
  return d;
}

// Labels numbered by first appearance in the scan: through a table over the
// labels' range when it is small beside the image (every hierarchy's level),
// else through a hash map (the same numbers).
Dense byAppearance(const std::vector<int32_t>& labels) {
  Dense d;
  d.of.resize(labels.size());
  int32_t next = 0;
  if (!labels.empty()) {
    const auto [lo, hi] = std::minmax_element(labels.begin(), labels.end());
    // Widened before the subtraction, since labels near both ends of the 32-bit range would
    // overflow it.
    const int64_t range = int64_t(*hi) - *lo + 1;
    if (range <= 4 * int64_t(labels.size()) + 1024) {
      std::vector<int32_t> number(size_t(range), -1);
      for (size_t i = 0; i < labels.size(); ++i) {
        int32_t& n = number[size_t(int64_t(labels[i]) - *lo)];
        if (n < 0) n = next++;
        d.of[i] = n;
      }
    } else {
      std::unordered_map<int32_t, int32_t> number;
      // emplace stores `next` only for a new label, and the same value is then used and advanced;
      // a known label leaves the map as it was and is looked up.
      for (size_t i = 0; i < labels.size(); ++i)
        d.of[i] = number.emplace(labels[i], next).second ? next++ : number[labels[i]];
    }
  }
  d.sizes.assign(size_t(next), 0);
  for (int32_t a : d.of) ++d.sizes[size_t(a)];
  return d;
}

// Builds the overlap table one partition region at a time for each human, sets object and part
// flags from it and adds up fragments, then turns these into precision and recall. Both arguments
// must cover the same pixels in the same order.
FopScores scoreDense(const Dense& machine, const FopTruth& truth) {
  FopScores s;
  const size_t nMachine = machine.sizes.size();
  const int64_t n = int64_t(machine.of.size());
  if (n == 0 || truth.humans.empty()) return s;
  const std::vector<uint8_t> machineCounts = countingRegions(machine.sizes, n);
  // Pixels grouped by partition region: each region's row of the table in one sweep.
  std::vector<int64_t> start(nMachine + 1, 0);
  // Prefix sums of a counting sort: sizes 3 and 2 give starts 0, 3, 5, so region 1 owns entries 3
  // and 4 of byRegion.
  for (size_t a = 0; a < nMachine; ++a) start[a + 1] = start[a] + machine.sizes[a];
  std::vector<int32_t> byRegion(static_cast<size_t>(n));
  {
    // A moving copy of the starts, because the row loops below still need `start` unchanged.
    std::vector<int64_t> fill(start.begin(), start.end() - 1);
    for (int64_t p = 0; p < n; ++p)
      byRegion[size_t(fill[size_t(machine.of[size_t(p)])]++)] = int32_t(p);
  }
  // These gather evidence over all humans and so live outside the loop, while the flags for human
  // regions start afresh with each human.
  std::vector<uint8_t> machineObject(nMachine, 0), machinePart(nMachine, 0);
  std::vector<double> machineFragments(nMachine, 0.0);
  double recallSum = 0;
  int64_t recallCounted = 0;
  for (const FopTruth::Human& human : truth.humans) {
    const size_t nTruth = human.sizes.size();
    std::vector<uint8_t> object(nTruth, 0), part(nTruth, 0);
    std::vector<double> fragments(nTruth, 0.0);
    // All zero between partition regions: only the touched entries are reset, which keeps the work
    // near the number of pixels instead of the product of the region counts.
    std::vector<int64_t> count(nTruth, 0);
    std::vector<int32_t> touched;
    for (size_t a = 0; a < nMachine; ++a) {
      for (int64_t k = start[a]; k < start[a + 1]; ++k) {
        const int32_t b = human.of[size_t(byRegion[size_t(k)])];
        if (count[size_t(b)]++ == 0) touched.push_back(b);
      }
      // Fixes the order in which fractions are added to machineFragments, so rounding does not
      // depend on where the pixels lie.
      std::sort(touched.begin(), touched.end());
      for (int32_t b : touched) {
        const double common = double(count[size_t(b)]);
        count[size_t(b)] = 0;
        // With 95 common pixels, a region of 100 and a human region of 300, os is 0.95 and og
        // about 0.317: the partition region becomes a part and the human region gains a fragment
        // of 0.317.
        const double os = common / double(machine.sizes[a]);
        const double og = common / double(human.sizes[size_t(b)]);
        if (machineCounts[a] && human.counts[size_t(b)]) {
          if (os >= objectShare && og >= objectShare) {
            machineObject[a] = 1;
            object[size_t(b)] = 1;
          } else {
            // At most one of these two tests can hold, as both together would mean an object.
            if (os >= objectShare && og >= partShare) machinePart[a] = 1;
            if (og >= objectShare && os >= partShare) part[size_t(b)] = 1;
          }
        }
        // Outside the counting test on purpose of the rule: a tiny uncounted region still
        // contributes its share to a counted one.
        if (os >= objectShare && og < objectShare) fragments[size_t(b)] += og;
        if (og >= objectShare && os < objectShare) machineFragments[a] += os;
      }
      touched.clear();
    }
    double objects = 0, parts = 0, fragmented = 0;
    for (size_t b = 0; b < nTruth; ++b) {
      if (!human.counts[b]) continue;
      ++recallCounted;
      if (object[b])
        ++objects;
      else if (part[b])
        ++parts;
      else
        fragmented += fragments[b];
    }
    // Recall pools the regions of all humans before dividing, so a human who drew many regions
    // weighs more than one who drew few.
    recallSum += objects + fragmented + partWeight * parts;
  }
  double objects = 0, parts = 0, fragmented = 0;
  int64_t counted = 0;
  for (size_t a = 0; a < nMachine; ++a) {
    if (!machineCounts[a]) continue;
    ++counted;
    // A region may be an object for one human and a part for another; testing the object flag
    // first lets it score once, at the higher weight.
    if (machineObject[a])
      ++objects;
    else if (machinePart[a])
      ++parts;
    else
      fragmented += machineFragments[a];
  }
  // machineFragments adds over humans: shares of 0.95 under each of three humans make 2.85, which
  // this brings back to 0.95. Objects and parts are flags and need no such division.
  fragmented /= double(truth.humans.size());
  s.precision = counted == 0 ? 0.0 : (objects + fragmented + partWeight * parts) / double(counted);
  s.recall = recallCounted == 0 ? 0.0 : recallSum / double(recallCounted);
  return s;
}

double meanOf(const std::vector<double>& v) {
  double sum = 0;
  for (double x : v) sum += x;
  return v.empty() ? 0.0 : sum / double(v.size());
}

double fOf(double p, double r) { return p + r == 0 ? 0.0 : 2 * p * r / (p + r); }

}  // namespace

double fopF(const FopScores& s) { return fOf(s.precision, s.recall); }

// Rounds through text so that later means and comparisons see six decimals, as 0.12345678 becomes
// 0.123457. Values that differ only beyond that become equal.
double printedFop(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", v);
  return std::strtod(text, nullptr);
}

FopTruth prepareFopTruth(const std::vector<LabelImage>& humans) {
  FopTruth truth;
  for (const LabelImage& h : humans) {
    Dense d = byValue(h.labels);
    FopTruth::Human human;
    // Has to come before d.sizes is moved away below.
    human.counts = countingRegions(d.sizes, int64_t(h.labels.size()));
    human.of = std::move(d.of);
    human.sizes = std::move(d.sizes);
    truth.pixels = int64_t(h.labels.size());
    truth.humans.push_back(std::move(human));
  }
  return truth;
}

FopScores objectsAndParts(const LabelImage& partition, const FopTruth& truth) {
  // Numbering by appearance matches what `numbered` does for contour maps, so equal areas are
  // ranked alike on both routes.
  return scoreDense(byAppearance(partition.labels), truth);
}

namespace {

// The pixels' joins of a contour map, in increasing value of the edge cell:
// (value, first pixel, second pixel).
struct Join {
  double value;
  int32_t a, b;
};

// Pixel (x, y) sits at cell (2x + 1, 2y + 1), with its right edge one cell further and its lower
// edge one row below. For W = 7, pixel 0 reads cells 9 and 15. The outer border of the map is
// never read.
std::vector<Join> ucmJoins(const std::vector<double>& ucm, int W, int H) {
  const int w = (W - 1) / 2, h = (H - 1) / 2;
  std::vector<Join> joins;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int32_t p = y * w + x;
      if (x + 1 < w) joins.push_back({ucm[size_t(2 * y + 1) * W + 2 * x + 2], p, p + 1});
      if (y + 1 < h) joins.push_back({ucm[size_t(2 * y + 2) * W + 2 * x + 1], p, p + w});
    }
  std::stable_sort(joins.begin(), joins.end(),
                   [](const Join& a, const Join& b) { return a.value < b.value; });
  return joins;
}

// The regions of `sets` numbered in order of first appearance.
Dense numbered(UnionFind& sets, std::vector<int32_t>& number) {
  Dense d;
  const int32_t n = sets.size();
  d.of.resize(size_t(n));
  std::fill(number.begin(), number.end(), -1);
  int32_t next = 0;
  for (int32_t p = 0; p < n; ++p) {
    const int32_t r = sets.find(p);
    if (number[size_t(r)] < 0) number[size_t(r)] = next++;
    d.of[size_t(p)] = number[size_t(r)];
  }
  d.sizes.assign(size_t(next), 0);
  for (int32_t a : d.of) ++d.sizes[size_t(a)];
  return d;
}

}  // namespace

// Sweeps the sorted joins once over all thresholds. The thresholds must be increasing: `next` only
// moves forward and joins are not undone.
std::vector<FopScores> ucmObjectsAndParts(const std::vector<double>& ucm, int W, int H,
                                          const std::vector<double>& thresholds,
                                          const FopTruth& truth) {
  const int w = (W - 1) / 2, h = (H - 1) / 2;
  const std::vector<Join> joins = ucmJoins(ucm, W, H);
  UnionFind sets(int32_t(w) * h);
  std::vector<int32_t> number(size_t(w) * h);
  std::vector<FopScores> scores;
  size_t next = 0;
  bool changed = true;
  for (double t : thresholds) {
    // The join stands left of the || so that it runs even when `changed` is already true.
    for (; next < joins.size() && joins[next].value <= t; ++next)
      changed = sets.join(joins[next].a, joins[next].b) >= 0 || changed;
    // An unchanged partition has the scores of the one before.
    if (changed || scores.empty())
      scores.push_back(scoreDense(numbered(sets, number), truth));
    else
      scores.push_back(scores.back());
    changed = false;
  }
  return scores;
}

LabelImage ucmFopPartition(const std::vector<double>& ucm, int W, int H, double t) {
  const int w = (W - 1) / 2, h = (H - 1) / 2;
  UnionFind sets(int32_t(w) * h);
  for (const Join& j : ucmJoins(ucm, W, H))
    if (j.value <= t) sets.join(j.a, j.b);
  std::vector<int32_t> number(size_t(w) * h);
  return LabelImage{w, h, numbered(sets, number).of};
}

FopSummary summariseFop(const std::vector<std::vector<int64_t>>& levels,
                        const std::vector<std::vector<FopScores>>& scores,
                        const std::vector<int64_t>& common) {
  FopSummary s;
  const size_t images = levels.size();
  if (images == 0 || common.empty()) return s;
  // Finds a level's index by binary search; this relies on sorted levels and on each common level
  // being present in the image.
  auto at = [&](size_t i, int64_t level) {
    return size_t(std::lower_bound(levels[i].begin(), levels[i].end(), level) - levels[i].begin());
  };
  for (int64_t level : common) {
    std::vector<double> p, r;
    for (size_t i = 0; i < images; ++i) {
      const FopScores& sc = scores[i][at(i, level)];
      p.push_back(printedFop(sc.precision));
      r.push_back(printedFop(sc.recall));
    }
    FopPoint point{level, meanOf(p), meanOf(r), 0};
    point.f = fOf(point.precision, point.recall);
    // The strict comparison keeps the lowest level among equals, and the empty test takes the
    // first point even when its F is 0.
    if (s.curve.empty() || point.f > s.ods.f) s.ods = point;
    s.curve.push_back(point);
  }
  std::vector<double> p, r;
  for (size_t i = 0; i < images; ++i) {
    FopPoint best;
    for (size_t k = 0; k < levels[i].size(); ++k) {
      const FopScores& sc = scores[i][k];
      // F comes from the unrounded precision and recall and is rounded afterwards, so it can
      // differ from the F of the two printed values.
      const FopPoint point{levels[i][k], printedFop(sc.precision), printedFop(sc.recall),
                           printedFop(fopF(sc))};
      if (k == 0 || point.f > best.f) best = point;
    }
    s.imageBest.push_back(best);
    p.push_back(best.precision);
    r.push_back(best.recall);
  }
  s.ois.precision = meanOf(p);
  s.ois.recall = meanOf(r);
  // F of the mean precision and recall, not the mean of the images' F values.
  s.ois.f = fOf(s.ois.precision, s.ois.recall);
  // AP: each recall once (its last level), in increasing recall.
  std::vector<std::pair<double, double>> curve;  // recall, precision
  for (size_t k = 0; k < s.curve.size(); ++k) {
    bool later = false;
    for (size_t j = k + 1; j < s.curve.size(); ++j)
      later = later || s.curve[j].recall == s.curve[k].recall;
    // Recalls 0.8, 0.6, 0.6 leave the first and the third point. Distinct recalls also keep x1 -
    // x0 below from being zero.
    if (!later) curve.push_back({s.curve[k].recall, s.curve[k].precision});
  }
  std::stable_sort(curve.begin(), curve.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  double sum = 0;
  if (curve.size() >= 2) {
    for (int k = 0; k <= 100; ++k) {
      const double x = k / 100.0;
      // No extrapolation: samples outside the measured recalls add nothing, and a curve of fewer
      // than two points leaves AP at 0.
      if (x < curve.front().first || x > curve.back().first) continue;
      // Picks the segment that holds x. Between (0.2, 0.9) and (0.6, 0.5), x = 0.3 gives 0.9 - 0.4
      // * 0.1 / 0.4 = 0.8.
      size_t j = 1;
      while (j + 1 < curve.size() && curve[j].first < x) ++j;
      const double x0 = curve[j - 1].first, x1 = curve[j].first;
      const double y0 = curve[j - 1].second, y1 = curve[j].second;
      sum += y0 + (y1 - y0) * (x - x0) / (x1 - x0);
    }
  }
  s.ap = sum / 100;
  return s;
}

}  // namespace tulvane

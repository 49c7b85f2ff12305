/*
 * Compares the levels of a segmentation hierarchy with human segmentations by region overlap,
 * pixel-pair agreement and information distance, and reduces the results to figures for an image
 * set. Data runs from ucmRegions through evaluateRegionLevels to summariseRegions, with
 * alignLevels between them when images have different level numbers. The pixel work is in
 * compareDense, which builds a sparse overlap table per human and derives the measures from its
 * cells. One vector of best overlaps is shared by all levels of an image, and its order, human by
 * human and region by region, has to stay the same wherever it is read.
 */
#include "tulvane/evaluate/region_measures.hpp"

#include <numeric>

#include "common/union_find.hpp"

#include <algorithm>
#include <cmath>

namespace tulvane {

namespace {

// Labels renumbered 0..count-1 in increasing order of value.
struct DenseLabels {
  std::vector<int32_t> of;     // per pixel
  std::vector<int64_t> sizes;  // per region
};

// Both branches give the same numbers: a table over the label range when that is small beside the
// image, else sorting and binary search. The table avoids the sort but its memory grows with the
// range.
DenseLabels denseLabels(const std::vector<int32_t>& labels) {
  DenseLabels d;
  d.of.resize(labels.size());
  if (labels.empty()) return d;
  const auto [lo, hi] = std::minmax_element(labels.begin(), labels.end());
  const int64_t range = int64_t(*hi) - *lo + 1;
  std::vector<int32_t> values;
  if (range <= 4 * int64_t(labels.size()) + 1024) {
    std::vector<int32_t> number(size_t(range), -1);
    // Marks the labels that occur with 0; the pass below replaces the marks by ascending numbers.
    // Labels 5, 9, 5 mark entries 0 and 4, which become regions 0 and 1.
    for (int32_t v : labels) number[size_t(int64_t(v) - *lo)] = 0;
    int32_t next = 0;
    for (int32_t& n : number)
      if (n == 0) n = next++;
    for (size_t i = 0; i < labels.size(); ++i) d.of[i] = number[size_t(int64_t(labels[i]) - *lo)];
    d.sizes.assign(size_t(next), 0);
  } else {
    values = labels;
    std::sort(values.begin(), values.end());
    values.erase(std::unique(values.begin(), values.end()), values.end());
    for (size_t i = 0; i < labels.size(); ++i)
      d.of[i] = int32_t(std::lower_bound(values.begin(), values.end(), labels[i]) - values.begin());
    d.sizes.assign(values.size(), 0);
  }
  for (int32_t a : d.of) ++d.sizes[size_t(a)];
  return d;
}

// One non-empty entry of the overlap table. n is at least 1, which keeps the divisions and
// logarithms taken from it finite.
struct Cell {
  int32_t a;
  int32_t b;
  int64_t n;
};

// Computes all measures of one level except the objects-and-parts scores. Every human must have as
// many pixels as the level, since pixel indices are used across both.
RegionScores compareDense(const LabelImage& level, const std::vector<DenseLabels>& humans,
                          std::vector<double>* bestJaccard) {
  RegionScores s;
  const int64_t n = int64_t(level.labels.size());
  const DenseLabels machine = denseLabels(level.labels);
  const size_t nMachine = machine.sizes.size();
  // Pixels grouped by machine region, so each region's row of the contingency
  // table is gathered in one sweep.
  std::vector<int64_t> start(nMachine + 1, 0);
  for (size_t a = 0; a < nMachine; ++a) start[a + 1] = start[a] + machine.sizes[a];
  std::vector<int32_t> byRegion(static_cast<size_t>(n));
  {
    std::vector<int64_t> fill(start.begin(), start.end() - 1);
    for (int64_t p = 0; p < n; ++p) byRegion[size_t(fill[size_t(machine.of[p])]++)] = int32_t(p);
  }
  std::vector<double> machineBest(nMachine, 0.0);
  // Offset of the current human's first region in bestJaccard.
  size_t bestAt = 0;
  for (const DenseLabels& truth : humans) {
    const size_t nTruth = truth.sizes.size();
    std::vector<int64_t> count(nTruth, 0);
    std::vector<int32_t> touched;
    std::vector<Cell> cells;
    for (size_t a = 0; a < nMachine; ++a) {
      for (int64_t k = start[a]; k < start[a + 1]; ++k) {
        const int32_t b = truth.of[size_t(byRegion[size_t(k)])];
        // The first hit records the region, so that only the counts in use are visited and
        // cleared, not all nTruth for each machine region.
        if (count[size_t(b)]++ == 0) touched.push_back(b);
      }
      for (int32_t b : touched) {
        cells.push_back({int32_t(a), b, count[size_t(b)]});
        count[size_t(b)] = 0;
      }
      touched.clear();
    }
    std::vector<double> truthBest(nTruth, 0.0);
    double sumCells2 = 0, voi = 0;
    for (const Cell& c : cells) {
      const double sa = double(machine.sizes[size_t(c.a)]), sb = double(truth.sizes[size_t(c.b)]);
      const double nab = double(c.n);
      // Regions of 100 and 80 pixels with 60 in common give 60 / 120 = 0.5.
      const double j = nab / (sa + sb - nab);
      truthBest[size_t(c.b)] = std::max(truthBest[size_t(c.b)], j);
      machineBest[size_t(c.a)] = std::max(machineBest[size_t(c.a)], j);
      sumCells2 += nab * nab;
      // Neither ratio is below 1, so no term is negative, and a pair of identical regions adds 0.
      // One region of 4 pixels that a human halves has two cells, each adding 0.5 * (1 + 0), which
      // makes 1 bit.
      voi += nab / double(n) * (std::log2(sa / nab) + std::log2(sb / nab));
    }
    // Weighted by region size and summed over humans; coveringSum grows by n for each human to
    // match, so their quotient stays a fraction.
    for (size_t b = 0; b < nTruth; ++b) s.coveringCnt += double(truth.sizes[b]) * truthBest[b];
    s.coveringSum += n;
    double sumA2 = 0, sumB2 = 0;
    for (int64_t size : machine.sizes) sumA2 += double(size) * double(size);
    for (int64_t size : truth.sizes) sumB2 += double(size) * double(size);
    // Four pixels in one machine region against two human regions of 2 give 1 - (16 + 8 - 2 * 8) /
    // 12 = 1/3: two of the six pixel pairs agree. A single pixel has no pairs and would divide by
    // zero.
    s.pri += n > 1 ? 1.0 - (sumA2 + sumB2 - 2 * sumCells2) / (double(n) * double(n - 1)) : 1.0;
    s.voi += voi;
    if (bestJaccard != nullptr) {
      // Grows on the first level only; later levels find the entries in place and raise them, so
      // the vector must be passed on unchanged and with the same humans.
      if (bestJaccard->size() < bestAt + nTruth) bestJaccard->resize(bestAt + nTruth, 0.0);
      for (size_t b = 0; b < nTruth; ++b)
        (*bestJaccard)[bestAt + b] = std::max((*bestJaccard)[bestAt + b], truthBest[b]);
      bestAt += nTruth;
    }
  }
  // machineBest is the best over all humans together, so each region enters once and the matching
  // sum is n, not n per human.
  for (size_t a = 0; a < nMachine; ++a) s.machineCnt += double(machine.sizes[a]) * machineBest[a];
  s.machineSum = n;
  if (!humans.empty()) {
    s.pri /= double(humans.size());
    s.voi /= double(humans.size());
  }
  return s;
}

std::vector<DenseLabels> denseHumans(const std::vector<LabelImage>& humans) {
  std::vector<DenseLabels> dense;
  for (const LabelImage& human : humans) dense.push_back(denseLabels(human.labels));
  return dense;
}

}  // namespace

RegionScores compareSegmentations(const LabelImage& level, const std::vector<LabelImage>& humans,
                                  std::vector<double>* bestJaccard) {
  return compareDense(level, denseHumans(humans), bestJaccard);
}

// Scores the levels one after another while bestJaccard gathers the best overlap of each human
// region across them, and weights those overlaps by region size at the end.
ImageRegionScores evaluateRegionLevels(const std::vector<LabelImage>& levels,
                                       const std::vector<int64_t>& levelNumbers,
                                       const std::vector<LabelImage>& humans, bool objectsParts) {
  ImageRegionScores image;
  image.levels = levelNumbers;
  std::vector<double> bestJaccard;
  // The humans are renumbered once here and reused for every level.
  const std::vector<DenseLabels> dense = denseHumans(humans);
  const FopTruth fopTruth = objectsParts ? prepareFopTruth(humans) : FopTruth{};
  for (const LabelImage& level : levels) {
    image.scores.push_back(compareDense(level, dense, &bestJaccard));
    if (objectsParts) image.scores.back().fop = objectsAndParts(level, fopTruth);
  }
  // The human regions' sizes, in the order bestJaccard holds them.
  size_t at = 0;
  for (size_t h = 0; h < humans.size(); ++h) {
    const DenseLabels& truth = dense[h];
    const LabelImage& human = humans[h];
    for (int64_t size : truth.sizes) {
      // With no levels bestJaccard stays empty: nothing is added to bestCnt, while bestSum still
      // grows by the pixels of each human.
      if (at < bestJaccard.size()) image.bestCnt += double(size) * bestJaccard[at];
      ++at;
    }
    image.bestSum += int64_t(human.labels.size());
  }
  return image;
}

// The summary is reset first, so after a false return it holds no results of an earlier call.
bool summariseRegions(const std::vector<ImageRegionScores>& images, RegionSummary& s) {
  s = RegionSummary{};
  if (images.empty()) return false;
  s.commonLevels = images[0].levels;
  for (const ImageRegionScores& image : images) {
    std::vector<int64_t> kept;
    // Narrows the common levels image by image; std::set_intersection needs both lists sorted.
    std::set_intersection(s.commonLevels.begin(), s.commonLevels.end(), image.levels.begin(),
                          image.levels.end(), std::back_inserter(kept));
    s.commonLevels.swap(kept);
  }
  if (s.commonLevels.empty()) return false;

  // ODS over the common levels.
  bool first = true;
  for (int64_t level : s.commonLevels) {
    double cnt = 0, pri = 0, voi = 0;
    int64_t sum = 0;
    for (const ImageRegionScores& image : images) {
      const size_t k = size_t(std::lower_bound(image.levels.begin(), image.levels.end(), level) -
                              image.levels.begin());
      // Covering pools counts over the images, so larger images and those with more humans weigh
      // more. PRI and VoI are plain means in which each image weighs the same.
      cnt += image.scores[k].coveringCnt;
      sum += image.scores[k].coveringSum;
      pri += image.scores[k].pri;
      voi += image.scores[k].voi;
    }
    const double covering = sum == 0 ? 0.0 : cnt / double(sum);
    pri /= double(images.size());
    voi /= double(images.size());
    if (first || covering > s.coveringOds) {
      s.coveringOds = covering;
      s.coveringOdsLevel = level;
    }
    if (first || pri > s.priOds) {
      s.priOds = pri;
      s.priOdsLevel = level;
    }
    // Lower is better here and voiOds starts at 0, so without `first` no level could ever be
    // taken.
    if (first || voi < s.voiOds) {
      s.voiOds = voi;
      s.voiOdsLevel = level;
    }
    first = false;
  }

  // OIS and Best.
  double oisCnt = 0, bestCnt = 0;
  int64_t oisSum = 0, bestSum = 0;
  for (const ImageRegionScores& image : images) {
    RegionSummary::ImageBest best;
    for (size_t k = 0; k < image.levels.size(); ++k) {
      const RegionScores& sc = image.scores[k];
      const double covering = sc.coveringSum == 0 ? 0.0 : sc.coveringCnt / double(sc.coveringSum);
      // Strict comparisons keep the lowest level among equals, for each measure on its own; one
      // image may have three different best levels.
      if (k == 0 || covering > best.covering) {
        best.covering = covering;
        best.coveringLevel = image.levels[k];
      }
      if (k == 0 || sc.pri > best.pri) {
        best.pri = sc.pri;
        best.priLevel = image.levels[k];
      }
      if (k == 0 || sc.voi < best.voi) {
        best.voi = sc.voi;
        best.voiLevel = image.levels[k];
      }
    }
    // Looks up the index of the best covering level again to pool its raw counts. The image has at
    // least one level here, because an image without levels would have emptied commonLevels and
    // returned earlier.
    const size_t k =
        size_t(std::lower_bound(image.levels.begin(), image.levels.end(), best.coveringLevel) -
               image.levels.begin());
    oisCnt += image.scores[k].coveringCnt;
    oisSum += image.scores[k].coveringSum;
    bestCnt += image.bestCnt;
    bestSum += image.bestSum;
    s.priOis += best.pri;
    s.voiOis += best.voi;
    s.images.push_back(best);
  }
  s.coveringOis = oisSum == 0 ? 0.0 : oisCnt / double(oisSum);
  s.coveringBest = bestSum == 0 ? 0.0 : bestCnt / double(bestSum);
  s.priOis /= double(images.size());
  s.voiOis /= double(images.size());
  std::vector<std::vector<int64_t>> levels;
  std::vector<std::vector<FopScores>> fop;
  for (const ImageRegionScores& image : images) {
    levels.push_back(image.levels);
    fop.emplace_back();
    for (const RegionScores& sc : image.scores) fop.back().push_back(sc.fop);
  }
  s.fop = summariseFop(levels, fop, s.commonLevels);
  return true;
}

// Grows the regions from one threshold to the next instead of starting anew, so the thresholds
// must be increasing: a cell once in stays in.
std::vector<LabelImage> ucmRegions(const std::vector<double>& ucm, int W, int H,
                                   const std::vector<double>& thresholds) {
  const int w = (W - 1) / 2, h = (H - 1) / 2;
  std::vector<LabelImage> levels;
  // The cells in increasing value; each threshold adds the cells up to it and
  // joins them with their 8 neighbours already in.
  std::vector<int32_t> order(ucm.size());
  std::iota(order.begin(), order.end(), int32_t(0));
  std::stable_sort(order.begin(), order.end(),
                   [&](int32_t a, int32_t b) { return ucm[size_t(a)] < ucm[size_t(b)]; });
  // Covers all cells of the map, edges included, as two pixels are connected only through the
  // cells between them.
  UnionFind sets(int32_t(ucm.size()));
  std::vector<uint8_t> in(ucm.size(), 0);
  size_t next = 0;
  for (double t : thresholds) {
    for (; next < order.size() && ucm[size_t(order[next])] <= t; ++next) {
      const int32_t c = order[next];
      in[size_t(c)] = 1;
      const int x = c % W, y = c / W;
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
          const int nx = x + dx, ny = y + dy;
          if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= W || ny >= H) continue;
          const int32_t d = ny * W + nx;
          // Two neighbouring cells are joined when the later of them enters, so looking only at
          // cells already in misses no pair.
          if (in[size_t(d)]) sets.join(d, c);
        }
    }
    LabelImage level{w, h, std::vector<int32_t>(size_t(w) * h)};
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int32_t c = (2 * y + 1) * W + 2 * x + 1;
        // Pixel cells above the threshold are one region, as bwlabel's 0.
        level.labels[size_t(y) * w + x] = in[size_t(c)] ? sets.find(c) : -1;
      }
    levels.push_back(std::move(level));
  }
  return levels;
}

std::vector<int64_t> alignLevels(std::vector<ImageRegionScores>& images) {
  std::vector<int64_t> all;
  for (const ImageRegionScores& image : images)
    all.insert(all.end(), image.levels.begin(), image.levels.end());
  std::sort(all.begin(), all.end());
  all.erase(std::unique(all.begin(), all.end()), all.end());
  for (ImageRegionScores& image : images) {
    // An image without levels has nothing to repeat and stays empty, which later leaves no level
    // common to all images.
    if (image.levels.empty()) continue;
    std::vector<RegionScores> scores;
    for (int64_t level : all) {
      size_t k = size_t(std::upper_bound(image.levels.begin(), image.levels.end(), level) -
                        image.levels.begin());
      // With levels 1, 5, 9, level 6 has k = 2 and takes the scores of level 5; level 0 has k = 0
      // and takes those of level 1.
      scores.push_back(image.scores[k == 0 ? 0 : k - 1]);
    }
    // Replaced only after the loop, which still searches the old levels. bestCnt and bestSum stay
    // valid, since repeated levels bring no new partitions.
    image.levels = all;
    image.scores = std::move(scores);
  }
  return all;
}

}  // namespace tulvane

/*
 * Sweeps a union-find through the ordered merges and writes out the partition at each threshold.
 * The union-find and the position in the merge list carry over from level to level, so each level
 * only adds to the one before. Pixels get labels through their basin's root, and recordOfRoot ties
 * a root to its entry in the region table. A region keeps its record until a merge clears that
 * entry, so pixel lists are built only for regions that are new at a level.
 */
#include "tulvane/segment/segmentation_levels.hpp"

#include "common/union_find.hpp"

namespace tulvane {

namespace {

constexpr int32_t none = -1;

}  // namespace

HierarchicalSegmentation cutLevels(const std::vector<int32_t>& basins, int32_t width,
                                   int32_t height, int32_t nBasins,
                                   const std::vector<RegionMerge>& merges) {
  HierarchicalSegmentation seg;
  seg.width = width;
  seg.height = height;
  const size_t pixels = basins.size();
  UnionFind regions(nBasins);
  // The record of each root's region as of the last level, none when a merge
  // has made it anew since.
  std::vector<int32_t> recordOfRoot(nBasins, none);
  std::vector<int32_t> labelOfRoot(nBasins, none);
  std::vector<int32_t> rootOfBasin(nBasins);
  size_t nextMerge = 0;

  for (int32_t level = 0; level < maxLevels; ++level) {
    const int32_t threshold = (level + 1) * levelStep;
    const size_t mergedBefore = nextMerge;
    // Stops at the first merge not below the threshold, which is why heights must not decrease.
    // The test is strict: with a step of 5, a merge of height 5 is passed over at threshold 5 and
    // applied at threshold 10.
    for (; nextMerge < merges.size() && merges[nextMerge].height < threshold; ++nextMerge) {
      const int32_t a = regions.find(merges[nextMerge].regionA);
      const int32_t b = regions.find(merges[nextMerge].regionB);
      if (a == b) continue;
      regions.attach(b, a);
      // The joined region is looked up under a from here on, so clearing this entry makes the next
      // labelling pass give it a new record.
      recordOfRoot[a] = none;
    }
    // Level 0 must take the full path, since back() below needs an earlier level. Merges skipped
    // as already joined still advance nextMerge, and the full path then finds every record in
    // place and adds none.
    if (level > 0 && nextMerge == mergedBefore) {
      // Nothing merged: the same partition, labels and records again.
      seg.thresholds.push_back(threshold);
      seg.labelMaps.push_back(seg.labelMaps.back());
      seg.nRegions.push_back(seg.nRegions.back());
      seg.corr.push_back(seg.corr.back());
      continue;
    }
    for (int32_t r = 0; r < nBasins; ++r) rootOfBasin[r] = regions.find(r);

    // Labels by raster order of first pixel; a record for every new region.
    LabelMap labels(pixels);
    std::vector<int32_t> rootOfLabel;
    std::fill(labelOfRoot.begin(), labelOfRoot.end(), none);
    for (size_t p = 0; p < pixels; ++p) {
      const int32_t root = rootOfBasin[basins[p]];
      if (labelOfRoot[root] == none) {
        labelOfRoot[root] = int32_t(rootOfLabel.size());
        rootOfLabel.push_back(root);
      }
      labels[p] = labelOfRoot[root];
    }
    const int32_t n = int32_t(rootOfLabel.size());
    std::vector<int32_t> corrRow(n);
    std::vector<int32_t> newRecord(n, none);  // per label: its record when made at this level
    for (int32_t k = 0; k < n; ++k) {
      // A reference, so that a position assigned here is still known at later levels.
      int32_t& record = recordOfRoot[rootOfLabel[k]];
      if (record == none) {
        record = int32_t(seg.regions.size());
        seg.regions.push_back({record + 1, 0, 0, {}, {}});
        newRecord[k] = record;
      }
      corrRow[k] = record;
    }
    // Two passes over the new regions' pixels: count, then fill in place.
    std::vector<uint8_t> boundary(pixels, 0);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const size_t p = size_t(y) * width + x;
        const int32_t label = labels[p];
        const int32_t record = newRecord[label];
        if (record == none) continue;
        RegionRecord& r = seg.regions[record];
        // The image-edge tests come first and short-circuit, so the four neighbour reads happen
        // only for pixels that have all four neighbours.
        boundary[p] = x == 0 || y == 0 || x + 1 == width || y + 1 == height ||
                      labels[p - 1] != label || labels[p + 1] != label ||
                      labels[p - width] != label || labels[p + width] != label;
        r.nPtsA += boundary[p];
        r.nPtsB += 1;
      }
    for (int32_t k = 0; k < n; ++k)
      if (newRecord[k] != none) {
        RegionRecord& r = seg.regions[newRecord[k]];
        // The counts from the first pass are exact, so the second pass appends without
        // reallocating.
        r.ptsA.reserve(r.nPtsA);
        r.ptsB.reserve(r.nPtsB);
      }
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const size_t p = size_t(y) * width + x;
        const int32_t record = newRecord[labels[p]];
        if (record == none) continue;
        RegionRecord& r = seg.regions[record];
        if (boundary[p]) r.ptsA.push_back({x, y});
        r.ptsB.push_back({x, y});
      }

    seg.thresholds.push_back(threshold);
    seg.labelMaps.push_back(std::move(labels));
    seg.nRegions.push_back(n);
    seg.corr.push_back(std::move(corrRow));
    if (n == 1) break;
  }
  return seg;
}

}  // namespace tulvane

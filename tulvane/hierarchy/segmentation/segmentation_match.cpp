/*
 * Checks that a segmentation's label maps agree with its region and correspondence tables, and
 * reports the first disagreement. Every record's pixels are tested against the image size before
 * any label is looked up, since the lookup uses a record's first pixel as an index. The entries of
 * corr must already be valid positions in regions.
 */
#include "tulvane/hierarchy/segmentation/segmentation_match.hpp"

namespace {

bool inside(const Point& p, int32_t width, int32_t height) {
  return p.x >= 0 && p.y >= 0 && p.x < width && p.y < height;
}

bool allInside(const std::vector<Point>& points, int32_t width, int32_t height) {
  for (const Point& p : points)
    if (!inside(p, width, height)) return false;
  return true;
}

}  // namespace

SegmentationMismatch findSegmentationMismatch(const SegmentationLevels& levels,
                                              const std::vector<RegionRecord>& regions,
                                              const CorrTable& corr) {
  SegmentationMismatch found;
  for (const RegionRecord& r : regions) {
    if (!allInside(r.ptsB, levels.width, levels.height)) {
      found.file = MismatchedFile::regionTable;
      return found;
    }
  }
  const size_t width = size_t(levels.width);
  for (size_t l = 0; l < corr.size() && l < levels.labelMaps.size(); ++l) {
    const LabelMap& labels = levels.labelMaps[l];
    for (size_t k = 0; k < corr[l].size(); ++k) {
      const RegionRecord& record = regions[size_t(corr[l][k])];
      if (record.ptsB.empty()) continue;
      const Point& first = record.ptsB.front();
      // With width 10, a first pixel (3, 2) reads entry 23, which must hold k.
      if (labels[size_t(first.y) * width + size_t(first.x)] == int32_t(k)) continue;
      found.file = l == 0 ? MismatchedFile::corrTable : MismatchedFile::labelFile;
      found.level = int32_t(l);
      return found;
    }
  }
  return found;
}

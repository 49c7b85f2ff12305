/*
 * Two steps whose order matters: every ptsB point is tested against the map's bounds first,
 * because levelAgrees then indexes the label map with a record's first pixel and tests nothing
 * itself. Both steps exist for full records and for summaries; findSegmentationMismatch runs the
 * full-record pair and stops at the first failure.
 */
#include "formats/segmentation/segmentation_match.hpp"

namespace tulvane {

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

bool recordsInside(const std::vector<RegionRecord>& regions, int32_t width, int32_t height) {
  for (const RegionRecord& r : regions)
    if (!allInside(r.ptsB, width, height)) return false;
  return true;
}

bool levelAgrees(const LabelMap& labels, int32_t width, const std::vector<RegionRecord>& regions,
                 const std::vector<int32_t>& row) {
  for (size_t k = 0; k < row.size(); ++k) {
    // The entry is used as an index untested: a negative one would turn into a huge size_t.
    const RegionRecord& record = regions[size_t(row[k])];
    if (record.ptsB.empty()) continue;
    const Point& first = record.ptsB.front();
    // Row-major index, widened before multiplying: in a map 10 wide, pixel (3, 2) is entry 2 * 10
    // + 3 = 23.
    if (labels[size_t(first.y) * size_t(width) + size_t(first.x)] != int32_t(k)) return false;
  }
  return true;
}

bool recordsInside(const std::vector<RegionPixelSummary>& regions) {
  for (const RegionPixelSummary& r : regions)
    if (!r.inside) return false;
  return true;
}

bool levelAgrees(const LabelMap& labels, int32_t width,
                 const std::vector<RegionPixelSummary>& regions, const std::vector<int32_t>& row) {
  for (size_t k = 0; k < row.size(); ++k) {
    const RegionPixelSummary& record = regions[size_t(row[k])];
    // Without pixels, first still holds its default (0, 0), which must not be compared as if it
    // were a real pixel.
    if (!record.hasPixels) continue;
    const Point& first = record.first;
    if (labels[size_t(first.y) * size_t(width) + size_t(first.x)] != int32_t(k)) return false;
  }
  return true;
}

SegmentationMismatch findSegmentationMismatch(const SegmentationLevels& levels,
                                              const std::vector<RegionRecord>& regions,
                                              const CorrTable& corr) {
  SegmentationMismatch found;
  if (!recordsInside(regions, levels.width, levels.height)) {
    found.file = MismatchedFile::regionTable;
    return found;
  }
  for (size_t l = 0; l < corr.size() && l < levels.labelMaps.size(); ++l) {
    if (levelAgrees(levels.labelMaps[l], levels.width, regions, corr[l])) continue;
    found.file = l == 0 ? MismatchedFile::corrTable : MismatchedFile::labelFile;
    // Set for level 0 too, where the file named is the correspondence table.
    found.level = int32_t(l);
    return found;
  }
  return found;
}

}  // namespace tulvane

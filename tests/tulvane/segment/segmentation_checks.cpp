/*
 * Recomputes from the label maps alone what the region records and correspondence table should
 * hold, then compares. Sizes are asserted first because later loops index by them. Each level is
 * then rebuilt as pixel and boundary lists per label, and from the second level on it is also
 * compared with the level before, relying on that level having already passed.
 */
#include "tests/tulvane/segment/segmentation_checks.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace tulvane;

namespace segmentation_checks {

// A failed ASSERT returns from this function only, so the calling test carries on; EXPECT failures
// let the remaining checks run.
void expectConsistent(const HierarchicalSegmentation& seg) {
  const int32_t width = seg.width, height = seg.height;
  const size_t pixels = size_t(width) * height;
  const size_t levels = seg.labelMaps.size();
  ASSERT_GE(levels, 1u);
  ASSERT_LE(levels, 51u);
  ASSERT_EQ(seg.thresholds.size(), levels);
  ASSERT_EQ(seg.nRegions.size(), levels);
  ASSERT_EQ(seg.corr.size(), levels);
  for (size_t i = 0; i < levels; ++i) {
    EXPECT_EQ(seg.thresholds[i], int32_t(5 * (i + 1)));
    if (i + 1 < levels) {
      EXPECT_GT(seg.nRegions[i], 1) << "level " << i;
    }
  }
  // The 51st threshold is 5 * 51 = 255, and a hierarchy that gets that far may still have several
  // regions.
  if (levels < 51) {
    EXPECT_EQ(seg.nRegions.back(), 1);
  }

  std::vector<int> usedRecord(seg.regions.size(), 0);
  for (size_t r = 0; r < seg.regions.size(); ++r) {
    EXPECT_EQ(seg.regions[r].regionId, int32_t(r + 1));
    EXPECT_EQ(size_t(seg.regions[r].nPtsA), seg.regions[r].ptsA.size());
    EXPECT_EQ(size_t(seg.regions[r].nPtsB), seg.regions[r].ptsB.size());
  }

  for (size_t i = 0; i < levels; ++i) {
    SCOPED_TRACE("level " + std::to_string(i));
    const LabelMap& labels = seg.labelMaps[i];
    const int32_t n = seg.nRegions[i];
    ASSERT_EQ(labels.size(), pixels);
    ASSERT_EQ(seg.corr[i].size(), size_t(n));
    int32_t next = 0;
    for (int32_t label : labels) {
      ASSERT_GE(label, 0);
      // `next` is the lowest label not yet seen: 0, 0, 1, 0, 2 passes and leaves 3, while 0, 2
      // fails. Ending at n also keeps the per-label indexing below in range.
      ASSERT_LE(label, next) << "labels not in order of first pixel";
      if (label == next) ++next;
    }
    ASSERT_EQ(next, n);

    // Each label's pixels and 4-neighbour boundary, in raster order.
    std::vector<std::vector<Point>> all(n), boundary(n);
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const int32_t l = labels[size_t(y) * width + x];
        // Outside the image counts as another region, so border pixels are boundary; those tests
        // come first and keep the lookup in bounds.
        const auto other = [&](int32_t nx, int32_t ny) {
          return nx < 0 || ny < 0 || nx >= width || ny >= height ||
                 labels[size_t(ny) * width + nx] != l;
        };
        all[l].push_back({x, y});
        if (other(x - 1, y) || other(x + 1, y) || other(x, y - 1) || other(x, y + 1))
          boundary[l].push_back({x, y});
      }
    for (int32_t k = 0; k < n; ++k) {
      const int32_t record = seg.corr[i][k];
      ASSERT_GE(record, 0);
      ASSERT_LT(size_t(record), seg.regions.size());
      usedRecord[record] = 1;
      EXPECT_EQ(seg.regions[record].ptsB, all[k]) << "label " << k;
      EXPECT_EQ(seg.regions[record].ptsA, boundary[k]) << "label " << k;
    }

    if (i == 0) continue;
    // Nested, and records kept exactly for the regions that did not change.
    const LabelMap& finer = seg.labelMaps[i - 1];
    std::vector<int32_t> into(seg.nRegions[i - 1], -1);
    std::vector<int32_t> parts(n, 0);
    for (size_t p = 0; p < pixels; ++p) {
      // The finer region's first pixel fixes its target and every later pixel must agree.
      int32_t& target = into[finer[p]];
      if (target < 0) {
        target = labels[p];
        ++parts[target];
      }
      ASSERT_EQ(target, labels[p]) << "a region of level " << i - 1 << " is split";
    }
    for (int32_t k = 0; k < seg.nRegions[i - 1]; ++k) {
      const int32_t coarse = into[k];
      // Given nesting, a single part means identical pixels. If finer 1 and 2 join into 1,
      // parts[1] is 2 and neither old record may be reused.
      const bool same = parts[coarse] == 1;
      EXPECT_EQ(seg.corr[i][coarse] == seg.corr[i - 1][k], same) << "label " << k;
    }
  }
  for (size_t r = 0; r < usedRecord.size(); ++r) EXPECT_TRUE(usedRecord[r]) << "record " << r;
}

}  // namespace segmentation_checks

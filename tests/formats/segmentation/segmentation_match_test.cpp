/*
 * Checks that label maps, region records and a correspondence table are recognised as belonging
 * together, and that the first disagreement is reported with its file and level. One small fixture
 * matches in full, and each case alters one input. The table-driven test then repeats the checks
 * on per-record summaries, which must give the same answers as the full pixel lists.
 */
#include "formats/segmentation/segmentation_match.hpp"

#include <gtest/gtest.h>

using namespace tulvane;

namespace {

// Two levels of a 3 x 2 image:
//   level 0: 0 0 1     level 1: 0 0 0
//            2 2 1              1 1 0
// and the records of their regions, each with its pixels in row-major order.
SegmentationLevels twoLevels() {
  SegmentationLevels levels;
  levels.numLevels = 2;
  levels.width = 3;
  levels.height = 2;
  // clang-format off
  levels.labelMaps = {{0, 0, 1,
                       2, 2, 1},
                      {0, 0, 0,
                       1, 1, 0}};
  // clang-format on
  levels.nRegions = {3, 2};
  return levels;
}

// The pixel count is fixed here, so tests that later grow or clear ptsB leave it unchanged.
RegionRecord record(int32_t id, std::vector<Point> pixels) {
  return RegionRecord{id, 0, int32_t(pixels.size()), {}, pixels};
}

// Correspondence entries are positions in this vector, not ids: level 0 uses {1, 2, 3} and level 1
// {4, 3}. Record 3 serves both levels, as label 2 and then label 1.
std::vector<RegionRecord> theirRecords() {
  return {record(100, {{0, 0}, {1, 0}, {2, 0}, {0, 1}, {1, 1}, {2, 1}}),  // the whole image
          record(7, {{0, 0}, {1, 0}}), record(8, {{2, 0}, {2, 1}}), record(9, {{0, 1}, {1, 1}}),
          record(10, {{0, 0}, {1, 0}, {2, 0}, {2, 1}})};
}

// What the region table's summary reader gives for these records.
std::vector<RegionPixelSummary> summariesOf(const std::vector<RegionRecord>& records, int32_t width,
                                            int32_t height) {
  std::vector<RegionPixelSummary> out(records.size());
  for (size_t k = 0; k < records.size(); ++k) {
    for (const Point& p : records[k].ptsB)
      if (p.x < 0 || p.y < 0 || p.x >= width || p.y >= height) out[k].inside = false;
    // front() needs a non-empty vector, so first is set only when there are pixels.
    out[k].hasPixels = !records[k].ptsB.empty();
    if (out[k].hasPixels) out[k].first = records[k].ptsB.front();
  }
  return out;
}

TEST(SegmentationMatch, FilesOfOneSegmentationAgree) {
  const SegmentationMismatch m =
      findSegmentationMismatch(twoLevels(), theirRecords(), {{1, 2, 3}, {4, 3}});
  EXPECT_EQ(m.file, MismatchedFile::none);
}

TEST(SegmentationMatch, TheFirstFileThatDisagrees) {
  struct Case {
    const char* what;
    std::vector<RegionRecord> regions;
    CorrTable corr;
    MismatchedFile file;
    // Stays -1 when no level is to blame, including for a bad region table.
    int32_t level;
  };
  std::vector<RegionRecord> outside = theirRecords();
  outside[3].ptsB.push_back({3, 1});  // one column past the maps
  std::vector<RegionRecord> below = theirRecords();
  below[2].ptsB.front() = {2, -1};
  std::vector<RegionRecord> boundaryOutside = theirRecords();
  boundaryOutside[1].ptsA = {{-1, 0}};  // ptsA is not looked at
  boundaryOutside[1].nPtsA = 1;
  std::vector<RegionRecord> empty = theirRecords();
  empty[4].ptsB.clear();  // nothing to compare
  // In the last case level 0 agrees, but {3, 4} sends level 1's label 0 to record 3, whose pixel
  // (0, 1) carries label 1.
  const Case cases[] = {
      {"pixel past the maps", outside, {{1, 2, 3}, {4, 3}}, MismatchedFile::regionTable, -1},
      {"pixel above the maps", below, {{1, 2, 3}, {4, 3}}, MismatchedFile::regionTable, -1},
      {"boundary points are not checked",
       boundaryOutside,
       {{1, 2, 3}, {4, 3}},
       MismatchedFile::none,
       -1},
      {"a record without pixels", empty, {{1, 2, 3}, {4, 3}}, MismatchedFile::none, -1},
      {"level 0 swapped", theirRecords(), {{2, 1, 3}, {4, 3}}, MismatchedFile::corrTable, 0},
      {"level 1 of another run", theirRecords(), {{1, 2, 3}, {3, 4}}, MismatchedFile::labelFile, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const SegmentationMismatch m = findSegmentationMismatch(twoLevels(), c.regions, c.corr);
    EXPECT_EQ(m.file, c.file);
    EXPECT_EQ(m.level, c.level);
    // The records' summaries answer both checks as the records do.
    const SegmentationLevels levels = twoLevels();
    const std::vector<RegionPixelSummary> summaries = summariesOf(c.regions, 3, 2);
    EXPECT_EQ(recordsInside(summaries), recordsInside(c.regions, 3, 2));
    // Levels are compared only when all pixels lie inside: in a row-major map of width 3, (3, 1)
    // would be entry 6 of a six-entry map.
    if (!recordsInside(c.regions, 3, 2)) continue;
    for (size_t l = 0; l < c.corr.size(); ++l)
      EXPECT_EQ(levelAgrees(levels.labelMaps[l], 3, summaries, c.corr[l]),
                levelAgrees(levels.labelMaps[l], 3, c.regions, c.corr[l]))
          << "level " << l;
  }
}

}  // namespace

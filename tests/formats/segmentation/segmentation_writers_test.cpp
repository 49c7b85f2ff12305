/*
 * Pins the exact bytes the segmentation writers produce for labels, region tables and corr tables,
 * and feeds them to the matching readers to get the same values back. Expected bytes come from the
 * fixtures, so a mistake shared by a writer and its reader would still show. The stream writers
 * serve as the base: the in-memory forms are compared with them, slices with a whole region file,
 * and the path writers run in a temporary folder. Refused input must leave the stream, the string
 * or the target file as it was.
 */
#include "formats/segmentation/segmentation_writers.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "formats/segmentation/segmentation_paths.hpp"
#include "tests/fixtures/segmentation_fixtures.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

using namespace tulvane;

namespace {

using test_support::readWholeFile;
using test_support::TempDir;
using test_support::writeWholeFile;

// Checks the status here and returns whatever reached the stream, so a caller that expects a
// refusal can also require that no byte was written. EXPECT_EQ is used because the ASSERT macros
// return without a value and cannot stand in a function that returns a string.
std::string labelBytes(const LabelMap& labels, int32_t width, int32_t height, int32_t nRegions,
                       SegmentationWrite expected = SegmentationWrite::ok) {
  std::ostringstream out;
  EXPECT_EQ(writeLabels(out, labels, width, height, nRegions), expected);
  return out.str();
}

// Counts directory entries without descending, and a subdirectory counts as one, which the last
// test relies on.
size_t filesIn(const std::string& dir) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    (void)entry;
    ++n;
  }
  return n;
}

TEST(SegmentationWriters, LabelFileHasTheReadersLayoutAndOneBasedLabels) {
  // 3 x 2, labels 0 0 1 / 0 1 1 in memory.
  const LabelMap labels = {0, 0, 1, 0, 1, 1};
  const std::string bytes = labelBytes(labels, 3, 2, 2);
  // Memory holds labels from 0, the file from 1: the row 0 0 1 becomes 1 1 2 and 0 1 1 becomes 1 2
  // 2.
  EXPECT_EQ(bytes, fixtures::labelFileBytes(3, 2, 2, {{1, 1, 2}, {1, 2, 2}}));

  std::istringstream in(bytes);
  LabelMap back;
  int32_t width = 0, height = 0, nRegions = 0;
  ASSERT_EQ(readLabels(in, back, width, height, nRegions), ReadStatus::ok);
  EXPECT_EQ(back, labels);
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
  EXPECT_EQ(nRegions, 2);
}

TEST(SegmentationWriters, LabelsTheReaderWouldRefuseAreNotWritten) {
  struct Case {
    const char* what;
    LabelMap labels;
    int32_t width, height, nRegions;
  };
  // The zero-width map is empty, so its size agrees with 0 x 2 and the dimension itself has to be
  // refused. Labels run from 0 to nRegions - 1, which makes label 2 too large for 2 regions. In
  // the last case 65536 x 32768 is 2^31, one more than int32_t holds, so the pixel count has to be
  // formed in a wider type.
  const Case cases[] = {
      {"zero width", {}, 0, 2, 1},
      {"negative height", {0}, 1, -1, 1},
      {"size differs from the map", {0, 0, 0}, 2, 2, 1},
      {"no region", {0, 0}, 2, 1, 0},
      {"more regions than pixels", {0, 1}, 2, 1, 3},
      {"label above the count", {0, 2}, 2, 1, 2},
      {"negative label", {0, -1}, 2, 1, 2},
      {"more than 2^31 - 1 pixels", {0}, 65536, 32768, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(labelBytes(c.labels, c.width, c.height, c.nRegions, SegmentationWrite::invalidInput),
              "");
  }
}

TEST(SegmentationWriters, RegionTableHasTheReadersLayout) {
  // A record holds its id, the two counts and then the two point lists. The third one carries the
  // extremes of int32_t; the lowest is spelled -2147483647 - 1 because 2147483648 does not fit an
  // int before the minus sign is applied.
  const std::vector<RegionRecord> table = {
      {7, 1, 2, {{1, 2}}, {{3, 4}, {5, 6}}},
      {9, 0, 0, {}, {}},
      {-3, 2, 0, {{-1, 2147483647}, {0, -2147483647 - 1}}, {}},
  };
  std::ostringstream out;
  ASSERT_EQ(writeRegions(out, table), SegmentationWrite::ok);
  EXPECT_EQ(out.str(),
            fixtures::regionFileBytes({{7, {{1, 2}}, {{3, 4}, {5, 6}}},
                                       {9, {}, {}},
                                       {-3, {{-1, 2147483647}, {0, -2147483647 - 1}}, {}}}));

  std::istringstream in(out.str());
  std::vector<RegionRecord> back;
  ASSERT_EQ(readRegions(in, back), ReadStatus::ok);
  // Must stop the test on a mismatch, since the loop below indexes back by the size of table.
  ASSERT_EQ(back.size(), table.size());
  for (size_t k = 0; k < table.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(back[k].regionId, table[k].regionId);
    EXPECT_EQ(back[k].nPtsA, table[k].nPtsA);
    EXPECT_EQ(back[k].nPtsB, table[k].nPtsB);
    EXPECT_EQ(back[k].ptsA, table[k].ptsA);
    EXPECT_EQ(back[k].ptsB, table[k].ptsB);
  }
}

TEST(SegmentationWriters, EmptyRegionTableIsOneCount) {
  std::ostringstream out;
  ASSERT_EQ(writeRegions(out, {}), SegmentationWrite::ok);
  // An empty table is valid and still has content: the record count, 0.
  EXPECT_EQ(out.str(), fixtures::int32Sequence({0}));
}

TEST(SegmentationWriters, RecordWhoseCountsDisagreeWithItsListsIsNotWritten) {
  // The first record claims two points but lists one, the second claims a point its empty list
  // lacks. In the third table a good record comes before one with a negative count, so the empty
  // output shows that the whole table is checked before the first byte goes out.
  const std::vector<std::vector<RegionRecord>> cases = {
      {{1, 2, 0, {{0, 0}}, {}}},
      {{1, 0, 1, {}, {}}},
      {{1, 0, 0, {}, {}}, {2, -1, 0, {}, {}}},
  };
  for (size_t k = 0; k < cases.size(); ++k) {
    SCOPED_TRACE(k);
    std::ostringstream out;
    EXPECT_EQ(writeRegions(out, cases[k]), SegmentationWrite::invalidInput);
    EXPECT_EQ(out.str(), "");
  }
}

TEST(SegmentationWriters, CorrHoldsTheLevelCountAndEachRowsLength) {
  const CorrTable table = {{0, 1, 2}, {3, 1}};
  std::ostringstream out;
  ASSERT_EQ(writeCorr(out, table), SegmentationWrite::ok);
  // The level count 2 comes first, then each row led by its own length: 3 for 0 1 2, and 2 for 3
  // 1.
  EXPECT_EQ(out.str(), fixtures::corrFileBytes(2, {{3, {0, 1, 2}}, {2, {3, 1}}}));

  std::istringstream in(out.str());
  CorrTable back;
  // The reader is told the level count and row lengths it should find, here 2 and {3, 2}.
  ASSERT_EQ(readCorr(in, 2, {3, 2}, back), ReadStatus::ok);
  EXPECT_EQ(back, table);
}

TEST(SegmentationWriters, BytesInMemoryAreTheStreamWritersBytes) {
  const LabelMap labels = {0, 1, 1, 0};
  const std::vector<RegionRecord> regions = {{4, 1, 0, {{1, 1}}, {}}};
  const CorrTable corr = {{0, 0}};
  std::ostringstream l, r, c;
  ASSERT_EQ(writeLabels(l, labels, 2, 2, 2), SegmentationWrite::ok);
  ASSERT_EQ(writeRegions(r, regions), SegmentationWrite::ok);
  ASSERT_EQ(writeCorr(c, corr), SegmentationWrite::ok);
  // Starts non-empty, and is reused for the next two calls, to show that the old content is
  // replaced and not appended to.
  std::string bytes = "old";
  ASSERT_TRUE(labelFileBytes(labels, 2, 2, 2, bytes));
  EXPECT_EQ(bytes, l.str());
  ASSERT_TRUE(regionFileBytes(regions, bytes));
  EXPECT_EQ(bytes, r.str());
  ASSERT_TRUE(corrFileBytes(corr, bytes));
  EXPECT_EQ(bytes, c.str());
  // Invalid input leaves the bytes as they were.
  EXPECT_FALSE(labelFileBytes(labels, 2, 2, 1, bytes));
  // The record claims one point and lists none. The call before it fails because label 1 needs at
  // least 2 regions.
  EXPECT_FALSE(regionFileBytes({{1, 1, 0, {}, {}}}, bytes));
  EXPECT_EQ(bytes, c.str());
}

TEST(SegmentationWriters, RegionTableSlicesMakeUpTheFile) {
  const std::vector<RegionRecord> table = {
      {1, 1, 0, {{0, 0}}, {}}, {2, 0, 2, {}, {{1, 0}, {1, 1}}}, {3, 0, 0, {}, {}}};
  std::string whole, slice, joined;
  ASSERT_TRUE(regionFileBytes(table, whole));
  // Ranges are half-open. The file begins with one record count, so the joined slices match it
  // only if the slice from record 0 brings that count and the later ones leave it out, including
  // the empty range {1, 1}.
  for (const auto& range : std::vector<std::pair<size_t, size_t>>{{0, 1}, {1, 1}, {1, 3}}) {
    ASSERT_TRUE(regionFileSlice(table, range.first, range.second, slice));
    joined += slice;
  }
  EXPECT_EQ(joined, whole);
  ASSERT_TRUE(regionFileSlice({}, 0, 0, slice));
  EXPECT_EQ(slice, fixtures::int32Sequence({0}));
  // Refused in turn: a range that ends before it begins, an end beyond the 3 records, and a record
  // inside the range whose count disagrees with its list.
  EXPECT_FALSE(regionFileSlice(table, 2, 1, slice));
  EXPECT_FALSE(regionFileSlice(table, 0, 4, slice));
  EXPECT_FALSE(regionFileSlice({{1, 1, 0, {}, {}}}, 0, 1, slice));
}

TEST(SegmentationWriters, FailingStreamIsReported) {
  std::ostringstream out;
  // The stream is broken before the first write and the inputs below are valid, so cannotWrite can
  // come from the stream alone. The empty region table serves as well, because its count still has
  // to be written.
  out.setstate(std::ios::badbit);
  EXPECT_EQ(writeCorr(out, {{0}}), SegmentationWrite::cannotWrite);
  EXPECT_EQ(writeRegions(out, {}), SegmentationWrite::cannotWrite);
  EXPECT_EQ(writeLabels(out, {0}, 1, 1, 1), SegmentationWrite::cannotWrite);
}

TEST(SegmentationWriters, PathWritersRoundTripThroughThePathReaders) {
  TempDir dir;
  const LabelMap labels = {0, 1, 1, 2};
  const std::vector<RegionRecord> regions = {{1, 1, 1, {{0, 0}}, {{0, 0}}},
                                             {2, 0, 2, {}, {{1, 0}, {0, 1}}}};
  const CorrTable corr = {{0, 1, 1}};
  ASSERT_EQ(writeLabelFile(dir.file("a.label"), labels, 2, 2, 3), SegmentationWrite::ok);
  ASSERT_EQ(writeRegionFile(dir.file("a.region"), regions), SegmentationWrite::ok);
  ASSERT_EQ(writeCorrFile(dir.file("a.corr"), corr), SegmentationWrite::ok);
  EXPECT_EQ(filesIn(dir.path), 3u);  // no temporary left

  int32_t width = 0, height = 0, nRegions = 0;
  EXPECT_EQ(readLabelFile(dir.file("a.label"), width, height, nRegions), labels);
  EXPECT_EQ(nRegions, 3);
  int32_t numRegions = 0;
  const std::vector<RegionRecord> back = readRegionFile(dir.file("a.region"), numRegions);
  // Guards back[1] below against a short table.
  ASSERT_EQ(numRegions, 2);
  EXPECT_EQ(back[1].ptsB, regions[1].ptsB);
  EXPECT_EQ(readCorrFile(dir.file("a.corr"), 1, {3}), corr);
}

TEST(SegmentationWriters, PathWriterFailuresLeaveTheTargetAsItWas) {
  TempDir dir;
  // Known content makes any truncation or partial write visible after the refused call; label 5 is
  // out of range for 2 regions.
  writeWholeFile(dir.file("old.label"), "old bytes");
  // Invalid input: checked before anything is created.
  EXPECT_EQ(writeLabelFile(dir.file("old.label"), {0, 5}, 2, 1, 2),
            SegmentationWrite::invalidInput);
  EXPECT_EQ(readWholeFile(dir.file("old.label")), "old bytes");
  // A missing folder, and a directory in the target's place.
  EXPECT_EQ(writeCorrFile(dir.file("missing/a.corr"), {}), SegmentationWrite::cannotOpen);
  // With a directory at the target path, the writer cannot put a file there.
  ASSERT_EQ(mkdir(dir.file("taken.region").c_str(), 0755), 0);
  EXPECT_EQ(writeRegionFile(dir.file("taken.region"), {}), SegmentationWrite::cannotOpen);
  // The two entries are old.label and the directory taken.region, so the failed calls left no
  // temporary and did not create the folder "missing".
  EXPECT_EQ(filesIn(dir.path), 2u);
}

}  // namespace

/*
 * Checks the readers of label, region, correspondence and summary files, both on streams and by
 * path. Small wrappers reduce each stream reader to a function from bytes to a ReadStatus, so that
 * shared tables of valid files can be cut at each byte or have a count field overwritten. The path
 * readers that end the program on failure run in child processes, where the printed line, the exit
 * status and the use of standard input are compared. Cheaper loaders, for ids and pixel summaries,
 * are held against the full region reader on the same cut files. The closing tests write a small
 * segmentation set and read the bundled sample.
 */
#include "formats/segmentation/segmentation_files.hpp"
#include "formats/segmentation/segmentation_paths.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <new>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "tests/fixtures/bundled_sample.hpp"
#include "tests/fixtures/segmentation_fixtures.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sanitizer.hpp"

using namespace tulvane;

namespace {

using test_support::endsWithoutReleasing;

using fixtures::int32Bytes;
using fixtures::int32Sequence;
using test_support::ChildResult;
using test_support::runInChild;
using test_support::TempDir;
using test_support::writeWholeFile;

constexpr int32_t int32Max = std::numeric_limits<int32_t>::max();
constexpr int32_t int32Min = std::numeric_limits<int32_t>::min();

// Comparisons go through these names so that a failure shows words instead of enum numbers. The
// test with capped memory also prints them in its child, since text is how its results reach the
// parent.
const char* statusName(ReadStatus s) {
  switch (s) {
    case ReadStatus::ok:
      return "ok";
    case ReadStatus::truncated:
      return "truncated";
    case ReadStatus::corrupt:
      return "corrupt";
    case ReadStatus::cannotOpen:
      return "cannotOpen";
  }
  return "?";
}

// The bytes with the 32-bit integer at `offset` replaced by `value`.
std::string patched(std::string bytes, size_t offset, int32_t value) {
  // Four bytes replace four, so the length and the other fields' offsets stay as they were,
  // provided that four bytes remain at the offset. An offset beyond the end makes std::string
  // throw. For the 3 x 2 label file, offset 16 is the second label: 12 bytes of header, then one
  // label of 4.
  bytes.replace(offset, 4, int32Bytes(value));
  return bytes;
}

// ---- the four readers on in-memory bytes ------------------------------------

ReadStatus labelStatus(const std::string& bytes) {
  // Just the status is handed back; the map and the sizes are dropped, which gives this wrapper
  // the signature that the table in formats() stores.
  std::istringstream in(bytes);
  LabelMap labels;
  int32_t w = 0, h = 0, n = 0;
  return readLabels(in, labels, w, h, n);
}

ReadStatus regionStatus(const std::string& bytes) {
  std::istringstream in(bytes);
  std::vector<RegionRecord> table;
  return readRegions(in, table);
}

// The correspondence reader with two levels of 3 and 2 regions.
const std::vector<int32_t> twoLevels = {3, 2};

ReadStatus regionIdStatus(const std::string& bytes) {
  std::istringstream in(bytes);
  std::vector<RegionRecord> table;
  return readRegionIds(in, table);
}

// The 8 x 8 size is what points are tested against. The second-list points of twoRecords, (3, 4)
// and (5, 6), lie within it, and the tests that use this wrapper look at the status alone.
ReadStatus pixelSummaryStatus(const std::string& bytes) {
  std::istringstream in(bytes);
  std::vector<RegionPixelSummary> table;
  return readRegionPixelSummaries(in, 8, 8, table);
}

// With levels of 3 and 2 regions the reader takes 1 + (1 + 3) + (1 + 2) = 8 integers, or 32 bytes:
// the leading count, then for both levels a label count and the entries.
ReadStatus corrStatus(const std::string& bytes) {
  std::istringstream in(bytes);
  CorrTable table;
  return readCorr(in, 2, twoLevels, table);
}

ReadStatus summaryStatus(const std::string& bytes) {
  std::istringstream in(bytes);
  std::vector<RegionSummaryRecord> table;
  return readRegionSummaries(in, table);
}

// ---- label files ----------------------------------------------------------

const fixtures::LabelRows threeByTwo = {
    {1, 1, 2},
    {1, 2, 2},
};

TEST(LabelFile, ThreeByTwoExampleIsReadZeroBased) {
  const std::string bytes = fixtures::labelFileBytes(3, 2, 2, threeByTwo);
  // The layout written by hand: header, then the labels row after row.
  ASSERT_EQ(bytes, int32Sequence({3, 2, 2, 1, 1, 2, 1, 2, 2}));
  std::istringstream in(bytes);
  LabelMap labels;
  int32_t width = 0, height = 0, nRegions = 0;
  ASSERT_EQ(readLabels(in, labels, width, height, nRegions), ReadStatus::ok);
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
  EXPECT_EQ(nRegions, 2);
  EXPECT_EQ(labels, (LabelMap{0, 0, 1, 0, 1, 1}));
  // A pixel's index is y * width + x. With width 3, pixel (2, 0) is at 2 and pixel (0, 1) at 3, so
  // a reader that swapped rows and columns would fail here.
  EXPECT_EQ(labels[2], 1);  // pixel (2, 0)
  EXPECT_EQ(labels[3], 0);  // pixel (0, 1)
}

TEST(LabelFile, PathReaderGivesTheSameMap) {
  TempDir dir;
  const std::string path = dir.file("level_5.label");
  writeWholeFile(path, fixtures::labelFileBytes(3, 2, 2, threeByTwo));
  int32_t width = 0, height = 0, nRegions = 0;
  const LabelMap labels = readLabelFile(path, width, height, nRegions);
  EXPECT_EQ(labels, (LabelMap{0, 0, 1, 0, 1, 1}));
  EXPECT_EQ(width, 3);
  EXPECT_EQ(height, 2);
  EXPECT_EQ(nRegions, 2);
}

TEST(LabelFile, SingleRegionIsReadLikeAnyOther) {
  const fixtures::LabelRows rows = {{1, 1}, {1, 1}, {1, 1}};
  std::istringstream in(fixtures::labelFileBytes(2, 3, 1, rows));
  LabelMap labels;
  int32_t width = 0, height = 0, nRegions = 0;
  ASSERT_EQ(readLabels(in, labels, width, height, nRegions), ReadStatus::ok);
  EXPECT_EQ(nRegions, 1);
  EXPECT_EQ(labels, LabelMap(6, 0));
}

// The bytes are spelled out instead of coming from the fixtures, so that a byte-order mistake
// shared by fixture and reader cannot cancel out. The explicit lengths 12 and 8 are needed because
// the literals contain zero bytes, at which a plain C string would end.
TEST(LabelFile, DecodesLittleEndianWhateverTheHost) {
  // Read big-end first, the width alone would be 2^25.
  std::istringstream in(std::string("\x02\x00\x00\x00\x01\x00\x00\x00\x02\x00\x00\x00", 12) +
                        std::string("\x02\x00\x00\x00\x01\x00\x00\x00", 8));
  LabelMap labels;
  int32_t width = 0, height = 0, nRegions = 0;
  ASSERT_EQ(readLabels(in, labels, width, height, nRegions), ReadStatus::ok);
  EXPECT_EQ(width, 2);
  EXPECT_EQ(height, 1);
  EXPECT_EQ(labels, (LabelMap{1, 0}));
}

TEST(LabelFile, LabelsOutsideOneToNRegionsAreCorrupt) {
  // With two regions, 0 and 3 are the nearest values outside the range on either side. int32Min
  // matters for the order of steps: taking one off it to make it zero-based overflows, so the
  // range has to be checked first.
  for (int32_t bad : {0, -1, 3, 4, int32Min, int32Max}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(labelStatus(fixtures::labelFileBytes(3, 2, 2, {{1, 1, 2}, {1, bad, 2}})),
              ReadStatus::corrupt);
  }
}

// Larger than the readers' chunk of 4096 integers, so reads span chunks.
TEST(LabelFile, ManyPixelsAreReadAcrossChunks) {
  // The sizes sit around the chunk: 97 x 61 is 5917 labels, 4096 is one chunk exactly, 4097 is one
  // label more, and 64 x 128 is two chunks. The last case also has as many regions as pixels, the
  // highest count the reader accepts.
  struct Case {
    int32_t width, height, nRegions;
  };
  for (const Case& c :
       {Case{97, 61, 50}, Case{4096, 1, 7}, Case{1, 4097, 3}, Case{64, 128, 8192}}) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    fixtures::LabelRows rows(size_t(c.height), std::vector<int32_t>(size_t(c.width), 0));
    LabelMap expected;
    for (int32_t y = 0; y < c.height; ++y) {
      for (int32_t x = 0; x < c.width; ++x) {
        // The pattern is zero-based, as the reader returns it, and the file gets the value plus
        // one. It need not reach each region: for 64 x 128 the largest value is 63 * 7 + 127 * 13
        // = 2092 of 8192 regions, so the reader must accept regions without pixels.
        const int32_t label = (x * 7 + y * 13) % c.nRegions;
        rows[size_t(y)][size_t(x)] = label + 1;
        expected.push_back(label);
      }
    }
    std::istringstream in(fixtures::labelFileBytes(c.width, c.height, c.nRegions, rows));
    LabelMap labels;
    int32_t width = 0, height = 0, nRegions = 0;
    ASSERT_EQ(readLabels(in, labels, width, height, nRegions), ReadStatus::ok);
    EXPECT_EQ(labels, expected);
  }
}

// Maps beyond the reader's block of 2^20 labels: a label out of range or
// the end of the data in the second block is found there too.
TEST(LabelFile, LabelsAcrossBlocksAreCheckedAndCutsFound) {
  // 1031 x 1025 is 1,056,775 labels, which is 8199 more than the block of 1,048,576. The second
  // block is thus reached but only partly filled.
  const int32_t width = 1031, height = 1025, nRegions = 9;
  std::string bytes = int32Sequence({width, height, nRegions});
  LabelMap expected;
  for (int32_t p = 0; p < width * height; ++p) {
    expected.push_back((p * 5 + p / 7) % nRegions);
    bytes += int32Bytes(expected.back() + 1);
  }
  std::istringstream in(bytes);
  LabelMap labels;
  int32_t w = 0, h = 0, n = 0;
  ASSERT_EQ(readLabels(in, labels, w, h, n), ReadStatus::ok);
  EXPECT_TRUE(labels == expected);
  // Byte offset of the label with index 2^20 + 17: 12 header bytes, then 4 for each label before
  // it. It lies well inside the second block, so a check made on the first block alone would miss
  // the bad value.
  const size_t second = 12 + 4 * ((size_t(1) << 20) + 17);
  for (int32_t bad : {0, nRegions + 1, -1, int32Min})
    EXPECT_EQ(labelStatus(patched(bytes, second, bad)), ReadStatus::corrupt) << bad;
  // The first cut falls between two labels of the second block, the other takes a single byte off
  // the last label. Both have to count as truncated, including the integer that is partly there.
  EXPECT_EQ(labelStatus(bytes.substr(0, second)), ReadStatus::truncated);
  EXPECT_EQ(labelStatus(bytes.substr(0, bytes.size() - 1)), ReadStatus::truncated);
}

// ---- region tables --------------------------------------------------------

const std::vector<fixtures::RegionFixture> twoRecords = {
    {7, {{1, 2}}, {{3, 4}, {5, 6}}},
    {9, {}, {}},
};

// The size alone, read before a build: the first two integers and nothing more.
TEST(LabelFile, SizeIsTheFirstTwoIntegersChecked) {
  struct Case {
    std::string bytes;
    ReadStatus status;
    int32_t width, height;
  };
  // 65536 x 65536 is 2^32 pixels, which would wrap to 0 in 32 bits, so the product has to be
  // checked in a wider type or by division. Five alone is a valid width with the height missing,
  // hence truncated and not corrupt.
  const Case cases[] = {
      {int32Sequence({240, 160}), ReadStatus::ok, 240, 160},
      {int32Sequence({3, 2, 99}) + "junk", ReadStatus::ok, 3, 2},  // the rest is not looked at
      {int32Bytes(5), ReadStatus::truncated, 0, 0},
      {"", ReadStatus::truncated, 0, 0},
      {int32Sequence({0, 4}), ReadStatus::corrupt, 0, 0},
      {int32Sequence({4, -1}), ReadStatus::corrupt, 0, 0},
      {int32Sequence({65536, 65536}), ReadStatus::corrupt, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.size());
    std::istringstream in(c.bytes);
    int32_t width = 0, height = 0;
    ASSERT_EQ(readLabelSize(in, width, height), c.status);
    // The sizes are compared on success only; the zeros in the failing rows are placeholders and
    // say nothing about what the reader leaves in its arguments.
    if (c.status == ReadStatus::ok) {
      EXPECT_EQ(width, c.width);
      EXPECT_EQ(height, c.height);
    }
  }
  TempDir dir;
  writeWholeFile(dir.file("a.label"), int32Sequence({7, 9, 1}));
  int32_t width = 0, height = 0;
  EXPECT_EQ(loadLabelFileSize(dir.file("a.label"), width, height), ReadStatus::ok);
  // Joins both sizes in one number, 7 * 100 + 9, so that swapped values (907) would fail too.
  EXPECT_EQ(width * 100 + height, 709);
  EXPECT_EQ(loadLabelFileSize(dir.file("absent.label"), width, height), ReadStatus::cannotOpen);
}

TEST(RegionFile, TwoRecordExampleLayoutAndContent) {
  const std::string bytes = fixtures::regionFileBytes(twoRecords);
  ASSERT_EQ(bytes, int32Sequence({2, 7, 1, 1, 2, 2, 3, 4, 5, 6, 9, 0, 0}));
  // The count takes 4 bytes. The first record has an id, two counts and three points, 3 + 6 = 9
  // integers or 36 bytes; the second has no points and takes 12. Its id therefore starts at 4 + 36
  // = 40.
  ASSERT_EQ(bytes.size(), 4u + 36u + 12u);
  ASSERT_EQ(bytes.substr(40, 4), int32Bytes(9));  // the second record's regionId

  std::istringstream in(bytes);
  std::vector<RegionRecord> table;
  ASSERT_EQ(readRegions(in, table), ReadStatus::ok);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].regionId, 7);
  EXPECT_EQ(table[0].nPtsA, 1);
  EXPECT_EQ(table[0].nPtsB, 2);
  EXPECT_EQ(table[0].ptsA, (std::vector<Point>{{1, 2}}));
  EXPECT_EQ(table[0].ptsB, (std::vector<Point>{{3, 4}, {5, 6}}));
  EXPECT_EQ(table[1].regionId, 9);
  EXPECT_EQ(table[1].nPtsA, 0);
  EXPECT_EQ(table[1].nPtsB, 0);
  EXPECT_TRUE(table[1].ptsA.empty());
  EXPECT_TRUE(table[1].ptsB.empty());
}

// A record is its id, the first count, the first points, the second count and the second points.
// With no first points the second count directly follows the first, 8 bytes into the record. The
// value 0x01020304 has four different bytes, so a wrong byte order would show, and the negative id
// must pass unchanged.
TEST(RegionFile, EmptyFirstListPutsSecondCountAtOffsetEight) {
  const std::string bytes = fixtures::regionFileBytes({{-5, {}, {{-1, 8}, {0, 0x01020304}}}});
  ASSERT_EQ(bytes.size(), 4u + 12u + 8u * 2u);
  ASSERT_EQ(bytes.substr(4 + 8, 4), int32Bytes(2));
  std::istringstream in(bytes);
  std::vector<RegionRecord> table;
  ASSERT_EQ(readRegions(in, table), ReadStatus::ok);
  ASSERT_EQ(table.size(), 1u);
  EXPECT_EQ(table[0].regionId, -5);
  EXPECT_EQ(table[0].nPtsA, 0);
  EXPECT_TRUE(table[0].ptsA.empty());
  EXPECT_EQ(table[0].ptsB, (std::vector<Point>{{-1, 8}, {0, 0x01020304}}));
}

TEST(RegionFile, LongPointListsAreReadAcrossChunks) {
  std::vector<Point> a, b;
  // 2049 points are 4098 integers, two more than a chunk, and 5000 points span three chunks. The
  // factor 65537 puts k into both halves of the integer, so lost or shifted bytes change the
  // value. The second record swaps the lists, so both lengths are read in both places.
  for (int32_t k = 0; k < 2049; ++k) a.push_back({k, -3 * k});
  for (int32_t k = 0; k < 5000; ++k) b.push_back({k * 65537, 1 - k});
  std::istringstream in(fixtures::regionFileBytes({{1, a, b}, {2, b, a}}));
  std::vector<RegionRecord> table;
  ASSERT_EQ(readRegions(in, table), ReadStatus::ok);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].ptsA, a);
  EXPECT_EQ(table[0].ptsB, b);
  EXPECT_EQ(table[1].ptsA, b);
  EXPECT_EQ(table[1].ptsB, a);
}

// The ids alone, by path: records whose points span the loader's blocks
// and fit in one, cut anywhere, give the whole reader's status and ids.
TEST(RegionFile, IdsByPathAreThoseOfTheWholeTableAtEveryCut) {
  std::vector<fixtures::RegionFixture> records;
  for (int32_t k = 0; k < 12; ++k) {
    // The lengths run from no points at all, for k = 0, to several thousand; for k = 11 they are
    // 4477 and 2919. Ids start at 100, which makes the last one 111.
    const size_t a = size_t(k * k * 37 % 5000), b = size_t(k * 811 % 3001);
    records.push_back({100 + k, std::vector<Point>(a, Point{k, 1}), std::vector<Point>(b, {2, k})});
  }
  const std::string bytes = fixtures::regionFileBytes(records);
  TempDir dir;
  const std::string path = dir.file("t.region");
  size_t checked = 0;
  std::vector<size_t> cuts;
  // The first 64 bytes are cut one by one, covering the count and the first small records. After
  // that the step 997 is odd, so the cuts fall at changing positions within an integer.
  for (size_t cut = 0; cut < bytes.size(); cut += cut < 64 ? 1 : 997) cuts.push_back(cut);
  cuts.push_back(bytes.size() - 4);
  cuts.push_back(bytes.size());
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    writeWholeFile(path, bytes.substr(0, cut));
    std::vector<RegionRecord> whole, ids;
    // The full loader is the reference: the ids loader has to agree on the status at this cut, and
    // the tables are compared only where the file was read successfully.
    const ReadStatus expected = loadRegionFile(path, whole);
    ASSERT_STREQ(statusName(loadRegionIds(path, ids)), statusName(expected));
    if (expected != ReadStatus::ok) continue;
    ASSERT_EQ(ids.size(), whole.size());
    for (size_t k = 0; k < ids.size(); ++k) {
      EXPECT_EQ(ids[k].regionId, whole[k].regionId);
      EXPECT_TRUE(ids[k].ptsA.empty() && ids[k].ptsB.empty());
    }
    ++checked;
  }
  writeWholeFile(path, bytes);
  std::vector<RegionRecord> ids;
  ASSERT_EQ(loadRegionIds(path, ids), ReadStatus::ok);
  EXPECT_EQ(ids.back().regionId, 111);
  // Truncated cuts skip the comparison above, so without this count the loop could pass without
  // having compared a single table.
  EXPECT_GE(checked, 1u);
  EXPECT_EQ(loadRegionIds(dir.path, ids), ReadStatus::cannotOpen);
  EXPECT_EQ(loadRegionIds(dir.file("missing"), ids), ReadStatus::cannotOpen);
}

// The summaries the segmentation check reads, by path, against those made
// from the whole table: records inside, outside on every side, empty, long
// enough to span the reading chunks, the file cut anywhere.
TEST(RegionFile, PixelSummariesByPathAreThoseOfTheWholeTableAtEveryCut) {
  const int32_t width = 7, height = 5;
  std::vector<fixtures::RegionFixture> records;
  // For the 7 x 5 picture these are an inner pixel, one just outside on the left, above, on the
  // right and below, and the far corner, which is still inside.
  const std::vector<Point> lastPixels = {{3, 2}, {-1, 0}, {0, -1}, {7, 0}, {0, 5}, {6, 4}};
  for (int32_t k = 0; k < 14; ++k) {
    std::vector<Point> a(size_t(k * 331 % 3000), Point{-9, 99});  // not looked at
    std::vector<Point> b;
    // Records 3 and 10 get an empty second list. The others hold one to several thousand copies of
    // an inner pixel, with the last replaced from lastPixels, so a point outside is found only by
    // reading the list to its end. The right-hand neighbour falls on the empty record 3 first and
    // is used by record 9.
    if (k % 7 != 3) {
      b.assign(size_t(k * k * 53 % 4500) + 1, Point{k % width, k % height});
      b.back() = lastPixels[size_t(k) % lastPixels.size()];
    }
    records.push_back({k, a, b});
  }
  const std::string bytes = fixtures::regionFileBytes(records);
  TempDir dir;
  const std::string path = dir.file("t.region");
  std::vector<size_t> cuts;
  for (size_t cut = 0; cut < bytes.size(); cut += cut < 64 ? 1 : 1009) cuts.push_back(cut);
  cuts.push_back(bytes.size() - 4);
  cuts.push_back(bytes.size());
  size_t checked = 0;
  for (size_t cut : cuts) {
    SCOPED_TRACE(cut);
    writeWholeFile(path, bytes.substr(0, cut));
    std::vector<RegionRecord> whole;
    std::vector<RegionPixelSummary> summaries;
    const ReadStatus expected = loadRegionFile(path, whole);
    ASSERT_STREQ(statusName(loadRegionPixelSummaries(path, width, height, summaries)),
                 statusName(expected));
    if (expected != ReadStatus::ok) continue;
    ASSERT_EQ(summaries.size(), whole.size());
    for (size_t k = 0; k < whole.size(); ++k) {
      SCOPED_TRACE(k);
      // Starts as true, so an empty list counts as inside; hasPixels is what tells the two cases
      // apart. The value of first is compared only where a pixel exists.
      bool inside = true;
      for (const Point& p : whole[k].ptsB)
        inside = inside && p.x >= 0 && p.y >= 0 && p.x < width && p.y < height;
      EXPECT_EQ(summaries[k].inside, inside);
      EXPECT_EQ(summaries[k].hasPixels, !whole[k].ptsB.empty());
      if (!whole[k].ptsB.empty()) {
        EXPECT_EQ(summaries[k].first, whole[k].ptsB.front());
      }
    }
    ++checked;
  }
  EXPECT_GE(checked, 1u);
  std::vector<RegionPixelSummary> summaries;
  EXPECT_EQ(loadRegionPixelSummaries(dir.file("missing"), width, height, summaries),
            ReadStatus::cannotOpen);
}

TEST(RegionFile, NoRecordsGivesAnEmptyTableAndCountZero) {
  TempDir dir;
  const std::string path = dir.file("image.region");
  writeWholeFile(path, int32Bytes(0));
  // Starts at -1 so that the zero expected below must have been written by the reader.
  int32_t numRegions = -1;
  EXPECT_TRUE(readRegionFile(path, numRegions).empty());
  EXPECT_EQ(numRegions, 0);
}

TEST(RegionFile, PathReaderGivesTheCount) {
  TempDir dir;
  const std::string path = dir.file("image.region");
  writeWholeFile(path, fixtures::regionFileBytes(twoRecords));
  int32_t numRegions = 0;
  const std::vector<RegionRecord> table = readRegionFile(path, numRegions);
  EXPECT_EQ(numRegions, 2);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[1].regionId, 9);
}

// ---- correspondence tables ------------------------------------------------

TEST(CorrFile, TakesExactlyThirtyTwoBytesForLevelsOfThreeAndTwo) {
  // Entries are kept as they are, even when no table position.
  const std::string used = int32Sequence({51, 3, 10, -11, 12, 2, int32Max, 0});
  // Eight integers: the leading 51, then 3 with its three entries, then 2 with its two entries.
  // The 51 does not match the two levels and must not matter, as the reader goes by the levels it
  // is given.
  ASSERT_EQ(used.size(), 32u);
  std::istringstream in(used + int32Sequence({4, 1, 2, 3, 4}) + "tail");
  CorrTable table;
  ASSERT_EQ(readCorr(in, 2, twoLevels, table), ReadStatus::ok);
  EXPECT_EQ(table, (CorrTable{{10, -11, 12}, {int32Max, 0}}));
  // The stream is left directly behind the last entry needed; the further row and the text after
  // it stay unread.
  EXPECT_EQ(in.tellg(), std::streampos(32));
}

TEST(CorrFile, RowLengthsComeFromTheLevelsNotTheFile) {
  // NLABELS says 9 and 0, the levels say 3 and 2.
  std::istringstream in(int32Sequence({7, 9, 1, 2, 3, 0, 4, 5}));
  CorrTable table;
  ASSERT_EQ(readCorr(in, 2, twoLevels, table), ReadStatus::ok);
  EXPECT_EQ(table, (CorrTable{{1, 2, 3}, {4, 5}}));
}

TEST(CorrFile, NoLevelsReadsOnlyTheFirstInteger) {
  std::istringstream in(int32Sequence({5, 1, 2}));
  // The table starts with a row in it, so the reader has to clear what the caller passed in even
  // when there is nothing to read. The leading integer is still consumed, which leaves the
  // position at 4.
  CorrTable table{{1}};
  ASSERT_EQ(readCorr(in, 0, {}, table), ReadStatus::ok);
  EXPECT_TRUE(table.empty());
  EXPECT_EQ(in.tellg(), std::streampos(4));
  EXPECT_EQ(corrStatus(""), ReadStatus::truncated);
}

TEST(CorrFile, LevelsBeyondTheGivenCountsOrNegativeCountsAreCorrupt) {
  // These bytes are valid for levels of 3 and 2 regions, so the corrupt status comes from the
  // arguments alone. Three levels with two counts would otherwise index past the end of the
  // vector.
  const std::string bytes = int32Sequence({2, 3, 0, 1, 2, 2, 3, 4});
  struct Case {
    int32_t numLevels;
    std::vector<int32_t> nRegions;
  };
  for (const Case& c : {Case{3, {3, 2}}, Case{-1, {3, 2}}, Case{2, {3, -2}}}) {
    SCOPED_TRACE(c.numLevels);
    std::istringstream in(bytes);
    CorrTable table;
    EXPECT_EQ(readCorr(in, c.numLevels, c.nRegions, table), ReadStatus::corrupt);
  }
}

TEST(CorrFile, FixtureRowsAndPathReader) {
  const std::string bytes = fixtures::corrFileBytes({{0, 1, 2}, {3, 4}});
  ASSERT_EQ(bytes, int32Sequence({2, 3, 0, 1, 2, 2, 3, 4}));
  TempDir dir;
  const std::string path = dir.file("image.corr");
  writeWholeFile(path, bytes);
  EXPECT_EQ(readCorrFile(path, 2, twoLevels), (CorrTable{{0, 1, 2}, {3, 4}}));
  // Asking for fewer levels than the file holds is no error: reading ends after the first row.
  EXPECT_EQ(readCorrFile(path, 1, {3}), (CorrTable{{0, 1, 2}}));
}

// ---- summary layout -------------------------------------------------------

TEST(SummaryFile, RecordsAreReadInFileOrder) {
  const std::vector<fixtures::SummaryFixture> records = {
      {1, -2, 3, {{4, 5}, {6, 7}}},
      {int32Min, 0, int32Max, {}},
  };
  const std::string bytes = fixtures::summaryFileBytes(records);
  // The count of records comes first, then for each record three values, the number of points and
  // the points. The values carry no range check, which is why both ends of the 32-bit range must
  // come through unchanged.
  ASSERT_EQ(bytes, int32Sequence({2, 1, -2, 3, 2, 4, 5, 6, 7, int32Min, 0, int32Max, 0}));
  TempDir dir;
  const std::string path = dir.file("image.summary");
  writeWholeFile(path, bytes);
  int32_t N = 0;
  const std::vector<RegionSummaryRecord> table = readRegionSummaryFile(path, N);
  EXPECT_EQ(N, 2);
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0].valueA, 1);
  EXPECT_EQ(table[0].valueB, -2);
  EXPECT_EQ(table[0].valueC, 3);
  EXPECT_EQ(table[0].nPts, 2);
  EXPECT_EQ(table[0].pts, (std::vector<Point>{{4, 5}, {6, 7}}));
  EXPECT_EQ(table[1].valueA, int32Min);
  EXPECT_EQ(table[1].valueC, int32Max);
  EXPECT_EQ(table[1].nPts, 0);
  EXPECT_TRUE(table[1].pts.empty());
}

// ---- streams ---------------------------------------------------------------

// A stream buffer that cannot seek, like a pipe.
struct ForwardOnlyBuffer : std::streambuf {
  // Sets up the read area and nothing else. The seek functions inherited from std::streambuf
  // report failure, and reading past the area gives end of file. The buffer points into the
  // caller's string, which must outlive it and stay unchanged; the reference is not const because
  // setg takes char pointers.
  explicit ForwardOnlyBuffer(std::string& bytes) {
    setg(bytes.data(), bytes.data(), bytes.data() + bytes.size());
  }
};

TEST(SegmentationStreams, ReadersWorkOnStreamsThatCannotSeek) {
  std::string good = fixtures::regionFileBytes(twoRecords);
  ForwardOnlyBuffer goodBuffer(good);
  std::istream goodIn(&goodBuffer);
  std::vector<RegionRecord> table;
  ASSERT_EQ(readRegions(goodIn, table), ReadStatus::ok);
  EXPECT_EQ(table.size(), 2u);

  // One record with id 3 claims 2^31 - 1 points and a single integer follows. As the remaining
  // length cannot be found by seeking, the reader has to notice the end while it reads.
  std::string huge = int32Sequence({1, 3, int32Max, 0});
  ForwardOnlyBuffer hugeBuffer(huge);
  std::istream hugeIn(&hugeBuffer);
  EXPECT_EQ(readRegions(hugeIn, table), ReadStatus::truncated);
}

TEST(SegmentationStreams, ReadersStartAtTheStreamsPosition) {
  std::istringstream in("skip" + fixtures::labelFileBytes(3, 2, 2, threeByTwo));
  // The header starts at byte 4, so a reader that went back to the beginning, or counted offsets
  // from there, would take "skip" for the width.
  in.seekg(4);
  LabelMap labels;
  int32_t width = 0, height = 0, nRegions = 0;
  ASSERT_EQ(readLabels(in, labels, width, height, nRegions), ReadStatus::ok);
  EXPECT_EQ(labels, (LabelMap{0, 0, 1, 0, 1, 1}));
}

// ---- damaged files ----------------------------------------------------------

struct Format {
  const char* name;
  std::string valid;                                   // a valid file
  size_t needed;                                       // bytes the reader takes
  std::function<ReadStatus(const std::string&)> read;  // status of a read of some bytes
};

// The names matter beyond messages: the count field test selects entries by their beginning, so
// the three entries starting with "region" share the same bytes and fields. Only "corr" is longer
// than what its reader takes, 40 bytes against 32. A changed fixture needs its size here and the
// offsets in countFields changed with it.
std::vector<Format> formats() {
  return {
      {"label", fixtures::labelFileBytes(3, 2, 2, threeByTwo), 36, labelStatus},
      {"region", fixtures::regionFileBytes(twoRecords), 52, regionStatus},
      {"region ids", fixtures::regionFileBytes(twoRecords), 52, regionIdStatus},
      {"region pixel summaries", fixtures::regionFileBytes(twoRecords), 52, pixelSummaryStatus},
      {"corr", fixtures::corrFileBytes({{0, 1, 2}, {3, 4}}) + int32Sequence({1, 9}), 32,
       corrStatus},
      {"summary", fixtures::summaryFileBytes({{1, 2, 3, {{4, 5}}}, {6, 7, 8, {}}}), 4 + 24 + 16,
       summaryStatus},
  };
}

TEST(DamagedFiles, EveryCutBeforeTheEndIsTruncated) {
  for (const Format& f : formats()) {
    SCOPED_TRACE(f.name);
    ASSERT_EQ(f.read(f.valid), ReadStatus::ok);
    for (size_t cut = 0; cut < f.valid.size(); ++cut) {
      SCOPED_TRACE(cut);
      // For most entries the needed size is the file's size, so each cut is truncated. For "corr"
      // the cuts from 32 to 39 only touch the unread rest and stay ok.
      const ReadStatus expected = cut < f.needed ? ReadStatus::truncated : ReadStatus::ok;
      EXPECT_STREQ(statusName(f.read(f.valid.substr(0, cut))), statusName(expected));
    }
  }
}

// One integer overwritten in a valid file. Truncated means that the value is possible but the
// bytes run out: nPtsA = 2 in the first region record takes (1, 2) and (2, 3) as points and then 4
// as nPtsB, which needs eight integers where five are left. A label width of 4 likewise wants 8
// labels where 6 exist.
struct CountField {
  const char* format;
  size_t offset;  // of the count in the valid file
  int32_t value;
  ReadStatus expected;
};

// Every count and size field of the valid files set to what a damaged file
// might hold: negative, zero where nothing can be empty, or beyond the bytes.
const CountField countFields[] = {
    // label: width at 0, height at 4, nRegions at 8
    {"label", 0, -1, ReadStatus::corrupt},
    {"label", 0, 0, ReadStatus::corrupt},
    {"label", 0, int32Min, ReadStatus::corrupt},
    {"label", 0, 4, ReadStatus::truncated},
    {"label", 0, int32Max, ReadStatus::corrupt},  // width * 2 is beyond 32-bit indexing
    {"label", 4, -1, ReadStatus::corrupt},
    {"label", 4, 0, ReadStatus::corrupt},
    {"label", 4, 3, ReadStatus::truncated},
    {"label", 4, int32Max, ReadStatus::corrupt},
    {"label", 8, -1, ReadStatus::corrupt},
    {"label", 8, 0, ReadStatus::corrupt},
    {"label", 8, 1, ReadStatus::corrupt},  // the label 2 is then out of range
    {"label", 8, 6, ReadStatus::ok},       // as many regions as pixels
    {"label", 8, 7, ReadStatus::corrupt},  // more regions than pixels
    {"label", 8, int32Max, ReadStatus::corrupt},
    // region: numRegions at 0; first record nPtsA at 8, nPtsB at 20; second
    // record nPtsA at 44, nPtsB at 48
    {"region", 0, -1, ReadStatus::corrupt},
    {"region", 0, int32Min, ReadStatus::corrupt},
    {"region", 0, 3, ReadStatus::truncated},
    {"region", 0, int32Max, ReadStatus::truncated},
    {"region", 0, 1, ReadStatus::ok},  // the rest is not looked at
    {"region", 8, -1, ReadStatus::corrupt},
    {"region", 8, 2, ReadStatus::truncated},  // takes the next fields as points, then runs out
    {"region", 8, int32Max, ReadStatus::truncated},
    {"region", 20, -1, ReadStatus::corrupt},
    {"region", 20, 3, ReadStatus::truncated},
    {"region", 20, int32Max, ReadStatus::truncated},
    {"region", 44, -1, ReadStatus::corrupt},
    {"region", 44, 1, ReadStatus::truncated},
    {"region", 44, int32Max, ReadStatus::truncated},
    {"region", 48, -1, ReadStatus::corrupt},
    {"region", 48, 1, ReadStatus::truncated},
    {"region", 48, int32Min, ReadStatus::corrupt},
    // summary: N at 0; first record nPts at 16, second at 40
    {"summary", 0, -1, ReadStatus::corrupt},
    {"summary", 0, 3, ReadStatus::truncated},
    {"summary", 0, int32Max, ReadStatus::truncated},
    {"summary", 16, -1, ReadStatus::corrupt},
    {"summary", 16, 2, ReadStatus::truncated},
    {"summary", 16, int32Max, ReadStatus::truncated},
    {"summary", 40, -1, ReadStatus::corrupt},
    {"summary", 40, 1, ReadStatus::truncated},
    {"summary", 40, int32Min, ReadStatus::corrupt},
    // corr: N at 0 and NLABELS at 4 and 20 are skipped, whatever they hold
    {"corr", 0, -1, ReadStatus::ok},
    {"corr", 4, int32Max, ReadStatus::ok},
    {"corr", 20, int32Min, ReadStatus::ok},
};

TEST(DamagedFiles, EveryCountFieldOutOfRange) {
  const std::vector<Format> all = formats();
  for (const CountField& c : countFields) {
    SCOPED_TRACE(std::string(c.format) + " offset " + std::to_string(c.offset) + " value " +
                 std::to_string(c.value));
    // Searching backwards from position 0 can match only at the start of the name, which makes
    // this a prefix test.
    for (const Format& f : all) {
      // The region fields hold for the reader of the ids as well.
      if (std::string(f.name).rfind(c.format, 0) != 0) continue;
      EXPECT_STREQ(statusName(f.read(patched(f.valid, c.offset, c.value))), statusName(c.expected));
    }
  }
}

// Claims of gigabytes in files of a few bytes: read in a child whose address
// space is capped 1 GiB above what it already uses, so a reader that allocated
// before checking would die there instead of reporting truncation.
TEST(DamagedFiles, HugeCountsFailWithoutAllocatingWhatTheyClaim) {
  if (test_support::underAddressSanitizer)
    GTEST_SKIP() << "the sanitizers reserve more address space than the cap allows";
  const ChildResult r = runInChild([] {
    // The cap has to be set before the first read, and it is set in the child so that the test
    // program itself keeps its memory.
    test_support::capMemoryInChild(size_t(1) << 30);
    // 65536 x 32767 is 2,147,418,112 labels, just below the largest 32-bit integer. The size is
    // therefore accepted as such, and the claim can be refused only because the labels are
    // missing.
    const std::string statuses[] = {
        statusName(labelStatus(int32Sequence({65536, 32767, 2}))),  // 8 GiB of labels
        statusName(regionStatus(int32Sequence({int32Max}))),        // records
        statusName(regionStatus(int32Sequence({1, 3, int32Max}))),  // 16 GiB of points
        statusName(regionStatus(int32Sequence({1, 3, 0, int32Max}))),
        statusName(summaryStatus(int32Sequence({int32Max}))),
        statusName(summaryStatus(int32Sequence({1, 0, 0, 0, int32Max}))),
    };
    // Here the huge number comes from the caller's region count, not from the file, whose row
    // holds one entry.
    std::istringstream corr(int32Sequence({1, 1, 5}));
    CorrTable table;
    const char* corrStatus = statusName(readCorr(corr, 1, {int32Max}, table));
    for (const std::string& s : statuses) std::printf("%s ", s.c_str());
    std::printf("%s\n", corrStatus);
  });
  EXPECT_EQ(r.output, "truncated truncated truncated truncated truncated truncated truncated\n");
  EXPECT_EQ(r.status, 0);
}

// ---- the path readers end the program -------------------------------------

struct PathFailure {
  const char* name;
  std::string bytes;  // written to the file; none: the file does not exist
  bool exists;
  std::function<void(const std::string&)> read;
  std::string messageFormat;  // "%s" stands for the path
  // True where the reader takes a byte from standard input before it exits. In the cases below
  // that is the missing label file alone.
  bool waits;
};

// This and the next three functions give the path readers one signature, so the tables can hold
// them side by side. The results are dropped because the tests call them on paths where the reader
// is expected to end the process.
void readLabelPath(const std::string& path) {
  int32_t w, h, n;
  readLabelFile(path, w, h, n);
}
void readRegionPath(const std::string& path) {
  int32_t n;
  readRegionFile(path, n);
}
void readCorrPath(const std::string& path) { readCorrFile(path, 2, twoLevels); }
void readSummaryPath(const std::string& path) {
  int32_t n;
  readRegionSummaryFile(path, n);
}

std::string withPath(const std::string& format, const std::string& path) {
  std::string text = format;
  // A plain text replacement, so the "%d" in a test path stays as it is. The format must contain
  // "%s", otherwise find gives npos and replace throws.
  text.replace(text.find("%s"), 2, path);
  return text;
}

TEST(PathReaders, FailuresPrintTheirLineAndExitMinusOne) {
  const std::string label = fixtures::labelFileBytes(3, 2, 2, threeByTwo);
  const std::string region = fixtures::regionFileBytes(twoRecords);
  // The damaged inputs reuse the valid files: 20 bytes of the label file are the header and two
  // labels, and 51 bytes of the region file lack the very last byte. The corrupt ones carry a
  // label 3 among two regions, a first point count of -1, and a summary record with -4 points.
  const std::vector<PathFailure> cases = {
      {"label missing", "", false, readLabelPath, "Cannot open file %s\n", true},
      {"label truncated", label.substr(0, 20), true, readLabelPath, "File %s is truncated\n",
       false},
      {"label huge", int32Sequence({65536, 32767, 2}), true, readLabelPath,
       "File %s is truncated\n", false},
      {"label corrupt", patched(label, 16, 3), true, readLabelPath, "File %s is corrupt\n", false},
      {"region missing", "", false, readRegionPath, "Cannot open file %s for reading\n", false},
      {"region truncated", region.substr(0, 51), true, readRegionPath, "File %s is truncated\n",
       false},
      {"region corrupt", patched(region, 8, -1), true, readRegionPath, "File %s is corrupt\n",
       false},
      {"corr missing", "", false, readCorrPath, "Cannot open file %s for reading\n", false},
      {"corr truncated", int32Sequence({2, 3, 0, 1}), true, readCorrPath, "File %s is truncated\n",
       false},
      {"summary missing", "", false, readSummaryPath, "Cannot open file %s for reading\n", false},
      {"summary corrupt", int32Sequence({1, 0, 0, 0, -4}), true, readSummaryPath,
       "File %s is corrupt\n", false},
  };
  for (const PathFailure& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("in%d.bin");  // a path is no format string
    if (c.exists) writeWholeFile(path, c.bytes);
    const ChildResult r = runInChild(
        [&] {
          endsWithoutReleasing();
          c.read(path);
        },
        "k\n");
    EXPECT_EQ(r.output, withPath(c.messageFormat, path));
    // An exit status keeps the low eight bits, so exiting with -1 arrives as 255.
    EXPECT_EQ(r.status, 255);
    // Waiting reads exactly one of the two bytes; the others read none.
    EXPECT_FALSE(r.inputConsumed);
    // The second run offers a single byte. A reader that waits uses it up, one that does not
    // leaves it. With the first run, where one of two bytes had to remain, this fixes the number
    // read at exactly one.
    const ChildResult oneKey = runInChild(
        [&] {
          endsWithoutReleasing();
          c.read(path);
        },
        "k");
    EXPECT_EQ(oneKey.inputConsumed, c.waits);
  }
}

// Files that are not regular files never block the reader: a FIFO without a
// writer and a character device are refused like a missing file.
TEST(PathReaders, OnlyRegularFilesAreOpened) {
  TempDir dir;
  ASSERT_EQ(mkfifo(dir.file("fifo").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::function<void(const std::string&)> read;
    std::string messageFormat;
  } readers[] = {
      {"label", readLabelPath, "Cannot open file %s\n"},
      {"region", readRegionPath, "Cannot open file %s for reading\n"},
      {"corr", readCorrPath, "Cannot open file %s for reading\n"},
      {"summary", readSummaryPath, "Cannot open file %s for reading\n"},
  };
  // Both paths exist, so a check for existence would let them through. Opening the FIFO could
  // block for lack of a writer, and /dev/zero delivers bytes without end.
  for (const std::string& path : {dir.file("fifo"), std::string("/dev/zero")}) {
    for (const Case& c : readers) {
      SCOPED_TRACE(std::string(c.name) + " " + path);
      const ChildResult r = runInChild(
          [&] {
            endsWithoutReleasing();
            c.read(path);
          },
          "\n", 10);
      EXPECT_EQ(r.output, withPath(c.messageFormat, path));
      EXPECT_EQ(r.status, 255);
    }
  }
}

TEST(PathReaders, ADirectoryCannotBeOpened) {
  TempDir dir;
  // POSIX lets a directory be opened for reading, and the failure comes with the first read. The
  // reader therefore has to look at the file type to print this message instead of calling the
  // file truncated. The newline is for the label reader, which takes a byte after it failed to
  // open.
  const ChildResult label = runInChild([&] { readLabelPath(dir.path); }, "\n");
  EXPECT_EQ(label.output, "Cannot open file " + dir.path + "\n");
  EXPECT_EQ(label.status, 255);
  const ChildResult region = runInChild([&] { readRegionPath(dir.path); });
  EXPECT_EQ(region.output, "Cannot open file " + dir.path + " for reading\n");
  EXPECT_EQ(region.status, 255);
}

// ---- a whole segmentation set, and the bundled sample -----------------------

TEST(SegmentationSet, WriterPutsEveryFileWhereTheBuilderLooks) {
  TempDir dir;
  fixtures::SegmentationSet set;
  set.imageName = "tiny";
  // Two levels of a 2 x 2 picture, with two regions and then one. The parts have to fit together:
  // the correspondence rows have 2 and 1 entries like the levels, and their entries 0 to 2 are
  // positions in the table of three region records, the last of which has no points.
  set.levels = {{2, {{1, 2}, {1, 2}}}, {1, {{1, 1}, {1, 1}}}};
  set.regions = {{11, {{0, 0}}, {{0, 0}, {0, 1}}}, {12, {{1, 0}}, {{1, 0}, {1, 1}}}, {13, {}, {}}};
  set.corr = {{0, 1}, {2}};
  const fixtures::SegmentationPaths paths = fixtures::writeSegmentationSet(dir.path, set);
  EXPECT_EQ(paths.labelsDir, dir.path + "/labels/");
  EXPECT_EQ(paths.regionsDir, dir.path + "/regions/");
  EXPECT_TRUE(test_support::fileExists(paths.hierarchyDir));

  int32_t width = 0, height = 0, nRegions = 0;
  // The first level is stored under the number 5 and the second under 10. The paths are joined
  // without a separator because the directory names already end in a slash.
  EXPECT_EQ(readLabelFile(paths.labelsDir + "tiny/tiny_5.label", width, height, nRegions),
            (LabelMap{0, 1, 0, 1}));
  EXPECT_EQ(nRegions, 2);
  EXPECT_EQ(readLabelFile(paths.labelsDir + "tiny/tiny_10.label", width, height, nRegions),
            LabelMap(4, 0));
  EXPECT_EQ(nRegions, 1);
  int32_t numRegions = 0;
  EXPECT_EQ(readRegionFile(paths.regionsDir + "tiny.region", numRegions).size(), 3u);
  EXPECT_EQ(readCorrFile(paths.regionsDir + "tiny.corr", 2, {2, 1}), (CorrTable{{0, 1}, {2}}));
}

TEST(SegmentationSet, BundledSampleReadsAsItsReadmeDescribes) {
  const std::string root = std::string(SAMPLES_DIR) + "/segmentations/";
  const std::vector<int32_t>& documented = fixtures::sampleRegionsPerLevel;
  std::vector<int32_t> counts;
  // From 5 to 255 in steps of 5 gives 51 label files, one for each count in the documented list.
  // The counts are gathered in that order and compared as a whole after the loop.
  for (int t = 5; t <= 255; t += 5) {
    int32_t width = 0, height = 0, nRegions = 0;
    const LabelMap labels = readLabelFile(
        root + "labels/coffee/coffee_" + std::to_string(t) + ".label", width, height, nRegions);
    EXPECT_EQ(width, fixtures::sampleWidth);
    EXPECT_EQ(height, fixtures::sampleHeight);
    EXPECT_EQ(labels.size(), size_t(fixtures::sampleWidth) * size_t(fixtures::sampleHeight));
    counts.push_back(nRegions);
  }
  EXPECT_EQ(counts, documented);
  int32_t numRegions = 0;
  const std::vector<RegionRecord> table =
      readRegionFile(root + "regions/coffee.region", numRegions);
  EXPECT_EQ(numRegions, fixtures::sampleRegionRecords);
  // The last level's count is left out, since 50 rows are read for 51 levels. The reader takes its
  // row lengths from this list, so a wrong count would shift the rows that follow.
  const std::vector<int32_t> used(documented.begin(), documented.end() - 1);
  const CorrTable corr = readCorrFile(root + "regions/coffee.corr", 50, used);
  ASSERT_EQ(corr.size(), 50u);
  // The entries are positions in the region table read above. The reader itself does not check
  // them against the table's size, so the range is tested here.
  for (size_t l = 0; l < corr.size(); ++l) {
    ASSERT_EQ(corr[l].size(), size_t(used[l]));
    for (int32_t entry : corr[l]) {
      EXPECT_GE(entry, 0);
      EXPECT_LT(entry, numRegions);
    }
  }
}

}  // namespace

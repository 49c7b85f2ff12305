// Fixture writers for the segmentation input files: the exact bytes of label
// files, region tables, correspondence tables and the summary layout, built
// from small literal values, and a writer of a whole segmentation set on disk.
//
// The writers put down what they are given, in file order and little-endian,
// without checking it: a test that wants a damaged file passes inconsistent
// values (or cuts and patches the returned bytes).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tulvane/hierarchy/point.hpp"

namespace fixtures {

// Rows of labels in image layout: rows[y][x].
using LabelRows = std::vector<std::vector<int32_t>>;

// Four bytes, little-endian two's complement.
std::string int32Bytes(int32_t value);

// The integers one after another.
std::string int32Sequence(const std::vector<int32_t>& values);

// The points one after another, each x then y.
std::string pointBytes(const std::vector<Point>& pts);

// The rows joined row after row (x fastest): the layout of a `LabelMap`.
std::vector<int32_t> flattenRows(const LabelRows& rows);

// Label file: width, height, nRegions, then the labels of `rows` as given
// (1-based in a valid file).
std::string labelFileBytes(int32_t width, int32_t height, int32_t nRegions,
                           const LabelRows& rows);

struct RegionFixture {
  int32_t regionId;
  std::vector<Point> ptsA;
  std::vector<Point> ptsB;
};

// Region table: the record count, then per record regionId, nPtsA, ptsA,
// nPtsB, ptsB (the counts are the lists' sizes).
std::string regionFileBytes(const std::vector<RegionFixture>& records);

struct CorrBlock {
  int32_t nLabels;               // the skipped integer at the block's start
  std::vector<int32_t> entries;  // 0-based region-table positions
};

// Correspondence table: N, then every block.
std::string corrFileBytes(int32_t N, const std::vector<CorrBlock>& blocks);

// The common case: N is the number of rows, each block's NLABELS its row length.
std::string corrFileBytes(const std::vector<std::vector<int32_t>>& rows);

struct SummaryFixture {
  int32_t valueA;
  int32_t valueB;
  int32_t valueC;
  std::vector<Point> pts;
};

// Summary layout: the record count, then per record valueA, valueB, valueC,
// nPts, pts.
std::string summaryFileBytes(const std::vector<SummaryFixture>& records);

// One level of a segmentation: its 1-based labels as rows (width is the first
// row's length, height the number of rows) and its region count.
struct LevelFixture {
  int32_t nRegions;
  LabelRows rows;
};

struct SegmentationSet {
  std::string imageName;
  std::vector<LevelFixture> levels;       // level i has threshold (i + 1) * 5
  std::vector<RegionFixture> regions;     // the ".region" records
  std::vector<std::vector<int32_t>> corr; // the ".corr" rows, as `corrFileBytes(rows)`
};

// Where `writeSegmentationSet` put things; every directory ends in "/".
struct SegmentationPaths {
  std::string labelsDir;     // holds <image>/<image>_<t>.label
  std::string regionsDir;    // holds <image>.region and <image>.corr
  std::string hierarchyDir;  // created empty, for the builder's output
};

// Writes `dir`/labels/<image>/<image>_<t>.label for every level (t = 5, 10,
// ...), `dir`/regions/<image>.region and .corr, and creates `dir`/hierarchy/.
// `dir` must exist. Throws std::runtime_error when a file cannot be written.
SegmentationPaths writeSegmentationSet(const std::string& dir, const SegmentationSet& set);

}  // namespace fixtures

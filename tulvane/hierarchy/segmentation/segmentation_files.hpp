// The segmentation input files of the edge-hierarchy builder.
//
// A hierarchical segmentation of one image, made outside this system, comes as
//   - one label file (".label") per level: every pixel's region label;
//   - one region table (".region"): a record for every distinct region;
//   - one correspondence table (".corr"): for every level and label, the
//     position of the region's record in the region table.
// A second, simpler region-table layout is read by `readRegionSummaryFile`.
//
// Every number in the files is a 32-bit signed little-endian integer; a point
// is two of them, x then y. No file carries a signature or a checksum.
//
// Label file:      width, height, nRegions, then width*height labels (1-based),
//                  row-major with x fastest.
// Region table:    numRegions, then per record: regionId, nPtsA, nPtsA points,
//                  nPtsB, nPtsB points.
// Correspondence:  N (skipped), then per used level l: NLABELS (skipped) and
//                  nRegions[l] table positions. Nothing after the last block
//                  taken is read.
// Summary layout:  N, then per record: valueA, valueB, valueC, nPts, nPts points.
//
// Every reader works on a stream, so tests and fuzzers read from memory, and
// returns a `ReadStatus`; the `...File` wrappers take a path and end the program
// with the system's message on failure (program_exit.hpp). Counts are checked
// against the bytes left before anything is allocated.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "tulvane/hierarchy/point.hpp"

// width * height labels, row-major, x fastest; 0-based in memory.
using LabelMap = std::vector<int32_t>;

struct RegionRecord {
  int32_t regionId;
  int32_t nPtsA;
  int32_t nPtsB;
  std::vector<Point> ptsA;  // boundary pixels, in file order
  std::vector<Point> ptsB;  // all pixels, in file order
};

// Row l: for every 0-based label k of used level l, the 0-based position in
// the region table of the record that describes it.
using CorrTable = std::vector<std::vector<int32_t>>;

struct RegionSummaryRecord {
  int32_t valueA;
  int32_t valueB;
  int32_t valueC;
  int32_t nPts;
  std::vector<Point> pts;
};

enum class ReadStatus {
  ok,
  truncated,  // the data ends before its counts say
  corrupt,    // a negative or impossible count or size, a label out of range
};

// ---- stream readers ---------------------------------------------------------
// Each reads from the stream's current position; the stream's size is learnt
// by seeking (a stream that cannot seek is first read to its end). On anything
// but `ok` the outputs hold no meaningful data.
//
// readLabels: corrupt when width or height is below 1, width*height exceeds
//   2^31 - 1, nRegions is below 1 or above width*height (every region owns a
//   pixel), or a label lies outside 1..nRegions; labels come back 0-based.
// readRegions, readRegionSummaries: corrupt on a negative record or point
//   count; truncated when the records cannot fit in the bytes left.
// readCorr: reads N, then `numLevels` blocks of NLABELS and nRegions[l]
//   entries, and stops there: the stream is left just after the last block.
//   Entries are kept as they are. Corrupt when numLevels lies outside
//   0..nRegions.size() or an nRegions[l] is negative.
// What a reader allocates is bounded by the bytes the stream holds; running
// out of memory for a real file throws std::bad_alloc to the caller.

ReadStatus readLabels(std::istream& in, LabelMap& labels, int32_t& width, int32_t& height,
                      int32_t& nRegions);
ReadStatus readRegions(std::istream& in, std::vector<RegionRecord>& table);
ReadStatus readCorr(std::istream& in, int32_t numLevels, const std::vector<int32_t>& nRegions,
                    CorrTable& table);
ReadStatus readRegionSummaries(std::istream& in, std::vector<RegionSummaryRecord>& table);

// ---- path readers -------------------------------------------------------------
// Failures end the program with exit status -1:
//   label file not openable:  "Cannot open file %s\n", after one key
//   other file not openable:  "Cannot open file %s for reading\n", at once
//   truncated:                "File %s is truncated\n", at once
//   corrupt:                  "File %s is corrupt\n", at once

LabelMap readLabelFile(const std::string& path, int32_t& width, int32_t& height,
                       int32_t& nRegions);
std::vector<RegionRecord> readRegionFile(const std::string& path, int32_t& numRegions);
CorrTable readCorrFile(const std::string& path, int32_t numLevels,
                       const std::vector<int32_t>& nRegions);
std::vector<RegionSummaryRecord> readRegionSummaryFile(const std::string& path, int32_t& N);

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
// returns a `ReadStatus`; segmentation_paths.hpp opens the files by path.
// Counts are checked against the bytes left before anything is allocated.
#pragma once

#include <cstdint>
#include <istream>
#include <vector>

#include "formats/segmentation/segmentation.hpp"

namespace tulvane {

enum class ReadStatus {
  ok,
  truncated,   // the data ends before its counts say
  corrupt,     // a negative or impossible count or size, a label out of range
  cannotOpen,  // (path readers only) the file is missing, unreadable or a directory
};

// ---- stream readers ---------------------------------------------------------
// Each reads from the stream's current position; the stream's size is learnt
// by seeking (a stream that cannot seek is first read to its end). On anything
// but `ok` the outputs hold no meaningful data.
//
// readLabels: corrupt when width or height is below 1, width*height exceeds
//   2^31 - 1, nRegions is below 1 or above width*height (every region owns a
//   pixel), or a label lies outside 1..nRegions; labels come back 0-based.
// readLabels reads the labels in large blocks straight into the map, at the
//   speed of the file system.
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
// The width and height at the start of a label file, nothing after them:
// corrupt when either is below 1 or width*height exceeds 2^31 - 1.
ReadStatus readLabelSize(std::istream& in, int32_t& width, int32_t& height);
ReadStatus readRegions(std::istream& in, std::vector<RegionRecord>& table);
// The region table as far as the hierarchy's writer needs it: every record's
// regionId, its point lists passed over by seeking (nPtsA, nPtsB 0, no
// points), with readRegions' checks and statuses, so a table is accepted or
// refused exactly as there. Memory follows the record count, not the file.
ReadStatus readRegionIds(std::istream& in, std::vector<RegionRecord>& table);
// The region table as far as the segmentation check needs it: per record
// whether every pixel of ptsB lies inside a width x height map and its first
// pixel. ptsA is passed over by seeking, ptsB read in small chunks (none
// kept), with readRegions' checks and statuses; memory follows the record
// count, not the file.
ReadStatus readRegionPixelSummaries(std::istream& in, int32_t width, int32_t height,
                                    std::vector<RegionPixelSummary>& table);
ReadStatus readCorr(std::istream& in, int32_t numLevels, const std::vector<int32_t>& nRegions,
                    CorrTable& table);
ReadStatus readRegionSummaries(std::istream& in, std::vector<RegionSummaryRecord>& table);

}  // namespace tulvane

// Writers of the segmentation input files of the edge-hierarchy builder: the
// exact formats its readers take (segmentation_files.hpp), so that a
// segmentation made by this toolchain round-trips through them.
//
//   label file:      width, height, nRegions, then width*height labels, 1-based
//                    (written from the 0-based LabelMap), row-major, x fastest;
//   region table:    numRegions, then per record: regionId, nPtsA, the ptsA,
//                    nPtsB, the ptsB;
//   correspondence:  the number of levels, then per level: its region count
//                    and, for every 0-based label, the record position.
// Every integer is written as 32-bit signed little-endian, whatever the host.
//
// Stream writers check their input first and put nothing on the stream when
// it is invalid; path writers put the file down atomically (atomic_output.hpp):
// on any failure the target is left as it was and no temporary remains.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "formats/segmentation/segmentation_files.hpp"

namespace tulvane {

enum class SegmentationWrite {
  ok,
  invalidInput,  // the values would not read back (see each writer); nothing written
  cannotOpen,    // path writers: the file (its temporary) could not be created
  cannotWrite,   // a write, the close or the rename failed; nothing is left behind
};

// ---- bytes in memory ---------------------------------------------------------------
// The whole file's bytes into `bytes` (replacing what it held); false, with
// `bytes` untouched, on input the matching stream writer calls invalid.

bool labelFileBytes(const LabelMap& labels, int32_t width, int32_t height, int32_t nRegions,
                    std::string& bytes);
bool regionFileBytes(const std::vector<RegionRecord>& table, std::string& bytes);
// The bytes of records begin..end-1, led by the table's record count when
// begin is 0: consecutive slices make up the file, so a large table is written
// without holding all of its bytes. False also when begin > end or end lies
// beyond the table.
bool regionFileSlice(const std::vector<RegionRecord>& table, size_t begin, size_t end,
                     std::string& bytes);
bool corrFileBytes(const CorrTable& table, std::string& bytes);

// ---- stream writers -------------------------------------------------------------

// invalidInput unless width, height >= 1, width*height <= 2^31 - 1 and equal to
// labels.size(), 1 <= nRegions <= width*height and every label in 0..nRegions-1:
// the conditions under which readLabels accepts the file.
SegmentationWrite writeLabels(std::ostream& out, const LabelMap& labels, int32_t width,
                              int32_t height, int32_t nRegions);

// invalidInput when a record's nPtsA or nPtsB differs from the size of its list,
// or the table has more than 2^31 - 1 records.
SegmentationWrite writeRegions(std::ostream& out, const std::vector<RegionRecord>& table);

// One block per row; a block's count is the row's length. invalidInput when
// the table or a row has more than 2^31 - 1 entries. Entries are written as
// they stand (readCorr keeps them too).
SegmentationWrite writeCorr(std::ostream& out, const CorrTable& table);

// ---- path writers ------------------------------------------------------------------

SegmentationWrite writeLabelFile(const std::string& path, const LabelMap& labels, int32_t width,
                                 int32_t height, int32_t nRegions);
SegmentationWrite writeRegionFile(const std::string& path, const std::vector<RegionRecord>& table);
SegmentationWrite writeCorrFile(const std::string& path, const CorrTable& table);

}  // namespace tulvane

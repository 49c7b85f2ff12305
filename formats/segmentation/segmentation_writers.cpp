/*
 * Turns label maps, region tables and correspondence tables into the bytes of their files, then
 * puts them on a stream or into a file. Each format has one byte builder that checks its input
 * before touching the buffer, and both the stream and the path writer go through it, so they
 * accept the same input and give the same bytes. Nothing is sent out until the whole image is
 * built in memory.
 */
#include "formats/segmentation/segmentation_writers.hpp"

#include <limits>

#include "common/atomic_file.hpp"
#include "common/binary_writer.hpp"

namespace tulvane {

namespace {

constexpr int64_t int32Max = std::numeric_limits<int32_t>::max();

// Grows the buffer once and stores each point in place as x then y, 8 bytes a point; an empty list
// adds nothing.
void appendPoints(std::string& bytes, const std::vector<Point>& pts) {
  const size_t at = bytes.size();
  bytes.resize(at + 8 * pts.size());
  char* out = &bytes[at];
  for (size_t k = 0; k < pts.size(); ++k) {
    storeInt32(out + 8 * k, pts[k].x);
    storeInt32(out + 8 * k + 4, pts[k].y);
  }
}

// A stream that had already failed takes no bytes and also gives cannotWrite. The stream is not
// flushed here.
SegmentationWrite put(std::ostream& out, const std::string& bytes) {
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out ? SegmentationWrite::ok : SegmentationWrite::cannotWrite;
}

bool labelsValid(const LabelMap& labels, int32_t width, int32_t height, int32_t nRegions) {
  if (width < 1 || height < 1) return false;
  // Widened before multiplying: 65536 x 65536 is 2^32, which would not fit in 32 bits and is
  // refused below.
  const int64_t pixels = int64_t(width) * height;
  if (pixels > int32Max || uint64_t(pixels) != labels.size()) return false;
  if (nRegions < 1 || nRegions > pixels) return false;
  for (int32_t label : labels)
    if (label < 0 || label >= nRegions) return false;
  return true;
}

// Checks the counts only of records begin..end-1, so a bad record elsewhere in the table does not
// stop this slice.
bool regionsValid(const std::vector<RegionRecord>& table, size_t begin, size_t end) {
  if (table.size() > uint64_t(int32Max) || begin > end || end > table.size()) return false;
  for (size_t k = begin; k < end; ++k) {
    const RegionRecord& r = table[k];
    if (r.nPtsA < 0 || r.nPtsB < 0 || size_t(r.nPtsA) != r.ptsA.size() ||
        size_t(r.nPtsB) != r.ptsB.size())
      return false;
  }
  return true;
}

// Both sizes are later narrowed to int32_t counts, so they must fit; the entries themselves are
// not checked.
bool corrValid(const CorrTable& table) {
  if (table.size() > uint64_t(int32Max)) return false;
  for (const std::vector<int32_t>& row : table)
    if (row.size() > uint64_t(int32Max)) return false;
  return true;
}

// Writes the whole file atomically.
SegmentationWrite writeBytes(const std::string& path, bool valid, const std::string& bytes) {
  // Tested before the target is touched, so invalid input leaves an existing file alone.
  if (!valid) return SegmentationWrite::invalidInput;
  switch (writeFileAtomically(path, bytes)) {
    case AtomicWrite::ok:
      return SegmentationWrite::ok;
    case AtomicWrite::cannotOpen:
      return SegmentationWrite::cannotOpen;
    case AtomicWrite::cannotWrite:
      break;
  }
  return SegmentationWrite::cannotWrite;
}

}  // namespace

bool labelFileBytes(const LabelMap& labels, int32_t width, int32_t height, int32_t nRegions,
                    std::string& bytes) {
  if (!labelsValid(labels, width, height, nRegions)) return false;
  bytes.clear();
  bytes.reserve(12 + 4 * labels.size());
  appendInt32(bytes, width);
  appendInt32(bytes, height);
  appendInt32(bytes, nRegions);
  // The final 1 is added to each label, giving the 1-based values of the file.
  appendInt32s(bytes, labels.data(), labels.size(), 1);
  return true;
}

bool regionFileSlice(const std::vector<RegionRecord>& table, size_t begin, size_t end,
                     std::string& bytes) {
  if (!regionsValid(table, begin, end)) return false;
  // Exact size, to allocate once: the count takes 4 bytes in the first slice, and a record 12 plus
  // 8 per point. One record with 1 and 2 points makes 4 + 12 + 24 = 40.
  size_t size = begin == 0 ? 4 : 0;
  for (size_t k = begin; k < end; ++k)
    size += 12 + 8 * (table[k].ptsA.size() + table[k].ptsB.size());
  bytes.clear();
  bytes.reserve(size);
  // The count is that of the whole table, not of the slice. Just one slice of a file may start at
  // 0, even an empty one, or the count would appear twice.
  if (begin == 0) appendInt32(bytes, static_cast<int32_t>(table.size()));
  for (size_t k = begin; k < end; ++k) {
    const RegionRecord& r = table[k];
    appendInt32(bytes, r.regionId);
    appendInt32(bytes, r.nPtsA);
    appendPoints(bytes, r.ptsA);
    appendInt32(bytes, r.nPtsB);
    appendPoints(bytes, r.ptsB);
  }
  return true;
}

bool regionFileBytes(const std::vector<RegionRecord>& table, std::string& bytes) {
  return regionFileSlice(table, 0, table.size(), bytes);
}

bool corrFileBytes(const CorrTable& table, std::string& bytes) {
  if (!corrValid(table)) return false;
  bytes.clear();
  // Rows may differ in length, each led by its own count: rows of 3 and 1 entries give 4 + 16 + 8
  // = 28 bytes.
  appendInt32(bytes, static_cast<int32_t>(table.size()));
  for (const std::vector<int32_t>& row : table) {
    appendInt32(bytes, static_cast<int32_t>(row.size()));
    appendInt32s(bytes, row.data(), row.size());
  }
  return true;
}

SegmentationWrite writeLabels(std::ostream& out, const LabelMap& labels, int32_t width,
                              int32_t height, int32_t nRegions) {
  std::string bytes;
  if (!labelFileBytes(labels, width, height, nRegions, bytes))
    return SegmentationWrite::invalidInput;
  return put(out, bytes);
}

SegmentationWrite writeRegions(std::ostream& out, const std::vector<RegionRecord>& table) {
  std::string bytes;
  if (!regionFileBytes(table, bytes)) return SegmentationWrite::invalidInput;
  return put(out, bytes);
}

SegmentationWrite writeCorr(std::ostream& out, const CorrTable& table) {
  std::string bytes;
  if (!corrFileBytes(table, bytes)) return SegmentationWrite::invalidInput;
  return put(out, bytes);
}

SegmentationWrite writeLabelFile(const std::string& path, const LabelMap& labels, int32_t width,
                                 int32_t height, int32_t nRegions) {
  std::string bytes;
  const bool valid = labelFileBytes(labels, width, height, nRegions, bytes);
  return writeBytes(path, valid, bytes);
}

SegmentationWrite writeRegionFile(const std::string& path, const std::vector<RegionRecord>& table) {
  std::string bytes;
  const bool valid = regionFileBytes(table, bytes);
  return writeBytes(path, valid, bytes);
}

SegmentationWrite writeCorrFile(const std::string& path, const CorrTable& table) {
  std::string bytes;
  const bool valid = corrFileBytes(table, bytes);
  return writeBytes(path, valid, bytes);
}

}  // namespace tulvane

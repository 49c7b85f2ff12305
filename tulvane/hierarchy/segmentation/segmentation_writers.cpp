/*
 * Writes label maps, region tables and correspondence tables as 32-bit little-endian integers.
 * Each stream writer checks its input, gathers all bytes in a string and passes them on in one
 * write, so invalid input leaves the stream untouched. The path writers run the stream writer into
 * memory through writePath, which touches the target path only once that has succeeded.
 */
#include "tulvane/hierarchy/segmentation/segmentation_writers.hpp"

#include <limits>
#include <sstream>

#include "tulvane/hierarchy/atomic_output.hpp"

namespace {

constexpr int64_t int32Max = std::numeric_limits<int32_t>::max();

// Little-endian bytes of 32-bit integers, gathered before one stream write.
void appendInt32(std::string& bytes, int32_t value) {
  // Shifts on the unsigned value give the same bytes on any host: 258 becomes 02 01 00 00 and -1
  // becomes ff ff ff ff.
  const uint32_t v = static_cast<uint32_t>(value);
  const char b[4] = {char(v & 0xff), char((v >> 8) & 0xff), char((v >> 16) & 0xff),
                     char((v >> 24) & 0xff)};
  bytes.append(b, 4);
}

void appendPoints(std::string& bytes, const std::vector<Point>& pts) {
  for (const Point& p : pts) {
    appendInt32(bytes, p.x);
    appendInt32(bytes, p.y);
  }
}

// The stream is not flushed here, so ok means that it accepted the bytes. A stream that had failed
// earlier also gives cannotWrite.
SegmentationWrite put(std::ostream& out, const std::string& bytes) {
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return out ? SegmentationWrite::ok : SegmentationWrite::cannotWrite;
}

bool labelsValid(const LabelMap& labels, int32_t width, int32_t height, int32_t nRegions) {
  if (width < 1 || height < 1) return false;
  // Widened before multiplying: 65536 * 65536 does not fit in 32 bits.
  const int64_t pixels = int64_t(width) * height;
  if (pixels > int32Max || uint64_t(pixels) != labels.size()) return false;
  // With labels kept below nRegions, and nRegions within int32_t, the later label + 1 cannot
  // overflow.
  if (nRegions < 1 || nRegions > pixels) return false;
  for (int32_t label : labels)
    if (label < 0 || label >= nRegions) return false;
  return true;
}

// The counts stored in a record are what gets written, so they must equal the list lengths;
// otherwise a reader would take points for counts.
bool regionsValid(const std::vector<RegionRecord>& table) {
  if (table.size() > uint64_t(int32Max)) return false;
  for (const RegionRecord& r : table)
    if (r.nPtsA < 0 || r.nPtsB < 0 || size_t(r.nPtsA) != r.ptsA.size() ||
        size_t(r.nPtsB) != r.ptsB.size())
      return false;
  return true;
}

// Only the sizes are checked, because they are written as int32_t; entries go out as they are,
// whether or not they are positions in a region table.
bool corrValid(const CorrTable& table) {
  if (table.size() > uint64_t(int32Max)) return false;
  for (const std::vector<int32_t>& row : table)
    if (row.size() > uint64_t(int32Max)) return false;
  return true;
}

// Serialises in memory, then writes the whole file atomically.
template <typename Write>
SegmentationWrite writePath(const std::string& path, Write write) {
  std::ostringstream bytes;
  const SegmentationWrite status = write(bytes);
  // Returning here leaves an existing file at the path as it was.
  if (status != SegmentationWrite::ok) return status;
  switch (writeFileAtomically(path, bytes.str())) {
    case AtomicWrite::ok: return SegmentationWrite::ok;
    case AtomicWrite::cannotOpen: return SegmentationWrite::cannotOpen;
    case AtomicWrite::cannotWrite: break;
  }
  return SegmentationWrite::cannotWrite;
}

}  // namespace

SegmentationWrite writeLabels(std::ostream& out, const LabelMap& labels, int32_t width,
                              int32_t height, int32_t nRegions) {
  if (!labelsValid(labels, width, height, nRegions)) return SegmentationWrite::invalidInput;
  std::string bytes;
  // Three header integers take 12 bytes and each label 4: a 3 x 2 map gives 36 bytes.
  bytes.reserve(12 + 4 * labels.size());
  appendInt32(bytes, width);
  appendInt32(bytes, height);
  appendInt32(bytes, nRegions);
  // Labels are 0-based in memory and 1-based in the file.
  for (int32_t label : labels) appendInt32(bytes, label + 1);
  return put(out, bytes);
}

SegmentationWrite writeRegions(std::ostream& out, const std::vector<RegionRecord>& table) {
  if (!regionsValid(table)) return SegmentationWrite::invalidInput;
  std::string bytes;
  appendInt32(bytes, static_cast<int32_t>(table.size()));
  for (const RegionRecord& r : table) {
    appendInt32(bytes, r.regionId);
    appendInt32(bytes, r.nPtsA);
    appendPoints(bytes, r.ptsA);
    appendInt32(bytes, r.nPtsB);
    appendPoints(bytes, r.ptsB);
  }
  return put(out, bytes);
}

SegmentationWrite writeCorr(std::ostream& out, const CorrTable& table) {
  if (!corrValid(table)) return SegmentationWrite::invalidInput;
  std::string bytes;
  // Rows {0, 2} and {1} are written as 2, then 2 0 2, then 1 1: six integers, 24 bytes.
  appendInt32(bytes, static_cast<int32_t>(table.size()));
  for (const std::vector<int32_t>& row : table) {
    appendInt32(bytes, static_cast<int32_t>(row.size()));
    for (int32_t entry : row) appendInt32(bytes, entry);
  }
  return put(out, bytes);
}

SegmentationWrite writeLabelFile(const std::string& path, const LabelMap& labels, int32_t width,
                                 int32_t height, int32_t nRegions) {
  return writePath(path,
                   [&](std::ostream& out) { return writeLabels(out, labels, width, height, nRegions); });
}

SegmentationWrite writeRegionFile(const std::string& path, const std::vector<RegionRecord>& table) {
  return writePath(path, [&](std::ostream& out) { return writeRegions(out, table); });
}

SegmentationWrite writeCorrFile(const std::string& path, const CorrTable& table) {
  return writePath(path, [&](std::ostream& out) { return writeCorr(out, table); });
}

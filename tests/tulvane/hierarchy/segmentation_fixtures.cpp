/*
 * Turns small literal values into the bytes of label, region, correspondence and summary files,
 * and writes a whole set of them to disk. The layouts are all put together from int32Bytes, so a
 * change of the integer format there reaches every one. The byte builders return strings and touch
 * no file; writeSegmentationSet creates the folders first and then hands the builders' results to
 * writeBytes. Counts come from the lists' sizes except where the caller passes them in, which is
 * how a test gets a header that disagrees with its data.
 */
#include "tests/tulvane/hierarchy/segmentation_fixtures.hpp"

#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace fixtures {

std::string int32Bytes(int32_t value) {
  // Shifting an unsigned copy keeps the sign out of the shifts: 258 gives the bytes 02 01 00 00
  // and -1 gives four ff bytes.
  const uint32_t u = static_cast<uint32_t>(value);
  std::string bytes(4, '\0');
  for (int k = 0; k < 4; ++k) bytes[size_t(k)] = static_cast<char>((u >> (8 * k)) & 0xffu);
  return bytes;
}

std::string int32Sequence(const std::vector<int32_t>& values) {
  std::string bytes;
  for (int32_t v : values) bytes += int32Bytes(v);
  return bytes;
}

std::string pointBytes(const std::vector<Point>& pts) {
  std::string bytes;
  for (const Point& p : pts) bytes += int32Bytes(p.x) + int32Bytes(p.y);
  return bytes;
}

std::vector<int32_t> flattenRows(const LabelRows& rows) {
  std::vector<int32_t> flat;
  for (const std::vector<int32_t>& row : rows) flat.insert(flat.end(), row.begin(), row.end());
  return flat;
}

std::string labelFileBytes(int32_t width, int32_t height, int32_t nRegions,
                           const LabelRows& rows) {
  return int32Sequence({width, height, nRegions}) + int32Sequence(flattenRows(rows));
}

std::string regionFileBytes(const std::vector<RegionFixture>& records) {
  std::string bytes = int32Bytes(static_cast<int32_t>(records.size()));
  for (const RegionFixture& r : records) {
    bytes += int32Bytes(r.regionId);
    bytes += int32Bytes(static_cast<int32_t>(r.ptsA.size())) + pointBytes(r.ptsA);
    bytes += int32Bytes(static_cast<int32_t>(r.ptsB.size())) + pointBytes(r.ptsB);
  }
  return bytes;
}

std::string corrFileBytes(int32_t N, const std::vector<CorrBlock>& blocks) {
  std::string bytes = int32Bytes(N);
  for (const CorrBlock& b : blocks) bytes += int32Bytes(b.nLabels) + int32Sequence(b.entries);
  return bytes;
}

std::string corrFileBytes(const std::vector<std::vector<int32_t>>& rows) {
  std::vector<CorrBlock> blocks;
  for (const std::vector<int32_t>& row : rows)
    blocks.push_back(CorrBlock{static_cast<int32_t>(row.size()), row});
  // The rows {{1, 2}, {3}} become the integers 2, 2, 1, 2, 1, 3: the row count, then each row
  // behind its own length.
  return corrFileBytes(static_cast<int32_t>(rows.size()), blocks);
}

std::string summaryFileBytes(const std::vector<SummaryFixture>& records) {
  std::string bytes = int32Bytes(static_cast<int32_t>(records.size()));
  for (const SummaryFixture& r : records) {
    bytes += int32Sequence({r.valueA, r.valueB, r.valueC, static_cast<int32_t>(r.pts.size())});
    bytes += pointBytes(r.pts);
  }
  return bytes;
}

namespace {

void writeBytes(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path);
}

}  // namespace

SegmentationPaths writeSegmentationSet(const std::string& dir, const SegmentationSet& set) {
  SegmentationPaths paths{dir + "/labels/", dir + "/regions/", dir + "/hierarchy/"};
  const std::string imageDir = paths.labelsDir + set.imageName + "/";
  std::filesystem::create_directories(imageDir);
  std::filesystem::create_directories(paths.regionsDir);
  std::filesystem::create_directories(paths.hierarchyDir);
  for (size_t i = 0; i < set.levels.size(); ++i) {
    const LevelFixture& level = set.levels[i];
    const int32_t height = static_cast<int32_t>(level.rows.size());
    // An empty level has no rows[0] to measure, so its width is written as 0. Later rows are not
    // compared with the first: a ragged level puts down a label count other than width * height.
    const int32_t width = height > 0 ? static_cast<int32_t>(level.rows[0].size()) : 0;
    // Level 0 goes to the file ending in _5.label, level 3 to the one ending in _20.label.
    writeBytes(imageDir + set.imageName + "_" + std::to_string((i + 1) * 5) + ".label",
               labelFileBytes(width, height, level.nRegions, level.rows));
  }
  writeBytes(paths.regionsDir + set.imageName + ".region", regionFileBytes(set.regions));
  writeBytes(paths.regionsDir + set.imageName + ".corr", corrFileBytes(set.corr));
  return paths;
}

}  // namespace fixtures

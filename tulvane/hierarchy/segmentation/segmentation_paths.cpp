/*
 * Builds the paths of a segmentation's files and reads them in two styles. The load functions open
 * the path, pass the stream to a reader and return its status; the read functions call them and
 * end the program on any status but ok. The path functions join directory and name as they stand,
 * so withTrailingSlashes has to be applied to the settings first.
 */
#include "tulvane/hierarchy/segmentation/segmentation_paths.hpp"

#include <sys/stat.h>

#include <fstream>

#include "common/program_exit.hpp"

namespace {

// Only a regular file is opened: a directory opens as a stream but holds no
// bytes, and opening a FIFO (or reading a device) could wait for ever.
bool openFile(std::ifstream& in, const std::string& path) {
  // stat follows symbolic links, so a link to a regular file is accepted.
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  in.open(path, std::ios::binary);
  return in.is_open() && in.good();
}

// Adds cannotOpen to the statuses that read can return and passes the others through unchanged.
// The stream closes on return, so read must not keep a reference to it.
template <typename Read>
ReadStatus loadFile(const std::string& path, Read read) {
  std::ifstream in;
  if (!openFile(in, path)) return ReadStatus::cannotOpen;
  return read(in);
}

// Only a label file that cannot be opened waits for a key; every other failure ends the program at
// once.
[[noreturn]] void failOn(ReadStatus status, const std::string& path, bool labelFile) {
  const std::string line = readFailureLine(status, path, labelFile);
  if (status == ReadStatus::cannotOpen && labelFile) exitAfterKey(line);
  exitAtOnce(line);
}

}  // namespace

SegmentationFiles withTrailingSlashes(SegmentationFiles files) {
  // An empty directory stays empty, so its paths remain relative to the working directory; adding
  // a slash would move them to the file system's root.
  for (std::string* dir : {&files.labelsDir, &files.regionsDir})
    if (!dir->empty() && dir->back() != '/') dir->push_back('/');
  return files;
}

// The level is 0-based, while the number in the name starts at levelStep: level 0 gives levelStep,
// level 2 gives 3 * levelStep.
std::string labelFilePath(const SegmentationFiles& files, int32_t level) {
  return files.labelsDir + files.imageName + "/" + files.imageName + "_" +
         std::to_string((level + 1) * levelStep) + ".label";
}

std::string regionFilePath(const SegmentationFiles& files) {
  return files.regionsDir + files.imageName + ".region";
}

std::string corrFilePath(const SegmentationFiles& files) {
  return files.regionsDir + files.imageName + ".corr";
}

ReadStatus loadLabelFile(const std::string& path, LabelMap& labels, int32_t& width, int32_t& height,
                         int32_t& nRegions) {
  return loadFile(
      path, [&](std::istream& in) { return readLabels(in, labels, width, height, nRegions); });
}

ReadStatus loadLabelFileSize(const std::string& path, int32_t& width, int32_t& height) {
  return loadFile(path, [&](std::istream& in) { return readLabelSize(in, width, height); });
}

ReadStatus loadRegionFile(const std::string& path, std::vector<RegionRecord>& table) {
  return loadFile(path, [&](std::istream& in) { return readRegions(in, table); });
}

ReadStatus loadCorrFile(const std::string& path, int32_t numLevels,
                        const std::vector<int32_t>& nRegions, CorrTable& table) {
  return loadFile(path, [&](std::istream& in) { return readCorr(in, numLevels, nRegions, table); });
}

ReadStatus loadRegionSummaryFile(const std::string& path, std::vector<RegionSummaryRecord>& table) {
  return loadFile(path, [&](std::istream& in) { return readRegionSummaries(in, table); });
}

// To be called with a failure only: ok would fall into the default case and be worded as corrupt.
// The labelFile flag changes the text for cannotOpen alone.
std::string readFailureLine(ReadStatus status, const std::string& path, bool labelFile) {
  switch (status) {
    case ReadStatus::cannotOpen:
      return labelFile ? "Cannot open file " + path + "\n"
                       : "Cannot open file " + path + " for reading\n";
    case ReadStatus::truncated:
      return "File " + path + " is truncated\n";
    default:
      return "File " + path + " is corrupt\n";
  }
}

LabelMap readLabelFile(const std::string& path, int32_t& width, int32_t& height,
                       int32_t& nRegions) {
  LabelMap labels;
  const ReadStatus s = loadLabelFile(path, labels, width, height, nRegions);
  if (s != ReadStatus::ok) failOn(s, path, true);
  return labels;
}

std::vector<RegionRecord> readRegionFile(const std::string& path, int32_t& numRegions) {
  std::vector<RegionRecord> table;
  const ReadStatus s = loadRegionFile(path, table);
  if (s != ReadStatus::ok) failOn(s, path, false);
  // The count comes from the table itself, so it always equals the number of records returned.
  numRegions = static_cast<int32_t>(table.size());
  return table;
}

CorrTable readCorrFile(const std::string& path, int32_t numLevels,
                       const std::vector<int32_t>& nRegions) {
  CorrTable table;
  const ReadStatus s = loadCorrFile(path, numLevels, nRegions, table);
  if (s != ReadStatus::ok) failOn(s, path, false);
  return table;
}

std::vector<RegionSummaryRecord> readRegionSummaryFile(const std::string& path, int32_t& N) {
  std::vector<RegionSummaryRecord> table;
  const ReadStatus s = loadRegionSummaryFile(path, table);
  if (s != ReadStatus::ok) failOn(s, path, false);
  N = static_cast<int32_t>(table.size());
  return table;
}

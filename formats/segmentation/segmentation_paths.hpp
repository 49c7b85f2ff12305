// The segmentation input files opened by path.
//
// The `load...` functions return a ReadStatus (cannotOpen for a missing or
// unreadable file, and for anything that is not a regular file: a directory,
// a FIFO, a device, which are refused without being opened); `readFailureLine` gives the system's
// line for a failure. The `read...File` wrappers end the program with that line and exit status -1:
//   label file not openable:  "Cannot open file %s\n", after one key
//   other file not openable:  "Cannot open file %s for reading\n", at once
//   truncated:                "File %s is truncated\n", at once
//   corrupt:                  "File %s is corrupt\n", at once
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/segmentation/segmentation.hpp"
#include "formats/segmentation/segmentation_files.hpp"

namespace tulvane {

// ---- where the files are -----------------------------------------------------

// Where one image's segmentation lies. Each directory is glued in front of the
// file names as it stands, so it ends in "/" (or is empty for the working
// directory); `withTrailingSlashes` mends directories given without one.
struct SegmentationFiles {
  std::string labelsDir = "labels/";    // holds <image>/<image>_<t>.label
  std::string regionsDir = "regions/";  // holds <image>.region and <image>.corr
  std::string imageName = "28075";
};

// Whether `name` can be an image name, the stem of its files and the name of
// its label folder: not empty, not "." or "..", no "/" (such a name would put
// the files into another folder).
bool isImageName(const std::string& name);

// The refusal of a name that is not: "Bad image name <name>: not . or .. or
// a path\n".
std::string badImageNameLine(const std::string& name);

// The files with "/" appended to every non-empty directory that lacks one.
SegmentationFiles withTrailingSlashes(SegmentationFiles files);

// The label file of level `level` (0-based), threshold (level + 1) * levelStep:
// <labelsDir><image>/<image>_<t>.label.
std::string labelFilePath(const SegmentationFiles& files, int32_t level);
// <regionsDir><image>.region and <regionsDir><image>.corr.
std::string regionFilePath(const SegmentationFiles& files);
std::string corrFilePath(const SegmentationFiles& files);

// ---- loaders: a status, nothing printed -----------------------------------------

ReadStatus loadLabelFile(const std::string& path, LabelMap& labels, int32_t& width, int32_t& height,
                         int32_t& nRegions);
ReadStatus loadLabelFileSize(const std::string& path, int32_t& width, int32_t& height);
ReadStatus loadRegionFile(const std::string& path, std::vector<RegionRecord>& table);
// The records' regionIds only (readRegionIds): the point lists are not read.
ReadStatus loadRegionIds(const std::string& path, std::vector<RegionRecord>& table);
// What the segmentation check needs of each record (readRegionPixelSummaries).
ReadStatus loadRegionPixelSummaries(const std::string& path, int32_t width, int32_t height,
                                    std::vector<RegionPixelSummary>& table);
ReadStatus loadCorrFile(const std::string& path, int32_t numLevels,
                        const std::vector<int32_t>& nRegions, CorrTable& table);
ReadStatus loadRegionSummaryFile(const std::string& path, std::vector<RegionSummaryRecord>& table);

// The line printed when reading `path` failed with `status` (not ok); a label
// file that cannot be opened has a line of its own.
std::string readFailureLine(ReadStatus status, const std::string& path, bool labelFile);

// ---- readers that end the program on failure ------------------------------------

LabelMap readLabelFile(const std::string& path, int32_t& width, int32_t& height, int32_t& nRegions);
std::vector<RegionRecord> readRegionFile(const std::string& path, int32_t& numRegions);
CorrTable readCorrFile(const std::string& path, int32_t numLevels,
                       const std::vector<int32_t>& nRegions);
std::vector<RegionSummaryRecord> readRegionSummaryFile(const std::string& path, int32_t& N);

}  // namespace tulvane

// Runs the segmenter's stages over many photographs for the quality benchmark
// and the merge criterion's training (tools/train_merging.py):
//
//   segment_quality_run --out DIR [--maps DIR] [--criterion learned|mean]
//                       [--truth DIR --dump DIR] PHOTO...
//
// For each PHOTO (stem S) it writes DIR/S/S_<t>.label, the levels as
// TulvaneSegment makes them, and DIR/ucm/S.png, the hierarchy's boundaries:
// each pixel whose right or lower neighbour lies in another region of some
// level holds the largest such level's t (0 elsewhere), a map that
// TulvaneEvaluate scores like any boundary map. The stages are TulvaneSegment's
// own (watershed, cues, merging, the levels' cut). --maps DIR reads the boundary
// map from DIR/S_pb_map.png (Ormisk --format png) instead of computing it. --criterion mean merges
// by the mean map value alone (255 x the first feature). With --truth and --dump it also writes
// DIR/S.feat for the trainer: float64 rows of the features followed by the share of pixel pairs,
// one in each region, that the humans put into different regions (the target), and the smaller
// region's area; one row per basin boundary, then one per merge.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "formats/benchmark/truth_files.hpp"
#include "formats/segmentation/segmentation_writers.hpp"
#include "ormisk/boundary_map.hpp"
#include "tulvane/segment/cue_merging.hpp"
#include "tulvane/segment/segmentation_levels.hpp"
#include "tulvane/segment/watershed.hpp"

using namespace ormisk;
using namespace tulvane;

namespace {

double meanHeight(const double features[nMergeFeatures]) { return 255.0 * features[0]; }

std::string stemOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of('.');
  return dot == std::string::npos ? name : name.substr(0, dot);
}

// Per basin and human, counts of each human label; pairs of regions compared.
struct TruthCounts {
  std::vector<int32_t> offset;  // per human, its first column; last = columns
  std::vector<int32_t> counts;  // basin-major
  int32_t columns = 0;
  std::vector<int64_t> area;
};

bool truthCounts(const std::string& truthDir, const std::string& stem,
                 const std::vector<int32_t>& basins, int32_t nBasins, TruthCounts& t) {
  TruthFolder folder;
  TruthSource source;
  std::vector<HumanSegmentation> humans;
  std::string error;
  if (!listTruthFolder(truthDir, folder, error) || !findTruth(folder, stem, source, error) ||
      !readTruth(source, humans, error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  std::vector<std::vector<int32_t>> compact(humans.size());
  t.offset.clear();
  t.columns = 0;
  for (size_t h = 0; h < humans.size(); ++h) {
    const std::vector<int32_t>& labels = humans[h].segmentation.labels;
    if (labels.size() != basins.size()) return false;
    std::vector<int32_t> index;
    compact[h].resize(labels.size());
    for (size_t p = 0; p < labels.size(); ++p) {
      const int32_t l = labels[p];
      if (l < 0) return false;
      if (size_t(l) >= index.size()) index.resize(l + 1, -1);
      if (index[l] < 0) index[l] = t.columns++;
      compact[h][p] = index[l];
    }
    t.offset.push_back(int32_t(h));
  }
  t.counts.assign(size_t(nBasins) * t.columns, 0);
  t.area.assign(nBasins, 0);
  for (size_t p = 0; p < basins.size(); ++p) {
    t.area[basins[p]] += 1;
    for (size_t h = 0; h < compact.size(); ++h)
      t.counts[size_t(basins[p]) * t.columns + compact[h][p]] += 1;
  }
  return true;
}

// The share of pixel pairs (one in a, one in b) that the humans split, on average.
double splitShare(const TruthCounts& t, int32_t a, int32_t b, int nHumans) {
  double same = 0;
  const int32_t* ca = &t.counts[size_t(a) * t.columns];
  const int32_t* cb = &t.counts[size_t(b) * t.columns];
  for (int32_t k = 0; k < t.columns; ++k) same += double(ca[k]) * double(cb[k]);
  return 1.0 - same / (double(t.area[a]) * double(t.area[b]) * nHumans);
}

// The level files and the hierarchy's boundary map.
bool writeLevels(const HierarchicalSegmentation& seg, const std::string& outDir,
                 const std::string& stem) {
  std::error_code ignored;
  std::filesystem::create_directories(outDir + "/" + stem, ignored);
  std::filesystem::create_directories(outDir + "/../ucm", ignored);
  std::string bytes;
  cv::Mat ucm(seg.height, seg.width, CV_8UC1, cv::Scalar(0));
  for (size_t level = 0; level < seg.labelMaps.size(); ++level) {
    const LabelMap& labels = seg.labelMaps[level];
    if (!labelFileBytes(labels, seg.width, seg.height, seg.nRegions[level], bytes)) return false;
    std::ofstream out(
        outDir + "/" + stem + "/" + stem + "_" + std::to_string(seg.thresholds[level]) + ".label",
        std::ios::binary);
    if (!out.write(bytes.data(), std::streamsize(bytes.size()))) return false;
    for (int32_t y = 0; y < seg.height; ++y)
      for (int32_t x = 0; x < seg.width; ++x) {
        const size_t p = size_t(y) * seg.width + x;
        const bool edge = (x + 1 < seg.width && labels[p + 1] != labels[p]) ||
                          (y + 1 < seg.height && labels[p + seg.width] != labels[p]);
        if (edge) ucm.at<uint8_t>(y, x) = uint8_t(seg.thresholds[level]);
      }
  }
  return cv::imwrite(outDir + "/../ucm/" + stem + ".png", ucm);
}

bool run(const std::string& photoPath, const std::string& outDir, const std::string& mapsDir,
         bool mean, const std::string& truthDir, const std::string& dumpDir) {
  const std::string stem = stemOf(photoPath);
  HierarchicalSegmentation seg;
  const cv::Mat photo = cv::imread(photoPath, cv::IMREAD_COLOR);
  if (photo.empty()) return false;
  const cv::Mat map = mapsDir.empty()
                          ? boundaryMap(photo)
                          : cv::imread(mapsDir + "/" + stem + "_pb_map.png", cv::IMREAD_GRAYSCALE);
  if (map.size() != photo.size()) return false;
  std::vector<int32_t> basins;
  const int32_t nBasins = watershedBasins(map, basins);
  const std::vector<BasinBoundary> boundaries = basinAdjacency(map, basins);
  const RegionCues cues = basinCues(photo, basins, nBasins);
  MergeTrace trace;
  const bool dump = !dumpDir.empty();
  const std::vector<RegionMerge> merges =
      mergeRegionsByCues(boundaries, cues, int64_t(map.rows) * map.cols,
                         mean ? meanHeight : learnedMergeHeight, dump ? &trace : nullptr);
  seg = cutLevels(basins, map.cols, map.rows, nBasins, merges);
  if (!writeLevels(seg, outDir, stem)) return false;
  if (!dump) return true;

  TruthCounts t;
  if (!truthCounts(truthDir, stem, basins, nBasins, t)) return false;
  const int nHumans = int(t.offset.size());
  std::vector<double> rows;
  const auto addRow = [&](const double* f, int32_t a, int32_t b) {
    rows.insert(rows.end(), f, f + nMergeFeatures);
    rows.push_back(splitShare(t, a, b, nHumans));
    rows.push_back(double(std::min(t.area[a], t.area[b])));
  };
  for (size_t k = 0; k < boundaries.size(); ++k)
    addRow(&trace.initial[k * nMergeFeatures], boundaries[k].a, boundaries[k].b);
  // Replay the merges on the truth counts; regions are named by their smallest basin.
  for (size_t k = 0; k < merges.size(); ++k) {
    const int32_t a = merges[k].regionA, b = merges[k].regionB;
    addRow(&trace.merged[k * nMergeFeatures], a, b);
    for (int32_t c = 0; c < t.columns; ++c)
      t.counts[size_t(a) * t.columns + c] += t.counts[size_t(b) * t.columns + c];
    t.area[a] += t.area[b];
  }
  std::ofstream out(dumpDir + "/" + stem + ".feat", std::ios::binary);
  return bool(out.write(reinterpret_cast<const char*>(rows.data()),
                        std::streamsize(rows.size() * sizeof(double))));
}

}  // namespace

int main(int argc, char** argv) {
  std::string outDir, mapsDir, truthDir, dumpDir;
  bool mean = false;
  std::vector<std::string> photos;
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    const auto value = [&]() { return k + 1 < argc ? std::string(argv[++k]) : std::string(); };
    if (arg == "--out")
      outDir = value();
    else if (arg == "--maps")
      mapsDir = value();
    else if (arg == "--truth")
      truthDir = value();
    else if (arg == "--dump")
      dumpDir = value();
    else if (arg == "--criterion")
      mean = value() == "mean";
    else
      photos.push_back(arg);
  }
  if (outDir.empty() || photos.empty() || dumpDir.empty() != truthDir.empty()) {
    std::fprintf(stderr,
                 "Usage: segment_quality_run --out DIR [--maps DIR] [--criterion learned|mean] "
                 "[--truth DIR --dump DIR] PHOTO...\n");
    return 2;
  }
  std::error_code ignored;
  std::filesystem::create_directories(outDir, ignored);
  for (const std::string& photo : photos)
    if (!run(photo, outDir, mapsDir, mean, truthDir, dumpDir)) {
      std::fprintf(stderr, "failed: %s\n", photo.c_str());
      return 1;
    }
  return 0;
}

#include "tulvane/segment/cue_merging.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "ormisk/boundary_map.hpp"
#include "tests/tulvane/segment/map_fixtures.hpp"
#include "tulvane/segment/segmentation_levels.hpp"
#include "tulvane/segment/watershed.hpp"

using namespace ormisk;
using namespace tulvane;

namespace {

bool sameBits(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Slow: every step adds up the tallies between the current regions and the
// regions' cues from the basins anew, weighs every pair with the compiled-in
// criterion and merges the lowest (ties to the least basin-boundary index).
std::vector<RegionMerge> slowCueMerges(const std::vector<BasinBoundary>& boundaries,
                                       const RegionCues& cues, int64_t imageArea) {
  const int32_t n = cues.nBasins;
  std::vector<int32_t> region(n);
  for (int32_t b = 0; b < n; ++b) region[b] = b;
  std::vector<RegionMerge> merges;
  double level = 0;
  const ImageContext image = imageContext(boundaries, n, imageArea);
  for (;;) {
    std::vector<int64_t> area(n, 0), labSum(size_t(n) * 3, 0);
    std::vector<int32_t> hist(size_t(n) * cueBins, 0);
    for (int32_t b = 0; b < n; ++b) {
      const int32_t r = region[b];
      area[r] += cues.area[b];
      for (int k = 0; k < cueBins; ++k)
        hist[size_t(r) * cueBins + k] += cues.histograms[size_t(b) * cueBins + k];
      for (int c = 0; c < 3; ++c) labSum[size_t(r) * 3 + c] += cues.labSums[size_t(b) * 3 + c];
    }
    std::map<std::pair<int32_t, int32_t>, std::pair<BasinBoundary, size_t>> between;
    for (size_t k = 0; k < boundaries.size(); ++k) {
      const int32_t a = std::min(region[boundaries[k].a], region[boundaries[k].b]);
      const int32_t b = std::max(region[boundaries[k].a], region[boundaries[k].b]);
      if (a == b) continue;
      auto [it, added] =
          between.emplace(std::make_pair(a, b), std::make_pair(BasinBoundary{a, b, 0, 0}, k));
      BasinBoundary& t = it->second.first;
      t.sum += boundaries[k].sum;
      t.count += boundaries[k].count;
      for (int s = 0; s < 3; ++s) t.strong[s] += boundaries[k].strong[s];
    }
    if (between.empty()) return merges;
    double best = 0;
    size_t bestRank = SIZE_MAX;
    std::pair<int32_t, int32_t> bestPair;
    for (const auto& [pair, entry] : between) {
      const auto view = [&](int32_t r) {
        return RegionView{area[r], &hist[size_t(r) * cueBins], &labSum[size_t(r) * 3]};
      };
      double features[nMergeFeatures];
      mergeFeatures(entry.first, view(pair.first), view(pair.second), image, features);
      const double h = learnedMergeHeight(features);
      if (bestRank == SIZE_MAX || h < best || (h == best && entry.second < bestRank)) {
        best = h;
        bestRank = entry.second;
        bestPair = pair;
      }
    }
    for (int32_t& r : region)
      if (r == bestPair.second) r = bestPair.first;
    level = std::max(level, best);
    merges.push_back({bestPair.first, bestPair.second, best, level});
  }
}

// A photo of `width` x `height` in a few colours, in blocks, from a seed.
cv::Mat randomPhoto(int width, int height, uint64_t seed) {
  cv::RNG rng(seed);
  cv::Mat photo(height, width, CV_8UC3);
  const cv::Vec3b colours[] = {{20, 40, 200}, {200, 60, 30}, {90, 180, 90}, {128, 128, 128}};
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      photo.at<cv::Vec3b>(y, x) = colours[(x / 3 + y / 4 + rng.uniform(0, 2)) % 4] +
                                  cv::Vec3b::all(uchar(rng.uniform(0, 20)));
  return photo;
}

TEST(CueMerging, CuesCountEveryPixelOnceInEveryHistogram) {
  const cv::Mat photo = randomPhoto(13, 7, 3);
  const cv::Mat map = map_fixtures::randomMap(13, 7, 255, 4);
  std::vector<int32_t> basins;
  const int32_t n = watershedBasins(map, basins);
  const RegionCues cues = basinCues(photo, basins, n);
  int64_t pixels = 0;
  for (int32_t b = 0; b < n; ++b) {
    SCOPED_TRACE("basin " + std::to_string(b));
    pixels += cues.area[b];
    const int32_t* h = &cues.histograms[size_t(b) * cueBins];
    int offset = 0;
    for (const int bins : {lightnessBins, chromaBins, chromaBins, textureBins}) {
      int64_t sum = 0;
      for (int k = 0; k < bins; ++k) sum += h[offset + k];
      EXPECT_EQ(sum, cues.area[b]);
      offset += bins;
    }
  }
  EXPECT_EQ(pixels, 13 * 7);
}

// The fast merging against the slow one: the same merges in the same order,
// bit-identical heights, heights never decreasing.
TEST(CueMerging, MatchesTheSlowMergingOnRandomPhotos) {
  uint64_t seed = 200;
  for (const map_fixtures::MapCase& c : map_fixtures::mapCases()) {
    const cv::Mat map = map_fixtures::randomMap(c.width, c.height, c.maxValue, seed++);
    const cv::Mat photo = randomPhoto(c.width, c.height, seed++);
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " values 0.." +
                 std::to_string(c.maxValue) + " seed " + std::to_string(seed - 2));
    std::vector<int32_t> basins;
    const int32_t n = watershedBasins(map, basins);
    const std::vector<BasinBoundary> boundaries = basinAdjacency(map, basins);
    const RegionCues cues = basinCues(photo, basins, n);
    const int64_t area = int64_t(c.width) * c.height;
    const std::vector<RegionMerge> fast = mergeRegionsByCues(boundaries, cues, area);
    const std::vector<RegionMerge> slow = slowCueMerges(boundaries, cues, area);
    ASSERT_EQ(fast.size(), size_t(n - 1));
    ASSERT_EQ(fast.size(), slow.size());
    for (size_t k = 0; k < fast.size(); ++k) {
      SCOPED_TRACE("merge " + std::to_string(k));
      EXPECT_EQ(fast[k].regionA, slow[k].regionA);
      EXPECT_EQ(fast[k].regionB, slow[k].regionB);
      EXPECT_TRUE(sameBits(fast[k].strength, slow[k].strength));
      EXPECT_TRUE(sameBits(fast[k].height, slow[k].height));
      EXPECT_GE(fast[k].height, 0.0);
      EXPECT_LE(fast[k].height, 255.0);
      if (k > 0) {
        EXPECT_GE(fast[k].height, fast[k - 1].height);
      }
    }
  }
}

// Segmentation covering of `truth` by `level` (both width x height labels):
// each true region's best overlap (intersection over union), weighted by size.
double covering(const std::vector<int32_t>& truth, const std::vector<int32_t>& level) {
  std::map<int32_t, int64_t> truthSize, levelSize;
  std::map<std::pair<int32_t, int32_t>, int64_t> both;
  for (size_t p = 0; p < truth.size(); ++p) {
    truthSize[truth[p]] += 1;
    levelSize[level[p]] += 1;
    both[{truth[p], level[p]}] += 1;
  }
  std::map<int32_t, double> best;
  for (const auto& [pair, overlap] : both) {
    const double jaccard =
        double(overlap) / double(truthSize[pair.first] + levelSize[pair.second] - overlap);
    best[pair.first] = std::max(best[pair.first], jaccard);
  }
  double sum = 0;
  for (const auto& [label, size] : truthSize) sum += double(size) * best[label];
  return sum / double(truth.size());
}

// The best covering of `truth` over the levels of `merges`, and that level's
// region count.
std::pair<double, int32_t> bestLevel(const std::vector<int32_t>& truth,
                                     const std::vector<int32_t>& basins, int width, int height,
                                     int32_t n, const std::vector<RegionMerge>& merges) {
  const HierarchicalSegmentation seg = cutLevels(basins, width, height, n, merges);
  EXPECT_EQ(seg.nRegions.back(), 1);
  std::pair<double, int32_t> best{0, 0};
  for (size_t level = 0; level < seg.labelMaps.size(); ++level) {
    const double c = covering(truth, seg.labelMaps[level]);
    if (c > best.first) best = {c, seg.nRegions[level]};
  }
  return best;
}

// A synthetic photo of three regions, flat red, flat blue and green stripes,
// all with noise, under a boundary map of pure noise that says nothing about
// where they meet: its many basins can be grouped into the three regions by
// their colour and texture alone. The learned criterion finds a level close
// to the truth; merging by the map alone cannot.
TEST(CueMerging, RecoversTheRegionsOfASyntheticPhotoByItsColours) {
  const int width = 120, height = 90;
  cv::Mat photo(height, width, CV_8UC3);
  std::vector<int32_t> truth(size_t(width) * height);
  cv::RNG rng(11);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const int region = x < 50 ? 0 : y < 40 ? 1 : 2;
      truth[size_t(y) * width + x] = region;
      const int noise = rng.uniform(-12, 13);
      cv::Vec3i c = region == 0   ? cv::Vec3i(40, 50, 190)
                    : region == 1 ? cv::Vec3i(180, 90, 40)
                    : (x / 4) % 2 ? cv::Vec3i(40, 150, 40)
                                  : cv::Vec3i(90, 210, 110);
      for (int k = 0; k < 3; ++k)
        photo.at<cv::Vec3b>(y, x)[k] = cv::saturate_cast<uchar>(c[k] + noise);
    }
  const cv::Mat map = map_fixtures::randomMap(width, height, 120, 12);
  std::vector<int32_t> basins;
  const int32_t n = watershedBasins(map, basins);
  ASSERT_GT(n, 100);
  const std::vector<BasinBoundary> boundaries = basinAdjacency(map, basins);
  const auto [learned, learnedRegions] =
      bestLevel(truth, basins, width, height, n,
                mergeRegionsByCues(boundaries, basinCues(photo, basins, n), width * height));
  const double byMap =
      bestLevel(truth, basins, width, height, n, mergeRegions(n, boundaries)).first;
  EXPECT_GE(learned, 0.9);
  EXPECT_LE(learnedRegions, 6);
  EXPECT_LT(byMap, 0.7);
}

}  // namespace

/*
 * Builds a nested pyramid of label maps and stores it as binary label, region and correspondence
 * files. generateSegmentation grows the finest cells, then alternates storing a level with merging
 * it into the next, renumbering after each step so that labels stay dense from 0. One random
 * engine runs through all these steps, so an added or reordered draw changes the levels after it.
 * writeSegmentation relies on the dense labels and on the nesting of the levels to find regions
 * that did not change.
 */
#include "bench/tulvane/hierarchy/segmentation_generator.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <queue>
#include <random>
#include <utility>

#include "common/union_find.hpp"

using namespace tulvane;

namespace {

constexpr int32_t levelCount = 51;

// Labels renumbered 0.. in raster order of their first pixel; returns the count.
int32_t renumber(LabelMap& labels) {
  // Labels must lie between 0 and the pixel count, since they index this table directly. For
  // example 4 4 2 4 7 becomes 0 0 1 0 2 and the count is 3.
  std::vector<int32_t> to(labels.size() + 1, -1);
  int32_t next = 0;
  for (int32_t& l : labels) {
    if (to[size_t(l)] < 0) to[size_t(l)] = next++;
    l = to[size_t(l)];
  }
  return next;
}

// Cells grown from the seeds over the pixel grid (8-neighbours), nearest by
// squared distance to the seed first.
LabelMap growCells(int32_t width, int32_t height, int32_t regions, std::mt19937& random) {
  const size_t pixels = size_t(width) * size_t(height);
  LabelMap labels(pixels, -1);
  std::vector<int32_t> seedAt(static_cast<size_t>(regions));
  std::vector<size_t> order(pixels);
  std::iota(order.begin(), order.end(), size_t(0));
  // Taking the seeds from a shuffled permutation keeps them distinct, provided regions does not
  // exceed the pixel count.
  std::shuffle(order.begin(), order.end(), random);
  using Entry = std::pair<int64_t, std::pair<int32_t, int32_t>>;  // distance, (pixel, seed)
  // std::greater turns the queue into a min-heap; equal distances go to the lower pixel index,
  // then to the lower seed.
  std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue;
  for (int32_t s = 0; s < regions; ++s) {
    seedAt[size_t(s)] = int32_t(order[size_t(s)]);
    queue.push({0, {seedAt[size_t(s)], s}});
  }
  while (!queue.empty()) {
    const auto [d, ps] = queue.top();
    queue.pop();
    const auto [p, s] = ps;
    // Several neighbours can queue the same pixel before it is labelled; the first entry popped
    // wins and the later ones are dropped here.
    if (labels[size_t(p)] >= 0) continue;
    labels[size_t(p)] = s;
    const int32_t x = p % width, y = p / width;
    const int32_t sx = seedAt[size_t(s)] % width, sy = seedAt[size_t(s)] / width;
    for (int32_t dy = -1; dy <= 1; ++dy)
      for (int32_t dx = -1; dx <= 1; ++dx) {
        const int32_t nx = x + dx, ny = y + dy;
        if ((dx == 0 && dy == 0) || nx < 0 || ny < 0 || nx >= width || ny >= height) continue;
        const int32_t q = ny * width + nx;
        if (labels[size_t(q)] >= 0) continue;
        // Measured straight to the seed, not along the path: from a seed at (10, 10), pixel (13,
        // 14) gets 9 + 16 = 25.
        const int64_t ex = nx - sx, ey = ny - sy;
        queue.push({ex * ex + ey * ey, {q, s}});
      }
  }
  return labels;
}

// The level above `labels`: adjacent regions merged in random order until
// `target` regions are left.
LabelMap mergeLevel(const LabelMap& labels, int32_t count, int32_t target, int32_t width,
                    int32_t height, std::mt19937& random) {
  std::vector<std::pair<int32_t, int32_t>> pairs;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const int32_t a = labels[size_t(y * width + x)];
      if (x + 1 < width && labels[size_t(y * width + x + 1)] != a)
        pairs.push_back(std::minmax(a, labels[size_t(y * width + x + 1)]));
      if (y + 1 < height && labels[size_t((y + 1) * width + x)] != a)
        pairs.push_back(std::minmax(a, labels[size_t((y + 1) * width + x)]));
    }
  std::sort(pairs.begin(), pairs.end());
  // A long shared border yields the same pair many times; without duplicates each adjacent pair
  // has an equal chance in the shuffle.
  pairs.erase(std::unique(pairs.begin(), pairs.end()), pairs.end());
  std::shuffle(pairs.begin(), pairs.end(), random);
  UnionFind regions(count);
  int32_t left = count;
  for (const auto& [a, b] : pairs) {
    if (left <= target) break;
    // Earlier merges may already have joined a and b through other regions, so the roots are
    // compared and left drops only for a real join.
    const int32_t ra = regions.find(a), rb = regions.find(b);
    if (ra == rb) continue;
    regions.attach(std::max(ra, rb), std::min(ra, rb));
    --left;
  }
  LabelMap merged(labels.size());
  // The roots leave gaps in the numbering, so the caller has to renumber before using the map as a
  // level.
  for (size_t p = 0; p < labels.size(); ++p) merged[p] = regions.find(labels[p]);
  return merged;
}

void putInt(std::ofstream& out, int32_t v) {
  // Shifting bytes out of the unsigned value gives little-endian files on any host: 640 is written
  // as 80 02 00 00 in hex.
  const uint32_t u = uint32_t(v);
  const char bytes[4] = {char(u & 0xff), char((u >> 8) & 0xff), char((u >> 16) & 0xff),
                         char((u >> 24) & 0xff)};
  out.write(bytes, 4);
}

}  // namespace

GeneratedSegmentation generateSegmentation(int32_t width, int32_t height, int32_t regions,
                                           uint32_t seed) {
  GeneratedSegmentation s;
  s.width = width;
  s.height = height;
  std::mt19937 random(seed);
  // Caps the seeds at one per pixel, which growCells needs; width * height must itself fit in
  // int32_t.
  regions = std::max(1, std::min<int32_t>(regions, width * height));
  LabelMap labels = growCells(width, height, regions, random);
  int32_t count = renumber(labels);
  // A constant share per level, so that level 50 would hold about one region.
  const double share = std::pow(1.0 / double(count), 1.0 / double(levelCount - 1));
  for (int32_t l = 0; l < levelCount; ++l) {
    s.labelMaps.push_back(labels);
    s.nRegions.push_back(count);
    // From 1000 regions the share is about 0.871, giving 871, then 759. At small counts rounding
    // can stall, as 3 * 0.871 rounds back to 3, and the level repeats; the forced 1 at l = 49
    // makes level 50 a single region regardless.
    const int32_t target =
        l + 2 >= levelCount ? 1 : std::max(1, int32_t(std::lround(double(count) * share)));
    labels = mergeLevel(labels, count, target, width, height, random);
    count = renumber(labels);
  }
  return s;
}

bool writeSegmentation(const GeneratedSegmentation& s, const std::string& dir,
                       const std::string& image) {
  namespace fs = std::filesystem;
  std::error_code error;
  // The error code goes unchecked because a missing folder shows up later as a stream that failed
  // to open.
  fs::create_directories(dir + "/labels/" + image, error);
  fs::create_directories(dir + "/regions", error);
  const int32_t w = s.width, h = s.height;
  for (size_t l = 0; l < s.labelMaps.size(); ++l) {
    std::ofstream out(
        dir + "/labels/" + image + "/" + image + "_" + std::to_string((l + 1) * 5) + ".label",
        std::ios::binary);
    putInt(out, w);
    putInt(out, h);
    putInt(out, s.nRegions[l]);
    for (int32_t v : s.labelMaps[l]) putInt(out, v + 1);
    if (!out) return false;
  }

  // One record per distinct region: a region of level l whose pixels are
  // those of one region of level l - 1 keeps that region's record.
  std::ofstream regionsOut(dir + "/regions/" + image + ".region", std::ios::binary);
  std::ofstream corrOut(dir + "/regions/" + image + ".corr", std::ios::binary);
  std::vector<std::vector<int32_t>> corr(s.labelMaps.size());
  std::vector<std::vector<int32_t>> records;  // per record its pixels, raster order
  std::vector<size_t> recordLevel;            // per record the level that made it
  std::vector<int32_t> previousRecord, previousSize;
  for (size_t l = 0; l < s.labelMaps.size(); ++l) {
    const LabelMap& labels = s.labelMaps[l];
    const int32_t n = s.nRegions[l];
    std::vector<std::vector<int32_t>> pixels(static_cast<size_t>(n));
    for (size_t p = 0; p < labels.size(); ++p) pixels[size_t(labels[p])].push_back(int32_t(p));
    corr[l].resize(size_t(n));
    for (int32_t r = 0; r < n; ++r) {
      const std::vector<int32_t>& own = pixels[size_t(r)];
      if (l > 0) {
        const int32_t below = s.labelMaps[l - 1][size_t(own[0])];
        // Levels nest, so r contains the whole region below that holds its first pixel, and equal
        // sizes mean equal pixel sets. A region of 120 pixels merged from 80 and 40 matches
        // neither size and gets a new record.
        if (previousSize[size_t(below)] == int32_t(own.size())) {
          corr[l][size_t(r)] = previousRecord[size_t(below)];
          continue;
        }
      }
      // An index from 0 into records, whereas the region file numbers the same record k + 1.
      corr[l][size_t(r)] = int32_t(records.size());
      records.push_back(own);
      recordLevel.push_back(l);
    }
    previousRecord = corr[l];
    previousSize.assign(size_t(n), 0);
    for (int32_t r = 0; r < n; ++r) previousSize[size_t(r)] = int32_t(pixels[size_t(r)].size());
  }
  putInt(regionsOut, int32_t(records.size()));
  for (size_t k = 0; k < records.size(); ++k) {
    const std::vector<int32_t>& own = records[k];
    // Labels are renumbered at each level, so the border test needs the map of the level that made
    // the record.
    const LabelMap& labels = s.labelMaps[recordLevel[k]];
    const int32_t label = labels[size_t(own[0])];
    std::vector<int32_t> border;
    for (int32_t p : own) {
      const int32_t x = p % w, y = p / w;
      // The image-edge tests come first so that the neighbour lookups never leave the map.
      if (x == 0 || y == 0 || x == w - 1 || y == h - 1 || labels[size_t(p - 1)] != label ||
          labels[size_t(p + 1)] != label || labels[size_t(p - w)] != label ||
          labels[size_t(p + w)] != label)
        border.push_back(p);
    }
    putInt(regionsOut, int32_t(k) + 1);
    putInt(regionsOut, int32_t(border.size()));
    for (int32_t p : border) {
      putInt(regionsOut, p % w);
      putInt(regionsOut, p / w);
    }
    putInt(regionsOut, int32_t(own.size()));
    for (int32_t p : own) {
      putInt(regionsOut, p % w);
      putInt(regionsOut, p / w);
    }
  }
  putInt(corrOut, int32_t(corr.size()));
  for (const std::vector<int32_t>& row : corr) {
    putInt(corrOut, int32_t(row.size()));
    for (int32_t c : row) putInt(corrOut, c);
  }
  // Stream failures are sticky, so one check at the end covers all the earlier writes.
  return bool(regionsOut) && bool(corrOut);
}

#include "tulvane/hierarchy/edge_extraction.hpp"

#include <algorithm>

#include "tulvane/hierarchy/region_contours.hpp"

namespace {

// The state of one pair's walk, shared by the walks of both contours.
struct PairWalk {
  int32_t runs = 0;
  bool start = true;
};

// Walks `contour`, putting every point that is not yet visited and touches
// `other` into the pair's current run. Returns false when a new run would
// exceed `maxEdges`.
bool walkContour(const std::vector<Point>& contour, int32_t other, int32_t i, int32_t j,
                 const LabelMap& labels, int32_t width, int32_t height,
                 std::vector<unsigned char>& visited, LevelEdges& level, PairWalk& walk,
                 int32_t maxEdges) {
  for (const Point& p : contour) {
    const size_t at = size_t(p.y) * size_t(width) + size_t(p.x);
    // The mask first: a pixel already in an edge ends the run whatever it touches.
    const bool qualifies =
        visited[at] == 0 && touchesRegion(p.x, p.y, other, labels, width, height) == 1;
    if (!qualifies) {
      if (walk.runs > 0) walk.start = true;
      continue;
    }
    if (walk.start) {
      walk.start = false;
      ++walk.runs;
      ++level.numEdges;
      if (level.numEdges > maxEdges) return false;
      const size_t e = size_t(level.numEdges - 1);
      if (level.edges.size() <= e) {
        level.edges.resize(e + 1);
        level.edgeLens.resize(e + 1, 0);
        level.edgeRegions.resize(e + 1);
      }
      level.edges[e].clear();
      level.edgeLens[e] = 0;
    }
    const size_t e = size_t(level.numEdges - 1);
    level.edges[e].push_back(p);
    ++level.edgeLens[e];
    visited[at] = 1;
    level.edgeRegions[e] = {i, j};
  }
  return true;
}

// The edges of the adjacent pair (i, j) from their contours `ci` and `cj`.
// Returns false when a run would exceed `maxEdges`.
bool extractPair(const std::vector<Point>& ci, const std::vector<Point>& cj, int32_t i, int32_t j,
                 const LabelMap& labels, int32_t width, int32_t height,
                 std::vector<unsigned char>& visited, std::vector<Point>& merged,
                 LevelEdges& level, int32_t maxEdges) {
  PairWalk walk;
  if (!walkContour(ci, j, i, j, labels, width, height, visited, level, walk, maxEdges))
    return false;
  // Region i's contour touches j nowhere: take the edges from j's side.
  if (walk.runs == 0 &&
      !walkContour(cj, i, i, j, labels, width, height, visited, level, walk, maxEdges))
    return false;
  if (walk.runs > 1) {
    // The contour's starting point may have split one stretch in two.
    const size_t first = size_t(level.numEdges - walk.runs);
    const size_t last = size_t(level.numEdges - 1);
    const Point a = level.edges[first].front();
    const Point b = level.edges[last].back();
    if (pointsAdjacent(a.x, a.y, b.x, b.y)) {
      merged.assign(level.edges[last].begin(), level.edges[last].end());
      merged.insert(merged.end(), level.edges[first].begin(), level.edges[first].end());
      level.edges[first].assign(merged.begin(), merged.end());
      level.edgeLens[first] += level.edgeLens[last];
      level.edgeLens[last] = 0;
      std::vector<Point>().swap(level.edges[last]);
      --level.numEdges;
    }
  }
  return true;
}

// Cuts the tables down to the level's edges.
void cutTables(LevelEdges& level) {
  const size_t n = size_t(level.numEdges);
  level.edges.resize(n);
  level.edges.shrink_to_fit();
  level.edgeLens.resize(n);
  level.edgeLens.shrink_to_fit();
  level.edgeRegions.resize(n);
  level.edgeRegions.shrink_to_fit();
}

}  // namespace

ExtractStatus extractEdges(const LabelMap& labels, int32_t nRegions, int32_t width,
                           int32_t height, LevelEdges& level, int32_t maxEdges) {
  level = LevelEdges{};
  if (nRegions < 1 || width < 1 || height < 1) return ExtractStatus::ok;

  // Only the regions present take room and time.
  const LabelIndex index = indexLabels(labels, nRegions, width, height);
  const size_t m = index.labels.size();
  std::vector<std::vector<Point>> contours(m);
  size_t longest = 0;
  for (size_t k = 0; k < m; ++k) {
    int32_t nPts = 0;
    contours[k] = regionContour(index, index.labels[k], nPts);
    longest = std::max(longest, contours[k].size());
  }
  const std::vector<RegionPair> pairs = regionAdjacency(index, contours);

  std::vector<unsigned char> visited(size_t(width) * size_t(height), 0);
  std::vector<Point> merged;
  merged.reserve(longest);
  auto contourOf = [&](int32_t label) -> const std::vector<Point>& {
    return contours[size_t(std::lower_bound(index.labels.begin(), index.labels.end(), label) -
                           index.labels.begin())];
  };
  for (const RegionPair& pair : pairs)
    if (!extractPair(contourOf(pair[0]), contourOf(pair[1]), pair[0], pair[1], labels, width,
                     height, visited, merged, level, maxEdges))
      return ExtractStatus::tooManyEdges;
  cutTables(level);
  return ExtractStatus::ok;
}

ExtractStatus extractEdgesReference(const LabelMap& labels, int32_t nRegions, int32_t width,
                                    int32_t height, LevelEdges& level, int32_t maxEdges) {
  level = LevelEdges{};
  if (nRegions < 1 || width < 1 || height < 1) return ExtractStatus::ok;

  std::vector<std::vector<Point>> contours(static_cast<size_t>(nRegions));
  std::vector<int32_t> counts(size_t(nRegions), 0);
  size_t longest = 0;
  for (int32_t r = 0; r < nRegions; ++r) {
    contours[size_t(r)] = regionContourReference(labels, r, width, height, counts[size_t(r)]);
    longest = std::max(longest, contours[size_t(r)].size());
  }
  const std::vector<int32_t> adjacency =
      regionAdjacencyReference(contours, counts, labels, nRegions, width, height);

  std::vector<unsigned char> visited(size_t(width) * size_t(height), 0);
  std::vector<Point> merged;
  merged.reserve(longest);
  for (int32_t i = 0; i < nRegions; ++i)
    for (int32_t j = i + 1; j < nRegions; ++j)
      if (adjacency[size_t(i) * size_t(nRegions) + size_t(j)] != 0 &&
          !extractPair(contours[size_t(i)], contours[size_t(j)], i, j, labels, width, height,
                       visited, merged, level, maxEdges))
        return ExtractStatus::tooManyEdges;
  cutTables(level);
  return ExtractStatus::ok;
}

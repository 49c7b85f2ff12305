#include "tulvane/hierarchy/segmentation/edge_extraction.hpp"

#include <algorithm>
#include <utility>

#include "tulvane/hierarchy/segmentation/region_contours.hpp"

namespace tulvane {

namespace {

// The state of one pair's walk, shared by the walks of both contours.
struct PairWalk {
  int32_t runs = 0;
  bool start = true;
};

// Puts the qualifying point `p` (pixel `at`) into the pair's current run,
// beginning a new edge when the walk asks for one. False when that edge would
// exceed `maxEdges`.
bool addToRun(const Point& p, size_t at, int32_t i, int32_t j, std::vector<unsigned char>& visited,
              LevelEdges& level, PairWalk& walk, int32_t maxEdges) {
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
  return true;
}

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
    if (!addToRun(p, at, i, j, visited, level, walk, maxEdges)) return false;
  }
  return true;
}

// Joins the pair's first and last run when the contour's starting point split
// one stretch in two.
void joinAtStart(const PairWalk& walk, std::vector<Point>& merged, LevelEdges& level) {
  if (walk.runs <= 1) return;
  const size_t first = size_t(level.numEdges - walk.runs);
  const size_t last = size_t(level.numEdges - 1);
  const Point a = level.edges[first].front();
  const Point b = level.edges[last].back();
  if (!pointsAdjacent(a.x, a.y, b.x, b.y)) return;
  merged.assign(level.edges[last].begin(), level.edges[last].end());
  merged.insert(merged.end(), level.edges[first].begin(), level.edges[first].end());
  level.edges[first].assign(merged.begin(), merged.end());
  level.edgeLens[first] += level.edgeLens[last];
  level.edgeLens[last] = 0;
  std::vector<Point>().swap(level.edges[last]);
  --level.numEdges;
}

// The edges of the adjacent pair (i, j) from their contours `ci` and `cj`.
// Returns false when a run would exceed `maxEdges`.
bool extractPair(const std::vector<Point>& ci, const std::vector<Point>& cj, int32_t i, int32_t j,
                 const LabelMap& labels, int32_t width, int32_t height,
                 std::vector<unsigned char>& visited, std::vector<Point>& merged, LevelEdges& level,
                 int32_t maxEdges) {
  PairWalk walk;
  if (!walkContour(ci, j, i, j, labels, width, height, visited, level, walk, maxEdges))
    return false;
  // Region i's contour touches j nowhere: take the edges from j's side.
  if (walk.runs == 0 &&
      !walkContour(cj, i, i, j, labels, width, height, visited, level, walk, maxEdges))
    return false;
  joinAtStart(walk, merged, level);
  return true;
}

// The walk of `walkContour` over only the contour positions `positions`
// (increasing) whose points touch the other region: a gap between two of them
// stands for points that do not qualify.
bool walkContacts(const std::vector<Point>& contour, const std::array<int32_t, 2>* from,
                  const std::array<int32_t, 2>* to, int32_t i, int32_t j, int32_t width,
                  std::vector<unsigned char>& visited, LevelEdges& level, PairWalk& walk,
                  int32_t maxEdges) {
  int32_t last = -2;
  for (const std::array<int32_t, 2>* c = from; c != to; ++c) {
    const int32_t s = (*c)[1];
    if (s != last + 1 && walk.runs > 0) walk.start = true;
    last = s;
    const Point& p = contour[size_t(s)];
    const size_t at = size_t(p.y) * size_t(width) + size_t(p.x);
    if (visited[at] != 0) {
      if (walk.runs > 0) walk.start = true;
      continue;
    }
    if (!addToRun(p, at, i, j, visited, level, walk, maxEdges)) return false;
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

ExtractStatus extractEdges(const LabelMap& labels, int32_t nRegions, int32_t width, int32_t height,
                           LevelEdges& level, int32_t maxEdges, int32_t threads) {
  level = LevelEdges{};
  if (nRegions < 1 || width < 1 || height < 1) return ExtractStatus::ok;

  // Only the regions present take room and time.
  const LabelIndex index = indexLabels(labels, nRegions, width, height, threads);
  const std::vector<std::vector<Point>> contours = indexedContours(index, threads);
  size_t longest = 0;
  for (const std::vector<Point>& contour : contours) longest = std::max(longest, contour.size());
  const ContourContacts contacts = contourContacts(index, contours, threads);
  const std::vector<RegionPair> pairs = adjacentRegions(contacts);

  std::vector<unsigned char> visited(size_t(width) * size_t(height), 0);
  std::vector<Point> merged;
  merged.reserve(longest);
  // Region k's contact points with region r, in contour order.
  auto touching = [&](int32_t k, int32_t r) {
    const auto* begin = contacts.contacts.data() + contacts.first[size_t(k)];
    const auto* end = contacts.contacts.data() + contacts.first[size_t(k) + 1];
    const auto* from = std::lower_bound(begin, end, std::array<int32_t, 2>{r, 0});
    const auto* to = std::lower_bound(from, end, std::array<int32_t, 2>{r + 1, 0});
    return std::make_pair(from, to);
  };
  for (const RegionPair& pair : pairs) {
    // Regions are numbered in label order: the pairs come in label order.
    const int32_t i = index.labels[size_t(pair[0])], j = index.labels[size_t(pair[1])];
    PairWalk walk;
    const auto [iFrom, iTo] = touching(pair[0], pair[1]);
    if (!walkContacts(contours[size_t(pair[0])], iFrom, iTo, i, j, width, visited, level, walk,
                      maxEdges))
      return ExtractStatus::tooManyEdges;
    // Region i's contour touches j nowhere: take the edges from j's side.
    if (walk.runs == 0) {
      const auto [jFrom, jTo] = touching(pair[1], pair[0]);
      if (!walkContacts(contours[size_t(pair[1])], jFrom, jTo, i, j, width, visited, level, walk,
                        maxEdges))
        return ExtractStatus::tooManyEdges;
    }
    joinAtStart(walk, merged, level);
  }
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

}  // namespace tulvane

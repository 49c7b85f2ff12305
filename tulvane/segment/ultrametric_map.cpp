/*
 * Converts between contour matrices and merge trees, and renders a matrix as a 16-bit picture.
 * Reading activates entries level by level in one growing union-find, labels the pixels from its
 * components, and adds a tree node wherever several earlier regions have become one. Writing goes
 * the other way: it asks the tree for the merge height of neighbouring leaves and maps that height
 * to a value. That mapping and the reader share the same level boundaries, (i + 1) / n computed in
 * double, so a written value falls into the intended level when read at the default level count.
 */
#include "tulvane/segment/ultrametric_map.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "common/union_find.hpp"
#include "formats/segmentation/segmentation.hpp"

namespace tulvane {

namespace {

constexpr int32_t none = -1;
constexpr int32_t defaultLevels = maxLevels;

// The 0..1 threshold of level i of n, as the reader compares.
double levelThreshold(int32_t i, int32_t n) { return double(i + 1) / double(n); }

}  // namespace

// Fills out as it goes, so after notUltrametric it holds the levels finished before the offending
// one. After badSize it is empty and offending is -1.
ContourStatus readContourHierarchy(const ContourMatrix& ucm2, int32_t nLevels,
                                   ContourHierarchy& out, int32_t& offending) {
  out = ContourHierarchy{};
  offending = -1;
  const int32_t rows = ucm2.rows, cols = ucm2.cols;
  if (rows < 3 || cols < 3 || rows % 2 == 0 || cols % 2 == 0 ||
      ucm2.values.size() != size_t(rows) * size_t(cols))
    return ContourStatus::badSize;
  // Every entry is a node of the union-find below.
  if (int64_t(rows) * cols > std::numeric_limits<int32_t>::max()) return ContourStatus::badSize;
  const int32_t width = (cols - 1) / 2, height = (rows - 1) / 2;
  // Out-of-range level counts are brought into range instead of being refused, which also keeps
  // the divisions by nLevels valid.
  nLevels = std::clamp(nLevels, 1, int32_t(maxLevels));
  out.width = width;
  out.height = height;
  const size_t pixels = size_t(width) * size_t(height);
  const std::vector<double>& v = ucm2.values;
  const auto at = [cols](int32_t r, int32_t c) { return size_t(r) * size_t(cols) + size_t(c); };
  const auto pixelAt = [&](int32_t x, int32_t y) { return at(2 * y + 1, 2 * x + 1); };

  UnionFind components(int32_t(v.size()));
  std::vector<char> active(v.size(), 0);
  // Indexed by union-find root, hence one slot per matrix entry and not per pixel.
  std::vector<int32_t> rootLabel(v.size(), none);  // scratch, reset per level
  std::vector<int32_t> prevLabel(pixels), label(pixels);
  std::vector<int32_t> nodeOfPrevLabel;  // per label of the level before: its tree node
  const double below = -std::numeric_limits<double>::infinity();

  for (int32_t i = 0; i < nLevels; ++i) {
    const double t = levelThreshold(i, nLevels);
    // Level i takes the entries in (from, t], so each entry is activated at most once over all
    // levels. Level 0 has no lower bound and takes everything up to t.
    const double from = i == 0 ? below : levelThreshold(i - 1, nLevels);
    // Entries that join at this level, each with its active 8-neighbours.
    for (int32_t r = 0; r < rows; ++r)
      for (int32_t c = 0; c < cols; ++c) {
        const size_t e = at(r, c);
        // NaN joins nothing: it is never <= t.
        if (!(v[e] <= t) || (i > 0 && !(v[e] > from))) continue;
        // Marked before its neighbours are looked at. Of two adjacent entries joining at the same
        // level, the one scanned later finds the other active and makes the join.
        active[e] = 1;
        for (int32_t dr = -1; dr <= 1; ++dr)
          for (int32_t dc = -1; dc <= 1; ++dc) {
            const int32_t rr = r + dr, cc = c + dc;
            if ((dr == 0 && dc == 0) || rr < 0 || cc < 0 || rr >= rows || cc >= cols) continue;
            if (active[at(rr, cc)]) components.join(int32_t(e), int32_t(at(rr, cc)));
          }
      }
    // Labels in raster order of each region's first pixel.
    int32_t n = 0;
    std::vector<size_t> touched;
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const size_t e = pixelAt(x, y);
        if (!active[e]) {
          offending = i;
          return ContourStatus::notUltrametric;
        }
        const int32_t root = components.find(int32_t(e));
        if (rootLabel[size_t(root)] == none) {
          rootLabel[size_t(root)] = n++;
          touched.push_back(size_t(root));
        }
        label[size_t(y) * size_t(width) + size_t(x)] = rootLabel[size_t(root)];
      }
    // Only the slots used are reset, which avoids refilling the whole matrix-sized array. It has
    // to happen before the next level, whose joins can change the roots.
    for (size_t root : touched) rootLabel[root] = none;
    // A contour entry above t between pixels of one region.
    const auto lab = [&](int32_t x, int32_t y) {
      return label[size_t(y) * size_t(width) + size_t(x)];
    };
    for (int32_t y = 0; y < height; ++y)
      for (int32_t x = 0; x < width; ++x) {
        const bool east = x + 1 < width, south = y + 1 < height;
        // The east and south flags come first and keep both the matrix and the label reads inside
        // the image. A corner counts only when all four pixels around it share one label, as a
        // contour may otherwise pass through it.
        if ((east && v[at(2 * y + 1, 2 * x + 2)] > t && lab(x, y) == lab(x + 1, y)) ||
            (south && v[at(2 * y + 2, 2 * x + 1)] > t && lab(x, y) == lab(x, y + 1)) ||
            (east && south && v[at(2 * y + 2, 2 * x + 2)] > t && lab(x, y) == lab(x + 1, y) &&
             lab(x, y) == lab(x, y + 1) && lab(x, y) == lab(x + 1, y + 1))) {
          offending = i;
          return ContourStatus::notUltrametric;
        }
      }

    // The tree: level 0 gives the leaves; a later region made of several
    // regions of the level before is a new node.
    if (i == 0) {
      out.leaves = label;
      out.tree.nLeaves = n;
      out.tree.parent.assign(size_t(n), -1);
      out.tree.height.assign(size_t(n), 0.0);
      nodeOfPrevLabel.resize(size_t(n));
      for (int32_t k = 0; k < n; ++k) nodeOfPrevLabel[size_t(k)] = k;
    } else {
      std::vector<int32_t> firstPart(static_cast<size_t>(n), none);
      std::vector<int32_t> nodeOfLabel(static_cast<size_t>(n), none);
      // The lower end of this level's interval on the 0..255 scale. Level 3 of 51 gives 15, which
      // is below that level's threshold of 20 but not below the 15 of level 2, so a strict cut
      // forms the region at level 3.
      const double h = 255.0 * double(i) / double(nLevels);
      for (size_t p = 0; p < pixels; ++p) {
        const int32_t node = nodeOfPrevLabel[size_t(prevLabel[p])];
        const int32_t k = label[p];
        // The first pixel's node stands for the label until a second part turns up. A region that
        // did not change therefore keeps its node and adds nothing to the tree.
        if (firstPart[size_t(k)] == none) {
          firstPart[size_t(k)] = node;
          nodeOfLabel[size_t(k)] = node;
        } else if (node != firstPart[size_t(k)] && out.tree.parent[size_t(node)] == -1) {
          // A second part: the label's region is a merge node.
          if (nodeOfLabel[size_t(k)] == firstPart[size_t(k)]) {
            nodeOfLabel[size_t(k)] = int32_t(out.tree.parent.size());
            out.tree.parent.push_back(-1);
            out.tree.height.push_back(h);
            out.tree.parent[size_t(firstPart[size_t(k)])] = nodeOfLabel[size_t(k)];
          }
          out.tree.parent[size_t(node)] = nodeOfLabel[size_t(k)];
        }
      }
      nodeOfPrevLabel.swap(nodeOfLabel);
    }
    // The old labels left in label are harmless, since the next level overwrites every pixel
    // before reading any.
    prevLabel.swap(label);
    out.thresholds.push_back(255.0 * t);
    if (n == 1) break;
  }
  return ContourStatus::ok;
}

double contourValueOfHeight(double height) {
  // Written as a negation so that NaN also lands here. The result is above 1, the last level's
  // threshold, so the entry joins at no level.
  if (!(height < 255.0)) return std::nextafter(1.0, 2.0);
  // Height 15 gives k = 3 and the interval (3/51, 4/51]. 15/255 equals 3/51, which the reader
  // would already take at level 2, so the value is moved to the next double above and joins at
  // level 3.
  const int32_t k = int32_t(std::floor(std::max(height, 0.0) / levelStep));
  const double low = double(k) / double(defaultLevels);  // must stay above
  const double high = double(k + 1) / double(defaultLevels);
  double value = height / 255.0;
  if (value > high) value = high;
  if (!(value > low)) value = std::nextafter(low, 2.0);
  return height <= 0 ? 0.0 : value;
}

ContourMatrix contourMatrixOf(const MergeTree& tree, const std::vector<int32_t>& leaves,
                              int32_t width, int32_t height) {
  ContourMatrix m;
  m.rows = 2 * height + 1;
  m.cols = 2 * width + 1;
  m.values.assign(size_t(m.rows) * size_t(m.cols), 0.0);
  // Every 4-neighbour pair of pixels in two leaves, once per leaf pair.
  std::vector<std::pair<int32_t, int32_t>> pairs;
  // Runs in step with pairs: index k names two leaves there and the matrix entry between their
  // pixels here. All heights can then be fetched in one call.
  std::vector<size_t> entryOfPair;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      const size_t p = size_t(y) * size_t(width) + size_t(x);
      if (x + 1 < width && leaves[p] != leaves[p + 1]) {
        pairs.emplace_back(leaves[p], leaves[p + 1]);
        entryOfPair.push_back(size_t(2 * y + 1) * size_t(m.cols) + size_t(2 * x + 2));
      }
      if (y + 1 < height && leaves[p] != leaves[p + size_t(width)]) {
        pairs.emplace_back(leaves[p], leaves[p + size_t(width)]);
        entryOfPair.push_back(size_t(2 * y + 2) * size_t(m.cols) + size_t(2 * x + 1));
      }
    }
  const std::vector<double> heights = pairMergeHeights(tree, pairs);
  for (size_t k = 0; k < pairs.size(); ++k)
    m.values[entryOfPair[k]] = contourValueOfHeight(heights[k]);
  // Corners: the largest of the entries between pixels meeting there.
  for (int32_t r = 0; r < m.rows; r += 2)
    for (int32_t c = 0; c < m.cols; c += 2) {
      double top = 0;
      // These four lie on one even and one odd index, so the loop reads no corner it has written.
      // The range test drops positions outside the matrix and on its outer rim, so a corner on the
      // top row takes only the entry below it, and the matrix's own four corners stay 0.
      const int32_t around[4][2] = {{r - 1, c}, {r + 1, c}, {r, c - 1}, {r, c + 1}};
      for (const auto& rc : around)
        if (rc[0] > 0 && rc[1] > 0 && rc[0] < m.rows - 1 && rc[1] < m.cols - 1)
          top = std::max(top, m.values[size_t(rc[0]) * size_t(m.cols) + size_t(rc[1])]);
      m.values[size_t(r) * size_t(m.cols) + size_t(c)] = top;
    }
  return m;
}

std::vector<uint16_t> contourPicture(const ContourMatrix& ucm2, double top) {
  const int32_t width = (ucm2.cols - 1) / 2, height = (ucm2.rows - 1) / 2;
  std::vector<uint16_t> picture(size_t(width) * size_t(height), 0);
  if (!(top > 0)) return picture;
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      // For the last pixel column 2x + 2 is cols - 1, so the index stays inside the matrix, and
      // rows work the same way. With top 0.5, a value of 0.25 gives 32767.5 and is rounded to
      // 32768.
      const double v = ucm2.values[size_t(2 * y + 2) * size_t(ucm2.cols) + size_t(2 * x + 2)];
      picture[size_t(y) * size_t(width) + size_t(x)] =
          uint16_t(std::lround(std::clamp(v / top, 0.0, 1.0) * 65535.0));
    }
  return picture;
}

}  // namespace tulvane

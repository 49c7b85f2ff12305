#include "tulvane/hierarchy/segmentation/region_contours.hpp"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>

#include <opencv2/imgproc.hpp>

#include "common/task_runner.hpp"

namespace tulvane {

namespace {

// How many pieces [0, count) is cut into for `threads` threads: a few per
// thread, so that uneven pieces even out, each of at least `grain` items
// (below that, starting threads costs more than it saves), at most `most`;
// one for one thread.
size_t piecesFor(size_t count, int32_t threads, size_t grain, size_t most = SIZE_MAX) {
  if (threads <= 1 || count <= 1) return 1;
  return std::max<size_t>(
      1, std::min({size_t(threads) * 4, most, count / std::max<size_t>(grain, 1)}));
}

// Grains: rows of about 64K pixels; regions, about 256 a piece.
size_t rowGrain(int32_t width) { return std::max<size_t>(1, (size_t(1) << 16) / size_t(width)); }
constexpr size_t regionGrain = 256;

// Runs `body(k, begin, end)` for the `pieces` runs k of [0, count) of about
// equal length, on up to `threads` threads; an exception of a piece (out of
// memory) reaches the caller once every piece has ended.
template <typename Body>
void forEachPiece(size_t count, size_t pieces, int32_t threads, Body body) {
  if (pieces <= 1 || threads <= 1) {
    body(size_t(0), size_t(0), count);
    return;
  }
  std::vector<std::exception_ptr> thrown(pieces);
  const size_t failed = runIndexedTasks(pieces, threads, [&](size_t k) {
    try {
      body(k, count * k / pieces, count * (k + 1) / pieces);
      return true;
    } catch (...) {
      thrown[k] = std::current_exception();
      return false;
    }
  });
  if (failed < pieces) std::rethrow_exception(thrown[failed]);
}

bool inside(int32_t x, int32_t y, int32_t width, int32_t height) {
  return x >= 0 && x < width && y >= 0 && y < height;
}

// Walks the contour in order and reports whether one of its points touches `other`.
bool contourTouches(const std::vector<Point>& contour, int32_t nPts, int32_t other,
                    const LabelMap& labels, int32_t width, int32_t height) {
  const size_t n = std::min(contour.size(), static_cast<size_t>(std::max(nPts, 0)));
  for (size_t k = 0; k < n; ++k)
    if (touchesRegion(contour[k].x, contour[k].y, other, labels, width, height)) return true;
  return false;
}

// Copies the first contour the tracer returns; further components of the
// region are left to their neighbours' contours.
std::vector<Point> firstContour(const std::vector<std::vector<cv::Point>>& contours,
                                int32_t& nPts) {
  std::vector<Point> contour;
  nPts = 0;
  if (contours.empty()) return contour;
  const std::vector<cv::Point>& first = contours[0];
  contour.reserve(first.size());
  for (const cv::Point& p : first) contour.push_back(Point{p.x, p.y});
  nPts = static_cast<int32_t>(contour.size());
  return contour;
}

// The contour of region k of the index, traced on its widened bounding box.
std::vector<Point> traceRegion(const LabelIndex& index, size_t k, int32_t& nPts) {
  const PixelBox& b = index.boxes[k];
  // A ring of background round the region wherever the image goes on; at
  // the image border the tracer sees background beyond the image as always.
  const int32_t x0 = std::max(b.x0 - 1, 0);
  const int32_t y0 = std::max(b.y0 - 1, 0);
  const int32_t x1 = std::min(b.x1 + 1, index.width - 1);
  const int32_t y1 = std::min(b.y1 + 1, index.height - 1);
  cv::Mat mask(y1 - y0 + 1, x1 - x0 + 1, CV_8UC1);
  const int32_t region = int32_t(k);
  for (int32_t y = y0; y <= y1; ++y) {
    const int32_t* in = index.regionAt.data() + size_t(y) * size_t(index.width) + size_t(x0);
    uchar* out = mask.ptr<uchar>(y - y0);
    for (int32_t x = 0; x <= x1 - x0; ++x) out[x] = in[x] == region ? 255 : 0;
  }
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE, cv::Point(x0, y0));
  return firstContour(contours, nPts);
}

}  // namespace

LabelIndex indexLabels(const LabelMap& labels, int32_t n, int32_t width, int32_t height,
                       int32_t threads) {
  if (threads > 1 || width < 1 || height < 1 || n < 1)
    return indexLabelsInPasses(labels, n, width, height, threads);
  const size_t pixels = size_t(width) * size_t(height);
  // One pass for the labels present and their boxes, by label, in a table
  // grown up to a quarter of the pixel count (its boxes then take no more
  // room than the map); a greater label takes the passes above instead.
  constexpr int32_t big = std::numeric_limits<int32_t>::max();
  const PixelBox none{big, big, -1, -1};
  const size_t most = pixels / 4;
  std::vector<PixelBox> byLabel;
  for (size_t y = 0; y < size_t(height); ++y) {
    const int32_t* row = labels.data() + y * size_t(width);
    for (int32_t x = 0; x < width;) {
      const int32_t l = row[x];
      const int32_t start = x;
      while (x < width && row[x] == l) ++x;
      if (uint32_t(l) >= uint32_t(n)) continue;
      if (size_t(l) >= byLabel.size()) {
        if (size_t(l) >= most) return indexLabelsInPasses(labels, n, width, height, 1);
        byLabel.resize(std::min(std::max(size_t(l) + 1, 2 * byLabel.size()), most), none);
      }
      PixelBox& b = byLabel[size_t(l)];
      b.x0 = std::min(b.x0, start);
      b.y0 = std::min(b.y0, int32_t(y));
      b.x1 = std::max(b.x1, x - 1);
      b.y1 = int32_t(y);
    }
  }
  LabelIndex index;
  index.width = width;
  index.height = height;
  std::vector<int32_t> regionOf(byLabel.size(), -1);
  for (size_t l = 0; l < byLabel.size(); ++l) {
    if (byLabel[l].y1 < 0) continue;
    regionOf[l] = int32_t(index.labels.size());
    index.labels.push_back(int32_t(l));
    index.boxes.push_back(byLabel[l]);
  }
  // Every label of 0..n-1 on the map is below the table's size.
  index.regionAt.resize(pixels);
  for (size_t p = 0; p < pixels; ++p) {
    const int32_t l = labels[p];
    index.regionAt[p] = uint32_t(l) < uint32_t(n) ? regionOf[size_t(l)] : -1;
  }
  return index;
}

LabelIndex indexLabelsInPasses(const LabelMap& labels, int32_t n, int32_t width, int32_t height,
                               int32_t threads) {
  LabelIndex index;
  if (width < 1 || height < 1) return index;
  index.width = width;
  index.height = height;
  const size_t pixels = size_t(width) * size_t(height);
  index.regionAt.assign(pixels, -1);
  if (n < 1) return index;
  auto isRegion = [n](int32_t l) { return uint32_t(l) < uint32_t(n); };
  const size_t rows = size_t(height);
  const size_t bands = piecesFor(rows, threads, rowGrain(width));
  std::vector<int32_t> bandTop(bands, -1);
  forEachPiece(rows, bands, threads, [&](size_t k, size_t y0, size_t y1) {
    int32_t top = -1;
    for (size_t p = y0 * size_t(width); p < y1 * size_t(width); ++p)
      if (isRegion(labels[p])) top = std::max(top, labels[p]);
    bandTop[k] = top;
  });
  const int32_t top = *std::max_element(bandTop.begin(), bandTop.end());
  if (top < 0) return index;

  // The regions present, numbered in increasing label order: a table by label
  // up to the greatest label present when that is below twice the pixel
  // count, else a sorted list of the labels present.
  if (size_t(top) < 2 * pixels) {
    constexpr int32_t present = -2;
    std::vector<int32_t> regionOf(size_t(top) + 1, -1);
    for (size_t p = 0; p < pixels; ++p)
      if (isRegion(labels[p])) regionOf[size_t(labels[p])] = present;
    for (int32_t l = 0; l <= top; ++l) {
      if (regionOf[size_t(l)] != present) continue;
      regionOf[size_t(l)] = int32_t(index.labels.size());
      index.labels.push_back(l);
    }
    forEachPiece(rows, bands, threads, [&](size_t, size_t y0, size_t y1) {
      for (size_t p = y0 * size_t(width); p < y1 * size_t(width); ++p)
        if (isRegion(labels[p])) index.regionAt[p] = regionOf[size_t(labels[p])];
    });
  } else {
    for (size_t p = 0; p < pixels; ++p)
      if (isRegion(labels[p])) index.labels.push_back(labels[p]);
    std::sort(index.labels.begin(), index.labels.end());
    index.labels.erase(std::unique(index.labels.begin(), index.labels.end()), index.labels.end());
    for (size_t p = 0; p < pixels; ++p)
      if (isRegion(labels[p]))
        index.regionAt[p] =
            int32_t(std::lower_bound(index.labels.begin(), index.labels.end(), labels[p]) -
                    index.labels.begin());
  }

  // The boxes, one run of a region along a row at a time; with several
  // threads each band of rows has boxes of its own, merged after (as many
  // bands as keep their tables within the size of the map).
  constexpr int32_t big = std::numeric_limits<int32_t>::max();
  const size_t m = index.labels.size();
  const PixelBox none{big, big, -1, -1};
  auto boxRows = [&](std::vector<PixelBox>& boxes, size_t y0, size_t y1) {
    for (size_t y = y0; y < y1; ++y) {
      const int32_t* row = index.regionAt.data() + y * size_t(width);
      for (int32_t x = 0; x < width;) {
        const int32_t r = row[x];
        const int32_t start = x;
        while (x < width && row[x] == r) ++x;
        if (r < 0) continue;
        PixelBox& b = boxes[size_t(r)];
        b.x0 = std::min(b.x0, start);
        b.y0 = std::min(b.y0, int32_t(y));
        b.x1 = std::max(b.x1, x - 1);
        b.y1 = int32_t(y);
      }
    }
  };
  const size_t boxBands =
      piecesFor(rows, threads, rowGrain(width),
                std::max<size_t>(1, std::min(size_t(threads), pixels / (4 * m))));
  if (boxBands <= 1) {
    index.boxes.assign(m, none);
    boxRows(index.boxes, 0, rows);
    return index;
  }
  std::vector<std::vector<PixelBox>> bandBoxes(boxBands);
  forEachPiece(rows, boxBands, threads, [&](size_t k, size_t y0, size_t y1) {
    bandBoxes[k].assign(m, none);
    boxRows(bandBoxes[k], y0, y1);
  });
  index.boxes = std::move(bandBoxes[0]);
  for (size_t k = 1; k < boxBands; ++k)
    for (size_t r = 0; r < m; ++r) {
      const PixelBox& b = bandBoxes[k][r];
      if (b.y1 < 0) continue;
      PixelBox& into = index.boxes[r];
      into.x0 = std::min(into.x0, b.x0);
      into.y0 = std::min(into.y0, b.y0);
      into.x1 = std::max(into.x1, b.x1);
      into.y1 = std::max(into.y1, b.y1);
    }
  return index;
}

std::vector<Point> regionContour(const LabelIndex& index, int32_t label, int32_t& nPts) {
  nPts = 0;
  const auto at = std::lower_bound(index.labels.begin(), index.labels.end(), label);
  if (at == index.labels.end() || *at != label) return {};
  return traceRegion(index, size_t(at - index.labels.begin()), nPts);
}

std::vector<Point> regionContourReference(const LabelMap& labels, int32_t label, int32_t width,
                                          int32_t height, int32_t& nPts) {
  nPts = 0;
  std::vector<Point> contour;
  if (width < 1 || height < 1) return contour;
  cv::Mat mask(height, width, CV_8UC1, cv::Scalar(0));
  for (int32_t y = 0; y < height; ++y) {
    const int32_t* row = labels.data() + size_t(y) * size_t(width);
    uchar* out = mask.ptr<uchar>(y);
    for (int32_t x = 0; x < width; ++x)
      if (row[x] == label) out[x] = 255;
  }
  std::vector<std::vector<cv::Point>> contours;
  cv::findContours(mask, contours, cv::RETR_EXTERNAL, cv::CHAIN_APPROX_NONE);
  return firstContour(contours, nPts);
}

int32_t touchesRegion(int32_t x, int32_t y, int32_t label, const LabelMap& labels, int32_t width,
                      int32_t height) {
  static const int32_t dx[8] = {1, 1, 1, -1, -1, -1, 0, 0};
  static const int32_t dy[8] = {0, 1, -1, 0, 1, -1, -1, 1};
  for (int k = 0; k < 8; ++k) {
    const int32_t nx = x + dx[k];
    const int32_t ny = y + dy[k];
    if (inside(nx, ny, width, height) && labels[size_t(ny) * size_t(width) + size_t(nx)] == label)
      return 1;
  }
  return 0;
}

ContourContacts contourContacts(const LabelIndex& index,
                                const std::vector<std::vector<Point>>& contours, int32_t threads) {
  static const int32_t dx[8] = {1, 1, 1, -1, -1, -1, 0, 0};
  static const int32_t dy[8] = {0, 1, -1, 0, 1, -1, -1, 1};
  const size_t m = std::min(index.labels.size(), contours.size());
  const int32_t width = index.width, height = index.height;
  const int32_t* regionAt = index.regionAt.data();
  // Per piece of regions: each region's contacts in contour order, and per
  // neighbour region the region that last met it and its count, then its
  // place; the contacts of one neighbour are already in contour order, so
  // placing them by neighbour sorts them by neighbour and then position.
  struct Scratch {
    std::vector<int32_t> lastSeenBy, slot, neighbours;
    std::vector<std::array<int32_t, 2>> found;
  };
  // Region k's contacts appended to `out`, sorted.
  auto contactsOf = [&](size_t k, std::vector<std::array<int32_t, 2>>& out, Scratch& scratch) {
    const int32_t self = int32_t(k);
    if (scratch.lastSeenBy.empty()) {
      scratch.lastSeenBy.assign(m, -1);
      scratch.slot.assign(m, 0);
    }
    std::vector<std::array<int32_t, 2>>& found = scratch.found;
    found.clear();
    scratch.neighbours.clear();
    for (size_t s = 0; s < contours[k].size(); ++s) {
      const Point& p = contours[k][s];
      const bool interior = p.x > 0 && p.y > 0 && p.x < width - 1 && p.y < height - 1;
      const size_t pointBegin = found.size();
      for (int d = 0; d < 8; ++d) {
        const int32_t nx = p.x + dx[d];
        const int32_t ny = p.y + dy[d];
        if (!interior && !inside(nx, ny, width, height)) continue;
        const int32_t r = regionAt[size_t(ny) * size_t(width) + size_t(nx)];
        if (r < 0 || r == self || size_t(r) >= m) continue;
        // Each region once per point.
        bool seen = false;
        for (size_t q = pointBegin; q < found.size() && !seen; ++q) seen = found[q][0] == r;
        if (seen) continue;
        found.push_back({r, int32_t(s)});
        if (scratch.lastSeenBy[size_t(r)] != self) {
          scratch.lastSeenBy[size_t(r)] = self;
          scratch.slot[size_t(r)] = 0;
          scratch.neighbours.push_back(r);
        }
        ++scratch.slot[size_t(r)];
      }
    }
    std::sort(scratch.neighbours.begin(), scratch.neighbours.end());
    size_t place = out.size();
    for (int32_t r : scratch.neighbours) {
      const int32_t count = scratch.slot[size_t(r)];
      scratch.slot[size_t(r)] = int32_t(place);
      place += size_t(count);
    }
    out.resize(place);
    for (const std::array<int32_t, 2>& contact : found)
      out[size_t(scratch.slot[size_t(contact[0])]++)] = contact;
  };
  ContourContacts c;
  c.first.assign(m + 1, 0);
  const size_t pieces = piecesFor(m, threads, regionGrain);
  if (pieces <= 1) {
    Scratch scratch;
    for (size_t k = 0; k < m; ++k) {
      contactsOf(k, c.contacts, scratch);
      c.first[k + 1] = int32_t(c.contacts.size());
    }
    return c;
  }
  // Each piece of regions into a list of its own, joined in region order.
  std::vector<std::vector<std::array<int32_t, 2>>> pieceContacts(pieces);
  forEachPiece(m, pieces, threads, [&](size_t piece, size_t from, size_t to) {
    Scratch scratch;
    for (size_t k = from; k < to; ++k) {
      contactsOf(k, pieceContacts[piece], scratch);
      c.first[k + 1] = int32_t(pieceContacts[piece].size());
    }
  });
  size_t total = 0;
  for (const auto& list : pieceContacts) total += list.size();
  c.contacts.reserve(total);
  for (size_t piece = 0; piece < pieces; ++piece) {
    const int32_t offset = int32_t(c.contacts.size());
    for (size_t k = m * piece / pieces; k < m * (piece + 1) / pieces; ++k) c.first[k + 1] += offset;
    c.contacts.insert(c.contacts.end(), pieceContacts[piece].begin(), pieceContacts[piece].end());
    std::vector<std::array<int32_t, 2>>().swap(pieceContacts[piece]);
  }
  return c;
}

ContourContacts contourContactsReference(const LabelIndex& index,
                                         const std::vector<std::vector<Point>>& contours) {
  static const int32_t dx[8] = {1, 1, 1, -1, -1, -1, 0, 0};
  static const int32_t dy[8] = {0, 1, -1, 0, 1, -1, -1, 1};
  const size_t m = std::min(index.labels.size(), contours.size());
  ContourContacts c;
  c.first.assign(m + 1, 0);
  for (size_t k = 0; k < m; ++k) {
    const size_t begin = c.contacts.size();
    for (size_t s = 0; s < contours[k].size(); ++s) {
      const Point& p = contours[k][s];
      const size_t pointBegin = c.contacts.size();
      for (int d = 0; d < 8; ++d) {
        const int32_t nx = p.x + dx[d];
        const int32_t ny = p.y + dy[d];
        if (!inside(nx, ny, index.width, index.height)) continue;
        const int32_t r = index.regionAt[size_t(ny) * size_t(index.width) + size_t(nx)];
        if (r < 0 || r == int32_t(k) || size_t(r) >= m) continue;
        // Each region once per point.
        bool seen = false;
        for (size_t q = pointBegin; q < c.contacts.size() && !seen; ++q)
          seen = c.contacts[q][0] == r;
        if (!seen) c.contacts.push_back({r, int32_t(s)});
      }
    }
    std::sort(c.contacts.begin() + ptrdiff_t(begin), c.contacts.end());
    c.first[k + 1] = int32_t(c.contacts.size());
  }
  return c;
}

std::vector<std::vector<Point>> indexedContours(const LabelIndex& index, int32_t threads) {
  const size_t m = index.labels.size();
  std::vector<std::vector<Point>> contours(m);
  forEachPiece(m, piecesFor(m, threads, regionGrain), threads, [&](size_t, size_t from, size_t to) {
    for (size_t k = from; k < to; ++k) {
      int32_t nPts = 0;
      contours[k] = traceRegion(index, k, nPts);
    }
  });
  return contours;
}

std::vector<RegionPair> adjacentRegions(const ContourContacts& contacts) {
  // Each region's neighbours through its own contour; an enclosed region is
  // found from its own side, since each contour holds an outer border only.
  // Every pair goes to the list of its smaller region, and the short lists
  // are sorted one by one: the pairs in increasing i and then j without
  // sorting them all.
  const size_t m = contacts.first.empty() ? 0 : contacts.first.size() - 1;
  auto forEachNeighbour = [&](auto visit) {
    for (size_t k = 0; k < m; ++k)
      for (int32_t q = contacts.first[k]; q < contacts.first[k + 1]; ++q) {
        const int32_t r = contacts.contacts[size_t(q)][0];
        if (q > contacts.first[k] && contacts.contacts[size_t(q - 1)][0] == r) continue;
        visit(int32_t(k), r);
      }
  };
  std::vector<int32_t> start(m + 1, 0);
  forEachNeighbour([&](int32_t k, int32_t r) { ++start[size_t(std::min(k, r)) + 1]; });
  for (size_t k = 0; k < m; ++k) start[k + 1] += start[k];
  std::vector<int32_t> partners(static_cast<size_t>(start[m]));
  std::vector<int32_t> filled(start.begin(), start.end() - 1);
  forEachNeighbour([&](int32_t k, int32_t r) {
    partners[size_t(filled[size_t(std::min(k, r))]++)] = std::max(k, r);
  });
  std::vector<RegionPair> pairs;
  pairs.reserve(partners.size());
  for (size_t i = 0; i < m; ++i) {
    auto from = partners.begin() + start[i], to = partners.begin() + start[i + 1];
    std::sort(from, to);
    for (auto j = from; j != to; ++j)
      if (j == from || *j != *(j - 1)) pairs.push_back({int32_t(i), *j});
  }
  return pairs;
}

std::vector<RegionPair> regionAdjacency(const LabelIndex& index,
                                        const std::vector<std::vector<Point>>& contours) {
  std::vector<RegionPair> pairs = adjacentRegions(contourContacts(index, contours));
  // Regions are numbered in label order, so the pairs stay in label order.
  for (RegionPair& pair : pairs)
    pair = {index.labels[size_t(pair[0])], index.labels[size_t(pair[1])]};
  return pairs;
}

std::vector<int32_t> regionAdjacencyReference(const std::vector<std::vector<Point>>& contours,
                                              const std::vector<int32_t>& nPts,
                                              const LabelMap& labels, int32_t n, int32_t width,
                                              int32_t height) {
  if (n < 1) return {};
  std::vector<int32_t> adjacency(size_t(n) * size_t(n), 0);
  for (int32_t i = 0; i < n; ++i) {
    for (int32_t j = i + 1; j < n; ++j) {
      // Each contour holds an outer border only, so a region enclosed by
      // another is found from its own side.
      if (contourTouches(contours[size_t(i)], nPts[size_t(i)], j, labels, width, height) ||
          contourTouches(contours[size_t(j)], nPts[size_t(j)], i, labels, width, height)) {
        adjacency[size_t(i) * size_t(n) + size_t(j)] = 1;
        adjacency[size_t(j) * size_t(n) + size_t(i)] = 1;
      }
    }
  }
  return adjacency;
}

int32_t pointsAdjacent(int32_t x1, int32_t y1, int32_t x2, int32_t y2) {
  const int64_t dx = int64_t(x2) - int64_t(x1);
  const int64_t dy = int64_t(y2) - int64_t(y1);
  if (dx == 0 && dy == 0) return 0;
  return dx >= -1 && dx <= 1 && dy >= -1 && dy <= 1 ? 1 : 0;
}

std::vector<std::vector<Point>> groupPixelsByLabel(const LabelMap& labels, int32_t n,
                                                   std::vector<int32_t>& counts, int32_t width,
                                                   int32_t height) {
  counts.assign(size_t(std::max(n, 0)), 0);
  std::vector<std::vector<Point>> lists(counts.size());
  if (width < 1 || height < 1) return lists;
  const size_t pixels = size_t(width) * size_t(height);
  for (size_t k = 0; k < pixels; ++k)
    if (labels[k] >= 0 && labels[k] < n) ++counts[size_t(labels[k])];
  for (size_t l = 0; l < lists.size(); ++l) lists[l].reserve(size_t(counts[l]));
  for (int32_t x = 0; x < width; ++x) {
    for (int32_t y = 0; y < height; ++y) {
      const int32_t l = labels[size_t(y) * size_t(width) + size_t(x)];
      if (l >= 0 && l < n) lists[size_t(l)].push_back(Point{x, y});
    }
  }
  return lists;
}

int32_t isNotLocalMax(int32_t x, int32_t y, const std::vector<int32_t>& values, int32_t width,
                      int32_t height) {
  if (!inside(x, y, width, height)) return 0;
  const int32_t centre = values[size_t(y) * size_t(width) + size_t(x)];
  for (int32_t dy = -1; dy <= 1; ++dy) {
    for (int32_t dx = -1; dx <= 1; ++dx) {
      if (dx == 0 && dy == 0) continue;
      const int32_t nx = x + dx;
      const int32_t ny = y + dy;
      if (inside(nx, ny, width, height) && values[size_t(ny) * size_t(width) + size_t(nx)] > centre)
        return 1;
    }
  }
  return 0;
}

}  // namespace tulvane

#include "tulvane/evaluate/boundary_thinning.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace tulvane {

namespace {

using RemovalTable = std::array<std::array<uint8_t, 256>, 2>;

// Bit k of a neighbourhood code is the neighbour k steps anticlockwise from
// the east one: 0 east, 1 north-east, 2 north, 3 north-west, 4 west,
// 5 south-west, 6 south, 7 south-east.
constexpr int neighbourDx[8] = {1, 1, 0, -1, -1, -1, 0, 1};
constexpr int neighbourDy[8] = {0, -1, -1, -1, 0, 1, 1, 1};

bool bit(unsigned code, int k) { return (code >> (k & 7) & 1) != 0; }

// Guo and Hall's conditions on the neighbourhood `code`; pass 0 uses G3,
// pass 1 G3'.
bool removableBenchmark(unsigned code, int pass) {
  int crossings = 0;  // G1: exactly one 4-connected crossing
  for (int i = 0; i < 8; i += 2)
    if (!bit(code, i) && (bit(code, i + 1) || bit(code, i + 2))) ++crossings;
  int n1 = 0, n2 = 0;  // G2: 2 <= min(N1, N2) <= 3
  for (int k = 1; k < 8; k += 2) {
    n1 += bit(code, k) || bit(code, k - 1);
    n2 += bit(code, k) || bit(code, k + 1);
  }
  const int n = std::min(n1, n2);
  const bool g3 = pass == 0 ? !((bit(code, 1) || bit(code, 2) || !bit(code, 7)) && bit(code, 0))
                            : !((bit(code, 5) || bit(code, 6) || !bit(code, 3)) && bit(code, 4));
  return crossings == 1 && n >= 2 && n <= 3 && g3;
}

// OpenCV's variant, in the same neighbour order: p2 = north, p3 = north-east,
// p4 = east, ..., p9 = north-west (clockwise from the north).
bool removableOpenCv(unsigned code, int pass) {
  const int p2 = bit(code, 2), p3 = bit(code, 1), p4 = bit(code, 0), p5 = bit(code, 7);
  const int p6 = bit(code, 6), p7 = bit(code, 5), p8 = bit(code, 4), p9 = bit(code, 3);
  const int c =
      ((!p2) & (p3 | p4)) + ((!p4) & (p5 | p6)) + ((!p6) & (p7 | p8)) + ((!p8) & (p9 | p2));
  const int n1 = (p9 | p2) + (p3 | p4) + (p5 | p6) + (p7 | p8);
  const int n2 = (p2 | p3) + (p4 | p5) + (p6 | p7) + (p8 | p9);
  const int n = std::min(n1, n2);
  const int m = pass == 0 ? ((p6 | p7 | (!p9)) & p8) : ((p2 | p3 | (!p5)) & p4);
  return c == 1 && n >= 2 && n <= 3 && m == 0;
}

template <bool (*removable)(unsigned, int)>
const RemovalTable& tableOf() {
  static const RemovalTable table = [] {
    RemovalTable t{};
    for (int pass = 0; pass < 2; ++pass)
      for (unsigned code = 0; code < 256; ++code) t[pass][code] = removable(code, pass);
    return t;
  }();
  return table;
}

// The neighbourhood code of pixel (x, y); outside the image is background.
unsigned codeAt(const std::vector<uint8_t>& img, int w, int h, int x, int y) {
  unsigned code = 0;
  for (int k = 0; k < 8; ++k) {
    const int nx = x + neighbourDx[k], ny = y + neighbourDy[k];
    if (nx >= 0 && ny >= 0 && nx < w && ny < h && img[size_t(ny) * w + nx] != 0) code |= 1u << k;
  }
  return code;
}

// Passes over the pixels that may change, until an iteration of both passes
// removes nothing. Pixels of the outermost rows and columns take part only
// when `border`; each pass judges every pixel on the picture as it was before
// it. Only a pixel next to a removal can change its verdict in either pass.
void thinByTable(std::vector<uint8_t>& img, int w, int h, const RemovalTable& table, bool border) {
  for (uint8_t& p : img) p = p != 0;
  if (w <= 0 || h <= 0) return;
  const int lo = border ? 0 : 1;
  const int hiX = border ? w : w - 1, hiY = border ? h : h - 1;
  if (hiX <= lo || hiY <= lo) return;
  std::vector<int32_t> candidates[2];
  std::vector<uint8_t> queued[2];
  for (int pass = 0; pass < 2; ++pass) {
    queued[pass].assign(img.size(), 0);
    for (int y = lo; y < hiY; ++y)
      for (int x = lo; x < hiX; ++x) {
        const int32_t p = y * w + x;
        if (img[p] != 0) {
          candidates[pass].push_back(p);
          queued[pass][p] = 1;
        }
      }
  }
  std::vector<int32_t> list, removed;
  for (;;) {
    size_t changes = 0;
    for (int pass = 0; pass < 2; ++pass) {
      list.swap(candidates[pass]);
      candidates[pass].clear();
      removed.clear();
      for (int32_t p : list) {
        queued[pass][p] = 0;
        if (img[p] == 0) continue;
        if (table[pass][codeAt(img, w, h, p % w, p / w)]) removed.push_back(p);
      }
      for (int32_t p : removed) img[p] = 0;
      for (int32_t p : removed)
        for (int k = 0; k < 8; ++k) {
          const int x = p % w + neighbourDx[k], y = p / w + neighbourDy[k];
          if (x < lo || y < lo || x >= hiX || y >= hiY) continue;
          const int32_t q = y * w + x;
          if (img[q] == 0) continue;
          for (int other = 0; other < 2; ++other)
            if (!queued[other][q]) {
              queued[other][q] = 1;
              candidates[other].push_back(q);
            }
        }
      changes += removed.size();
    }
    if (changes == 0) break;
  }
}

}  // namespace

void thinBoundaries(std::vector<uint8_t>& img, int w, int h) {
  thinByTable(img, w, h, tableOf<removableBenchmark>(), true);
}

void thinBoundariesPlain(std::vector<uint8_t>& img, int w, int h) {
  for (uint8_t& p : img) p = p != 0;
  const RemovalTable& table = tableOf<removableBenchmark>();
  std::vector<uint8_t> remove(img.size());
  for (bool changed = true; changed;) {
    changed = false;
    for (int pass = 0; pass < 2; ++pass) {
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const size_t p = size_t(y) * w + x;
          remove[p] = img[p] != 0 && table[pass][codeAt(img, w, h, x, y)];
        }
      for (size_t p = 0; p < img.size(); ++p)
        if (remove[p]) {
          img[p] = 0;
          changed = true;
        }
    }
  }
}

void thinInteriorGuoHall(std::vector<uint8_t>& img, int w, int h) {
  thinByTable(img, w, h, tableOf<removableOpenCv>(), false);
}

}  // namespace tulvane

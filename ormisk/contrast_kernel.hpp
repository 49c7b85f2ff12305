// The rows of the fast contrast map: one kernel source, compiled once per
// instruction set (contrast_fast.cpp without extra flags, contrast_avx2.cpp
// and contrast_avx512.cpp with theirs). Internal to those files.
//
// Every pixel gives exactly the value of contrastMapReference: each lane of
// a vector runs the scalar sequence of one pixel, with the same IEEE double
// operations in the same order (no reassociation, no contraction: the
// targets build with -ffp-contract=off), so which instruction set runs, and
// on how many threads, changes only the time.
//
// Two ways through a row:
// - Tabled, for maxHalf <= 3 and n <= 3, at columns where no rectangle is
//   clipped in x: per chunk of up to `chunkPixels` pixels the squared mean
//   differences of every rectangle-pair shape (direction, hx, hy, t) are
//   computed once per channel as contiguous runs (vectorised), then each
//   pixel's 60 draws pick its 60 shapes from that table, several pixels at a
//   time. Rows near the top or bottom clip rectangles in y, which is the same
//   for every column of a row, so they stay on this way.
// - Direct, pixel by pixel as the reference does it, for the columns within
//   2 * maxHalf of the left and right edges and for every other maxHalf or n.
//
// The table reads, per block of rows, a copy of the integral sums' rows it
// needs, converted to double (exactly), with one zero row above the image
// and one zero column on its left, so every rectangle takes the four-term sum
// (S - I(x0-1, y1)) + (I(x0-1, y0-1) - I(x1, y0-1)): a missing term reads an
// exact +0.0, which leaves each sum, and after squaring each difference, as
// the reference's branches give it.
//
// No standard-library templates below: code instantiated in one of these
// files must not be picked by the linker for another built with other flags.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ormisk/contrast_constants.hpp"
#include "ormisk/random_generator.hpp"

namespace ormisk {

// What every path of one contrast map reads; made by contrast_fast.cpp.
struct ContrastPlan {
  const float* sums = nullptr;  // n integral sums planes of width x height
  size_t plane = 0;             // width * height
  int width = 0;
  int height = 0;
  int n = 0;
  int maxHalf = 0;
  float scale = 0.0f;                  // 1 / (60 n) as a float
  const float* reciprocals = nullptr;  // entry c = float(1 / c), or none
  int largestTabledHalf = 0;           // odd divisors 2h + 1 tabled up to this h
  const uint64_t* oddMagic = nullptr;  // entry h: multiplier for % (2h + 1)
};

// Pixels per chunk of the tabled way; the scratch holds one table.
constexpr int chunkPixels = 64;
constexpr int largestLanes = 16;
// Doubles of scratch a row kernel needs for `plan`.
size_t contrastScratchDoubles(const ContrastPlan& plan);

// Rows y0 .. y1 - 1 into out (W x H), the generator in `state` as the
// sequential loop has it at pixel (0, y0). `scratch` holds
// contrastScratchDoubles(plan) doubles, zero-filled once.
void contrastRowsPortable(const ContrastPlan& plan, int y0, int y1, uint32_t state, float* out,
                          double* scratch);
void contrastRowsAvx2(const ContrastPlan& plan, int y0, int y1, uint32_t state, float* out,
                      double* scratch);
void contrastRowsAvx512(const ContrastPlan& plan, int y0, int y1, uint32_t state, float* out,
                        double* scratch);

}  // namespace ormisk

#ifdef CONTRAST_KERNEL_BODY

#if defined(__AVX2__)
// gcc 12's AVX-512 intrinsics start from an "undefined" vector that its
// uninitialised-use warning mistakes for a fault; the warning points into the
// header, so it is silenced there alone.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#pragma GCC diagnostic pop
#endif

namespace ormisk {
namespace {
namespace kernel {

// --- generator -------------------------------------------------------------

// The step's constants and randomJump come from random_generator.hpp; the
// kernel uses nothing of it with external linkage.

inline uint32_t jumped(uint32_t state, const RandomJump& jump) { return jump.a * state + jump.c; }

inline uint32_t drawOf(uint32_t state) { return (state >> 16) & 0x7FFFu; }

// --- division-free remainders ------------------------------------------------

// r % d for draws r < 2^15 and divisors 1 <= d <= 32767: with
// magic = floor(2^32 / d) + 1, floor(r * magic / 2^32) = floor(r / d) as long
// as r * d < 2^32, which holds.
inline uint64_t magicOf(uint32_t d) { return (uint64_t{1} << 32) / d + 1u; }

inline uint32_t remainderOf(uint32_t r, uint32_t d, uint64_t magic) {
  const uint32_t q = static_cast<uint32_t>((r * magic) >> 32);
  return r - q * d;
}

// The same for the compile-time divisors of the tabled way, in 32 bits (so a
// vector lane holds it): shift 15 + bits(d) keeps r * magic below 2^32.
template <uint32_t D>
struct SmallDivisor {
  static constexpr uint32_t bits = D <= 1 ? 0 : D <= 2 ? 1 : D <= 4 ? 2 : D <= 8 ? 3 : 4;
  static constexpr uint32_t shift = 15 + bits;
  static constexpr uint32_t magic = static_cast<uint32_t>((uint64_t{1} << shift) / D + 1u);
  static_assert(D >= 1 && D <= 15, "small divisors only");
  static uint32_t remainder(uint32_t r) { return r - ((r * magic) >> shift) * D; }
};

// r % (2 h + 3) for h = 0 .. M - 1, the lane's h chosen without a branch.
template <int M>
inline uint32_t oddRemainder(uint32_t r, uint32_t h) {
  static_assert(M >= 1 && M <= 3, "tabled half-sizes only");
  uint32_t q = (r * SmallDivisor<3>::magic) >> SmallDivisor<3>::shift;
  if (M >= 2) {
    const uint32_t q5 = (r * SmallDivisor<5>::magic) >> SmallDivisor<5>::shift;
    q = h == 1 ? q5 : q;
  }
  if (M >= 3) {
    const uint32_t q7 = (r * SmallDivisor<7>::magic) >> SmallDivisor<7>::shift;
    q = h == 2 ? q7 : q;
  }
  return r - q * (2u * h + 3u);
}

// --- rectangles ------------------------------------------------------------

inline int atLeast(int v, int low) { return v < low ? low : v; }
inline int atMost(int v, int high) { return v > high ? high : v; }

// Sum over the clamped rectangle x0..x1, y0..y1 of one integral sums plane,
// with the reference's grouping of terms.
inline double rectangleSum(const float* sums, size_t width, int x0, int y0, int x1, int y1) {
  auto at = [sums, width](int x, int y) {
    return static_cast<double>(sums[static_cast<size_t>(y) * width + static_cast<size_t>(x)]);
  };
  double s = at(x1, y1);
  if (x0 > 0 && y0 > 0) {
    s = (s - at(x0 - 1, y1)) + (at(x0 - 1, y0 - 1) - at(x1, y0 - 1));
  } else if (x0 > 0) {
    s = s - at(x0 - 1, y1);
  } else if (y0 > 0) {
    s = s - at(x1, y0 - 1);
  }
  return s;
}

inline double reciprocalOf(const ContrastPlan& plan, int count) {
  return plan.reciprocals ? static_cast<double>(plan.reciprocals[count])
                          : static_cast<double>(static_cast<float>(1.0 / count));
}

// --- direct way --------------------------------------------------------------

// One pair's n squared differences added to acc, rounded once, from the
// rectangles before clamping.
inline float addDirectPair(const ContrastPlan& plan, float acc, int ax0, int ay0, int ax1, int ay1,
                           int bx0, int by0, int bx1, int by1) {
  const int wLast = plan.width - 1, hLast = plan.height - 1;
  ax0 = atLeast(ax0, 0);
  ay0 = atLeast(ay0, 0);
  ax1 = atMost(ax1, wLast);
  ay1 = atMost(ay1, hLast);
  bx0 = atLeast(bx0, 0);
  by0 = atLeast(by0, 0);
  bx1 = atMost(bx1, wLast);
  by1 = atMost(by1, hLast);
  const double ra = reciprocalOf(plan, (ax1 - ax0 + 1) * (ay1 - ay0 + 1));
  const double rb = reciprocalOf(plan, (bx1 - bx0 + 1) * (by1 - by0 + 1));
  const size_t width = static_cast<size_t>(plan.width);
  double total = acc;
  for (int k = 0; k < plan.n; ++k) {
    const float* z = plan.sums + static_cast<size_t>(k) * plan.plane;
    const double ma = rectangleSum(z, width, ax0, ay0, ax1, ay1) * ra;
    const double mb = rectangleSum(z, width, bx0, by0, bx1, by1) * rb;
    const double d = ma - mb;
    total += d * d;
  }
  return static_cast<float>(total);
}

inline uint32_t remainderOdd(const ContrastPlan& plan, uint32_t r, int h) {
  if (h <= plan.largestTabledHalf) return remainderOf(r, 2u * h + 1u, plan.oddMagic[h]);
  return r % (2u * static_cast<uint32_t>(h) + 1u);
}

// The score of pixel (x, y), drawing its 180 numbers from `state`.
inline float directPixel(const ContrastPlan& plan, int x, int y, uint32_t& state, uint32_t maxHalf,
                         uint64_t halfMagic) {
  // Draws are below 2^15, so a larger maxHalf leaves them as they are.
  auto half = [&](uint32_t r) {
    return static_cast<int>(maxHalf > 32767u ? r : remainderOf(r, maxHalf, halfMagic)) + 1;
  };
  float acc = 0.0f;
  for (int s = 0; s < 30; ++s) {
    {
      state = state * randomMultiplier + randomIncrement;
      const int hx = half(drawOf(state));
      state = state * randomMultiplier + randomIncrement;
      const int hy = half(drawOf(state));
      state = state * randomMultiplier + randomIncrement;
      const int t = static_cast<int>(remainderOdd(plan, drawOf(state), hy)) - hy;
      acc = addDirectPair(plan, acc, x, y - hy + t, x + 2 * hx, y + hy + t, x - 2 * hx, y - hy - t,
                          x, y + hy - t);
    }
    {
      state = state * randomMultiplier + randomIncrement;
      const int hx = half(drawOf(state));
      state = state * randomMultiplier + randomIncrement;
      const int hy = half(drawOf(state));
      state = state * randomMultiplier + randomIncrement;
      const int t = static_cast<int>(remainderOdd(plan, drawOf(state), hx)) - hx;
      acc = addDirectPair(plan, acc, x - hx + t, y, x + hx + t, y + 2 * hy, x - hx - t, y - 2 * hy,
                          x + hx - t, y);
    }
  }
  return static_cast<float>(static_cast<double>(acc) * static_cast<double>(plan.scale));
}

inline void directRows(const ContrastPlan& plan, int y0, int y1, uint32_t state, float* out) {
  const uint32_t maxHalf = static_cast<uint32_t>(plan.maxHalf);
  const uint64_t halfMagic = maxHalf > 32767u ? 0u : magicOf(maxHalf);
  for (int y = y0; y < y1; ++y) {
    float* row = out + static_cast<size_t>(y) * static_cast<size_t>(plan.width);
    for (int x = 0; x < plan.width; ++x)
      row[x] = directPixel(plan, x, y, state, maxHalf, halfMagic);
  }
}

// --- tabled way ----------------------------------------------------------------

// Shapes of one direction for maxHalf M: for each (hx, hy) the 2 h + 1
// offsets t across the pair, h being hy for horizontal and hx for vertical
// pairs. Horizontal shapes come first, ordered by (hx, hy, t); vertical ones
// by (hy, hx, t). With a = hx - 1, b = hy - 1 and c = t + h, the shape is
//   horizontal: a M (M + 2) + b (b + 2) + c
//   vertical:   M^2 (M + 2) + b M (M + 2) + a (a + 2) + c
template <int M>
struct Shapes {
  static constexpr int perDirection = M * M * (M + 2);
  static constexpr int count = 2 * perDirection;
  static constexpr int horizontal(int a, int b, int c) { return a * M * (M + 2) + b * (b + 2) + c; }
  static constexpr int vertical(int a, int b, int c) {
    return perDirection + b * M * (M + 2) + a * (a + 2) + c;
  }
};

// A chunk is a whole number of lane groups, so the last group of a chunk
// reads table entries below chunkPixels.
constexpr int rowStride = chunkPixels;  // doubles per table row
static_assert(chunkPixels % largestLanes == 0, "chunks of whole lane groups");

// Rows of the tabled way are done in blocks of this many; each block reads a
// window of the padded sums converted to double (exactly), so the table's
// loops load doubles straight into vector lanes.
constexpr int blockRows = 16;

// The block's window: padded rows first .. last of every channel as doubles,
// channel k at k * plane.
struct Window {
  const double* values = nullptr;
  int first = 0;         // padded row index of the window's first row
  size_t rowLength = 0;  // doubles from one window row to the next
  size_t plane = 0;
};

// A window row holds the width + 1 padded entries and some slack, so that
// rows do not lie a multiple of 4 KiB apart: the table's loops read 4 M + 2
// rows of every channel at once, and rows that map to the same cache sets
// would keep evicting each other.
inline size_t windowRowLength(int width) {
  size_t lines = (static_cast<size_t>(width) + 1 + 7) / 8;  // 64-byte lines
  while (lines % 2 == 0 || lines % 64 < 16 || lines % 64 > 48) ++lines;
  return lines * 8;
}

// One rectangle of a shape in a row: padded column offsets from the pixel
// and window row offsets, clamped in y, with its float reciprocal.
struct ShapeRect {
  int x0 = 0;         // x0 - 1 + 1 (padded), from the pixel's column
  int x1 = 0;         // x1 + 1 (padded)
  size_t top = 0;     // window row of y0 - 1, times the row length
  size_t bottom = 0;  // window row of y1, times the row length
  double reciprocal = 0.0;
};

inline ShapeRect shapeRect(const ContrastPlan& plan, const Window& window, int y, int dx0, int dy0,
                           int dx1, int dy1) {
  ShapeRect r;
  const int y0 = atLeast(y + dy0, 0), y1 = atMost(y + dy1, plan.height - 1);
  r.x0 = dx0;
  r.x1 = dx1 + 1;
  r.top = static_cast<size_t>(y0 - window.first) * window.rowLength;
  r.bottom = static_cast<size_t>(y1 + 1 - window.first) * window.rowLength;
  r.reciprocal = reciprocalOf(plan, (dx1 - dx0 + 1) * (y1 - y0 + 1));
  return r;
}

// Table rows of one shape for pixels x .. x + len - 1 of row y: row k of
// shape s holds, at entry i, pixel x + i's squared mean difference in
// channel k. No rectangle is clipped in x there.
template <int N>
inline void tableShape(const Window& window, int x, int len, const ShapeRect& a, const ShapeRect& b,
                       double* __restrict rows) {
  for (int k = 0; k < N; ++k) {
    const double* z = window.values + static_cast<size_t>(k) * window.plane + x;
    const double* __restrict a11 = z + a.bottom + a.x1;
    const double* __restrict a01 = z + a.bottom + a.x0;
    const double* __restrict a00 = z + a.top + a.x0;
    const double* __restrict a10 = z + a.top + a.x1;
    const double* __restrict b11 = z + b.bottom + b.x1;
    const double* __restrict b01 = z + b.bottom + b.x0;
    const double* __restrict b00 = z + b.top + b.x0;
    const double* __restrict b10 = z + b.top + b.x1;
    const double ra = a.reciprocal, rb = b.reciprocal;
    double* __restrict row = rows + k * rowStride;
    for (int i = 0; i < len; ++i) {
      const double sa = (a11[i] - a01[i]) + (a00[i] - a10[i]);
      const double sb = (b11[i] - b01[i]) + (b00[i] - b10[i]);
      const double d = sa * ra - sb * rb;
      row[i] = d * d;
    }
  }
}

template <int M, int N>
inline void fillTable(const ContrastPlan& plan, const Window& window, int x, int y, int len,
                      double* table) {
  using S = Shapes<M>;
  for (int a = 0; a < M; ++a) {
    const int hx = a + 1;
    for (int b = 0; b < M; ++b) {
      const int hy = b + 1;
      for (int t = -hy; t <= hy; ++t) {
        const ShapeRect first = shapeRect(plan, window, y, 0, -hy + t, 2 * hx, hy + t);
        const ShapeRect second = shapeRect(plan, window, y, -2 * hx, -hy - t, 0, hy - t);
        tableShape<N>(window, x, len, first, second,
                      table + static_cast<size_t>(S::horizontal(a, b, t + hy)) * N * rowStride);
      }
      for (int t = -hx; t <= hx; ++t) {
        const ShapeRect first = shapeRect(plan, window, y, -hx + t, 0, hx + t, 2 * hy);
        const ShapeRect second = shapeRect(plan, window, y, -hx - t, -2 * hy, hx - t, 0);
        tableShape<N>(window, x, len, first, second,
                      table + static_cast<size_t>(S::vertical(a, b, t + hx)) * N * rowStride);
      }
    }
  }
}

// Padded rows first .. last of every channel into `values` as doubles:
// padded row 0 and column 0 are zeros, padded entry (x + 1, y + 1) is the
// sum at (x, y).
inline Window fillWindow(const ContrastPlan& plan, int first, int last, double* __restrict values) {
  const size_t width = static_cast<size_t>(plan.width);
  Window window;
  window.values = values;
  window.first = first;
  window.rowLength = windowRowLength(plan.width);
  window.plane = static_cast<size_t>(last - first + 1) * window.rowLength;
  for (int k = 0; k < plan.n; ++k) {
    for (int r = first; r <= last; ++r) {
      double* __restrict target = values + static_cast<size_t>(k) * window.plane +
                                  static_cast<size_t>(r - first) * window.rowLength;
      target[0] = 0.0;
      if (r == 0) {
        for (size_t i = 0; i < width; ++i) target[i + 1] = 0.0;
        continue;
      }
      const float* __restrict source =
          plan.sums + static_cast<size_t>(k) * plan.plane + static_cast<size_t>(r - 1) * width;
      for (size_t i = 0; i < width; ++i) target[i + 1] = static_cast<double>(source[i]);
    }
  }
  return window;
}

// Adds the pair of shape id[j] to lane j's accumulator, for G lanes whose
// pixels are table entries i0 .. i0 + G - 1.
template <int N, int G>
inline void addShapes(const double* table, int i0, const int* id, float* acc) {
  for (int j = 0; j < G; ++j) {
    const double* entry = table + id[j] + i0 + j;
    double total = acc[j];
    for (int k = 0; k < N; ++k) total += entry[k * rowStride];
    acc[j] = static_cast<float>(total);
  }
}

// The scores of pixels x .. x + len - 1 of row y from a filled table, G
// pixels at a time; `state` is the generator at pixel x.
template <int M, int N, int G>
inline void scoreChunk(const ContrastPlan& plan, int len, uint32_t state, const double* table,
                       float* out) {
  using S = Shapes<M>;
  RandomJump lane[G];
  for (int j = 0; j < G; ++j) lane[j] = randomJump(static_cast<uint64_t>(drawsPerPixel) * j);
  const RandomJump group = randomJump(static_cast<uint64_t>(drawsPerPixel) * G);
  const int shapeStride = N * rowStride;
  for (int i0 = 0; i0 < len; i0 += G) {
    uint32_t st[G];
    float acc[G];
    for (int j = 0; j < G; ++j) {
      st[j] = jumped(state, lane[j]);
      acc[j] = 0.0f;
    }
    for (int s = 0; s < 30; ++s) {
      int id[G];
      for (int j = 0; j < G; ++j) {
        const uint32_t s1 = st[j] * randomMultiplier + randomIncrement;
        const uint32_t s2 = s1 * randomMultiplier + randomIncrement;
        const uint32_t s3 = s2 * randomMultiplier + randomIncrement;
        st[j] = s3;
        const uint32_t a = SmallDivisor<M>::remainder(drawOf(s1));
        const uint32_t b = SmallDivisor<M>::remainder(drawOf(s2));
        const uint32_t c = oddRemainder<M>(drawOf(s3), b);
        id[j] = static_cast<int>(a * (M * (M + 2)) + b * (b + 2) + c) * shapeStride;
      }
      addShapes<N, G>(table, i0, id, acc);
      for (int j = 0; j < G; ++j) {
        const uint32_t s1 = st[j] * randomMultiplier + randomIncrement;
        const uint32_t s2 = s1 * randomMultiplier + randomIncrement;
        const uint32_t s3 = s2 * randomMultiplier + randomIncrement;
        st[j] = s3;
        const uint32_t a = SmallDivisor<M>::remainder(drawOf(s1));
        const uint32_t b = SmallDivisor<M>::remainder(drawOf(s2));
        const uint32_t c = oddRemainder<M>(drawOf(s3), a);
        id[j] =
            static_cast<int>(S::perDirection + b * (M * (M + 2)) + a * (a + 2) + c) * shapeStride;
      }
      addShapes<N, G>(table, i0, id, acc);
    }
    const int lanes = len - i0 < G ? len - i0 : G;
    for (int j = 0; j < lanes; ++j) {
      out[i0 + j] =
          static_cast<float>(static_cast<double>(acc[j]) * static_cast<double>(plan.scale));
    }
    state = jumped(state, group);
  }
}

#if defined(__AVX2__)
// scoreChunk with the draws, remainders and shape indices of all lanes in
// one vector register of 32-bit lanes (16 with AVX-512, 8 with AVX2); each
// lane's accumulator then takes its entries as in scoreChunk.
#if defined(__AVX512F__)
struct Lanes {
  static constexpr int count = 16;
  using Int = __m512i;
  static Int load(const uint32_t* p) { return _mm512_loadu_si512(p); }
  static Int set(uint32_t v) { return _mm512_set1_epi32(static_cast<int>(v)); }
  static Int add(Int a, Int b) { return _mm512_add_epi32(a, b); }
  static Int sub(Int a, Int b) { return _mm512_sub_epi32(a, b); }
  static Int mul(Int a, Int b) { return _mm512_mullo_epi32(a, b); }
  static Int shiftRight(Int a, int n) { return _mm512_srli_epi32(a, n); }
  static Int andOf(Int a, Int b) { return _mm512_and_si512(a, b); }
  static Int where(Int h, uint32_t value, Int yes, Int no) {
    return _mm512_mask_blend_epi32(_mm512_cmpeq_epi32_mask(h, set(value)), no, yes);
  }
  static void store(int32_t* p, Int v) { _mm512_storeu_si512(p, v); }
};
#else
struct Lanes {
  static constexpr int count = 8;
  using Int = __m256i;
  static Int load(const uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  }
  static Int set(uint32_t v) { return _mm256_set1_epi32(static_cast<int>(v)); }
  static Int add(Int a, Int b) { return _mm256_add_epi32(a, b); }
  static Int sub(Int a, Int b) { return _mm256_sub_epi32(a, b); }
  static Int mul(Int a, Int b) { return _mm256_mullo_epi32(a, b); }
  static Int shiftRight(Int a, int n) { return _mm256_srli_epi32(a, n); }
  static Int andOf(Int a, Int b) { return _mm256_and_si256(a, b); }
  static Int where(Int h, uint32_t value, Int yes, Int no) {
    return _mm256_blendv_epi8(no, yes, _mm256_cmpeq_epi32(h, set(value)));
  }
  static void store(int32_t* p, Int v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }
};
#endif

template <int M>
inline Lanes::Int remainderLanes(Lanes::Int r) {
  using L = Lanes;
  const L::Int q = L::shiftRight(L::mul(r, L::set(SmallDivisor<M>::magic)), SmallDivisor<M>::shift);
  return L::sub(r, L::mul(q, L::set(M)));
}

// r % (2 h + 3) per lane, h = 0 .. M - 1.
template <int M>
inline Lanes::Int oddRemainderLanes(Lanes::Int r, Lanes::Int h) {
  using L = Lanes;
  L::Int q = L::shiftRight(L::mul(r, L::set(SmallDivisor<3>::magic)), SmallDivisor<3>::shift);
  if (M >= 2) {
    q = L::where(
        h, 1, L::shiftRight(L::mul(r, L::set(SmallDivisor<5>::magic)), SmallDivisor<5>::shift), q);
  }
  if (M >= 3) {
    q = L::where(
        h, 2, L::shiftRight(L::mul(r, L::set(SmallDivisor<7>::magic)), SmallDivisor<7>::shift), q);
  }
  const L::Int divisor = L::add(L::add(h, h), L::set(3));
  return L::sub(r, L::mul(q, divisor));
}

// The table entries are read one lane at a time: gathers are slower on the
// processors measured, and the compiler's own vectorising of that loop (which
// builds the same gathers from single loads) is kept out.
#if defined(__clang__)
#define CONTRAST_SCALAR_LOOPS
#else
#define CONTRAST_SCALAR_LOOPS __attribute__((optimize("no-tree-vectorize")))
#endif

template <int M, int N>
CONTRAST_SCALAR_LOOPS inline void scoreChunkLanes(const ContrastPlan& plan, int len, uint32_t state,
                                                  const double* table, float* out) {
  using L = Lanes;
  using S = Shapes<M>;
  constexpr int G = L::count;
  uint32_t laneA[G], laneC[G];
  for (int j = 0; j < G; ++j) {
    const RandomJump jump = randomJump(static_cast<uint64_t>(drawsPerPixel) * j);
    laneA[j] = jump.a;
    laneC[j] = jump.c;
  }
  const L::Int jumpA = L::load(laneA), jumpC = L::load(laneC);
  const L::Int stepA = L::set(randomMultiplier), stepC = L::set(randomIncrement),
               drawMask = L::set(0x7FFFu);
  const L::Int shapeStride = L::set(N * rowStride);
  const L::Int rowOfA = L::set(M * (M + 2)), vertical = L::set(S::perDirection);
  const RandomJump group = randomJump(static_cast<uint64_t>(drawsPerPixel) * G);
  auto draw = [&](L::Int& st) {
    st = L::add(L::mul(st, stepA), stepC);
    return L::andOf(L::shiftRight(st, 16), drawMask);
  };
  for (int i0 = 0; i0 < len; i0 += G) {
    L::Int st = L::add(L::mul(L::set(state), jumpA), jumpC);
    float acc[G];
    for (int j = 0; j < G; ++j) acc[j] = 0.0f;
    const double* entries = table + i0;
    int32_t index[G];
    for (int s = 0; s < 30; ++s) {
      {
        const L::Int a = remainderLanes<M>(draw(st));
        const L::Int b = remainderLanes<M>(draw(st));
        const L::Int c = oddRemainderLanes<M>(draw(st), b);
        const L::Int b2 = L::mul(b, L::add(b, L::set(2)));
        const L::Int id = L::add(L::add(L::mul(a, rowOfA), b2), c);
        L::store(index, L::mul(id, shapeStride));
        addShapes<N, G>(entries, 0, index, acc);
      }
      {
        const L::Int a = remainderLanes<M>(draw(st));
        const L::Int b = remainderLanes<M>(draw(st));
        const L::Int c = oddRemainderLanes<M>(draw(st), a);
        const L::Int a2 = L::mul(a, L::add(a, L::set(2)));
        const L::Int id = L::add(L::add(L::add(vertical, L::mul(b, rowOfA)), a2), c);
        L::store(index, L::mul(id, shapeStride));
        addShapes<N, G>(entries, 0, index, acc);
      }
    }
    const int lanes = len - i0 < G ? len - i0 : G;
    for (int j = 0; j < lanes; ++j) {
      out[i0 + j] =
          static_cast<float>(static_cast<double>(acc[j]) * static_cast<double>(plan.scale));
    }
    state = jumped(state, group);
  }
}
#endif  // __AVX2__

template <int M, int N, int G>
inline void tabledRows(const ContrastPlan& plan, int y0, int y1, uint32_t state, float* out,
                       double* scratch) {
  const int edge = 2 * M;
  const int width = plan.width;
  const uint32_t maxHalf = static_cast<uint32_t>(M);
  const uint64_t halfMagic = magicOf(maxHalf);
  double* table = scratch;
  double* windowValues = scratch + static_cast<size_t>(Shapes<M>::count) * N * rowStride;
  for (int yb = y0; yb < y1; yb += blockRows) {
    const int ye = yb + blockRows < y1 ? yb + blockRows : y1;
    // Rectangles of rows yb .. ye - 1 reach 2 M rows up and down; padded row
    // r + 1 holds image row r.
    const Window window =
        fillWindow(plan, atLeast(yb - edge, 0), atMost(ye + edge, plan.height), windowValues);
    for (int y = yb; y < ye; ++y) {
      float* row = out + static_cast<size_t>(y) * static_cast<size_t>(width);
      int x = 0;
      while (x < width) {
        if (x < edge || x >= width - edge) {
          row[x] = directPixel(plan, x, y, state, maxHalf, halfMagic);
          ++x;
          continue;
        }
        const int rest = width - edge - x;
        const int len = rest < chunkPixels ? rest : chunkPixels;
        fillTable<M, N>(plan, window, x, y, len, table);
#if defined(__AVX2__)
        scoreChunkLanes<M, N>(plan, len, state, table, row + x);
#else
        scoreChunk<M, N, G>(plan, len, state, table, row + x);
#endif
        state = jumped(state, randomJump(static_cast<uint64_t>(drawsPerPixel) * len));
        x += len;
      }
    }
  }
}

template <int G>
inline void rows(const ContrastPlan& plan, int y0, int y1, uint32_t state, float* out,
                 double* scratch) {
  const int key = plan.maxHalf <= 3 && plan.n <= 3 ? plan.maxHalf * 10 + plan.n : 0;
  switch (key) {
    case 11:
      return tabledRows<1, 1, G>(plan, y0, y1, state, out, scratch);
    case 12:
      return tabledRows<1, 2, G>(plan, y0, y1, state, out, scratch);
    case 13:
      return tabledRows<1, 3, G>(plan, y0, y1, state, out, scratch);
    case 21:
      return tabledRows<2, 1, G>(plan, y0, y1, state, out, scratch);
    case 22:
      return tabledRows<2, 2, G>(plan, y0, y1, state, out, scratch);
    case 23:
      return tabledRows<2, 3, G>(plan, y0, y1, state, out, scratch);
    case 31:
      return tabledRows<3, 1, G>(plan, y0, y1, state, out, scratch);
    case 32:
      return tabledRows<3, 2, G>(plan, y0, y1, state, out, scratch);
    case 33:
      return tabledRows<3, 3, G>(plan, y0, y1, state, out, scratch);
    default:
      return directRows(plan, y0, y1, state, out);
  }
}

}  // namespace kernel
}  // namespace

}  // namespace ormisk

#endif  // CONTRAST_KERNEL_BODY

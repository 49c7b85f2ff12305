#include "ormisk/map_stages.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "common/task_runner.hpp"
#include "ormisk/boundary_map.hpp"

namespace ormisk {

using namespace tulvane;

namespace {

// The float nearest to 1/255, as readChannel has it.
constexpr float byteScale = 0.003921569f;

size_t entries(int width, int height) {
  return static_cast<size_t>(width) * static_cast<size_t>(height);
}

// Runs body(band, first, last) over bands of 0..n-1 on up to `threads`
// threads (runBands): `bands` bands at most, the k-th
// [n * k / bands, n * (k + 1) / bands).
template <typename Body>
void inBands(int n, int bands, int threads, const Body& body) {
  if (n <= 0) return;
  bands = std::max(1, std::min(bands, n));
  runBands(bands, bands == 1 ? 1 : threads,
           [&](int k) { body(k, int(int64_t(n) * k / bands), int(int64_t(n) * (k + 1) / bands)); });
}

int bandsForThreads(int threads) {
  threads = threadCount(threads);
  return threads <= 1 ? 1 : threads * 4;
}

// The least and greatest value as normalizeRange finds them (strict
// comparisons from 1e20 and -1e20 in storage order).
struct Range {
  float low = 1e20f;
  float high = -1e20f;
  void see(float v) {
    if (v < low) low = v;
    if (v > high) high = v;
  }
};

// One range per band, then combined in band order: the same values as one
// pass over all entries, since each band's extreme is its first one of that
// value and a later band replaces it only with a strictly better one.
Range combined(const std::vector<Range>& bands) {
  Range all;
  for (const Range& r : bands) {
    if (r.low < all.low) all.low = r.low;
    if (r.high > all.high) all.high = r.high;
  }
  return all;
}

double reciprocalOfRange(const Range& r) {
  double range = static_cast<double>(r.high) - static_cast<double>(r.low);
  if (!(range > 0.0)) range = 1.0;
  return 1.0 / range;
}

float stretched(float v, float low, double reciprocal) {
  return static_cast<float>((static_cast<double>(v) - static_cast<double>(low)) * reciprocal);
}

uchar toByte(float v) { return cv::saturate_cast<uchar>(static_cast<double>(v) * 255.0); }

}  // namespace

void PlaneBlock::Release::operator()(float* p) const { std::free(p); }

PlaneBlock makePlaneBlock(int width, int height, int count) {
  constexpr size_t hugePage = size_t(2) << 20;
  PlaneBlock block;
  block.width = width;
  block.height = height;
  block.count = count;
  // Not written here: the stages' first writes are the first touch.
  const size_t bytes = std::max<size_t>(
      entries(width, height) * static_cast<size_t>(count) * sizeof(float), sizeof(float));
  const bool large = bytes >= 2 * hugePage;
  void* memory = large ? std::aligned_alloc(hugePage, (bytes + hugePage - 1) / hugePage * hugePage)
                       : std::malloc(bytes);
  if (memory == nullptr) throw std::bad_alloc();
  if (large) madvise(memory, (bytes + hugePage - 1) / hugePage * hugePage, MADV_HUGEPAGE);
  block.block.reset(static_cast<float*>(memory));
  return block;
}

void channelRowSums(const cv::Mat& image, float* sums, int threads) {
  CV_Assert(image.depth() == CV_8U);
  const int width = image.cols, height = image.rows, channels = image.channels();
  const size_t planeSize = entries(width, height);
  inBands(height, bandsForThreads(threads), threads, [&](int, int first, int last) {
    for (int y = first; y < last; ++y) {
      const uchar* row = image.ptr<uchar>(y);
      for (int k = 0; k < channels; ++k) {
        float* out = sums + static_cast<size_t>(k) * planeSize + entries(width, y);
        double running = 0.0;
        for (int x = 0; x < width; ++x) {
          const float v = static_cast<float>(static_cast<double>(row[x * channels + k]) *
                                             static_cast<double>(byteScale));
          // The first entry is the value itself; each later one the stored
          // float before it plus the value, rounded to a float.
          const float sum = x == 0 ? v : static_cast<float>(running + static_cast<double>(v));
          out[x] = sum;
          running = static_cast<double>(sum);
        }
      }
    }
  });
}

void columnSums(float* sums, int width, int height, int count, int threads) {
  // Strips of 64 columns (four cache lines of floats), every plane's.
  constexpr int stripWidth = 64;
  const int strips = (width + stripWidth - 1) / stripWidth;
  const size_t planeSize = entries(width, height);
  inBands(strips * count, strips * count, threads, [&](int, int first, int last) {
    for (int s = first; s < last; ++s) {
      float* plane = sums + static_cast<size_t>(s / strips) * planeSize;
      const int x0 = (s % strips) * stripWidth, x1 = std::min(width, x0 + stripWidth);
      for (int y = 1; y < height; ++y) {
        const float* above = plane + entries(width, y - 1);
        float* here = plane + entries(width, y);
        for (int x = x0; x < x1; ++x)
          here[x] =
              static_cast<float>(static_cast<double>(above[x]) + static_cast<double>(here[x]));
      }
    }
  });
}

cv::Mat medianInBands(const cv::Mat& source, int halfSize, int threads) {
  cv::Mat result(source.size(), source.type());
  if (source.empty()) return result;
  const int height = source.rows;
  inBands(height, bandsForThreads(threads), threads, [&](int, int first, int last) {
    const int top = std::max(0, first - halfSize), bottom = std::min(height, last + halfSize);
    cv::Mat filtered;
    cv::medianBlur(source.rowRange(top, bottom), filtered, 2 * halfSize + 1);
    filtered.rowRange(first - top, last - top).copyTo(result.rowRange(first, last));
  });
  return result;
}

cv::Mat finishMap(float* map, int width, int height, int halfSize, cv::Mat& boundary, int threads) {
  boundary.create(height, width, CV_8UC1);
  if (width <= 0 || height <= 0) return boundary;
  const int bands = std::min(bandsForThreads(threads), height);
  std::vector<Range> ranges(size_t(bands), Range{});
  const auto rowsOf = [&](int first, int last) {
    return std::make_pair(map + entries(width, first), entries(width, last - first));
  };

  // First stretch, straight into the bytes the smoothing filters.
  inBands(height, bands, threads, [&](int band, int first, int last) {
    const auto [values, n] = rowsOf(first, last);
    for (size_t i = 0; i < n; ++i) ranges[band].see(values[i]);
  });
  Range range = combined(ranges);
  double reciprocal = reciprocalOfRange(range);
  cv::Mat bytes(height, width, CV_8UC1);
  inBands(height, bands, threads, [&](int, int first, int last) {
    const auto [values, n] = rowsOf(first, last);
    uchar* out = bytes.ptr<uchar>(first);
    for (size_t i = 0; i < n; ++i) out[i] = toByte(stretched(values[i], range.low, reciprocal));
  });

  const cv::Mat smoothed = medianInBands(bytes, halfSize, threads);
  bytes.release();

  // Read back, with the second stretch's range on the way.
  std::fill(ranges.begin(), ranges.end(), Range{});
  inBands(height, bands, threads, [&](int band, int first, int last) {
    const auto [values, n] = rowsOf(first, last);
    const uchar* in = smoothed.ptr<uchar>(first);
    for (size_t i = 0; i < n; ++i) {
      values[i] = static_cast<float>(static_cast<double>(in[i]) * static_cast<double>(byteScale));
      ranges[band].see(values[i]);
    }
  });
  range = combined(ranges);
  reciprocal = reciprocalOfRange(range);

  // Second stretch, threshold and bytes in one pass.
  inBands(height, bands, threads, [&](int, int first, int last) {
    const auto [values, n] = rowsOf(first, last);
    uchar* out = boundary.ptr<uchar>(first);
    for (size_t i = 0; i < n; ++i) {
      float v = stretched(values[i], range.low, reciprocal);
      if (!(static_cast<double>(v) > mapThreshold)) v = 0.0f;
      values[i] = v;
      out[i] = toByte(v);
    }
  });
  return boundary;
}

}  // namespace ormisk

// The stages around the contrast map on every core: the float planes' row
// and column sums, and the map's two stretches, its smoothing, threshold and
// bytes. Each gives exactly the bytes of the plain functions of
// float_planes.hpp and boundary_map.hpp it replaces (those stay as the
// reference), on any number of threads: every entry gets the same
// operations in double precision, and the stretch's minimum and maximum are
// combined band after band in storage order, so that even which of two
// equal values (0 and -0) is kept does not change.
//
// Work runs on up to `threads` threads of the call's own (tulvane::runBands of
// common/task_runner.hpp; 0: one per core); with one thread it runs on the
// calling thread. Nothing process-wide is read or set, so calls on several
// threads run side by side. The memory each stage writes is first touched by the
// thread that computes it.
#pragma once

#include <cstddef>
#include <memory>

#include <opencv2/core.hpp>

namespace ormisk {

// `count` W x H float planes in one block that is not zero-filled: the
// stage that makes each entry writes it first. Plane k starts at entry
// k * W * H.
struct PlaneBlock {
  struct Release {
    void operator()(float* p) const;
  };
  int width = 0;
  int height = 0;
  int count = 0;
  std::unique_ptr<float[], Release> block;

  float* data() { return block.get(); }
  const float* data() const { return block.get(); }
  float* plane(int k) { return block.get() + static_cast<size_t>(k) * planeSize(); }
  const float* plane(int k) const { return block.get() + static_cast<size_t>(k) * planeSize(); }
  size_t planeSize() const { return static_cast<size_t>(width) * static_cast<size_t>(height); }
  bool empty() const { return block == nullptr; }
};

// --- create ----------------------------------------------------------------

// A block of `count` W x H planes, its entries not yet written. Throws
// std::bad_alloc when it cannot be had. A large block is aligned to 2 MB and
// asked for in huge pages where the system gives them on request (fewer page
// faults at its first touch and its release).
PlaneBlock makePlaneBlock(int width, int height, int count);

// --- process ---------------------------------------------------------------

// The row pass of the integral sums of every channel of the 8-bit image
// `image` on the 0..1 scale: plane k of `sums` (image.cols x image.rows each)
// becomes the running sums along each row of readChannel(image, k), the
// channel values never stored. Rows in bands.
void channelRowSums(const cv::Mat& image, float* sums, int threads = 0);

// The column pass on `count` planes of row sums in place: with
// channelRowSums, plane k is then integralSum(readChannel(image, k)).
// Columns in strips, each going down its rows.
void columnSums(float* sums, int width, int height, int count, int threads = 0);

// cv::medianBlur(source, result, 2 * halfSize + 1) (edges replicated), in
// bands of rows: each band filters its rows with halfSize rows of context on
// either side (none beyond the image's edges), which gives every pixel the
// same neighbourhood as filtering the whole image. `source` is only read;
// the result is a new image.
cv::Mat medianInBands(const cv::Mat& source, int halfSize, int threads = 0);

// From the contrast scores to the final map, as normalizeRange, smoothMap
// (halfSize), normalizeRange, thresholdMap and planeToImage(map, W, H, 1,
// &boundary) do one after the other: `map` ends as the thresholded map,
// `boundary` (made 8-bit one-channel of W x H) as its bytes. Returns boundary.
// The smoothing is medianInBands.
cv::Mat finishMap(float* map, int width, int height, int halfSize, cv::Mat& boundary,
                  int threads = 0);

}  // namespace ormisk

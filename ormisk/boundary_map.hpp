// The boundary map of an image.
//
// The pipeline of one image: forced-colour load, chroma-disk image, 3 x 3
// median prefilter, three float planes on the 0..1 scale, their integral
// sums, random rectangle-pair contrast (rectangleMaxHalf 3, drawing from the process
// generator), normalise, smooth through an 8-bit image (3 x 3 median),
// normalise, threshold at 0.01, 8-bit image. Saving it and the program's
// messages are ormisk_run's.
//
// These functions print only the progress lines; failures come back as
// exceptions of the image library or std::bad_alloc, which the run turns into
// its failure lines.
#pragma once

#include <cstdint>
#include <cstdio>
#include <vector>

#include <opencv2/core.hpp>

#include "ormisk/float_planes.hpp"
#include "ormisk/map_stages.hpp"
#include "ormisk/random_generator.hpp"

namespace ormisk {

// Largest rectangle half-size and median half-sizes of the pipeline.
constexpr int rectangleMaxHalf = 3;
constexpr int prefilterHalfSize = 1;
constexpr int smoothHalfSize = 1;
// Map values not greater than this (compared in double) become 0.
constexpr double mapThreshold = 0.01;

// Everything one image needs, made at once so that an image too large for
// memory fails before any stage runs. Released when the value goes. The
// float blocks are not zero-filled: each stage writes its entries first, on
// the threads that compute them (map_stages.hpp).
struct MapWorkingSet {
  cv::Mat chroma;                    // 8-bit 3-channel chroma-disk image, then median-filtered
  PlaneStack planes;                 // precise pipeline: chroma-disk channels 0, 1, 2 on 0..1
  PlaneBlock sums;                   // the channels' integral sums (empty in the precise pipeline)
  std::vector<int64_t> preciseSums;  // the exact sums of the precise pipeline, else empty
  PlaneBlock map;                    // contrast score, then normalised, smoothed, thresholded
  cv::Mat boundary;                  // 8-bit 1-channel: the final map * 255
};

// --- create ----------------------------------------------------------------

// The working set of a width x height image. Throws std::bad_alloc or
// cv::Exception when memory cannot be had.
MapWorkingSet makeWorkingSet(int width, int height);

// The same for the precise pipeline (precise_contrast.hpp) when `precise`:
// exact 64-bit sums in place of the float ones.
MapWorkingSet makeWorkingSet(int width, int height, bool precise);

// --- process ---------------------------------------------------------------

// Every map value that is not greater than 0.01 (compared in double) becomes
// 0, NaN included; other values stay.
void thresholdMap(float* plane, int width, int height);

// Runs the pipeline from the loaded 8-bit BGR image `colour` to the 8-bit
// boundary image, which it returns (it is work.boundary). `work` must be
// makeWorkingSet(colour.cols, colour.rows). When `progress` is not null the
// stage lines "compute features", "\t\tDONE\n", "compute acc arrays",
// "\t\tDONE\n" are printed on it (and flushed) as the stages run. Draws
// 180 * W * H numbers from processGenerator(). Throws std::bad_alloc or
// cv::Exception when a scratch image cannot be had.
cv::Mat computeBoundaryMap(const cv::Mat& colour, MapWorkingSet& work, std::FILE* progress);

// The same, with exact integral sums and exact rectangle means when
// `precise` (precise_contrast.hpp; `work` from makeWorkingSet(W, H, true)):
// the same lines, the same draws, no position-dependent rounding. Without
// `precise` it is the function above.
cv::Mat computeBoundaryMap(const cv::Mat& colour, MapWorkingSet& work, std::FILE* progress,
                           bool precise);

// The same drawing from `generator` instead of processGenerator(), which it
// leaves advanced by 180 * W * H draws: callers that keep a generator of their
// own (one per image, or one carried across calls) get the maps a program run
// would give in the same order. The stages run on up to `threads` threads of
// the call's own (0: one per core; see tulvane::threadCount in common/task_runner.hpp),
// fewer where no more can start; the map is the same for every count, and
// nothing process-wide (OpenCV's thread pool included) is read or set, so
// calls on several threads run side by side. The functions above use every
// core.
cv::Mat computeBoundaryMap(const cv::Mat& colour, MapWorkingSet& work, std::FILE* progress,
                           bool precise, RandomGenerator& generator, int threads = 0);

// The same with its own working set and no progress lines.
cv::Mat boundaryMap(const cv::Mat& colour, int threads = 0);

}  // namespace ormisk

// The contrast map on every core and every vector lane, bit for bit the
// value of contrastMapReference (contrast.hpp) and the same generator end
// state, whatever the path or the number of threads.
//
// Rows are cut into bands that run on up to the given number of threads
// of the call's own (tulvane::runBands of common/task_runner.hpp); a band
// starts from the generator state the row-by-row loop has at its first
// pixel, reached by jump-ahead. With one thread the rows run in order on the
// calling thread. Inside a band the widest vector path the processor offers
// runs (AVX-512, AVX2, or the portable one), each lane computing one pixel
// with exactly the scalar operations (contrast_kernel.hpp says how).
#pragma once

#include <vector>

#include "ormisk/random_generator.hpp"

namespace ormisk {

enum class ContrastPath { portable, avx2, avx512 };

// --- query -----------------------------------------------------------------

// The paths this processor can run, portable first, widest last.
std::vector<ContrastPath> availableContrastPaths();

// The path the fast map takes now: the widest available unless one was set.
ContrastPath contrastPath();

// "portable", "avx2" or "avx512".
const char* contrastPathName(ContrastPath path);

// --- settings (tests and benchmarks) ------------------------------------------

// Makes every later fast map take `path`; returns false, changing nothing,
// when the processor cannot run it.
bool setContrastPath(ContrastPath path);

// --- process ---------------------------------------------------------------

// contrastMapReference's result into `out` (W * H floats), returned, and its
// generator end state (advanced by 180 * W * H draws). Arguments as there;
// `threads` as in tulvane::threadCount (0: one per core). Throws std::bad_alloc when
// the working copy of the sums cannot be had.
float* contrastMapFast(const float* sums, int width, int height, int n, int maxHalf, float* out,
                       RandomGenerator& generator, int threads = 0);

}  // namespace ormisk

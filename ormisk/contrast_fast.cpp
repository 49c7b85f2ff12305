/*
 * Picks a row kernel for the processor, prepares the tables it reads and runs it over bands of
 * rows. One process-wide atomic holds the chosen path, starting at the widest one the processor
 * can run. contrastMapFast fills a ContrastPlan that points at its local tables, then hands each
 * band that plan, a scratch buffer of its own and a generator state. contrastScratchDoubles must
 * agree with how the kernel lays out that scratch: the shape table first, the window of sums
 * behind it.
 */
#include "ormisk/contrast_fast.hpp"

#include <atomic>

#include <opencv2/core.hpp>

#define CONTRAST_KERNEL_BODY
#include "ormisk/contrast_kernel.hpp"
#include "ormisk/row_bands.hpp"

namespace ormisk {

using namespace tulvane;

namespace {

bool processorRuns(ContrastPath path) {
  switch (path) {
    case ContrastPath::portable:
      return true;
    case ContrastPath::avx2:
      return __builtin_cpu_supports("avx2");
    case ContrastPath::avx512:
      return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
             __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512bw");
  }
  return false;
}

ContrastPath widestPath() {
  if (processorRuns(ContrastPath::avx512)) return ContrastPath::avx512;
  if (processorRuns(ContrastPath::avx2)) return ContrastPath::avx2;
  return ContrastPath::portable;
}

// The function-local static probes the processor once, on first use, and its initialisation is
// thread-safe.
std::atomic<int>& chosenPath() {
  static std::atomic<int> path{static_cast<int>(widestPath())};
  return path;
}

using RowKernel = void (*)(const ContrastPlan&, int, int, uint32_t, float*, double*);

RowKernel kernelOf(ContrastPath path) {
  switch (path) {
    case ContrastPath::avx2:
      return contrastRowsAvx2;
    case ContrastPath::avx512:
      return contrastRowsAvx512;
    case ContrastPath::portable:
      break;
  }
  return contrastRowsPortable;
}

// Reciprocals and divisors are tabled up to this half-size, as the reference does.
constexpr int largestTabledHalf = 64;

}  // namespace

size_t contrastScratchDoubles(const ContrastPlan& plan) {
  // The kernel takes the direct way for these sizes and leaves the scratch untouched.
  if (plan.maxHalf > 3 || plan.n > 3) return 0;
  // Equals Shapes<M>::count: for maxHalf 3, 2 * 3 * 3 * 5 = 90 shapes.
  const size_t shapes = 2 * static_cast<size_t>(plan.maxHalf) * plan.maxHalf * (plan.maxHalf + 2);
  // A block's rows and 2 maxHalf more on each side, but never more than the
  // height + 1 rows of the zero-padded sums.
  size_t windowRows = kernel::blockRows + 4 * static_cast<size_t>(plan.maxHalf) + 1;
  // fillWindow clamps its last row to the height in the same way; for maxHalf 3 a full window has
  // 16 + 12 + 1 = 29 rows.
  if (windowRows > static_cast<size_t>(plan.height) + 1)
    windowRows = static_cast<size_t>(plan.height) + 1;
  return shapes * static_cast<size_t>(plan.n) * kernel::rowStride +
         windowRows * kernel::windowRowLength(plan.width) * static_cast<size_t>(plan.n);
}

void contrastRowsPortable(const ContrastPlan& plan, int y0, int y1, uint32_t state, float* out,
                          double* scratch) {
  kernel::rows<8>(plan, y0, y1, state, out, scratch);
}

std::vector<ContrastPath> availableContrastPaths() {
  std::vector<ContrastPath> paths;
  for (ContrastPath path : {ContrastPath::portable, ContrastPath::avx2, ContrastPath::avx512}) {
    if (processorRuns(path)) paths.push_back(path);
  }
  return paths;
}

ContrastPath contrastPath() { return static_cast<ContrastPath>(chosenPath().load()); }

const char* contrastPathName(ContrastPath path) {
  switch (path) {
    case ContrastPath::avx2:
      return "avx2";
    case ContrastPath::avx512:
      return "avx512";
    case ContrastPath::portable:
      break;
  }
  return "portable";
}

bool setContrastPath(ContrastPath path) {
  if (!processorRuns(path)) return false;
  chosenPath().store(static_cast<int>(path));
  return true;
}

float* contrastMapFast(const float* sums, int width, int height, int n, int maxHalf, float* out,
                       RandomGenerator& generator, int threads) {
  // An empty map draws nothing, so the generator stays where it was.
  if (width <= 0 || height <= 0) return out;

  std::vector<float> reciprocals;
  std::vector<uint64_t> oddMagic;
  if (maxHalf <= largestTabledHalf) {
    // The largest rectangle is 2 maxHalf + 1 on each side, and clipping only shrinks it: maxHalf 3
    // needs counts up to 49. Entry 0 is unused.
    const int largest = (2 * maxHalf + 1) * (2 * maxHalf + 1);
    reciprocals.assign(static_cast<size_t>(largest) + 1, 0.0f);
    for (int count = 1; count <= largest; ++count) {
      reciprocals[count] = static_cast<float>(1.0 / count);
    }
  }
  // Filled for every maxHalf, since a larger one can still draw a half-size within the table.
  oddMagic.assign(largestTabledHalf + 1, 0u);
  for (int h = 1; h <= largestTabledHalf; ++h) oddMagic[h] = kernel::magicOf(2u * h + 1u);

  ContrastPlan plan;
  plan.sums = sums;
  plan.plane = static_cast<size_t>(width) * static_cast<size_t>(height);
  plan.width = width;
  plan.height = height;
  plan.n = n;
  plan.maxHalf = maxHalf;
  plan.scale = static_cast<float>(1.0 / (2.0 * contrastSamples * n));
  // The plan only borrows both tables, so the vectors must outlive the last band. With no table,
  // reciprocalOf computes the same float itself.
  plan.reciprocals = reciprocals.empty() ? nullptr : reciprocals.data();
  plan.largestTabledHalf = largestTabledHalf;
  plan.oddMagic = oddMagic.data();

  // Read once, so a setContrastPath during the run cannot mix kernels within one map.
  const RowKernel rows = kernelOf(contrastPath());
  const size_t scratchSize = contrastScratchDoubles(plan);
  inRowBands(width, height, rowBandsForThreads(threads), threads, generator,
             [&](int first, int last, RandomGenerator& at) {
               std::vector<double> scratch(scratchSize);
               // The state goes by value: the kernel's draws do not advance `at`.
               rows(plan, first, last, at.state, out, scratch.data());
             });
  return out;
}

}  // namespace ormisk

// The contrast rows built for AVX-512; run only where the processor has it
// (contrast_fast.cpp checks).
#define CONTRAST_KERNEL_BODY
#include "ormisk/contrast_kernel.hpp"

namespace ormisk {

void contrastRowsAvx512(const ContrastPlan& plan, int y0, int y1, uint32_t state, float* out,
                        double* scratch) {
  kernel::rows<16>(plan, y0, y1, state, out, scratch);
}

}  // namespace ormisk

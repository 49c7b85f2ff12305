/*
 * Limits how many nested arrays a .mat file may claim. A counter per thread holds the arrays taken
 * so far; a MatArrayBudget zeroes it when created and again when destroyed, so two budgets must
 * not overlap on one thread. The check of an inflated head works from the bytes alone and leaves
 * the counter untouched.
 */
#include "formats/benchmark/mat_bounds.hpp"

#include <cstring>

namespace tulvane {

namespace {

thread_local uint64_t arraysTaken = 0;

uint32_t word(const uint8_t* p, bool swap) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return swap ? __builtin_bswap32(v) : v;
}

constexpr uint32_t miINT32 = 5, miUINT32 = 6, miMATRIX = 14;
constexpr uint32_t cellClass = 1, structClass = 2;

}  // namespace

bool matVersionIsLevel5(const uint8_t* header, bool swap) {
  const unsigned version =
      swap ? unsigned(header[124]) << 8 | header[125] : header[124] | unsigned(header[125]) << 8;
  return version == 0x0100;
}

MatArrayBudget::MatArrayBudget() { arraysTaken = 0; }
MatArrayBudget::~MatArrayBudget() { arraysTaken = 0; }

bool takeMatArrays(uint64_t count) {
  // Written as a subtraction because arraysTaken + count could wrap; arraysTaken never exceeds
  // maxMatArrays, so the difference cannot.
  if (count > maxMatNestedElements || count > maxMatArrays - arraysTaken) return false;
  arraysTaken += count;
  return true;
}

bool matInflatedHeadBounded(const uint8_t* p, size_t n, bool swap) {
  // miMATRIX tag, array flags (tag + 8 bytes), dimensions (tag + 4 per dimension).
  if (n < 32 || word(p, swap) != miMATRIX) return true;
  if (word(p + 8, swap) != miUINT32 || word(p + 12, swap) != 8) return true;
  const uint32_t arrayClass = word(p + 16, swap) & 0xff;
  if (arrayClass != cellClass && arrayClass != structClass) return true;
  if (word(p + 24, swap) != miINT32) return true;
  const uint32_t dimsBytes = word(p + 28, swap);
  if (dimsBytes % 4 != 0 || dimsBytes > n - 32) return true;  // the full check decides
  uint64_t count = 1;
  for (uint32_t k = 0; k < dimsBytes; k += 4) {
    const int32_t d = int32_t(word(p + 32 + k, swap));
    if (d < 0) return true;
    count *= uint64_t(d);
    // Tested after each factor, so the product stays within 4096 * 2^31 and cannot overflow.
    if (count > maxMatNestedElements) return false;
  }
  return true;
}

}  // namespace tulvane

// Little-endian 32-bit integers appended to a byte string, the layout of
// every binary file the toolchain writes (.label, .region, .corr, .edge),
// whatever the host's byte order.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace tulvane {

// Stores `value` little-endian in the four bytes at `at`.
inline void storeInt32(char* at, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap32(v);
#endif
  std::memcpy(at, &v, 4);
}

// Appends `value` (four bytes).
inline void appendInt32(std::string& bytes, int32_t value) {
  const size_t at = bytes.size();
  bytes.resize(at + 4);
  storeInt32(&bytes[at], value);
}

// Appends the `n` values at `values`, each plus `offset` (labels go from
// 0-based in memory to 1-based in the files).
inline void appendInt32s(std::string& bytes, const int32_t* values, size_t n, int32_t offset = 0) {
  const size_t at = bytes.size();
  bytes.resize(at + 4 * n);
  char* out = &bytes[at];
  for (size_t k = 0; k < n; ++k) storeInt32(out + 4 * k, values[k] + offset);
}

}  // namespace tulvane

// Point: a pixel position, x (column) then y (row), as two 32-bit signed
// integers. In files a point is eight bytes, x then y, little-endian.
#pragma once

#include <cstdint>

namespace tulvane {

struct Point {
  int32_t x;
  int32_t y;
};

inline bool operator==(const Point& a, const Point& b) { return a.x == b.x && a.y == b.y; }
inline bool operator!=(const Point& a, const Point& b) { return !(a == b); }

}  // namespace tulvane

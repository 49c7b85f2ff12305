// CIE Lab of 8-bit BGR pixels, bit for bit OpenCV's 8-bit BGR -> Lab
// (cv::COLOR_BGR2Lab on CV_8UC3: sRGB primaries, D65 white, L scaled to
// 0..255, a and b offset by 128), without the one-time table build OpenCV
// does on its first Lab conversion in a process (tenths of a second, longer
// than the whole conversion of a photograph).
//
// The arithmetic is fixed point throughout: the sRGB curve as a 256-entry
// table of linear light in 1/2040ths, XYZ by a 3 x 3 integer matrix in
// 1/4096ths (X and Z divided by the white point), the cube root of Lab as a
// table of 3072 entries in 1/32768ths, and L, a, b rounded from those and
// clamped to 0..255. The two tables are built once, on the first call, from
// their closed forms in double precision (thread-safe, a few microseconds).
#pragma once

#include <cstddef>
#include <cstdint>

#include <opencv2/core.hpp>

namespace tulvane {

// Converts `n` pixels of `bgr` (B, G, R bytes, 3n of them) to L, a, b bytes in
// `lab` (3n). The two may be the same buffer; otherwise they must not overlap.
void bgrToLab(const uint8_t* bgr, uint8_t* lab, size_t n);

// The Lab image of `photo` (CV_8UC3, BGR; any size, empty included) into
// `lab`, allocated as CV_8UC3 of the same size. One thread.
void bgrToLab(const cv::Mat& photo, cv::Mat& lab);

}  // namespace tulvane

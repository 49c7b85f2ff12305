// Contour map files (ultrametric_map.hpp has the layout and the rules):
//   FILE.mat  a MATLAB 5 file holding the double matrix `ucm2` at double
//             resolution, the benchmark's layout;
//   FILE.png  (any other ending: any grey picture OpenCV reads) at single
//             resolution, 16-bit on 0..65535 or 8-bit on 0..255 for 0..1.
#pragma once

#include <string>

#include "common/atomic_file.hpp"
#include "formats/benchmark/contour_matrix.hpp"

namespace tulvane {

// True when `path` ends in ".mat" (any case): the double-resolution matrix.
bool isContourMatPath(const std::string& path);

// Reads a contour map; false with the line to print (no newline) in `error`.
bool readContourFile(const std::string& path, ContourMatrix& ucm2, std::string& error);

// Puts the MATLAB 5 file of `ucm2` (uncompressed, little-endian) into `out`,
// a column of the matrix at a time.
void putContourMat(AtomicOutput& out, const ContourMatrix& ucm2);

// The 16-bit PNG bytes of a single-resolution picture (width * height values).
std::string contourPngBytes(const std::vector<uint16_t>& picture, int32_t width, int32_t height);

}  // namespace tulvane

// The counts that fix how many random draws a contrast map takes: every way
// of computing the map (the reference loop, the fast kernels, the precise
// sums) and the jump-ahead of its row bands read them from here.
#pragma once

namespace ormisk {

// Samples per pixel; each is one horizontal and one vertical pair.
constexpr int contrastSamples = 30;

// Draws per pixel: three for each of the 2 * contrastSamples rectangle pairs.
constexpr int drawsPerPixel = 6 * contrastSamples;

}  // namespace ormisk

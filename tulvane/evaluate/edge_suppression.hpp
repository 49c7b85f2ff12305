// The non-maximum suppression edge detectors' evaluations apply to a raw,
// thick boundary-probability map before the boundary benchmark scores it.
//
// Images are row-major float planes (width x height, x fastest) of values in
// [0, 1], single precision as the detectors write them.
//
//   triangleFilter  the separable triangle filter of integer radius r >= 1:
//                   weights 1, 2, ..., r + 1, ..., 2, 1 over (r + 1)^2, rows
//                   first, then columns; the image mirrored at its borders
//                   (the border pixel repeated: c b a | a b c), as often as a
//                   small image needs. Each pass sums in double precision and
//                   stores floats.
//   gradients       first derivatives along x and y: central differences
//                   (f(x+1) - f(x-1)) / 2 inside, one-sided f(1) - f(0) and
//                   f(n-1) - f(n-2) at the borders, 0 along a side of length 1.
//   edgeOrientation the orientation O of a smoothed map E: E smoothed again by
//                   the triangle filter of radius 4; Ox, Oy its gradients;
//                   Oxx the x gradient of Ox, Oxy and Oyy the x and y gradients
//                   of Oy; O = mod(atan(Oyy sign(-Oxy) / (Oxx + 1e-5)), pi),
//                   the quotient in floats, the arc tangent in double, O a
//                   float in [0, pi).
//   suppressNonMaxima  a pixel e > 0 is kept when for every step d = -r..r
//                   (d != 0) e x m is not below E bilinearly interpolated at
//                   (x + d cos O, y + d sin O), clamped to [0, width - 1.001]
//                   and [0, height - 1.001]; every kept value is then
//                   multiplied by k / s in the k-th column and row from each
//                   border for k < s (s at most half of each side), so the
//                   outermost ones become 0. Bit for bit OpenCV's
//                   ximgproc StructuredEdgeDetection::edgesNms(E, O, r, s, m)
//                   on every image of at least 2 x 2 pixels; along a side of
//                   one pixel (where OpenCV reads past the image) that one
//                   pixel is used.
//   suppressEdges   the whole standard step: E1 = triangleFilter(E, 1), O from
//                   E1, suppressNonMaxima(E1, O, r 1, s 5, m 1.01), then each
//                   value written as 8 bits, round(255 v) (halves up), and read
//                   back as the benchmark reads a map: the byte / 255.
#pragma once

#include <vector>

#include "formats/benchmark/truth_files.hpp"

namespace tulvane {

struct FloatPlane {
  int width = 0;
  int height = 0;
  std::vector<float> values;
};

// ---- process ---------------------------------------------------------------------
FloatPlane triangleFilter(const FloatPlane& in, int radius);
void gradients(const FloatPlane& in, FloatPlane& dx, FloatPlane& dy);
FloatPlane edgeOrientation(const FloatPlane& smoothed);
FloatPlane suppressNonMaxima(const FloatPlane& edges, const FloatPlane& orientation, int radius,
                             int border, float multiplier);
// The map's strengths as floats, suppressed, as 8-bit strengths.
StrengthMap suppressEdges(const StrengthMap& map);

}  // namespace tulvane

// Thinning a binary boundary map to one-pixel lines.
//
// Images are width x height bytes, row-major, 0 or non-0; every function
// thins in place and leaves 0 or 1.
//
// `thinBoundaries` is the benchmark's thinning, MATLAB's bwmorph(bw, 'thin',
// Inf): the two-subiteration parallel algorithm of Guo and Hall (1989) with
// the conditions G1, G2 and G3 in the first subiteration and G1, G2 and G3' in
// the second, repeated until an iteration removes nothing. Outside the image
// is background, so pixels of the outermost rows and columns are judged like
// any other (scikit-image's morphology.thin is the same algorithm).
// `thinBoundariesPlain` does exactly that, every pixel in every pass;
// `thinBoundaries` gives the same pixels while visiting only the pixels next
// to a removal.
//
// `thinInteriorGuoHall` is the variant in OpenCV's ximgproc `thinning` with
// THINNING_GUOHALL, whose conditions differ and which never removes a pixel of
// the outermost rows and columns; `thinInteriorGuoHallOpenCv` calls OpenCV
// itself (in the library tulvane_evaluate_reference, which the tests and
// benchmarks link, so that the program does not load ximgproc). They are kept
// as the references of earlier results.
#pragma once

#include <cstdint>
#include <vector>

namespace tulvane {

void thinBoundaries(std::vector<uint8_t>& image, int width, int height);
void thinBoundariesPlain(std::vector<uint8_t>& image, int width, int height);

void thinInteriorGuoHall(std::vector<uint8_t>& image, int width, int height);
void thinInteriorGuoHallOpenCv(std::vector<uint8_t>& image, int width, int height);

}  // namespace tulvane

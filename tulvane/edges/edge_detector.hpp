// The learned boundary detector: a photograph's boundary strengths from an
// EdgeModel (edge_model.hpp), thinned to one-pixel lines.
//
// Every pixel (x, y) with x and y even is the centre of a patch; each tree
// sends the patch to a leaf, whose 16 x 16 strengths are added around the
// centre. A pixel's strength is the sum it receives divided by the number of
// trees times 64 (the patches that cover a pixel away from the border), so it
// lies in [0, 1]. The strengths are smoothed (triangle filter, radius 1),
// and thinned: a pixel is kept where it is not weaker than the strengths one
// pixel away on either side across the boundary (orientation from the
// second derivatives of the strengths smoothed with radius 4; bilinear
// reading; a 1 % margin), and pixels within 5 of the photograph's border are
// faded linearly towards it. Single-threaded and deterministic.
#pragma once

#include <vector>

#include <opencv2/core.hpp>

#include "tulvane/edges/edge_model.hpp"

namespace tulvane {

struct EdgeSettings {
  bool thin = true;  // the thinning step; off gives the smoothed strengths
  // The factor the mean vote is multiplied by before the strengths are
  // clamped to [0, 1]: the votes seldom pass 0.25, and the maps are 8-bit.
  float gain = 4.0f;
  // Also the strengths of the photo at half size (2 x 2 means), stretched
  // back (bilinear) and averaged with those at full size.
  bool halfScale = false;
};

// ---- process -------------------------------------------------------------------------

// The strengths of `photo` (CV_8UC3, BGR, at least 1 x 1), row-major,
// photo.cols x photo.rows, each in [0, 1]. Throws std::invalid_argument for
// another image type or a model without trees.
std::vector<float> detectEdges(const EdgeModel& model, const cv::Mat& photo,
                               const EdgeSettings& settings = {});

// The strengths as an 8-bit grey image (round(255 s)), the map the boundary
// benchmark reads.
cv::Mat edgeMapImage(const std::vector<float>& strengths, int width, int height);

// ---- steps, exposed for the tests ---------------------------------------------------

// The sums of the leaves before smoothing (not divided).
std::vector<float> edgeVotes(const EdgeModel& model, const cv::Mat& photo);
// The thinning of `strengths` (width x height) described above.
std::vector<float> thinEdges(const std::vector<float>& strengths, int width, int height);
// The photo at half size, each pixel the rounded mean of a 2 x 2 block (the
// last row or column repeated when the size is odd).
cv::Mat halvePhoto(const cv::Mat& photo);
// `plane` (w x h) resampled to outW x outH, bilinear, pixel centres aligned.
std::vector<float> stretchPlane(const std::vector<float>& plane, int w, int h, int outW, int outH);

}  // namespace tulvane

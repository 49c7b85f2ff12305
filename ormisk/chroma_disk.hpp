// The chroma-disk colour image and the median prefilter.
//
// In the chroma-disk image hue and saturation become a point on a disk around
// the centre value 127.5 of channels 0 and 1 (the hue is the angle, the
// saturation the radius); channel 2 grows with darkness and with the lack of
// saturation. With H in half degrees (OpenCV's 8-bit HSV), s = S / 255 and
// theta = H * pi / 90, computed in double precision:
//
//   channel 0 = (s * cos(theta) + 1) * 127.5          0 .. 255
//   channel 1 = (s * sin(theta) + 1) * 127.5          0 .. 255
//   channel 2 = (255 - V) * (1 - s) * 0.5             0 .. 127.5
//
// each stored rounded to nearest, ties to even, and saturated to 0..255.
// Grey pixels (S = 0) get 128 in channels 0 and 1 whatever their hue.
//
// Destinations: an operation that takes a destination pointer fills that
// image when one is given and returns it (a header sharing its pixels); with
// nullptr it creates the result, which the caller then owns. Images are
// cv::Mat, so releasing is the last header going out of scope.
#pragma once

#include <opencv2/core.hpp>

namespace ormisk {

// --- process ---------------------------------------------------------------

// The chroma-disk image of `source`, an 8-bit three-channel BGR image (only
// read). `destination`, when given, must not be `source`; it is (re)made an
// 8-bit three-channel image of the source's size. The conversion goes through
// OpenCV's BGR to HSV (hue in half degrees) held in the destination, row by
// row (so that OpenCV starts no thread of its own), in bands of rows on up
// to `threads` threads (tulvane::threadCount; 0: one per core).
cv::Mat chromaDiskImage(const cv::Mat& source, cv::Mat* destination = nullptr, int threads = 0);

// `source` smoothed with a square median aperture of 2 * halfSize + 1 pixels
// (cv::medianBlur: borders replicate the edge pixels). The smoothing goes
// into a temporary image; with a destination (which may be `source` itself)
// the temporary is copied into it and released, otherwise the temporary is
// the result and `source` stays unchanged. `source` must be a kind that
// cv::medianBlur accepts for that aperture (8-bit for apertures over 5).
cv::Mat medianFilter(const cv::Mat& source, cv::Mat* destination, int halfSize);

// --- query -----------------------------------------------------------------

// The stored chroma-disk pixel (channels 0, 1, 2) of one HSV pixel: hue in
// half degrees 0..179, saturation and value 0..255.
cv::Vec3b chromaDiskPixel(int hue, int saturation, int value);

}  // namespace ormisk

// The pieces the JPEG and PNG codecs (image_codecs.hpp) share with the
// dispatch: the image library's size limits, its EXIF reading and rotation,
// and the native encoders.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

namespace tulvane {

// The JPEG quality of cv::imencode's default.
constexpr int jpegQuality = 95;

// True when a width x height image is within the image library's default
// limits (both sides positive and at most 2^20, at most 2^30 pixels); beyond
// them cv::imread gives no image.
bool withinImageLimits(int64_t width, int64_t height);

// The orientation tag (1 when absent) of the TIFF block `data` (an EXIF
// block after its "Exif\0\0"), read as the image library reads it: the first
// directory's entries, the first orientation entry's value. False when the
// block is not one whose reading is reproduced exactly: not "II" or "MM" with
// the mark 42, a first directory elsewhere than right after the header, or an
// entry the image library would read past the end of the block.
bool tiffOrientation(const uint8_t* data, size_t size, int& orientation);

// Turns `image` as cv::imread does for EXIF orientation 2..8 (flips and a
// transpose); any other value leaves it.
void applyOrientation(int orientation, cv::Mat& image);

// The native encoders (image_codecs.hpp's encodeImage): `image` 8-bit with 1
// or 3 channels for JPEG, 8- or 16-bit with 1, 3 or 4 for PNG.
bool encodeJpeg(const cv::Mat& image, std::vector<uint8_t>& bytes);
bool encodePng(const cv::Mat& image, std::vector<uint8_t>& bytes);

}  // namespace tulvane

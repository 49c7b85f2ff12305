// Reading and writing images without the image library's codec module.
//
// JPEG and PNG files are decoded and encoded here with libjpeg-turbo and
// libpng, the libraries the image library itself uses, called with the same
// settings, so that the pixels are those of cv::imread and the bytes those of
// cv::imencode with default parameters. Every other format, and the few kinds
// of JPEG and PNG file whose result is not reproduced here (listed with
// decodeJpeg and decodePng), go through the codec module: a small library
// beside the program (codec_module.hpp) that calls the image library's own
// readers and writers. Loading the codec module costs a program some 120
// shared objects and a tenth of a second, which a JPEG or PNG never pays.
//
// Which decoder reads a file is chosen from its first bytes, as the image
// library chooses: the JPEG signature FF D8 FF, the PNG signature
// 89 'PNG' 0D 0A 1A 0A; never from the file's name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

namespace tulvane {

// How an image is read: the cv::imread flags the toolchain uses.
enum class ReadMode {
  colour,     // IMREAD_COLOR: 8-bit BGR; a grey file gets three equal channels; EXIF orientation
              // applied
  grey,       // IMREAD_GRAYSCALE: 8-bit, one channel; EXIF orientation applied
  unchanged,  // IMREAD_UNCHANGED: the file's own channels and depth, orientation not applied
};

// The cv::imread flag of `mode`.
int readFlag(ReadMode mode);

// What a native decoder made of a file.
enum class NativeDecode {
  decoded,     // `image` holds the result cv::imread gives
  unreadable,  // cv::imread gives no image either
  notHandled,  // a kind of file this decoder does not reproduce: ask the codec module
};

// --- process ---------------------------------------------------------------

// The image at `path` as cv::imread(path, readFlag(mode)) gives it, pixel for
// pixel; an empty image when it cannot be read (missing, unreadable, another
// format when the codec module cannot be loaded, larger than the image
// library allows, no memory). Never throws.
cv::Mat readImage(const std::string& path, ReadMode mode);

// The same through the codec module alone (the reference the native decoders
// are checked against, and the path of every other format). Empty when the
// module cannot be loaded.
cv::Mat readImageThroughModule(const std::string& path, ReadMode mode);

// Once the codec module was looked for and is not there to use, why: "the
// codec module NAME is missing (looked for as A, B)" or "the codec module
// PATH is broken: REASON"; empty before it was needed and when it loaded.
std::string codecModuleProblem();

// The native JPEG or PNG decoder on the open file `file` (read from its
// current position; it is not closed). Exposed for the tests.
NativeDecode decodeJpeg(std::FILE* file, ReadMode mode, cv::Mat& image);
NativeDecode decodePng(std::FILE* file, ReadMode mode, cv::Mat& image);

// Encodes `image` as cv::imencode(extension, image, bytes) does with default
// parameters: ".jpg" and ".jpeg" (quality 95, baseline, 4:2:0 for colour) and
// ".png" (filter sub, zlib level 1, run-length strategy) here, for 8-bit
// images of 1 or 3 channels (and 16-bit or 4-channel PNG); anything else
// through the codec module. False when it cannot be encoded.
bool encodeImage(const std::string& extension, const cv::Mat& image, std::vector<uint8_t>& bytes);

}  // namespace tulvane

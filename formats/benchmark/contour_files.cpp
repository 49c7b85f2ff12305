#include "formats/benchmark/contour_files.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>

#include "formats/images/image_codecs.hpp"
#include "formats/images/image_loading.hpp"

#include "common/binary_writer.hpp"
#include "formats/benchmark/truth_files.hpp"

namespace tulvane {

namespace {

void appendDouble(std::string& bytes, double value) {
  uint64_t v;
  std::memcpy(&v, &value, 8);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
  v = __builtin_bswap64(v);
#endif
  bytes.append(reinterpret_cast<const char*>(&v), 8);
}

constexpr int32_t miInt8 = 1, miInt32 = 5, miUint32 = 6, miDouble = 9, miMatrix = 14;
constexpr int32_t mxDoubleClass = 6;

}  // namespace

bool isContourMatPath(const std::string& path) {
  if (path.size() < 4) return false;
  std::string end = path.substr(path.size() - 4);
  std::transform(end.begin(), end.end(), end.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return end == ".mat";
}

bool readContourFile(const std::string& path, ContourMatrix& ucm2, std::string& error) {
  ucm2 = ContourMatrix{};
  if (isContourMatPath(path)) {
    int rows = 0, cols = 0;
    if (!readContourMatFile(path, ucm2.values, rows, cols, error)) return false;
    // A contour strength is a number from 0 to 1: NaN (which no comparison
    // merges), an infinity or a value outside would make no hierarchy. The
    // one value above 1 taken is the writer's own for a merge that never
    // happens (ultrametric_map.hpp), so every map written here reads back.
    const double neverMerges = std::nextafter(1.0, 2.0);
    for (const double v : ucm2.values)
      if (!(v >= 0.0 && v <= neverMerges)) {
        ucm2 = ContourMatrix{};
        error = "Contour map " + path + " holds a value that is not a finite number in [0, 1]";
        return false;
      }
    ucm2.rows = rows;
    ucm2.cols = cols;
    return true;
  }
  // Only a regular file, and a JPEG only whole (see formats/images/image_loading.hpp).
  const cv::Mat picture =
      imageFileLoadable(path) ? readImage(path, ReadMode::unchanged) : cv::Mat();
  if (picture.empty()) {
    error = "Cannot open file " + path + " for reading";
    return false;
  }
  if (picture.channels() != 1 || (picture.depth() != CV_8U && picture.depth() != CV_16U)) {
    error = "File " + path + " is not a 16-bit or 8-bit grey picture";
    return false;
  }
  // The double-resolution matrix has (2H + 1) x (2W + 1) entries, each a
  // union-find node when the levels are read.
  if ((2 * int64_t(picture.rows) + 1) * (2 * int64_t(picture.cols) + 1) >
      std::numeric_limits<int32_t>::max()) {
    error = "File " + path + " is too large for a contour map";
    return false;
  }
  const double scale = picture.depth() == CV_16U ? 65535.0 : 255.0;
  std::vector<double> values(size_t(picture.rows) * size_t(picture.cols));
  for (int y = 0; y < picture.rows; ++y)
    for (int x = 0; x < picture.cols; ++x)
      values[size_t(y) * size_t(picture.cols) + size_t(x)] =
          (picture.depth() == CV_16U ? double(picture.at<uint16_t>(y, x))
                                     : double(picture.at<uint8_t>(y, x))) /
          scale;
  ucm2 = contourMatrixOfPicture(values, picture.cols, picture.rows);
  return true;
}

void putContourMat(AtomicOutput& out, const ContourMatrix& ucm2) {
  std::string bytes = "MATLAB 5.0 MAT-file, written by TulvaneSegment";
  bytes.resize(116, ' ');
  bytes.append(8, '\0');  // no subsystem data
  bytes.push_back('\x00');
  bytes.push_back('\x01');  // version 0x0100, little-endian
  bytes.append("IM");
  const uint64_t n = uint64_t(ucm2.rows) * uint64_t(ucm2.cols);
  appendInt32(bytes, miMatrix);
  appendInt32(bytes, int32_t(uint32_t(56 + 8 * n)));
  appendInt32(bytes, miUint32);
  appendInt32(bytes, 8);
  appendInt32(bytes, mxDoubleClass);
  appendInt32(bytes, 0);
  appendInt32(bytes, miInt32);
  appendInt32(bytes, 8);
  appendInt32(bytes, ucm2.rows);
  appendInt32(bytes, ucm2.cols);
  appendInt32(bytes, miInt8);
  appendInt32(bytes, 4);
  bytes.append("ucm2");
  bytes.append(4, '\0');
  appendInt32(bytes, miDouble);
  appendInt32(bytes, int32_t(uint32_t(8 * n)));
  putAtomicOutput(out, bytes);
  // Column-major, as MATLAB stores a matrix.
  for (int32_t c = 0; c < ucm2.cols; ++c) {
    bytes.clear();
    for (int32_t r = 0; r < ucm2.rows; ++r)
      appendDouble(bytes, ucm2.values[size_t(r) * size_t(ucm2.cols) + size_t(c)]);
    putAtomicOutput(out, bytes);
  }
}

std::string contourPngBytes(const std::vector<uint16_t>& picture, int32_t width, int32_t height) {
  const cv::Mat image(height, width, CV_16UC1, const_cast<uint16_t*>(picture.data()));
  std::vector<uint8_t> png;
  if (!encodeImage(".png", image, png)) return std::string();
  return std::string(png.begin(), png.end());
}

}  // namespace tulvane

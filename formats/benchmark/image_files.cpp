// The image readers: boundary maps, label images and level files.
#include "formats/benchmark/truth_files.hpp"

#include "formats/images/image_codecs.hpp"
#include "formats/images/image_loading.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>

#include "formats/segmentation/segmentation_files.hpp"

namespace tulvane {

namespace {

bool endsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// ---- readers --------------------------------------------------------------------------

namespace {

// The image at `path` as OpenCV reads it, unchanged; empty when it cannot.
// Only a regular file, and a JPEG only whole (see formats/images/image_loading.hpp).
cv::Mat loadImage(const std::string& path) {
  return imageFileLoadable(path) ? readImage(path, ReadMode::unchanged) : cv::Mat();
}

// The values of a grey map: one channel, or colour channels all equal;
// 8-bit, or 16-bit when `wideToo` (then `wide` tells which).
bool readGreyValues(const std::string& path, bool wideToo, int& width, int& height,
                    std::vector<uint16_t>& values, bool& wide, std::string& error) {
  // Built up front because two checks share it: the one on depth and channels, and the one on
  // colour channels that differ.
  const std::string refused =
      "Map " + path +
      (wideToo ? " is not an 8-bit or 16-bit grey image" : " is not an 8-bit grey image");
  const cv::Mat image = loadImage(path);
  if (image.empty()) {
    error = "Cannot read image " + path;
    return false;
  }
  wide = image.depth() == CV_16U;
  // A 16-bit image passes only when the caller asked for wideToo; other depths, such as floating
  // point, are refused either way.
  if ((image.depth() != CV_8U && !(wideToo && wide)) || image.dims != 2 ||
      (image.channels() != 1 && image.channels() != 3 && image.channels() != 4)) {
    error = refused;
    return false;
  }
  width = image.cols;
  height = image.rows;
  values.resize(size_t(image.cols) * image.rows);
  const int c = image.channels();
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x) {
      unsigned v[3] = {0, 0, 0};
      // At most three channels are read, so a fourth one is ignored. With one channel v[1] and
      // v[2] stay 0, which is why the equality test below applies only when c > 1.
      for (int k = 0; k < std::min(c, 3); ++k)
        v[k] = wide ? image.ptr<uint16_t>(y)[size_t(x) * c + k]
                    : image.ptr<uint8_t>(y)[size_t(x) * c + k];
      if (c > 1 && (v[1] != v[0] || v[2] != v[0])) {
        error = refused;
        values.clear();
        return false;
      }
      values[size_t(y) * image.cols + x] = uint16_t(v[0]);
    }
  return true;
}

}  // namespace

bool readGreyMap(const std::string& path, GreyMap& map, std::string& error) {
  map = GreyMap{};
  std::vector<uint16_t> values;
  bool wide = false;
  int w = 0, h = 0;
  if (!readGreyValues(path, false, w, h, values, wide, error)) return false;
  // Narrowing to uint8_t loses nothing: wideToo was false, so readGreyValues accepted 8-bit images
  // only. The map is assigned only on success and stays empty after a failure.
  map = GreyMap{w, h, std::vector<uint8_t>(values.begin(), values.end())};
  return true;
}

bool readStrengthMap(const std::string& path, StrengthMap& map, std::string& error) {
  map = StrengthMap{};
  std::vector<uint16_t> values;
  bool wide = false;
  int w = 0, h = 0;
  if (!readGreyValues(path, true, w, h, values, wide, error)) return false;
  // Dividing by the largest value of the depth puts both depths on 0..1: an 8-bit 51 becomes 51 /
  // 255 = 0.2, and a 16-bit 65535 becomes 1.
  const double full = wide ? 65535.0 : 255.0;
  map = StrengthMap{w, h, std::vector<double>(values.size())};
  for (size_t i = 0; i < values.size(); ++i) map.values[i] = double(values[i]) / full;
  return true;
}

bool readLabelImage(const std::string& path, LabelImage& labels, std::string& error) {
  labels = LabelImage{};
  const cv::Mat image = loadImage(path);
  if (image.empty()) {
    error = "Cannot read image " + path;
    return false;
  }
  // The type combines depth and channel count, so one comparison settles both. Colour with a
  // fourth channel or with 16 bits per channel is refused, since the switch below has no case for
  // it and its default reads three bytes per pixel.
  const int type = image.type();
  if (image.dims != 2 ||
      (type != CV_8UC1 && type != CV_16UC1 && type != CV_32SC1 && type != CV_8UC3)) {
    error = "Image " + path + " is not a label image (8- or 16-bit grey, 32-bit or 8-bit colour)";
    return false;
  }
  labels.width = image.cols;
  labels.height = image.rows;
  labels.labels.resize(size_t(image.cols) * image.rows);
  for (int y = 0; y < image.rows; ++y) {
    int32_t* dst = labels.labels.data() + size_t(y) * image.cols;
    for (int x = 0; x < image.cols; ++x) {
      switch (type) {
        case CV_8UC1:
          dst[x] = image.at<uint8_t>(y, x);
          break;
        case CV_16UC1:
          dst[x] = image.at<uint16_t>(y, x);
          break;
        case CV_32SC1:
          // Taken as signed, so labels from a 32-bit image may be negative, unlike those of the
          // other types.
          dst[x] = image.at<int32_t>(y, x);
          break;
        default: {
          const cv::Vec3b p = image.at<cv::Vec3b>(y, x);
          // Packs the three channels into separate bytes, the first one lowest, so different
          // colours get different labels. Channels (1, 2, 0) give 1 + 2 * 256 = 513, and the
          // largest label is 2^24 - 1.
          dst[x] = int32_t(p[0]) | int32_t(p[1]) << 8 | int32_t(p[2]) << 16;
        }
      }
    }
  }
  return true;
}

bool readLevelFile(const std::string& path, LabelImage& labels, std::string& error) {
  // The ending alone picks the format, and its case matters: anything but .label is read as a
  // label image.
  if (!endsWith(path, ".label")) return readLabelImage(path, labels, error);
  labels = LabelImage{};
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "Cannot open file " + path;
    return false;
  }
  // Left without initial values, so they are copied into labels only after the status has proved
  // ok.
  int32_t width, height, nRegions;
  const ReadStatus status = readLabels(in, labels.labels, width, height, nRegions);
  if (status != ReadStatus::ok) {
    error = "File " + path + (status == ReadStatus::truncated ? " is truncated" : " is corrupt");
    // readLabels was given labels.labels itself to fill, so a failure resets the whole image and
    // the caller gets no partial labels.
    labels = LabelImage{};
    return false;
  }
  labels.width = width;
  labels.height = height;
  return true;
}

}  // namespace tulvane

#include "tulvane/segment/lab_colour.hpp"

#include <algorithm>
#include <array>
#include <cmath>

namespace tulvane {

namespace {

constexpr int linearShift = 3;                        // linear light in 255 << 3 steps
constexpr int linearMax = 255 << linearShift;         // 2040
constexpr int matrixShift = 12;                       // XYZ coefficients in 1/4096ths
constexpr int rootShift = matrixShift + linearShift;  // cube roots in 1/32768ths
constexpr int rootEntries = linearMax * 3 / 2;        // XYZ up to 1.5 white

struct LabTables {
  std::array<uint16_t, 256> linear{};
  std::array<uint16_t, rootEntries> root{};
  int matrix[9] = {};  // rows X, Y, Z; columns B, G, R
};

int roundHalfEven(double v) { return int(std::nearbyint(v)); }

LabTables buildTables() {
  LabTables t;
  for (int v = 0; v < 256; ++v) {
    const double c = v / 255.0;
    const double l = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    t.linear[size_t(v)] = uint16_t(roundHalfEven(linearMax * l));
  }
  // Below (6/29)^3 the cube root is replaced by its tangent line through 4/29.
  const double threshold = 216.0 / 24389.0, slope = 841.0 / 108.0, offset = 16.0 / 116.0;
  for (int i = 0; i < rootEntries; ++i) {
    const double x = double(i) / linearMax;
    const double f = x < threshold ? x * slope + offset : std::cbrt(x);
    t.root[size_t(i)] = uint16_t(roundHalfEven(double(1 << rootShift) * f));
  }
  // Four entries lie within single precision's rounding of a half, where
  // OpenCV's single-precision build decides; its values, found by comparing
  // every 8-bit colour (the test does the same).
  t.root[49] = 9454;
  t.root[324] = 17745;
  t.root[628] = 22126;
  t.root[2079] = 32975;
  // sRGB (R, G, B) -> XYZ under D65, each row divided by the white's component.
  const double rgbToXyz[9] = {0.412453, 0.357580, 0.180423, 0.212671, 0.715160,
                              0.072169, 0.019334, 0.119193, 0.950227};
  const double white[3] = {0.950456, 1.0, 1.088754};
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c)  // stored in B, G, R column order
      t.matrix[r * 3 + (2 - c)] =
          roundHalfEven(double(1 << matrixShift) * rgbToXyz[r * 3 + c] / white[r]);
  return t;
}

const LabTables& tables() {
  static const LabTables t = buildTables();
  return t;
}

// Sums of non-negative products, rounded.
inline int descale(int v, int shift) { return (v + (1 << (shift - 1))) >> shift; }

// v / 2^rootShift rounded, clamped to 0..255 (negatives to 0 before the shift).
inline uint8_t labByte(int v) {
  return uint8_t(std::min(std::max(v + (1 << (rootShift - 1)), 0) >> rootShift, 255));
}

}  // namespace

void bgrToLab(const uint8_t* bgr, uint8_t* lab, size_t n) {
  const LabTables& t = tables();
  const int* m = t.matrix;
  // L = 116 f(Y) - 16 on 0..100, scaled by 255/100 (both rounded to integers
  // of their fixed point); a = 500 (f(X) - f(Y)) + 128, b = 200 (f(Y) - f(Z)) + 128.
  constexpr int lScale = (116 * 255 + 50) / 100;
  constexpr int lOffset = -((16 * 255 * (1 << rootShift) + 50) / 100);
  constexpr int chromaOffset = 128 * (1 << rootShift);
  for (size_t i = 0; i < n; ++i) {
    const int b = t.linear[bgr[3 * i]], g = t.linear[bgr[3 * i + 1]], r = t.linear[bgr[3 * i + 2]];
    const int fx = t.root[size_t(descale(b * m[0] + g * m[1] + r * m[2], matrixShift))];
    const int fy = t.root[size_t(descale(b * m[3] + g * m[4] + r * m[5], matrixShift))];
    const int fz = t.root[size_t(descale(b * m[6] + g * m[7] + r * m[8], matrixShift))];
    lab[3 * i] = labByte(lScale * fy + lOffset);
    lab[3 * i + 1] = labByte(500 * (fx - fy) + chromaOffset);
    lab[3 * i + 2] = labByte(200 * (fy - fz) + chromaOffset);
  }
}

void bgrToLab(const cv::Mat& photo, cv::Mat& lab) {
  CV_Assert(photo.type() == CV_8UC3);
  lab.create(photo.rows, photo.cols, CV_8UC3);
  for (int y = 0; y < photo.rows; ++y)
    bgrToLab(photo.ptr<uint8_t>(y), lab.ptr<uint8_t>(y), size_t(photo.cols));
}

}  // namespace tulvane

/*
 * Computes the feature channels of a photo at half resolution: three colour planes, then a
 * gradient magnitude with four orientation planes at each of two scales. The photo is converted to
 * L*u*v* and padded by reflection, and gradients are taken from both the full-size and the halved
 * planes. Each channel is then smoothed twice, lightly for `reg` and more widely for `sim`, and
 * stored as bytes. Padding comes first because the later steps rely on even sizes.
 */
#include "tulvane/edges/edge_channels.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace tulvane {

namespace {

// The bins share the half circle [0, pi), 45 degrees each. computeEdgeChannels places the planes
// by fixed indices that assume four bins, so the two must change together.
constexpr int orientationBins = 4;
constexpr float pi = 3.14159265358979323846f;
// Scales of the 8-bit channels: colour spans about [0, 1]; a normalised
// gradient is about 1 in texture and rarely above 4 on a boundary.
constexpr float colourScale = 255.0f;
// A value of 4 reaches 255 and anything above it saturates; a value of 1 is stored as 64.
constexpr float gradientScale = 255.0f / 4.0f;

float srgbToLinear(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}

// L*u*v* of every pixel of `photo` padded by reflection to padW x padH.
void luvPlanes(const cv::Mat& photo, int padW, int padH, std::vector<float> luv[3]) {
  const int w = photo.cols, h = photo.rows;
  // Lookup of the 256 linear values.
  float linear[256];
  // A byte has only 256 values, so the costly power is taken once for each and not three times per
  // pixel.
  for (int i = 0; i < 256; ++i) linear[i] = srgbToLinear(static_cast<float>(i) / 255.0f);
  const float un = 0.197833f, vn = 0.468331f;  // of the D65 white
  for (int c = 0; c < 3; ++c) luv[c].assign(static_cast<size_t>(padW) * padH, 0.0f);
  // The photo's own pixels first, then the padding copied from them.
  std::vector<float> own[3];
  for (int c = 0; c < 3; ++c) own[c].resize(static_cast<size_t>(w) * h);
  for (int y = 0; y < h; ++y) {
    const uint8_t* row = photo.ptr<uint8_t>(y);
    for (int x = 0; x < w; ++x) {
      // The photo's channels lie in the order blue, green, red.
      const float b = linear[row[3 * x]], g = linear[row[3 * x + 1]], r = linear[row[3 * x + 2]];
      const float X = 0.412453f * r + 0.357580f * g + 0.180423f * b;
      const float Y = 0.212671f * r + 0.715160f * g + 0.072169f * b;
      const float Z = 0.019334f * r + 0.119193f * g + 0.950227f * b;
      const float L = Y > 0.008856f ? 116.0f * std::cbrt(Y) - 16.0f : 903.3f * Y;
      const float d = X + 15.0f * Y + 3.0f * Z;
      float u = 0.0f, v = 0.0f;
      // A black pixel has d = 0. Leaving u and v at 0 avoids dividing zero by zero.
      if (d > 1e-12f) {
        u = 13.0f * L * (4.0f * X / d - un);
        v = 13.0f * L * (9.0f * Y / d - vn);
      }
      const size_t i = static_cast<size_t>(y) * w + x;
      // Shifts and scales the three values to about [0, 1], as colourScale expects. A neutral
      // grey, with u and v near 0, lands at about 0.38 and 0.53.
      own[0][i] = L / 100.0f;
      own[1][i] = (u + 134.0f) / 354.0f;
      own[2][i] = (v + 140.0f) / 262.0f;
    }
  }
  for (int y = 0; y < padH; ++y) {
    // The photo's first pixel lands at offset edgePatchRadius on both axes; the extra row or
    // column of an odd size falls at the bottom or right.
    const int sy = reflectIndex(y - edgePatchRadius, h);
    for (int x = 0; x < padW; ++x) {
      const int sx = reflectIndex(x - edgePatchRadius, w);
      for (int c = 0; c < 3; ++c)
        luv[c][static_cast<size_t>(y) * padW + x] = own[c][static_cast<size_t>(sy) * w + sx];
    }
  }
}

// The mean of each 2 x 2 block of `plane` (w x h, both even).
std::vector<float> halve(const std::vector<float>& plane, int w, int h) {
  const int w2 = w / 2, h2 = h / 2;
  std::vector<float> out(static_cast<size_t>(w2) * h2);
  for (int y = 0; y < h2; ++y)
    for (int x = 0; x < w2; ++x) {
      const float* a = &plane[static_cast<size_t>(2 * y) * w + 2 * x];
      const float* b = a + w;
      out[static_cast<size_t>(y) * w2 + x] = ((a[0] + a[1]) + (b[0] + b[1])) * 0.25f;
    }
  return out;
}

// Normalised gradient magnitude and orientation bins of three planes
// (w x h): the gradient of the plane where it is strongest, by central
// differences (one-sided at the border). The bins are summed over cells of
// `cell` x `cell` pixels and divided by cell^2; the magnitude likewise.
void gradientChannels(const std::vector<float> planes[3], int w, int h, int cell,
                      std::vector<float>& magnitude, std::vector<float> bins[orientationBins]) {
  const size_t n = static_cast<size_t>(w) * h;
  std::vector<float> m(n), o(n);
  for (int y = 0; y < h; ++y) {
    // Neighbours are clamped to the plane, so the divisors below are 2 inside, 1 at a border, and
    // a substituted 1 where the plane is a single pixel across.
    const int y0 = y > 0 ? y - 1 : y, y1 = y + 1 < h ? y + 1 : y;
    for (int x = 0; x < w; ++x) {
      const int x0 = x > 0 ? x - 1 : x, x1 = x + 1 < w ? x + 1 : x;
      // Starting below zero lets the first plane win even where all are flat, so the square root
      // never sees a negative number. On a tie the earlier plane stays.
      float best = -1.0f, bx = 0.0f, by = 0.0f;
      for (int c = 0; c < 3; ++c) {
        const std::vector<float>& p = planes[c];
        const float gx = (p[static_cast<size_t>(y) * w + x1] - p[static_cast<size_t>(y) * w + x0]) /
                         static_cast<float>(x1 - x0 > 0 ? x1 - x0 : 1);
        const float gy = (p[static_cast<size_t>(y1) * w + x] - p[static_cast<size_t>(y0) * w + x]) /
                         static_cast<float>(y1 - y0 > 0 ? y1 - y0 : 1);
        const float s = gx * gx + gy * gy;
        if (s > best) {
          best = s;
          bx = gx;
          by = gy;
        }
      }
      const size_t i = static_cast<size_t>(y) * w + x;
      m[i] = std::sqrt(best);
      float a = std::atan2(by, bx);
      // Opposite directions count as one orientation: -pi/4 becomes 3pi/4. The second test brings
      // pi itself, or a sum rounded up to it, back to 0.
      if (a < 0.0f) a += pi;
      if (a >= pi) a -= pi;
      o[i] = a;
    }
  }
  // The filter works in place, so it gets a copy; m must stay unsmoothed for the division.
  std::vector<float> mean = m;
  triangleFilter(mean, w, h, 4);
  // The small constant prevents division by zero and holds down faint noise: in an even area a
  // magnitude of 0.05 gives about 0.83, but 0.001 only about 0.09.
  for (size_t i = 0; i < n; ++i) m[i] = m[i] / (mean[i] + 0.01f);

  const int cw = w / cell, ch = h / cell;
  const size_t cells = static_cast<size_t>(cw) * ch;
  magnitude.assign(cells, 0.0f);
  for (int b = 0; b < orientationBins; ++b) bins[b].assign(cells, 0.0f);
  const float norm = 1.0f / static_cast<float>(cell * cell);
  const float binWidth = pi / orientationBins;
  for (int y = 0; y < ch * cell; ++y)
    for (int x = 0; x < cw * cell; ++x) {
      const size_t i = static_cast<size_t>(y) * w + x;
      const size_t c = static_cast<size_t>(y / cell) * cw + x / cell;
      const float v = m[i] * norm;
      magnitude[c] += v;
      const float t = o[i] / binWidth;  // [0, 4)
      int b0 = static_cast<int>(t);
      // Should rounding make t exactly 4, b0 becomes 3 and f becomes 1, so the whole weight goes
      // to bin 0, where that angle belongs.
      if (b0 >= orientationBins) b0 = orientationBins - 1;
      const float f = t - static_cast<float>(b0);
      // Each pixel is shared between two neighbouring bins, the last wrapping to the first. For t
      // = 3.25, bin 3 gets 0.75 of v and bin 0 gets 0.25, so the bins of a cell add up to its
      // magnitude, apart from rounding.
      const int b1 = (b0 + 1) % orientationBins;
      bins[b0][c] += v * (1.0f - f);
      bins[b1][c] += v * f;
    }
}

// Rounds to nearest and clamps. The negated comparison also sends NaN to 0, and both limits are
// tested before the cast, which is undefined for values out of range.
uint8_t quantise(float v, float scale) {
  const float q = v * scale + 0.5f;
  if (!(q > 0.0f)) return 0;
  if (q >= 255.0f) return 255;
  return static_cast<uint8_t>(q);
}

}  // namespace

// Mirrors with the edge sample repeated, at any distance: for n = 4, -1 gives 0, -2 gives 1, 4
// gives 3 and 5 gives 2. The remainder keeps the sign of i, hence the correction for negative k.
int reflectIndex(int i, int n) {
  if (n <= 1) return 0;
  const int period = 2 * n;
  int k = i % period;
  if (k < 0) k += period;
  return k < n ? k : period - 1 - k;
}

// Smooths in place, rows into tmp and then columns back into the plane. The weights add up to 1,
// so a flat plane keeps its level; r = 1 gives 1/4, 2/4, 1/4.
void triangleFilter(std::vector<float>& plane, int width, int height, int r) {
  if (r <= 0 || width <= 0 || height <= 0) return;
  const float norm = 1.0f / static_cast<float>((r + 1) * (r + 1));
  std::vector<float> kernel(2 * r + 1);
  for (int k = -r; k <= r; ++k) kernel[k + r] = static_cast<float>(r + 1 - std::abs(k)) * norm;
  std::vector<float> tmp(plane.size());
  std::vector<float> line(static_cast<size_t>(std::max(width, height)) + 2 * r);
  for (int y = 0; y < height; ++y) {
    const float* row = &plane[static_cast<size_t>(y) * width];
    // The line carries r mirrored samples at either end, so the sums below need no bounds checks;
    // kernel[r] falls on sample x.
    for (int x = -r; x < width + r; ++x) line[x + r] = row[reflectIndex(x, width)];
    float* out = &tmp[static_cast<size_t>(y) * width];
    for (int x = 0; x < width; ++x) {
      float s = 0.0f;
      for (int k = 0; k <= 2 * r; ++k) s += kernel[k] * line[x + k];
      out[x] = s;
    }
  }
  for (int x = 0; x < width; ++x) {
    for (int y = -r; y < height + r; ++y)
      line[y + r] = tmp[static_cast<size_t>(reflectIndex(y, height)) * width + x];
    for (int y = 0; y < height; ++y) {
      float s = 0.0f;
      for (int k = 0; k <= 2 * r; ++k) s += kernel[k] * line[y + k];
      plane[static_cast<size_t>(y) * width + x] = s;
    }
  }
}

EdgeChannels computeEdgeChannels(const cv::Mat& photo) {
  if (photo.empty() || photo.type() != CV_8UC3)
    throw std::invalid_argument("computeEdgeChannels needs an 8-bit BGR image");
  // Twice the radius is even, so adding one for an odd size makes the padded size even, as halve
  // requires.
  const int padW = photo.cols + 2 * edgePatchRadius + (photo.cols % 2);
  const int padH = photo.rows + 2 * edgePatchRadius + (photo.rows % 2);
  const int w2 = padW / 2, h2 = padH / 2;
  std::vector<float> luv[3];
  luvPlanes(photo, padW, padH, luv);

  std::vector<float> chans[edgeChannelCount];
  std::vector<float> half[3];
  for (int c = 0; c < 3; ++c) {
    half[c] = halve(luv[c], padW, padH);
    chans[c] = half[c];
  }
  // Both calls yield planes of w2 x h2: the first by summing 2 x 2 cells of the full-size
  // gradient, the second by using each half-size pixel as its own cell. They fill channels 3 to 7
  // and 8 to 12.
  gradientChannels(luv, padW, padH, 2, chans[3], &chans[4]);
  gradientChannels(half, w2, h2, 1, chans[8], &chans[9]);

  EdgeChannels out;
  out.width = w2;
  out.height = h2;
  const size_t plane = static_cast<size_t>(w2) * h2;
  out.reg.resize(plane * edgeChannelCount);
  out.sim.resize(plane * edgeChannelCount);
  for (int c = 0; c < edgeChannelCount; ++c) {
    const float scale = c < 3 ? colourScale : gradientScale;
    // Each smoothing starts from the unsmoothed channel, so neither result depends on the other.
    std::vector<float> reg = chans[c], sim = chans[c];
    triangleFilter(reg, w2, h2, 1);
    triangleFilter(sim, w2, h2, 4);
    for (size_t i = 0; i < plane; ++i) {
      // Channels are stored one whole plane after another: pixel (x, y) of channel c is at (c * h2
      // + y) * w2 + x.
      out.reg[c * plane + i] = quantise(reg[i], scale);
      out.sim[c * plane + i] = quantise(sim[i], scale);
    }
  }
  return out;
}

}  // namespace tulvane

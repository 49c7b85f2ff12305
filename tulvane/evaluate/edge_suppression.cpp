/*
 * Turns a thick edge-strength map into thin lines quantised to 256 levels. suppressEdges drives
 * the rest: it smooths the map lightly, derives one direction per pixel from a heavier smoothing
 * and two rounds of gradients, and zeroes pixels that are weaker than an interpolated neighbour
 * along that direction. The functions share no state and pass whole planes to each other. Planes
 * handed in together must have one size, because an index computed from the first is used in the
 * other.
 */
#include "tulvane/evaluate/edge_suppression.hpp"

#include <algorithm>
#include <cmath>

namespace tulvane {

namespace {

// Index i mirrored into 0..n-1 with the border repeated (period 2n).
int mirrored(int i, int n) {
  // For n = 3 the period is 6: i = -1 becomes 5 and then 6 - 1 - 5 = 0, while i = 3 becomes 6 - 1
  // - 3 = 2. n must be positive, or the remainder divides by zero.
  const int period = 2 * n;
  i %= period;
  // The remainder takes the sign of i in C++, so a negative index needs one more period.
  if (i < 0) i += period;
  return i < n ? i : period - 1 - i;
}

constexpr double pi = 3.14159265358979323846;

}  // namespace

FloatPlane triangleFilter(const FloatPlane& in, int r) {
  const int w = in.width, h = in.height;
  std::vector<double> weight;
  for (int k = -r; k <= r; ++k) weight.push_back(double(r + 1 - std::abs(k)));
  // The weights add up to this, so a constant plane keeps its value: for r = 1 they are 1, 2, 1
  // and the norm is 4.
  const double norm = double(r + 1) * double(r + 1);
  FloatPlane rows{w, h, std::vector<float>(in.values.size())};
  for (int y = 0; y < h; ++y) {
    const float* src = in.values.data() + size_t(y) * w;
    float* dst = rows.values.data() + size_t(y) * w;
    for (int x = 0; x < w; ++x) {
      double sum = 0;
      for (int k = -r; k <= r; ++k) sum += weight[size_t(k + r)] * src[mirrored(x + k, w)];
      dst[x] = float(sum / norm);
    }
  }
  FloatPlane out{w, h, std::vector<float>(in.values.size())};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      double sum = 0;
      for (int k = -r; k <= r; ++k)
        sum += weight[size_t(k + r)] * rows.values[size_t(mirrored(y + k, h)) * w + x];
      out.values[size_t(y) * w + x] = float(sum / norm);
    }
  return out;
}

void gradients(const FloatPlane& in, FloatPlane& dx, FloatPlane& dy) {
  const int w = in.width, h = in.height;
  // Both outputs are replaced before `in` is read, so neither may be the same object as `in`.
  dx = FloatPlane{w, h, std::vector<float>(in.values.size(), 0.0f)};
  dy = dx;
  auto at = [&](int x, int y) { return in.values[size_t(y) * w + x]; };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float gx = 0, gy = 0;
      // With one column, at(1, y) would read the next row or past the end, so the derivative stays
      // 0.
      if (w > 1)
        gx = x == 0       ? at(1, y) - at(0, y)
             : x == w - 1 ? at(w - 1, y) - at(w - 2, y)
                          : (at(x + 1, y) - at(x - 1, y)) / 2;
      if (h > 1)
        gy = y == 0       ? at(x, 1) - at(x, 0)
             : y == h - 1 ? at(x, h - 1) - at(x, h - 2)
                          : (at(x, y + 1) - at(x, y - 1)) / 2;
      dx.values[size_t(y) * w + x] = gx;
      dy.values[size_t(y) * w + x] = gy;
    }
}

FloatPlane edgeOrientation(const FloatPlane& smoothed) {
  const FloatPlane e4 = triangleFilter(smoothed, 4);
  FloatPlane ox, oy, oxx, unused, oxy, oyy;
  gradients(e4, ox, oy);
  gradients(ox, oxx, unused);
  gradients(oy, oxy, oyy);
  FloatPlane o{smoothed.width, smoothed.height, std::vector<float>(smoothed.values.size())};
  for (size_t i = 0; i < o.values.size(); ++i) {
    // Where Oxy is 0 the sign, and with it the quotient, is 0. On a flat plane the 1e-5 avoids
    // dividing 0 by 0.
    const float sign = oxy.values[i] > 0 ? -1.0f : oxy.values[i] < 0 ? 1.0f : 0.0f;
    const float q = oyy.values[i] * sign / (oxx.values[i] + 1e-5f);
    double a = std::atan(double(q));
    // The arc tangent lies between -pi/2 and pi/2; a quotient of -1 gives -pi/4, which becomes 3
    // pi/4.
    if (a < 0) a += pi;
    a += 0.0;  // -0 as +0
    // A tiny negative angle plus pi can round to float(pi), so the result is capped at the float
    // just below it.
    o.values[i] = std::min(float(a), std::nextafter(float(pi), 0.0f));
  }
  return o;
}

FloatPlane suppressNonMaxima(const FloatPlane& edges, const FloatPlane& orientation, int r, int s,
                             float m) {
  const int w = edges.width, h = edges.height;
  FloatPlane out{w, h, std::vector<float>(edges.values.size(), 0.0f)};
  auto at = [&](int x, int y) { return edges.values[size_t(y) * w + x]; };
  // A side of one pixel has nothing to interpolate across: its one column or
  // row is used (OpenCV reads past the image there).
  const float xMax = w > 1 ? float(w) - 1.001f : 0.0f, yMax = h > 1 ? float(h) - 1.001f : 0.0f;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      float e = at(x, y);
      float& kept = out.values[size_t(y) * w + x];
      kept = e;
      if (e == 0) continue;
      // Scaling the pixel lets near ties survive: with m = 1.01, a pixel of 0.50 counts as 0.505
      // and outlasts a neighbour of 0.504 but not one of 0.51.
      e *= m;
      const float o = orientation.values[size_t(y) * w + x];
      const float c = std::cos(o), sn = std::sin(o);
      for (int d = -r; d <= r; ++d) {
        if (d == 0) continue;
        float px = float(x) + float(d) * c;
        float py = float(y) + float(d) * sn;
        px = px < 0 ? 0 : (px > xMax ? xMax : px);
        py = py < 0 ? 0 : (py > yMax ? yMax : py);
        // The clamped position is not negative, so the cast rounds down. On a side of one pixel
        // the min below keeps the second sample on the only column or row.
        const int x0 = int(px), y0 = int(py);
        const int x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
        const float dx0 = px - float(x0), dy0 = py - float(y0);
        const float dx1 = 1 - dx0, dy1 = 1 - dy0;
        const float e0 = at(x0, y0) * dx1 * dy1 + at(x1, y0) * dx0 * dy1 + at(x0, y1) * dx1 * dy0 +
                         at(x1, y1) * dx0 * dy0;
        if (e < e0) {
          kept = 0;
          break;
        }
      }
    }
  // The borders faded out: columns first, then rows.
  s = std::min(s, std::min(w / 2, h / 2));
  // A width of 4 limits s to 2: columns 0 and 3 become 0, columns 1 and 2 are halved. The limit
  // keeps the two sides from fading one column twice, and s = 0 skips the loops and their
  // division.
  for (int k = 0; k < s; ++k)
    for (int y = 0; y < h; ++y) {
      out.values[size_t(y) * w + k] *= float(k) / float(s);
      out.values[size_t(y) * w + (w - 1 - k)] *= float(k) / float(s);
    }
  for (int x = 0; x < w; ++x)
    for (int k = 0; k < s; ++k) {
      out.values[size_t(k) * w + x] *= float(k) / float(s);
      out.values[size_t(h - 1 - k) * w + x] *= float(k) / float(s);
    }
  return out;
}

StrengthMap suppressEdges(const StrengthMap& map) {
  FloatPlane e{map.width, map.height, std::vector<float>(map.values.size())};
  for (size_t i = 0; i < e.values.size(); ++i) e.values[i] = float(map.values[i]);
  const FloatPlane e1 = triangleFilter(e, 1);
  const FloatPlane thin = suppressNonMaxima(e1, edgeOrientation(e1), 1, 5, 1.01f);
  StrengthMap out{map.width, map.height, std::vector<double>(map.values.size())};
  for (size_t i = 0; i < out.values.size(); ++i) {
    // A strength of 0.5 gives 127.5, is rounded to 128 and stored as 128 / 255.
    const float v = thin.values[i] * 255.0f;
    const double byte = v <= 0 ? 0.0 : v >= 255 ? 255.0 : std::floor(double(v) + 0.5);
    out.values[i] = byte / 255.0;
  }
  return out;
}

}  // namespace tulvane

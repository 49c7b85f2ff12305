// The standard suppression of raw edge maps: the triangle filter and the
// derivatives on literal arrays, the suppression on literal ridges and, bit
// for bit, against OpenCV's edgesNms on random maps and the kit's maps.
#include "tulvane/evaluate/edge_suppression.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <opencv2/core.hpp>
#include <opencv2/ximgproc.hpp>
#include <random>

#include "formats/benchmark/truth_files.hpp"
#include "tests/support/files.hpp"

using namespace tulvane;

namespace {

using test_support::TempDir;

FloatPlane plane(int w, int h, std::vector<float> v) { return FloatPlane{w, h, std::move(v)}; }

void expectNear(const std::vector<float>& got, const std::vector<double>& want) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 1e-6) << "at " << i;
}

TEST(TriangleFilter, LiteralArrays) {
  struct Case {
    const char* name;
    FloatPlane in;
    int radius;
    std::vector<double> out;
  };
  const Case cases[] = {
      // [1 2 1] / 4 along the row; one row mirrored onto itself leaves the columns as they are.
      {"spike", plane(5, 1, {0, 0, 4, 0, 0}), 1, {0, 1, 2, 1, 0}},
      // The border pixel repeated: (4 + 2 x 4 + 0) / 4 at the left.
      {"border", plane(3, 1, {4, 0, 0}), 1, {3, 1, 0}},
      // Radius 4 on a constant stays constant, however small the image (mirrored again and again).
      {"constant, tiny", plane(2, 2, {0.5f, 0.5f, 0.5f, 0.5f}), 4, {0.5, 0.5, 0.5, 0.5}},
      // Radius 2, weights 1 2 3 2 1 over 9, on a column: rows mirrored b a | a b, so the
      // first is (2 x 9 + 3 x 9) / 9.
      {"column", plane(1, 5, {9, 0, 0, 0, 0}), 2, {5, 3, 1, 0, 0}},
      // Both passes: a spike in the middle of 3 x 3 spreads as [1 2 1]' [1 2 1] / 16.
      {"two passes", plane(3, 3, {0, 0, 0, 0, 16, 0, 0, 0, 0}), 1, {1, 2, 1, 2, 4, 2, 1, 2, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expectNear(triangleFilter(c.in, c.radius).values, c.out);
  }
}

TEST(Gradients, CentralInsideOneSidedAtTheBorders) {
  // clang-format off
  const FloatPlane in = plane(4, 3, {
      0, 1, 4, 9,
      1, 2, 5, 10,
      3, 4, 7, 12});
  // clang-format on
  FloatPlane dx, dy;
  gradients(in, dx, dy);
  expectNear(dx.values, {1, 2, 4, 5, 1, 2, 4, 5, 1, 2, 4, 5});
  expectNear(dy.values, {1, 1, 1, 1, 1.5, 1.5, 1.5, 1.5, 2, 2, 2, 2});
  // A side of length 1 has no derivative.
  gradients(plane(3, 1, {1, 2, 4}), dx, dy);
  expectNear(dx.values, {1, 1.5, 2});
  expectNear(dy.values, {0, 0, 0});
}

TEST(EdgeOrientation, RidgesAcrossTheirDirection) {
  // A vertical ridge (varying along x): Oxx < 0, Oyy = 0, so O = 0 (across is along x).
  // A ridge along y = x: Oxx = Oyy < 0 < Oxy, so atan(-1) = -pi / 4, taken mod pi: 3 pi / 4,
  // the direction (-1, 1) across it. A horizontal ridge has Oxy = 0, so sign(-Oxy) = 0 and
  // O = 0 as in every evaluation that uses this formula.
  FloatPlane vertical{15, 15, std::vector<float>(225, 0)};
  FloatPlane diagonal = vertical, horizontal = vertical;
  for (int k = 0; k < 15; ++k) {
    vertical.values[size_t(k) * 15 + 7] = 1;
    diagonal.values[size_t(k) * 15 + k] = 1;
    horizontal.values[size_t(7) * 15 + k] = 1;
  }
  const FloatPlane ov = edgeOrientation(vertical), od = edgeOrientation(diagonal),
                   oh = edgeOrientation(horizontal);
  EXPECT_EQ(ov.values[7 * 15 + 7], 0.0f);
  EXPECT_NEAR(od.values[7 * 15 + 7], 3 * M_PI / 4, 1e-3);  // the 1e-5 tilts it a little
  EXPECT_EQ(oh.values[7 * 15 + 7], 0.0f);
  for (const FloatPlane* o : {&ov, &od, &oh})
    for (float v : o->values) {
      EXPECT_FALSE(std::signbit(v));
      EXPECT_LT(v, float(M_PI));
    }
}

TEST(SuppressNonMaxima, LiteralRidges) {
  struct Case {
    const char* name;
    FloatPlane edges;
    float orientation;
    int border;
    std::vector<double> out;
  };
  // clang-format off
  const Case cases[] = {
      // Across a vertical ridge (O = 0): only its crest survives.
      {"vertical ridge", plane(5, 2, {0, 0.5f, 1, 0.5f, 0,
                                      0, 0.5f, 1, 0.5f, 0}), 0, 0,
       {0, 0, 1, 0, 0,
        0, 0, 1, 0, 0}},
      // Along the ridge (O = pi / 2) nothing beats anything.
      {"along the ridge", plane(5, 2, {0, 0.5f, 1, 0.5f, 0,
                                       0, 0.5f, 1, 0.5f, 0}), float(M_PI / 2), 0,
       {0, 0.5, 1, 0.5, 0,
        0, 0.5, 1, 0.5, 0}},
      // A plateau: e x 1.01 beats its equal neighbours.
      {"plateau", plane(3, 1, {1, 1, 1}), 0, 0, {1, 1, 1}},
      // Within 1 %: 0.995 x 1.01 >= 1, so both stay.
      {"within the multiplier", plane(2, 1, {0.995f, 1}), 0, 0, {0.995, 1}},
      // One row: across it (O = pi / 2) there is only the row itself.
      {"one row", plane(3, 1, {0.5f, 1, 0.5f}), float(M_PI / 2), 0, {0.5, 1, 0.5}},
      // Border 2 on 4 x 4: the outer ring x 0, the next x 1/2 (x 1/4 at its corners).
      {"border", plane(4, 4, std::vector<float>(16, 1)), float(M_PI / 4), 2,
       {0, 0,    0,    0,
        0, 0.25, 0.25, 0,
        0, 0.25, 0.25, 0,
        0, 0,    0,    0}},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const FloatPlane o{c.edges.width, c.edges.height,
                       std::vector<float>(c.edges.values.size(), c.orientation)};
    expectNear(suppressNonMaxima(c.edges, o, 1, c.border, 1.01f).values, c.out);
  }
}

// OpenCV's edgesNms needs a structured-edge detector, which needs a model; the
// suppression reads none of it, so an empty forest will do.
cv::Ptr<cv::ximgproc::StructuredEdgeDetection> openCvDetector(const TempDir& dir) {
  const std::string path = dir.file("model.yml");
  std::ofstream(path) << "%YAML:1.0\noptions:\n  stride: 2\n  shrinkNumber: 2\n"
                         "  patchSize: 32\n  patchInnerSize: 16\n"
                         "  numberOfGradientOrientations: 4\n  gradientSmoothingRadius: 0\n"
                         "  regFeatureSmoothingRadius: 2\n  ssFeatureSmoothingRadius: 8\n"
                         "  gradientNormalizationRadius: 4\n  selfsimilarityGridSize: 5\n"
                         "  numberOfTrees: 1\n  numberOfTreesToEvaluate: 1\n"
                         "childs: []\nfeatureIds: []\nthresholds: []\nedgeBoundaries: []\n"
                         "edgeBins: []\n";
  return cv::ximgproc::createStructuredEdgeDetection(path);
}

void expectAsOpenCv(const cv::ximgproc::StructuredEdgeDetection& detector, const FloatPlane& e1,
                    int radius, int border, float multiplier) {
  const FloatPlane o = edgeOrientation(e1);
  const FloatPlane ours = suppressNonMaxima(e1, o, radius, border, multiplier);
  const cv::Mat e(e1.height, e1.width, CV_32F, const_cast<float*>(e1.values.data()));
  const cv::Mat om(o.height, o.width, CV_32F, const_cast<float*>(o.values.data()));
  cv::Mat theirs;
  detector.edgesNms(e, om, theirs, radius, border, multiplier, false);
  ASSERT_EQ(theirs.rows, e1.height);
  ASSERT_EQ(theirs.cols, e1.width);
  size_t differ = 0;
  for (int y = 0; y < e1.height; ++y)
    for (int x = 0; x < e1.width; ++x)
      differ += std::memcmp(&ours.values[size_t(y) * e1.width + x], &theirs.at<float>(y, x),
                            sizeof(float)) != 0;
  EXPECT_EQ(differ, 0u);
}

TEST(SuppressNonMaxima, AsOpenCvsEdgesNmsOnRandomMaps) {
  TempDir dir;
  const auto detector = openCvDetector(dir);
  std::mt19937 random(35);
  const int sizes[][2] = {{2, 2}, {2, 3}, {7, 5}, {11, 2}, {2, 9}, {33, 17}, {64, 48}};
  for (const auto& size : sizes)
    for (int trial = 0; trial < 4; ++trial) {
      SCOPED_TRACE(std::to_string(size[0]) + " x " + std::to_string(size[1]) + " #" +
                   std::to_string(trial));
      FloatPlane e{size[0], size[1], std::vector<float>(size_t(size[0]) * size[1])};
      std::uniform_real_distribution<float> value(0, 1);
      for (float& v : e.values) v = random() % 3 == 0 ? 0.0f : value(random);
      const FloatPlane e1 = triangleFilter(e, 1);
      expectAsOpenCv(*detector, e1, 1, 5, 1.01f);
      expectAsOpenCv(*detector, e, 2, 0, 1.0f);
    }
}

TEST(SuppressNonMaxima, AsOpenCvsEdgesNmsOnTheKitsMaps) {
  TempDir dir;
  const auto detector = openCvDetector(dir);
  const std::string kit = std::string(FIXTURES_DIR) + "/bsds_kit/png";
  std::vector<MapFile> maps;
  std::string error;
  ASSERT_TRUE(listMaps(kit, {".png"}, maps, error)) << error;
  ASSERT_FALSE(maps.empty());
  for (const MapFile& f : maps) {
    SCOPED_TRACE(f.path);
    StrengthMap map;
    ASSERT_TRUE(readStrengthMap(f.path, map, error)) << error;
    FloatPlane e{map.width, map.height, std::vector<float>(map.values.size())};
    for (size_t i = 0; i < e.values.size(); ++i) e.values[i] = float(map.values[i]);
    expectAsOpenCv(*detector, triangleFilter(e, 1), 1, 5, 1.01f);
  }
}

// A ridge three pixels wide, far from the borders, becomes one pixel wide; the
// bytes are round(255 v).
TEST(SuppressEdges, AThickRidgeBecomesThin) {
  StrengthMap map{20, 20, std::vector<double>(400, 0)};
  for (int y = 0; y < 20; ++y) {
    map.values[size_t(y) * 20 + 9] = 0.5;
    map.values[size_t(y) * 20 + 10] = 1;
    map.values[size_t(y) * 20 + 11] = 0.5;
  }
  const StrengthMap out = suppressEdges(map);
  for (int y = 5; y < 15; ++y) {
    SCOPED_TRACE(y);
    for (int x = 0; x < 20; ++x) {
      const double v = out.values[size_t(y) * 20 + x];
      // The crest after [1 2 1] / 4: (0.5 + 2 + 0.5) / 4 = 0.75, byte 191.
      EXPECT_EQ(v, x == 10 ? 191 / 255.0 : 0.0) << "x " << x;
    }
  }
}

}  // namespace

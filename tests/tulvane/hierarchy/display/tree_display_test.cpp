#include "tulvane/hierarchy/display/tree_display.hpp"
#include "tulvane/hierarchy/display/display_probe.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "ormisk/random_generator.hpp"
#include "tests/fixtures/test_tree.hpp"
#include "tests/support/images.hpp"
#include "tests/support/process.hpp"

using namespace ormisk;
using namespace tulvane;

namespace {

// The walk used by the order tests. Ids in attach order:
//   root 0 ─┬─ A 1 ─┬─ B 3 ── E 6
//           │       ├─ C 4
//           │       └─ D 5
//           └─ F 2
// Pre-order without the root: A, B, E, C, D, F.
struct WalkTree : TestTree {
  EdgeNode *a, *b, *c, *d, *e, *f;
  WalkTree() {
    a = add(root, {{1, 1}, {2, 1}}, 0, 0, 1);
    f = add(root, {{5, 4}}, 1, 1, 0);
    b = add(a, {{1, 2}}, 0, 1, 2);
    c = add(a, {{2, 2}, {3, 2}, {4, 2}}, 1, 0, 1);
    d = add(a, {}, 0, 2, 0);
    e = add(b, {{6, 1}}, 1, 1, 0);
  }
};

// Records every shown canvas and wait; the n-th wait (from 1) returns keys[n-1]
// when given, else a plain key. Markers go straight to the descriptor, so in a
// child process they interleave with the view's lines only if the view
// flushed its own output before waiting.
struct Recorder {
  std::vector<cv::Mat> shown;
  int waits = 0;
  std::vector<int> keys;
  bool markers = false;

  DisplaySeam seam() {
    DisplaySeam s;
    s.show = [this](const cv::Mat& canvas) { shown.push_back(canvas.clone()); };
    s.waitKey = [this] {
      ++waits;
      if (markers) {
        const char text[] = "[wait]\n";
        (void)!write(STDOUT_FILENO, text, sizeof text - 1);
      }
      return waits <= static_cast<int>(keys.size()) ? keys[waits - 1] : 'n';
    };
    return s;
  }
};

// Slow, obvious per-label pixel lists: column by column, as the views expect.
LevelPixels pixelsOf(const std::vector<std::vector<std::vector<int32_t>>>& levels) {
  LevelPixels out;
  for (const auto& rows : levels) {
    int32_t n = 0;
    for (const auto& row : rows)
      for (int32_t v : row) n = std::max(n, v + 1);
    std::vector<std::vector<Point>> lists(n);
    for (size_t x = 0; x < rows[0].size(); ++x)
      for (size_t y = 0; y < rows.size(); ++y)
        lists[rows[y][x]].push_back({static_cast<int32_t>(x), static_cast<int32_t>(y)});
    std::vector<int32_t> counts;
    for (const auto& l : lists) counts.push_back(static_cast<int32_t>(l.size()));
    out.pixels.push_back(lists);
    out.counts.push_back(counts);
  }
  return out;
}

// The colour the views take next from a copy of the generator.
cv::Scalar nextColour(RandomGenerator& g) {
  const int r = nextRandom(g) % 255;
  const int gr = nextRandom(g) % 255;
  const int b = nextRandom(g) % 255;
  return cv::Scalar(b, gr, r);
}

enum class View { points, labels, regions };
const char* viewName(View v) {
  return v == View::points ? "points" : v == View::labels ? "labels" : "regions";
}

// Label maps of the walk tree's two levels (8 x 6) and a region table with a
// correspondence table that describe them.
const std::vector<std::vector<std::vector<int32_t>>> walkLevels = {
    {{0, 0, 0, 1, 1, 1, 1, 1},
     {0, 0, 0, 1, 1, 1, 1, 1},
     {0, 0, 2, 2, 1, 1, 1, 1},
     {0, 0, 2, 2, 2, 1, 1, 1},
     {0, 0, 2, 2, 2, 2, 1, 1},
     {0, 0, 2, 2, 2, 2, 2, 2}},
    {{0, 0, 0, 0, 1, 1, 1, 1},
     {0, 0, 0, 0, 1, 1, 1, 1},
     {0, 0, 0, 0, 1, 1, 1, 1},
     {0, 0, 0, 0, 1, 1, 1, 1},
     {0, 0, 0, 0, 1, 1, 1, 1},
     {0, 0, 0, 0, 1, 1, 1, 1}},
};

// Region table: ptsB has nPtsB points (their positions do not matter for the
// order tests); ptsA must never be used.
std::vector<RegionRecord> walkRegions() {
  std::vector<RegionRecord> table;
  for (int k = 0; k < 5; ++k) {
    RegionRecord r;
    r.regionId = 100 + k;
    r.ptsA = {{0, 0}};
    r.nPtsA = 1;
    for (int j = 0; j <= k; ++j) r.ptsB.push_back({j, k});
    r.nPtsB = static_cast<int32_t>(r.ptsB.size());
    table.push_back(r);
  }
  return table;
}
const CorrTable walkCorr = {{4, 2, 0}, {1, 3}};

bool runView(View view, const EdgeNode* root, cv::Mat& canvas, const DisplaySeam& seam) {
  static const LevelPixels levels = pixelsOf(walkLevels);
  static const std::vector<RegionRecord> regions = walkRegions();
  switch (view) {
    case View::points:
      return displayTreePoints(root, canvas, seam);
    case View::labels:
      return displayTreeRegionsByLabel(root, canvas, levels, seam);
    case View::regions:
      return displayTreeRegionsFromFile(root, canvas, regions, walkCorr, seam);
  }
  return true;
}

cv::Mat walkCanvas() { return cv::Mat(6, 8, CV_8UC3, cv::Scalar::all(7)); }

// ---- walk order, waits and printed lines ----------------------------------------

struct WalkCase {
  View view;
  std::string expected;  // the whole output, "[wait]" where the view waits
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << viewName(c.view); }

class WalkOutput : public ::testing::TestWithParam<WalkCase> {};

TEST_P(WalkOutput, PrintsEveryLineInPreOrderAndWaitsAfterEachPicture) {
  const WalkCase& c = GetParam();
  const auto result = test_support::runInChild([&] {
    WalkTree t;
    Recorder rec;
    rec.markers = true;
    cv::Mat canvas = walkCanvas();
    const bool finished = runView(c.view, t.root, canvas, rec.seam());
    std::printf("finished %d shown %zu waits %d\n", finished ? 1 : 0, rec.shown.size(), rec.waits);
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output, c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    Views, WalkOutput,
    ::testing::Values(
        // A waits once for itself and once per child (four times), B twice,
        // the leaves E, C, D, F once each.
        WalkCase{View::points,
                 "display node 1 0 3 children\n[wait]\n[wait]\n[wait]\n[wait]\n"
                 "display node 3 1 1 children\n[wait]\n[wait]\n"
                 "display node 6 3 0 children\n[wait]\n"
                 "display node 4 1 0 children\n[wait]\n"
                 "display node 5 1 0 children\n[wait]\n"
                 "display node 2 0 0 children\n[wait]\n"
                 "finished 1 shown 10 waits 10\n"},
        // Pixel counts of walkLevels: level 0 labels 0, 1, 2 have 14, 19, 15
        // pixels; level 1 labels 0, 1 have 24 and 24.
        WalkCase{View::labels,
                 "seg: 0, r1: 0, r2: 1\nnPts1: 14, nPts2: 19\ndisplay node --> 1\n[wait]\n"
                 "seg: 0, r1: 1, r2: 2\nnPts1: 19, nPts2: 15\ndisplay node --> 3\n[wait]\n"
                 "seg: 1, r1: 1, r2: 0\nnPts1: 24, nPts2: 24\ndisplay node --> 6\n[wait]\n"
                 "seg: 1, r1: 0, r2: 1\nnPts1: 24, nPts2: 24\ndisplay node --> 4\n[wait]\n"
                 "seg: 0, r1: 2, r2: 0\nnPts1: 15, nPts2: 14\ndisplay node --> 5\n[wait]\n"
                 "seg: 1, r1: 1, r2: 0\nnPts1: 24, nPts2: 24\ndisplay node --> 2\n[wait]\n"
                 "finished 1 shown 6 waits 6\n"},
        // Table positions through walkCorr {{4, 2, 0}, {1, 3}}; record k has
        // k + 1 points in ptsB.
        WalkCase{View::regions,
                 "seg: 0, r1: 4, r2: 2\nnPts1: 5, nPts2: 3\ndisplay node --> 1\n[wait]\n"
                 "seg: 0, r1: 2, r2: 0\nnPts1: 3, nPts2: 1\ndisplay node --> 3\n[wait]\n"
                 "seg: 1, r1: 3, r2: 1\nnPts1: 4, nPts2: 2\ndisplay node --> 6\n[wait]\n"
                 "seg: 1, r1: 1, r2: 3\nnPts1: 2, nPts2: 4\ndisplay node --> 4\n[wait]\n"
                 "seg: 0, r1: 0, r2: 4\nnPts1: 1, nPts2: 5\ndisplay node --> 5\n[wait]\n"
                 "seg: 1, r1: 3, r2: 1\nnPts1: 4, nPts2: 2\ndisplay node --> 2\n[wait]\n"
                 "finished 1 shown 6 waits 6\n"}),
    [](const auto& info) { return std::string(viewName(info.param.view)); });

TEST(TreeDisplay, RootOnlyHierarchyShowsAndPrintsNothing) {
  for (View view : {View::points, View::labels, View::regions}) {
    SCOPED_TRACE(viewName(view));
    const auto result = test_support::runInChild([&] {
      TestTree t;
      Recorder rec;
      cv::Mat canvas = walkCanvas();
      const bool finished = runView(view, t.root, canvas, rec.seam());
      if (!finished || !rec.shown.empty() || rec.waits != 0) std::_Exit(3);
    });
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.output, "");
  }
}

TEST(TreeDisplay, LeafShowsOnePictureAndWaitsOnce) {
  for (View view : {View::points, View::labels, View::regions}) {
    SCOPED_TRACE(viewName(view));
    WalkTree t;
    Recorder rec;
    cv::Mat canvas = walkCanvas();
    testing::internal::CaptureStdout();
    EXPECT_TRUE(runView(view, t.e, canvas, rec.seam()));
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(rec.waits, 1);
    EXPECT_EQ(rec.shown.size(), 1u);
  }
}

// ---- Escape ends the whole walk -----------------------------------------------

struct EscapeCase {
  View view;
  int escapeAt;  // the wait (from 1) that returns Escape
};

void PrintTo(const EscapeCase& c, std::ostream* os) {
  *os << viewName(c.view) << ", Escape at wait " << c.escapeAt;
}

class EscapeStops : public ::testing::TestWithParam<EscapeCase> {};

TEST_P(EscapeStops, NothingIsShownOrWaitedForAfterIt) {
  const EscapeCase& c = GetParam();
  WalkTree t;
  Recorder rec;
  rec.keys.assign(c.escapeAt - 1, 'x');
  rec.keys.push_back(escapeKey);
  cv::Mat canvas = walkCanvas();
  testing::internal::CaptureStdout();
  const bool finished = runView(c.view, t.root, canvas, rec.seam());
  testing::internal::GetCapturedStdout();
  EXPECT_FALSE(finished);
  EXPECT_EQ(rec.waits, c.escapeAt);
  EXPECT_EQ(rec.shown.size(), static_cast<size_t>(c.escapeAt));
}

INSTANTIATE_TEST_SUITE_P(
    Views, EscapeStops,
    ::testing::Values(EscapeCase{View::points, 1},  // A's own picture
                      EscapeCase{View::points, 3},  // among A's children
                      EscapeCase{View::points, 7},  // E, two levels down: F is never shown
                      EscapeCase{View::labels, 1}, EscapeCase{View::labels, 3},
                      EscapeCase{View::regions, 2}, EscapeCase{View::regions, 5}));

TEST(TreeDisplay, EscapeStopsThePrintedLinesToo) {
  const auto result = test_support::runInChild([] {
    WalkTree t;
    Recorder rec;
    rec.markers = true;
    rec.keys = {'a', 'b', 'c', 'd', escapeKey};
    cv::Mat canvas = walkCanvas();
    displayTreePoints(t.root, canvas, rec.seam());
  });
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.output,
            "display node 1 0 3 children\n[wait]\n[wait]\n[wait]\n[wait]\n"
            "display node 3 1 1 children\n[wait]\n");
}

// ---- pictures -------------------------------------------------------------------

TEST(TreeDisplay, PointsViewDrawsTheNodeWhiteThenEachChildInTheNextRandomColour) {
  WalkTree t;
  Recorder rec;
  rec.keys = {'a', 'a', 'a', 'a', escapeKey};
  cv::Mat canvas = walkCanvas();
  RandomGenerator g = processGenerator();
  testing::internal::CaptureStdout();
  displayTreePoints(t.root, canvas, rec.seam());
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(rec.shown.size(), 5u);

  // The pictures of A: cleared, A in white, then B, C, D added one by one.
  cv::Mat expected(6, 8, CV_8UC3, cv::Scalar::all(0));
  for (const Point& p : t.a->pts)
    cv::circle(expected, {p.x, p.y}, 1, cv::Scalar(255, 255, 255), 1, cv::LINE_8);
  EXPECT_TRUE(test_support::sameImage(rec.shown[0], expected));
  const EdgeNode* children[] = {t.b, t.c, t.d};
  for (int k = 0; k < 3; ++k) {
    const cv::Scalar colour = nextColour(g);
    for (const Point& p : children[k]->pts)
      cv::circle(expected, {p.x, p.y}, 1, colour, 1, cv::LINE_8);
    EXPECT_TRUE(test_support::sameImage(rec.shown[k + 1], expected)) << "after child " << k;
  }
  // B's own picture starts from black again.
  cv::Mat own(6, 8, CV_8UC3, cv::Scalar::all(0));
  cv::circle(own, {1, 2}, 1, cv::Scalar(255, 255, 255), 1, cv::LINE_8);
  EXPECT_TRUE(test_support::sameImage(rec.shown[4], own));
  EXPECT_EQ(processGenerator(), g);
}

TEST(TreeDisplay, PointsViewCirclesHaveRadiusOne) {
  TestTree t;
  t.add(t.root, {{3, 3}});
  Recorder rec;
  cv::Mat canvas(7, 7, CV_8UC3);
  testing::internal::CaptureStdout();
  displayTreePoints(t.root, canvas, rec.seam());
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(rec.shown.size(), 1u);
  // Only pixels within one step of the centre may be lit, and some are.
  int lit = 0;
  for (int y = 0; y < 7; ++y)
    for (int x = 0; x < 7; ++x) {
      const cv::Vec3b v = rec.shown[0].at<cv::Vec3b>(y, x);
      if (v == cv::Vec3b(0, 0, 0)) continue;
      EXPECT_EQ(v, cv::Vec3b(255, 255, 255));
      EXPECT_LE(std::abs(x - 3), 1);
      EXPECT_LE(std::abs(y - 3), 1);
      ++lit;
    }
  EXPECT_GE(lit, 4);
}

// Ten edge points over the two regions of the first level.
TEST(TreeDisplay, LabelsViewPaintsGreenThenRedThenTenCirclesOfRadiusThree) {
  TestTree t;
  std::vector<Point> pts;
  for (int k = 0; k < 10; ++k) pts.push_back({k % 8, k / 8 * 4 + 1});
  const EdgeNode* node = t.add(t.root, pts, 0, 1, 2);
  const LevelPixels levels = pixelsOf(walkLevels);
  Recorder rec;
  cv::Mat canvas = walkCanvas();
  RandomGenerator g = processGenerator();
  testing::internal::CaptureStdout();
  displayTreeRegionsByLabel(t.root, canvas, levels, rec.seam());
  testing::internal::GetCapturedStdout();
  ASSERT_EQ(rec.shown.size(), 1u);

  // Reference: regions pixel by pixel from the map, then the ten circles.
  const cv::Scalar colour = nextColour(g);
  cv::Mat expected(6, 8, CV_8UC3, cv::Scalar::all(0));
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      if (walkLevels[0][y][x] == 1) expected.at<cv::Vec3b>(y, x) = {0, 255, 0};
      if (walkLevels[0][y][x] == 2) expected.at<cv::Vec3b>(y, x) = {0, 0, 255};
    }
  cv::Mat rings(6, 8, CV_8UC1, cv::Scalar::all(0));
  for (const Point& p : node->pts) {
    cv::circle(expected, {p.x, p.y}, 3, colour, 1, cv::LINE_8);
    cv::circle(rings, {p.x, p.y}, 3, cv::Scalar(255), 1, cv::LINE_8);
  }
  EXPECT_TRUE(test_support::sameImage(rec.shown[0], expected));
  // The circles lie over both regions: drawn after them, they stay visible.
  const cv::Vec3b c(static_cast<uchar>(colour[0]), static_cast<uchar>(colour[1]),
                    static_cast<uchar>(colour[2]));
  int overGreen = 0, overRed = 0;
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) {
      if (!rings.at<uchar>(y, x)) continue;
      EXPECT_EQ(rec.shown[0].at<cv::Vec3b>(y, x), c);
      overGreen += walkLevels[0][y][x] == 1;
      overRed += walkLevels[0][y][x] == 2;
    }
  EXPECT_GT(overGreen, 0);
  EXPECT_GT(overRed, 0);
  EXPECT_EQ(processGenerator(), g);
}

TEST(TreeDisplay, RandomColourIsRedThenGreenThenBlueDraw) {
  // Put the generator where its next three draws are known, and restore it.
  const RandomGenerator saved = processGenerator();
  RandomGenerator g;  // a fresh generator: state 1
  int draws[3];
  {
    RandomGenerator copy = g;
    for (int& d : draws) d = nextRandom(copy) % 255;
  }
  processGenerator() = g;
  TestTree t;
  t.add(t.root, {{4, 3}}, 1, 0, 1);
  const LevelPixels levels = pixelsOf(walkLevels);
  Recorder rec;
  cv::Mat canvas = walkCanvas();
  testing::internal::CaptureStdout();
  displayTreeRegionsByLabel(t.root, canvas, levels, rec.seam());
  testing::internal::GetCapturedStdout();
  processGenerator() = saved;
  ASSERT_EQ(rec.shown.size(), 1u);
  // (4, 0) lies on the ring of radius 3 around (4, 3).
  const cv::Vec3b v = rec.shown[0].at<cv::Vec3b>(0, 4);
  EXPECT_EQ(v[2], draws[0]);  // red: first draw
  EXPECT_EQ(v[1], draws[1]);  // green: second
  EXPECT_EQ(v[0], draws[2]);  // blue: third
}

TEST(TreeDisplay, RegionsViewPaintsTheSecondListsOfTheRecordsTheTableNames) {
  TestTree t;
  t.add(t.root, {{7, 5}}, 0, 1, 0);
  std::vector<RegionRecord> table(3);
  table[0] = {10, 1, 2, {{6, 0}}, {{0, 0}, {1, 0}}};
  table[1] = {11, 1, 1, {{5, 0}}, {{2, 3}}};
  table[2] = {12, 2, 3, {{0, 5}, {1, 5}}, {{3, 1}, {3, 2}, {4, 2}}};
  const CorrTable corr = {{1, 2}};  // label 0 -> record 1, label 1 -> record 2
  Recorder rec;
  cv::Mat canvas = walkCanvas();
  testing::internal::CaptureStdout();
  displayTreeRegionsFromFile(t.root, canvas, table, corr, rec.seam());
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "seg: 0, r1: 2, r2: 1\nnPts1: 3, nPts2: 1\ndisplay node --> 1\n");
  ASSERT_EQ(rec.shown.size(), 1u);
  const cv::Mat& shown = rec.shown[0];
  for (const Point& p : table[2].ptsB)
    EXPECT_EQ(shown.at<cv::Vec3b>(p.y, p.x), cv::Vec3b(0, 255, 0));
  EXPECT_EQ(shown.at<cv::Vec3b>(3, 2), cv::Vec3b(0, 0, 255));
  // Record 0 is not named, and no record's first list is painted.
  for (const Point& p : {Point{0, 0}, Point{1, 0}, Point{6, 0}, Point{5, 0}, Point{0, 5}})
    EXPECT_EQ(shown.at<cv::Vec3b>(p.y, p.x), cv::Vec3b(0, 0, 0));
}

// ---- entries the tables do not hold -----------------------------------------------

TEST(TreeDisplay, RegionsViewTakesMissingEntriesAndPositionsAsEmptyRegions) {
  TestTree t;
  t.add(t.root, {{1, 1}}, 0, 0, 5);                     // entry 5 does not exist
  t.add(t.root, {{1, 1}}, 3, 0, 1);                     // no row 3
  t.add(t.root, {{1, 1}}, 0, 1, 2);                     // positions 99 and -4 lie outside the table
  t.add(t.root, {{-1000000000, 2000000000}}, 0, 0, 0);  // a point far off the canvas
  std::vector<RegionRecord> table(1);
  table[0] = {10, 0, 1, {}, {{2, 2}}};
  const CorrTable corr = {{0, 99, -4}};
  Recorder rec;
  cv::Mat canvas = walkCanvas();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(displayTreeRegionsFromFile(t.root, canvas, table, corr, rec.seam()));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "seg: 0, r1: 0, r2: -1\nnPts1: 1, nPts2: 0\ndisplay node --> 1\n"
            "seg: 3, r1: -1, r2: -1\nnPts1: 0, nPts2: 0\ndisplay node --> 2\n"
            "seg: 0, r1: 99, r2: -4\nnPts1: 0, nPts2: 0\ndisplay node --> 3\n"
            "seg: 0, r1: 0, r2: 0\nnPts1: 1, nPts2: 1\ndisplay node --> 4\n");
  EXPECT_EQ(rec.shown.size(), 4u);
}

TEST(TreeDisplay, LabelsViewTakesLevelsAndLabelsItDoesNotHoldAsEmptyRegions) {
  TestTree t;
  t.add(t.root, {{1, 1}}, 0, 0, 7);
  t.add(t.root, {{1, 1}}, 2, 0, 1);
  t.add(t.root, {{1, 1}}, -1, -3, 1);
  const LevelPixels levels = pixelsOf(walkLevels);
  Recorder rec;
  cv::Mat canvas = walkCanvas();
  testing::internal::CaptureStdout();
  EXPECT_TRUE(displayTreeRegionsByLabel(t.root, canvas, levels, rec.seam()));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "seg: 0, r1: 0, r2: 7\nnPts1: 14, nPts2: 0\ndisplay node --> 1\n"
            "seg: 2, r1: 0, r2: 1\nnPts1: 0, nPts2: 0\ndisplay node --> 2\n"
            "seg: -1, r1: -3, r2: 1\nnPts1: 0, nPts2: 0\ndisplay node --> 3\n");
  EXPECT_EQ(rec.shown.size(), 3u);
}

// ---- options and window -------------------------------------------------------------

TEST(TreeDisplay, ParsesTheThreeViewNamesOnly) {
  TreeDisplay v = TreeDisplay::regions;
  EXPECT_TRUE(parseTreeDisplay("points", v));
  EXPECT_EQ(v, TreeDisplay::points);
  EXPECT_TRUE(parseTreeDisplay("labels", v));
  EXPECT_EQ(v, TreeDisplay::labels);
  EXPECT_TRUE(parseTreeDisplay("regions", v));
  EXPECT_EQ(v, TreeDisplay::regions);
  for (const char* bad : {"", "Points", "point", "regions ", "all"}) {
    EXPECT_FALSE(parseTreeDisplay(bad, v)) << bad;
  }
}

// A listening socket where an X server of display 64998 would listen.
struct FakeServer {
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  FakeServer() {
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = std::string(1, '\0') + "/tmp/.X11-unix/X64998";
    std::memcpy(address.sun_path, path.data(), path.size());
    const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
    listening =
        bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0 && listen(fd, 4) == 0;
  }
  ~FakeServer() { close(fd); }
  bool listening = false;
};

TEST(TreeDisplay, DisplayIsAvailableOnlyWhenTheVariableNamesAServerThatAnswers) {
  FakeServer server;
  ASSERT_TRUE(server.listening);
  const auto result = test_support::runInChild([] {
    const char* cases[] = {nullptr,  "",         ":64999",     ":64999.0",
                           ":64998", ":64998.0", "unix:64998", "otherhost:0"};
    for (const char* display : cases) {
      if (display)
        setenv("DISPLAY", display, 1);
      else
        unsetenv("DISPLAY");
      std::printf("%d ", displayAvailable() ? 1 : 0);
    }
  });
  // Unset, empty, a local display nobody serves (twice), the fake server
  // (three ways), and a display over the network, taken as it stands.
  EXPECT_EQ(result.output, "0 0 0 0 1 1 1 1 ");
}

}  // namespace

// ---- running a view on a build ----------------------------------------------------

namespace {

// A build record made by hand: the walk tree over the two walk levels, with
// the walk region table; released by the build's own release.
struct WalkBuild {
  HierarchyBuild build;
  WalkBuild() {
    build.levels.width = 8;
    build.levels.height = 6;
    for (const auto& rows : walkLevels) {
      LabelMap map;
      int32_t n = 0;
      for (const auto& row : rows)
        for (int32_t v : row) map.push_back(v), n = std::max(n, v + 1);
      build.levels.labelMaps.push_back(map);
      build.levels.nRegions.push_back(n);
    }
    build.levels.numLevels = 2;
    createTree(&build.tree);
    EdgeNode* root = createNode(0);
    root->seg = -1;
    attachNode(&build.tree, root, nullptr);
    auto add = [&](EdgeNode* parent, std::vector<Point> pts, int32_t seg, int32_t r1, int32_t r2) {
      EdgeNode* node = createNode(static_cast<int32_t>(pts.size()));
      for (size_t k = 0; k < pts.size(); ++k) node->pts[k] = pts[k];
      node->seg = seg, node->r1 = r1, node->r2 = r2;
      attachNode(&build.tree, node, parent);
      return node;
    };
    EdgeNode* a = add(root, {{1, 1}, {2, 1}}, 0, 0, 1);
    add(root, {{5, 4}}, 1, 1, 0);
    add(a, {{3, 3}}, 0, 2, 1);
    build.regions = walkRegions();
    build.corr = walkCorr;
  }
  ~WalkBuild() { releaseHierarchyBuild(build); }
};

TEST(TreeDisplay, RunningAViewOnABuildMatchesTheViewOnItsParts) {
  WalkBuild walk;
  const LevelPixels levels = pixelsOf(walkLevels);
  for (TreeDisplay view : {TreeDisplay::points, TreeDisplay::labels, TreeDisplay::regions}) {
    SCOPED_TRACE(static_cast<int>(view));
    // The same generator state for both runs.
    const RandomGenerator before = processGenerator();
    Recorder viaBuild, direct;
    testing::internal::CaptureStdout();
    EXPECT_TRUE(runTreeDisplay(view, walk.build, viaBuild.seam()));
    const std::string outBuild = testing::internal::GetCapturedStdout();
    processGenerator() = before;
    cv::Mat canvas(6, 8, CV_8UC3);
    testing::internal::CaptureStdout();
    const EdgeNode* root = walk.build.tree.root;
    if (view == TreeDisplay::points) displayTreePoints(root, canvas, direct.seam());
    if (view == TreeDisplay::labels) displayTreeRegionsByLabel(root, canvas, levels, direct.seam());
    if (view == TreeDisplay::regions)
      displayTreeRegionsFromFile(root, canvas, walk.build.regions, walk.build.corr, direct.seam());
    const std::string outDirect = testing::internal::GetCapturedStdout();
    EXPECT_EQ(outBuild, outDirect);
    EXPECT_FALSE(outBuild.empty());
    ASSERT_EQ(viaBuild.shown.size(), direct.shown.size());
    for (size_t k = 0; k < direct.shown.size(); ++k)
      EXPECT_TRUE(test_support::sameImage(viaBuild.shown[k], direct.shown[k])) << "picture " << k;
  }
}

TEST(TreeDisplay, GroupedLevelPixelsAreTheLabelsPixelsColumnByColumn) {
  WalkBuild walk;
  const LevelPixels grouped = groupLevelPixels(walk.build.levels);
  const LevelPixels expected = pixelsOf(walkLevels);
  ASSERT_EQ(grouped.counts, expected.counts);
  ASSERT_EQ(grouped.pixels.size(), expected.pixels.size());
  for (size_t l = 0; l < expected.pixels.size(); ++l)
    EXPECT_EQ(grouped.pixels[l], expected.pixels[l]);
}

TEST(TreeDisplay, BuildWithoutHierarchyShowsNothing) {
  HierarchyBuild empty;
  Recorder rec;
  EXPECT_TRUE(runTreeDisplay(TreeDisplay::points, empty, rec.seam()));
  EXPECT_EQ(rec.waits, 0);
}

}  // namespace

/*
 * Checks the pictures drawn of a hierarchy in three styles, plain, clear and panels, and the
 * reading of photographs and writing of PNG files around them. The canvas part is compared pixel
 * by pixel with slow references that apply each style's rule directly: referenceCanvas,
 * referenceClearCanvas and referencePanel. These take colours, widths and dimming from the library
 * itself, so the tests that pin those down with fixed numbers have to hold before the comparisons
 * mean much. The trees are built in memory, apart from the last test, which draws the hierarchy
 * built from the bundled sample.
 */
#include "tulvane/hierarchy/display/tree_render.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <new>
#include <set>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "tests/fixtures/bundled_sample.hpp"
#include "tests/fixtures/finished_build.hpp"
#include "tests/fixtures/test_tree.hpp"
#include "tests/support/files.hpp"
#include "tests/support/images.hpp"
#include "tests/support/process.hpp"
#include "tulvane/hierarchy/display/render_legend.hpp"
#include "tulvane/hierarchy/tree/build_routine.hpp"

using namespace tulvane;

namespace {

// Slow reference of the canvas rule: a pixel holding points of several nodes
// shows the colour of the shallowest of them; a pixel without points keeps
// the background.
cv::Mat referenceCanvas(const EdgeNode* root, int width, int height, const cv::Mat& background) {
  // INT_MAX marks a pixel that no node reaches; as each pixel takes the minimum depth, the order
  // in which the stack visits the nodes does not matter.
  std::vector<int> shallowest(static_cast<size_t>(width * height), INT_MAX);
  std::vector<std::pair<const EdgeNode*, int>> stack = {{root, 0}};
  while (!stack.empty()) {
    // Copied out rather than bound by reference, because pop_back destroys the entry.
    auto [node, depth] = stack.back();
    stack.pop_back();
    // The root's own points are not drawn. Points off the canvas are skipped before indexing, as a
    // point such as (-1, 2) would otherwise land at the end of the row above.
    if (depth > 0)
      for (const Point& p : node->pts)
        if (p.x >= 0 && p.y >= 0 && p.x < width && p.y < height)
          shallowest[p.y * width + p.x] = std::min(shallowest[p.y * width + p.x], depth);
    // head and tail are sentinels without a node, so the walk starts after the one and stops at
    // the other.
    for (const ListItem* i = node->children->head->next; i != node->children->tail; i = i->next)
      stack.push_back({i->data, depth + 1});
  }
  cv::Mat out = background.clone();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (shallowest[y * width + x] != INT_MAX)
        out.at<cv::Vec3b>(y, x) = depthColour(shallowest[y * width + x]);
  return out;
}

// Depths 1 to 3, overlapping points between depths, and points off the canvas:
//   root ─┬─ A (depth 1) ── B (2) ── C (3)
//         └─ D (1)
struct LayeredTree : TestTree {
  // Each overlap tests something: (2, 0) and (3, 0) lie on A and its child B, (3, 2) on B and C,
  // and (5, 3) on C and on D, which is in another branch and attached later. (-1, 2) and (6, 4)
  // fall just outside the 6 by 5 canvas.
  LayeredTree() {
    EdgeNode* a = add(root, {{0, 0}, {1, 0}, {2, 0}, {3, 0}});
    EdgeNode* b = add(a, {{2, 0}, {3, 0}, {3, 1}, {3, 2}});
    add(b, {{3, 2}, {4, 2}, {5, 3}, {-1, 2}, {6, 4}});
    add(root, {{0, 4}, {1, 4}, {5, 3}});
  }
};

constexpr int W = 6, H = 5;

TEST(TreeRender, PaletteIsFixedDistinctNeverBlackAndCycles) {
  std::set<std::vector<int>> seen;
  for (int d = 1; d <= depthPaletteSize; ++d) {
    const cv::Vec3b c = depthColour(d);
    EXPECT_NE(c, cv::Vec3b(0, 0, 0)) << d;
    // Copied into a vector because std::set needs an ordering, and the set drops duplicates, so
    // its final size proves the colours distinct.
    seen.insert({c[0], c[1], c[2]});
    EXPECT_EQ(depthColour(d + depthPaletteSize), c);
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(depthPaletteSize));
}

TEST(TreeRender, DepthCountsTheRootsChildrenAsOne) {
  TestTree empty;
  EXPECT_EQ(hierarchyDepth(empty.root), 0);
  LayeredTree t;
  EXPECT_EQ(hierarchyDepth(t.root), 3);
}

TEST(TreeRender, EveryPointShowsTheColourOfTheShallowestNodeOnItOverBlack) {
  LayeredTree t;
  const cv::Mat picture = renderHierarchy(t.root, W, H);
  ASSERT_EQ(picture.type(), CV_8UC3);
  ASSERT_EQ(picture.cols, W);
  ASSERT_EQ(picture.rows, H + legendHeight(3, W));
  EXPECT_GT(legendHeight(3, W), 0);
  const cv::Mat black(H, W, CV_8UC3, cv::Scalar::all(0));
  EXPECT_TRUE(
      test_support::sameImage(picture.rowRange(0, H), referenceCanvas(t.root, W, H, black)));
  // Spot checks of the rule: (3, 0) is on A and B, (3, 2) on B and C, (5, 3) on C and D.
  EXPECT_EQ(picture.at<cv::Vec3b>(0, 3), depthColour(1));
  // at takes the row first, so the point (3, 2) is read as (2, 3).
  EXPECT_EQ(picture.at<cv::Vec3b>(2, 3), depthColour(2));
  EXPECT_EQ(picture.at<cv::Vec3b>(2, 4), depthColour(3));
  EXPECT_EQ(picture.at<cv::Vec3b>(3, 5), depthColour(1));
}

TEST(TreeRender, RootOnlyHierarchyIsTheBareCanvasWithoutLegend) {
  TestTree t;
  const cv::Mat picture = renderHierarchy(t.root, W, H);
  EXPECT_EQ(legendHeight(0, W), 0);
  EXPECT_TRUE(test_support::sameImage(picture, cv::Mat(H, W, CV_8UC3, cv::Scalar::all(0))));
}

TEST(TreeRender, PhotographOfTheCanvasSizeIsTheBackground) {
  LayeredTree t;
  cv::Mat photo(H, W, CV_8UC3);
  // randu leaves out its upper bound, so the values are 0 to 255. Noise makes a shifted or
  // mirrored background show up.
  cv::randu(photo, 0, 256);
  const cv::Mat picture = renderHierarchy(t.root, W, H, photo);
  EXPECT_TRUE(
      test_support::sameImage(picture.rowRange(0, H), referenceCanvas(t.root, W, H, photo)));
}

TEST(TreeRender, PhotographOfAnotherSizeIsResizedWithAreaInterpolation) {
  LayeredTree t;
  // Three times the height but twice the width, so that the two scale factors cannot be confused.
  cv::Mat photo(3 * H, 2 * W, CV_8UC3);
  cv::randu(photo, 0, 256);
  cv::Mat resized;
  cv::resize(photo, resized, cv::Size(W, H), 0, 0, cv::INTER_AREA);
  const cv::Mat picture = renderHierarchy(t.root, W, H, photo);
  ASSERT_EQ(picture.cols, W);
  EXPECT_TRUE(
      test_support::sameImage(picture.rowRange(0, H), referenceCanvas(t.root, W, H, resized)));
}

TEST(TreeRender, LegendShowsASwatchOfEveryDepth) {
  // A chain of ten nodes: depths 1 to 10, on a canvas wide enough for a row.
  TestTree t;
  EdgeNode* parent = t.root;
  for (int d = 1; d <= 10; ++d) parent = t.add(parent, {{d, 0}});
  const int width = 120, height = 4;
  const cv::Mat picture = renderHierarchy(t.root, width, height);
  ASSERT_EQ(picture.rows, height + legendHeight(10, width));
  const cv::Mat strip = picture.rowRange(height, picture.rows);
  for (int d = 1; d <= 10; ++d) {
    const cv::Vec3b c = depthColour(d);
    int count = 0;
    for (int y = 0; y < strip.rows; ++y)
      for (int x = 0; x < strip.cols; ++x) count += strip.at<cv::Vec3b>(y, x) == c;
    // A swatch must cover at least 81 pixels of its exact colour, as many as a 9 by 9 square.
    EXPECT_GE(count, 9 * 9) << "depth " << d;
  }
}

// ---- the clear style ------------------------------------------------------------

TEST(TreeRenderClear, PaletteIsColourSafeFixedDistinctNeverBlackAndCycles) {
  // The Okabe-Ito colours but black, in the order the depths take them (red, green, blue).
  const int okabeIto[7][3] = {{86, 180, 233},  {230, 159, 0}, {0, 158, 115}, {240, 228, 66},
                              {204, 121, 167}, {213, 94, 0},  {0, 114, 178}};
  // The table is in red, green, blue order and cv::Vec3b in blue, green, red, hence the reversed
  // indices.
  for (int d = 1; d <= 7; ++d) {
    const cv::Vec3b c = safeDepthColour(d);
    EXPECT_EQ(
        cv::Vec3b(uchar(okabeIto[d - 1][2]), uchar(okabeIto[d - 1][1]), uchar(okabeIto[d - 1][0])),
        c)
        << d;
  }
  std::set<std::vector<int>> seen;
  int previousGreen = -1;
  for (int d = 1; d <= safePaletteSize; ++d) {
    const cv::Vec3b c = safeDepthColour(d);
    EXPECT_GT(c[0] + c[1] + c[2], 150) << d;  // reads on a dark ground
    seen.insert({c[0], c[1], c[2]});
    EXPECT_EQ(safeDepthColour(d + safePaletteSize), c);
    // Colours after the seventh form a ramp; starting previousGreen at -1 lets the first of them
    // pass.
    if (d > 7) {
      EXPECT_GT(c[1], previousGreen) << d;  // the ramp grows brighter
      previousGreen = c[1];
    }
  }
  EXPECT_EQ(seen.size(), static_cast<size_t>(safePaletteSize));
}

TEST(TreeRenderClear, LineWidthsDefaultsAndDimming) {
  struct Width {
    int depth, line, width;
  };
  for (const Width c : {Width{1, 1, 1}, Width{2, 1, 1}, Width{3, 1, 2}, Width{4, 1, 2},
                        Width{5, 1, 3}, Width{40, 1, 3}, Width{1, 4, 4}, Width{6, 4, 12}})
    EXPECT_EQ(clearLineWidth(c.depth, c.line), c.width) << c.depth << " " << c.line;
  struct Size {
    int32_t width, height;
    int line;
  };
  for (const Size c : {Size{1, 1, 1}, Size{240, 160, 1}, Size{799, 5000, 1}, Size{2048, 800, 2},
                       Size{4000, 3000, 4}})
    EXPECT_EQ(defaultRenderLine(c.width, c.height), c.line) << c.width;
  EXPECT_EQ(dimmedGrey({255, 255, 255}), cv::Vec3b(95, 95, 95));
  EXPECT_EQ(dimmedGrey({0, 0, 0}), cv::Vec3b(0, 0, 0));
  // Fractions are dropped: pure red, last in the blue, green, red order, gives 19635 * 3 / 2048 =
  // 28.76 and so 28.
  EXPECT_EQ(dimmedGrey({0, 0, 255}), cv::Vec3b(28, 28, 28));  // (77 * 255) * 3 / 2048
  EXPECT_EQ(dimmedGrey({10, 200, 30}), cv::Vec3b(47, 47, 47));
  // Half colour, half ground, rounded down: (255 + 30) / 2 is 142.5 and gives 142.
  EXPECT_EQ(faintColour({255, 64, 0}, {30, 31, 201}), cv::Vec3b(142, 47, 100));
}

// Slow reference of one clear layer: a pixel inside a point's square of side
// `width` (its top left (width - 1) / 2 up and left of the point) takes the
// colour, one within a pixel of such a square (and in none) the halo.
void referenceLayer(cv::Mat& canvas, const std::vector<Point>& points, int width,
                    const cv::Vec3b& colour) {
  // Width 3 reaches one pixel to each side of the point; an even width has no middle, so width 2
  // starts at the point and grows right and down.
  const int before = (width - 1) / 2;
  // Chebyshev distance from each pixel to the nearest square, looked at
  // only within a pixel of each square.
  std::vector<int> nearest(size_t(canvas.rows) * size_t(canvas.cols), INT_MAX);
  for (const Point& p : points) {
    // A point off the canvas draws nothing, even where a wide square around it would reach in.
    if (p.x < 0 || p.y < 0 || p.x >= canvas.cols || p.y >= canvas.rows) continue;
    const int left = p.x - before, top = p.y - before;
    // From one pixel before the square to one after it, which takes in the halo ring and nothing
    // further; the clamps keep the indices on the canvas.
    for (int y = std::max(0, top - 1); y <= std::min(canvas.rows - 1, top + width); ++y)
      for (int x = std::max(0, left - 1); x <= std::min(canvas.cols - 1, left + width); ++x) {
        // Zero inside the square, otherwise the number of columns outside it: for a square over 9
        // to 11, x = 12 gives max(-3, 1, 0) = 1.
        const int dx = std::max({left - x, x - (left + width - 1), 0});
        const int dy = std::max({top - y, y - (top + width - 1), 0});
        int& at = nearest[size_t(y) * size_t(canvas.cols) + size_t(x)];
        // The minimum over the points lets colour win over halo where the squares of one depth lie
        // side by side.
        at = std::min(at, std::max(dx, dy));
      }
  }
  for (int y = 0; y < canvas.rows; ++y)
    for (int x = 0; x < canvas.cols; ++x) {
      // d is 0, 1 or INT_MAX here. Pixels left at INT_MAX keep what an earlier layer drew, while a
      // halo paints over it.
      const int d = nearest[size_t(y) * size_t(canvas.cols) + size_t(x)];
      if (d == 0)
        canvas.at<cv::Vec3b>(y, x) = colour;
      else if (d == 1)
        canvas.at<cv::Vec3b>(y, x) = haloColour;
    }
}

cv::Mat dimmed(const cv::Mat& background) {
  cv::Mat out = background.clone();
  for (int y = 0; y < out.rows; ++y)
    for (int x = 0; x < out.cols; ++x)
      out.at<cv::Vec3b>(y, x) = dimmedGrey(out.at<cv::Vec3b>(y, x));
  return out;
}

// The nodes of `root` by depth (1 on), points in order.
std::vector<std::vector<Point>> pointsByDepth(const EdgeNode* root) {
  std::vector<std::vector<Point>> out;
  std::vector<std::pair<const EdgeNode*, int>> stack = {{root, 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (depth > 0) {
      // Growing before the insert gives a depth its entry even when its nodes have no points, so
      // the size of the result is the depth of the tree.
      if (out.size() < size_t(depth)) out.resize(size_t(depth));
      out[size_t(depth) - 1].insert(out[size_t(depth) - 1].end(), node->pts.begin(),
                                    node->pts.end());
    }
    for (const ListItem* i = node->children->head->next; i != node->children->tail; i = i->next)
      stack.push_back({i->data, depth + 1});
  }
  return out;
}

cv::Mat referenceClearCanvas(const EdgeNode* root, int width, int height, const cv::Mat& background,
                             int line) {
  cv::Mat out = dimmed(background);
  const std::vector<std::vector<Point>> byDepth = pointsByDepth(root);
  // Shallow depths first, so a deeper layer and its halo cover what lies beneath: the opposite of
  // referenceCanvas, where the shallowest node wins.
  for (size_t d = 0; d < byDepth.size(); ++d)
    referenceLayer(out, byDepth[d], clearLineWidth(int(d) + 1, line), safeDepthColour(int(d) + 1));
  (void)width;
  (void)height;
  return out;
}

TEST(TreeRenderClear, AHaloPixelLiesAroundEveryLinePixel) {
  // One point of depth 1 and one of depth 5 (three times as wide) on a white photograph.
  TestTree t;
  EdgeNode* a = t.add(t.root, {{3, 3}});
  EdgeNode* b = t.add(a, {});
  EdgeNode* c = t.add(b, {});
  EdgeNode* d = t.add(c, {});
  t.add(d, {{10, 4}});
  const cv::Mat white(9, 14, CV_8UC3, cv::Scalar::all(255));
  const cv::Mat picture = renderHierarchyClear(t.root, 14, 9, white, 1);
  const cv::Vec3b ground = dimmedGrey({255, 255, 255}), halo = haloColour;
  const cv::Vec3b one = safeDepthColour(1), five = safeDepthColour(5);
  // clang-format off
  const cv::Vec3b* rows[9][14] = {
    {&ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground},
    {&ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground},
    {&ground, &ground, &halo,   &halo,   &halo,   &ground, &ground, &ground, &halo,   &halo,   &halo,   &halo,   &halo,   &ground},
    {&ground, &ground, &halo,   &one,    &halo,   &ground, &ground, &ground, &halo,   &five,   &five,   &five,   &halo,   &ground},
    {&ground, &ground, &halo,   &halo,   &halo,   &ground, &ground, &ground, &halo,   &five,   &five,   &five,   &halo,   &ground},
    {&ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &halo,   &five,   &five,   &five,   &halo,   &ground},
    {&ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &halo,   &halo,   &halo,   &halo,   &halo,   &ground},
    {&ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground},
    {&ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground, &ground},
  };
  // clang-format on
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 14; ++x)
      EXPECT_EQ(picture.at<cv::Vec3b>(y, x), *rows[y][x]) << x << "," << y;
}

TEST(TreeRenderClear, DeeperDepthsAreDrawnLaterAndWiderThanTheReferenceSays) {
  LayeredTree t;
  struct Case {
    int width, height, line;
    cv::Mat photo;
  };
  const Case cases[] = {
      {W, H, 1, cv::Mat()},
      {12, 11, 1, test_support::noiseImage(12, 11, 3)},
      {12, 11, 2, test_support::noiseImage(12, 11, 4)},
      {12, 11, 3, test_support::noiseImage(31, 17, 5)},  // resized
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " line " + std::to_string(c.line));
    cv::Mat background(c.height, c.width, CV_8UC3, cv::Scalar::all(0));
    if (!c.photo.empty()) cv::resize(c.photo, background, background.size(), 0, 0, cv::INTER_AREA);
    const cv::Mat picture = renderHierarchyClear(t.root, c.width, c.height, c.photo, c.line);
    // The legend may need more room than the canvas, so the picture can be wider and just its top
    // left part is compared.
    ASSERT_GE(picture.cols, c.width);
    EXPECT_TRUE(test_support::sameImage(
        picture(cv::Rect(0, 0, c.width, c.height)),
        referenceClearCanvas(t.root, c.width, c.height, background, c.line)));
  }
  // (3, 2) lies on B (depth 2) and C (depth 3): the deeper shows.
  const cv::Mat picture = renderHierarchyClear(t.root, W, H, cv::Mat(), 1);
  EXPECT_EQ(picture.at<cv::Vec3b>(2, 3), safeDepthColour(3));
  // Line 0 is the size's default.
  EXPECT_TRUE(test_support::sameImage(renderHierarchyClear(t.root, W, H),
                                      renderHierarchyClear(t.root, W, H, cv::Mat(), 1)));
}

int countColour(const cv::Mat& image, const cv::Vec3b& colour) {
  int count = 0;
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x) count += image.at<cv::Vec3b>(y, x) == colour;
  return count;
}

// Pixels of `area` other than `ground` within `distance` of its left, right
// or bottom side: ink that reaches the edge of the picture.
int inkAtTheEdges(const cv::Mat& area, const cv::Vec3b& ground, int distance) {
  // With distance 2 and an area 100 wide, columns 0, 1, 98 and 99 are looked at in full, plus the
  // two bottom rows. The top side is not looked at.
  int count = 0;
  for (int y = 0; y < area.rows; ++y)
    for (int x = 0; x < area.cols; ++x)
      if ((x < distance || x >= area.cols - distance || y >= area.rows - distance) &&
          area.at<cv::Vec3b>(y, x) != ground)
        ++count;
  return count;
}

// A chain of depths 1 .. 9, depth d with d nodes (each one point on the canvas).
struct ChainTree : TestTree {
  // The first node of each depth becomes the parent of the whole next depth; its siblings stay
  // leaves. Rows repeat every four depths, so depths 1, 5 and 9 share row 1 and overlap there. The
  // node counts 1 to 9 give each legend entry its own number.
  ChainTree() {
    EdgeNode* parent = root;
    for (int d = 1; d <= 9; ++d) {
      EdgeNode* next = nullptr;
      for (int k = 0; k < d; ++k) {
        EdgeNode* node = add(parent, {{k, d % 4}});
        if (k == 0) next = node;
      }
      parent = next;
    }
  }
};

TEST(TreeRenderClear, LegendHasAnEntryPerDepthAndIsNeverCut) {
  ChainTree t;
  for (const int width : {60, 240, 2048}) {
    SCOPED_TRACE(width);
    const int height = 5;
    const cv::Mat picture = renderHierarchyClear(t.root, width, height, cv::Mat(), 1);
    const LegendFont font = legendFont(width);
    ASSERT_GE(picture.cols, width);
    ASSERT_GT(picture.rows, height + font.height);
    // Beside a canvas narrower than the legend: the legend's ground.
    if (picture.cols > width) {
      EXPECT_EQ(
          countColour(picture(cv::Rect(width, 0, picture.cols - width, height)), legendBackground),
          (picture.cols - width) * height);
    }
    const cv::Mat legend = picture.rowRange(height, picture.rows);
    // Each depth needs at least a font-height square of its colour, so the swatch has to grow with
    // the text.
    for (int d = 1; d <= 9; ++d)
      EXPECT_GE(countColour(legend, safeDepthColour(d)), font.height * font.height) << d;
    int text = 0;  // light grey strokes: the text
    for (int y = 0; y < legend.rows; ++y)
      for (int x = 0; x < legend.cols; ++x) {
        const cv::Vec3b v = legend.at<cv::Vec3b>(y, x);
        text += v[0] == v[1] && v[1] == v[2] && v[0] > 150;
      }
    EXPECT_GT(text, 9 * 20);
    // No stroke, swatch or text touches the picture's left, right or bottom side.
    EXPECT_EQ(inkAtTheEdges(legend, legendBackground, 2), 0);
    // Every entry's box lies inside the legend.
    std::vector<LegendEntry> entries;
    // Rebuilds the entries the renderer should have used: in this tree depth d has d nodes, and
    // the text may take the width less both margins.
    for (int d = 1; d <= 9; ++d)
      entries.push_back(
          legendEntry(d, safeDepthColour(d), size_t(d), font, width - 2 * legendMargin(font)));
    const LegendLayout layout = layoutLegend(entries, width, font);
    // If the layout rebuilt here had another size than the drawn legend, the box checks below
    // would say nothing about the picture.
    EXPECT_EQ(layout.size, cv::Size(picture.cols, legend.rows));
    for (size_t k = 0; k < entries.size(); ++k) {
      EXPECT_TRUE((layout.boxes[k] & cv::Rect(cv::Point(), layout.size)) == layout.boxes[k]) << k;
      for (size_t j = 0; j < k; ++j) EXPECT_TRUE((layout.boxes[k] & layout.boxes[j]).empty());
    }
    // A narrow picture sets "depth d" over "n nodes"; a wide one puts them on one row.
    EXPECT_EQ(entries[0].lines.size(), width < 200 ? 2u : 1u);
    if (width == 2048) {
      EXPECT_EQ(layout.boxes[3].y, layout.boxes[0].y);
    }
  }
}

TEST(TreeRenderClear, LegendTextGrowsWithThePicture) {
  // The values fit a 64th of the width with 10 as the least: 2048 / 64 is 32 and 640 / 64 is 10.
  EXPECT_EQ(legendFont(60).height, 10);
  EXPECT_EQ(legendFont(640).height, 10);
  EXPECT_EQ(legendFont(2048).height, 32);
  const LegendFont font = legendFont(240);
  // The last argument is the room in pixels: 1000 takes the entry on one line, 10 forces it onto
  // two. A count of one uses the singular.
  EXPECT_EQ(legendEntry(3, safeDepthColour(3), 1, font, 1000).lines,
            (std::vector<std::string>{"depth 3: 1 node"}));
  EXPECT_EQ(legendEntry(3, safeDepthColour(3), 57, font, 10).lines,
            (std::vector<std::string>{"depth 3", "57 nodes"}));
}

TEST(TreeRenderClear, RootAloneIsTheDimmedCanvasAndATooLargePictureIsOutOfMemory) {
  TestTree t;
  const cv::Mat photo = test_support::noiseImage(5, 4, 9);
  EXPECT_TRUE(test_support::sameImage(renderHierarchyClear(t.root, 5, 4, photo), dimmed(photo)));
  ChainTree chain;
  // 2.5 billion pixels of three bytes each. The caller can count on std::bad_alloc here rather
  // than a cv::Exception.
  EXPECT_THROW(renderHierarchyClear(chain.root, 50000, 50000), std::bad_alloc);
}

// ---- the panels layout ----------------------------------------------------------

// Slow reference of panel `depth`'s canvas: the background dimmed; a pixel on
// shallower nodes shows the shallowest one's colour faint; depth `depth`'s
// nodes drawn as the clear layer over that.
cv::Mat referencePanel(const EdgeNode* root, int depth, int width, int height,
                       const cv::Mat& background, int line) {
  cv::Mat out = dimmed(background);
  const cv::Mat ground = out.clone();
  const std::vector<std::vector<Point>> byDepth = pointsByDepth(root);
  std::vector<int> shallowest(size_t(width * height), INT_MAX);
  // Going from deep to shallow lets the last write be the shallowest depth, with no minimum
  // needed: for panel 3 a pixel on depths 1 and 2 is set to 2 and then to 1.
  for (int d = depth - 1; d >= 1; --d)
    for (const Point& p : byDepth[size_t(d) - 1])
      if (p.x >= 0 && p.y >= 0 && p.x < width && p.y < height)
        shallowest[size_t(p.y * width + p.x)] = d;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      if (shallowest[size_t(y * width + x)] != INT_MAX)
        out.at<cv::Vec3b>(y, x) = faintColour(safeDepthColour(shallowest[size_t(y * width + x)]),
                                              ground.at<cv::Vec3b>(y, x));
  referenceLayer(out, byDepth[size_t(depth) - 1], clearLineWidth(depth, line),
                 safeDepthColour(depth));
  return out;
}

// Every panel against the reference and its caption's swatch, over
// `background` (the canvas's size); depths of few nodes are left to their
// own test.
void expectPanels(const EdgeNode* root, int width, int height, const cv::Mat& photo,
                  const cv::Mat& background, int line) {
  const cv::Mat picture = renderHierarchyPanels(root, width, height, photo, line);
  const PanelGrid grid = panelGrid(root, width, height);
  const std::vector<std::vector<Point>> byDepth = pointsByDepth(root);
  ASSERT_EQ(picture.type(), CV_8UC3);
  ASSERT_EQ(picture.cols, grid.pictureWidth);
  ASSERT_EQ(picture.rows, grid.pictureHeight);
  ASSERT_GE(grid.cellWidth, width);
  // Nodes are counted on their own, because pointsByDepth merges the points of a depth and loses
  // how many nodes they came from.
  std::vector<int> nodes(size_t(grid.maxDepth), 0);
  std::vector<std::pair<const EdgeNode*, int>> stack = {{root, 0}};
  while (!stack.empty()) {
    auto [node, d] = stack.back();
    stack.pop_back();
    if (d > 0) ++nodes[size_t(d) - 1];
    for (const ListItem* i = node->children->head->next; i != node->children->tail; i = i->next)
      stack.push_back({i->data, d + 1});
  }
  for (int depth = 1; depth <= grid.maxDepth; ++depth) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    const cv::Point at = panelCanvasOrigin(grid, depth);
    // Depths with at most fewNodes nodes also get boxes, which referencePanel does not draw.
    if (size_t(nodes[size_t(depth) - 1]) > fewNodes) {
      EXPECT_TRUE(
          test_support::sameImage(picture(cv::Rect(at.x, at.y, width, height)),
                                  referencePanel(root, depth, width, height, background, line)));
    }
    // The caption sits directly above its canvas and spans the cell, which can be wider than the
    // canvas.
    const cv::Mat caption =
        picture(cv::Rect(at.x, at.y - grid.captionHeight, grid.cellWidth, grid.captionHeight));
    const LegendFont font = legendFont(width);
    EXPECT_GE(countColour(caption, safeDepthColour(depth)), font.height * font.height);
    EXPECT_EQ(inkAtTheEdges(caption, legendBackground, 2), 0);
  }
}

TEST(TreeRenderPanels, GridOfAsFewColumnsAsASquareNeeds) {
  struct Case {
    int depths, columns;
  };
  // The columns are the square root of the depths rounded up: 5 needs 3 and 10 needs 4.
  for (const Case c : {Case{1, 1}, Case{2, 2}, Case{4, 2}, Case{5, 3}, Case{9, 3}, Case{10, 4}})
    EXPECT_EQ(panelColumns(c.depths), c.columns) << c.depths;
  // Depth 5 of 9: second row, middle column.
  ChainTree t;
  const PanelGrid grid = panelGrid(t.root, 300, 4);
  EXPECT_EQ(grid.columns, 3);
  EXPECT_EQ(grid.cellWidth, 300);
  // Counting from zero, depth 5 is cell 4: row 1, column 1. That puts one cell and a gap to its
  // left, and above it the whole first row, a gap and its own caption.
  EXPECT_EQ(panelCanvasOrigin(grid, 5),
            cv::Point(300 + panelGap, grid.captionHeight + 4 + panelGap + grid.captionHeight));
  EXPECT_EQ(grid.pictureWidth, 3 * 300 + 2 * panelGap);
  EXPECT_EQ(grid.pictureHeight, 3 * (grid.captionHeight + 4) + 2 * panelGap);
}

TEST(TreeRenderPanels, EachDepthOverItsShallowerOnesAsContext) {
  ChainTree t;
  for (const int line : {1, 2}) {
    SCOPED_TRACE(line);
    // The background is passed apart from the photograph, because the reference does not resize:
    // black for none, the photograph itself, or its resized copy.
    expectPanels(t.root, 12, 11, cv::Mat(), cv::Mat(11, 12, CV_8UC3, cv::Scalar::all(0)), line);
    // Over a photograph of the canvas's size, and of another size (resized).
    const cv::Mat photo = test_support::noiseImage(12, 11, 5);
    expectPanels(t.root, 12, 11, photo, photo, line);
    const cv::Mat large = test_support::noiseImage(31, 17, 6);
    cv::Mat resized;
    cv::resize(large, resized, cv::Size(12, 11), 0, 0, cv::INTER_AREA);
    expectPanels(t.root, 12, 11, large, resized, line);
  }
}

TEST(TreeRenderPanels, CaptionsAreNeverCutAtAnyWidth) {
  ChainTree t;
  // At width 1 a caption is wider than its canvas, so the cell has to widen; expectPanels then
  // finds the canvas through the grid.
  for (const int width : {1, 60, 240, 2048}) {
    SCOPED_TRACE(width);
    const PanelGrid grid = panelGrid(t.root, width, 3);
    const LegendFont font = legendFont(width);
    EXPECT_GT(grid.captionHeight, font.height);
    if (width <= 60) {
      EXPECT_GT(grid.captionHeight, 2 * font.height);  // on two lines
    }
    if (width >= 240) {
      EXPECT_EQ(grid.cellWidth, width);
    }
    expectPanels(t.root, width, 3, cv::Mat(), cv::Mat(3, width, CV_8UC3, cv::Scalar::all(0)), 1);
  }
}

TEST(TreeRenderPanels, TheNodesOfADepthOfFewNodesAreBoxed) {
  // Depth 1: four nodes, not boxed; depth 2: one node of one point at (20, 12).
  TestTree t;
  EdgeNode* a = t.add(t.root, {{2, 2}});
  for (int k = 0; k < 3; ++k) t.add(t.root, {{30 + k, 20}});
  t.add(a, {{20, 12}});
  const int width = 40, height = 25, line = 1;
  const cv::Mat picture = renderHierarchyPanels(t.root, width, height, cv::Mat(), line);
  const PanelGrid grid = panelGrid(t.root, width, height);
  const cv::Point at1 = panelCanvasOrigin(grid, 1), at2 = panelCanvasOrigin(grid, 2);
  const cv::Mat one = picture(cv::Rect(at1.x, at1.y, width, height));
  const cv::Mat two = picture(cv::Rect(at2.x, at2.y, width, height));
  EXPECT_EQ(countColour(one, safeDepthColour(1)), 4);
  // The box: 1 + 3 pixels clear of the point, in the colour, inside a halo.
  const int pad = clearLineWidth(2, line) + 3;
  const cv::Vec3b colour = safeDepthColour(2);
  // Going up column 20 from the point at row 12: halo at 11, ground at 10, halo at 9, the box at
  // 8, halo at 7.
  EXPECT_EQ(two.at<cv::Vec3b>(12, 20), colour);
  EXPECT_EQ(two.at<cv::Vec3b>(12 - pad, 20), colour);
  EXPECT_EQ(two.at<cv::Vec3b>(12 + pad, 20 - pad), colour);
  EXPECT_EQ(two.at<cv::Vec3b>(12 - pad - 1, 20), haloColour);
  EXPECT_EQ(two.at<cv::Vec3b>(12 - pad + 1, 20), haloColour);
  EXPECT_EQ(two.at<cv::Vec3b>(12 - 2, 20), cv::Vec3b(0, 0, 0));  // black ground, dimmed
  // The point plus the box's outline: with pad 4 the box is 9 on a side, so its outline has 4 * 8
  // = 32 pixels and the total is 33.
  EXPECT_EQ(countColour(two, colour), 1 + 4 * 2 * pad);
}

TEST(TreeRenderPanels, RootAloneIsTheBareCanvas) {
  TestTree t;
  // Unlike the clear style, panels do not dim the photograph when there is no depth to show, so
  // the plain picture is the reference.
  const cv::Mat photo = test_support::noiseImage(5, 4, 9);
  EXPECT_TRUE(test_support::sameImage(renderHierarchyPanels(t.root, 5, 4, photo),
                                      renderHierarchy(t.root, 5, 4, photo)));
}

TEST(TreeRenderPanels, APictureTooLargeToHoldIsOutOfMemory) {
  TestTree t;
  EdgeNode* parent = t.root;
  for (int d = 1; d <= 9; ++d) parent = t.add(parent, {{0, 0}});
  // Nine depths make a 3 by 3 grid of canvases 40000 on a side, so the picture is at least 120000
  // by 120000, over 43 GB at three bytes a pixel.
  EXPECT_THROW(renderHierarchyPanels(t.root, 40000, 40000), std::bad_alloc);
}

// ---- writing ------------------------------------------------------------------

TEST(TreeRender, PngIsWrittenWholeDecodesToThePictureAndLeavesNoTemporary) {
  test_support::TempDir dir;
  LayeredTree t;
  const cv::Mat picture = renderHierarchy(t.root, W, H);
  const std::string path = dir.file("tree.png");
  test_support::writeWholeFile(path, "an older file, longer than nothing");
  ASSERT_TRUE(writePngAtomically(picture, path));
  EXPECT_TRUE(test_support::sameImage(cv::imread(path, cv::IMREAD_COLOR), picture));
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir.path))
    names.push_back(e.path().filename().string());
  EXPECT_EQ(names, std::vector<std::string>{"tree.png"});
  // Same picture, same bytes.
  const std::string first = test_support::readWholeFile(path);
  ASSERT_TRUE(writePngAtomically(renderHierarchy(t.root, W, H), dir.file("again.png")));
  EXPECT_EQ(test_support::readWholeFile(dir.file("again.png")), first);
}

TEST(TreeRender, UnwritablePlaceFailsAndCreatesNothing) {
  test_support::TempDir dir;
  LayeredTree t;
  const cv::Mat picture = renderHierarchy(t.root, W, H);
  // A missing directory and an empty picture both return false, and the directory stays empty, so
  // no partial file or temporary remains.
  EXPECT_FALSE(writePngAtomically(picture, dir.file("missing/tree.png")));
  EXPECT_FALSE(writePngAtomically(cv::Mat(), dir.file("empty.png")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST(TreeRender, UnreadablePhotographIsEmpty) {
  test_support::TempDir dir;
  test_support::writeWholeFile(dir.file("not.png"), "not a picture");
  // A file that does not decode and one that does not exist give the same empty picture, so
  // callers test just empty().
  EXPECT_TRUE(readPhoto(dir.file("not.png")).empty());
  EXPECT_TRUE(readPhoto(dir.file("absent.png")).empty());
}

TEST(TreeRender, APhotographThatIsNoRegularFileIsNotOpened) {
  test_support::TempDir dir;
  // Opening a FIFO for reading blocks until something opens it for writing, and nothing does here.
  // The call runs in a child process so that a blocking open would not hang the test itself, and
  // the printed 1 means an empty picture came back.
  ASSERT_EQ(mkfifo(dir.file("fifo.png").c_str(), 0600), 0);
  const test_support::ChildResult r = test_support::runInChild(
      [&] { std::printf("%d\n", int(readPhoto(dir.file("fifo.png")).empty())); }, "", 10);
  EXPECT_EQ(r.output, "1\n");
  EXPECT_EQ(r.status, 0);
}

}  // namespace

// ---- the bundled sample -----------------------------------------------------------

namespace {

TEST(TreeRender, SampleHierarchyDrawsEveryNodesPointsInItsDepthColour) {
  test_support::TempDir dir;
  HierarchySettings settings;
  settings.labelsDir = fixtures::sampleLabelsDir;
  settings.regionsDir = fixtures::sampleRegionsDir;
  settings.hierarchyDir = dir.path + "/";
  settings.imageName = fixtures::sampleImage;
  // Set inside the callback: assertions there return from the lambda alone, and if the build never
  // called it the test would otherwise pass without checking any picture.
  bool inspected = false;
  // The build reports its progress on standard output; the capture has to be ended by
  // GetCapturedStdout below before the test returns.
  testing::internal::CaptureStdout();
  const int status = buildEdgeHierarchy(
      settings, fixtures::inspectOnly([&](const HierarchyBuild& build) {
        inspected = true;
        const int width = build.levels.width, height = build.levels.height;
        ASSERT_EQ(width, fixtures::sampleWidth);
        ASSERT_EQ(height, fixtures::sampleHeight);
        const std::string path = dir.file("coffee.png");
        ASSERT_TRUE(writePngAtomically(renderHierarchy(build.tree.root, width, height), path));
        const cv::Mat picture = cv::imread(path, cv::IMREAD_COLOR);
        ASSERT_FALSE(picture.empty());
        const int depth = hierarchyDepth(build.tree.root);
        EXPECT_GE(depth, 2);
        ASSERT_EQ(picture.cols, width);
        ASSERT_EQ(picture.rows, height + legendHeight(depth, width));
        const cv::Mat black(height, width, CV_8UC3, cv::Scalar::all(0));
        EXPECT_TRUE(test_support::sameImage(
            picture.rowRange(0, height), referenceCanvas(build.tree.root, width, height, black)));
        // Each node is seen: at least one of its points shows its own depth's colour
        // or that of a shallower node lying over it, and none is left black.
        std::vector<std::pair<const EdgeNode*, int>> stack = {{build.tree.root, 0}};
        int nodes = 0;
        while (!stack.empty()) {
          auto [node, d] = stack.back();
          stack.pop_back();
          if (d > 0) {
            ++nodes;
            for (const Point& p : node->pts) {
              const cv::Vec3b v = picture.at<cv::Vec3b>(p.y, p.x);
              bool ofThisOrShallower = false;
              for (int k = 1; k <= d; ++k) ofThisOrShallower |= v == depthColour(k);
              ASSERT_TRUE(ofThisOrShallower)
                  << "node " << node->id << " point " << p.x << "," << p.y;
            }
          }
          for (const ListItem* i = node->children->head->next; i != node->children->tail;
               i = i->next)
            stack.push_back({i->data, d + 1});
        }
        // The root is in the tree's count but is not counted here.
        EXPECT_EQ(nodes, build.tree.nodes->count - 1);

        // In the single picture some depths lie wholly under shallower edges; in
        // the panels every depth shows, each panel as the reference draws it.
        std::vector<int> hidden;
        for (int d = 1; d <= depth; ++d)
          if (countColour(picture.rowRange(0, height), depthColour(d)) == 0) hidden.push_back(d);
        // The sample has to contain such a hidden depth, or the panel and clear checks below would
        // prove nothing that the single picture does not.
        EXPECT_FALSE(hidden.empty());
        expectPanels(build.tree.root, width, height, cv::Mat(), black, 1);
        const cv::Mat panels = renderHierarchyPanels(build.tree.root, width, height);
        const PanelGrid grid = panelGrid(build.tree.root, width, height);
        const cv::Mat clear = renderHierarchyClear(build.tree.root, width, height);
        for (int d = 1; d <= depth; ++d) {
          const cv::Point at = panelCanvasOrigin(grid, d);
          // Each panel and the clear picture must show at least one pixel of the depth's exact
          // colour, including the depths just found hidden.
          EXPECT_GT(countColour(panels(cv::Rect(at.x, at.y, width, height)), safeDepthColour(d)), 0)
              << d;
          // The clear single picture shows every depth, the deep ones on top.
          EXPECT_GT(countColour(clear.rowRange(0, height), safeDepthColour(d)), 0) << d;
        }
      }));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(inspected);
}

}  // namespace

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
#include "tulvane/hierarchy/tree/build_routine.hpp"

namespace {

// Slow reference of the canvas rule: a pixel holding points of several nodes
// shows the colour of the shallowest of them; a pixel without points keeps
// the background.
cv::Mat referenceCanvas(const EdgeNode* root, int width, int height, const cv::Mat& background) {
  std::vector<int> shallowest(static_cast<size_t>(width * height), INT_MAX);
  std::vector<std::pair<const EdgeNode*, int>> stack = {{root, 0}};
  while (!stack.empty()) {
    auto [node, depth] = stack.back();
    stack.pop_back();
    if (depth > 0)
      for (const Point& p : node->pts)
        if (p.x >= 0 && p.y >= 0 && p.x < width && p.y < height)
          shallowest[p.y * width + p.x] = std::min(shallowest[p.y * width + p.x], depth);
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
  cv::randu(photo, 0, 256);
  const cv::Mat picture = renderHierarchy(t.root, W, H, photo);
  EXPECT_TRUE(
      test_support::sameImage(picture.rowRange(0, H), referenceCanvas(t.root, W, H, photo)));
}

TEST(TreeRender, PhotographOfAnotherSizeIsResizedWithAreaInterpolation) {
  LayeredTree t;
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
    EXPECT_GE(count, 9 * 9) << "depth " << d;
  }
}

// ---- the panels layout ----------------------------------------------------------

// Slow reference of panel `depth`: a pixel on a node of that depth shows its
// colour; else one on shallower nodes shows the shallowest one's colour
// faint over the background; else the background.
cv::Mat referencePanel(const EdgeNode* root, int depth, int width, int height,
                       const cv::Mat& background) {
  std::vector<int> shallowest(static_cast<size_t>(width * height), INT_MAX);
  std::vector<char> own(static_cast<size_t>(width * height), 0);
  std::vector<std::pair<const EdgeNode*, int>> stack = {{root, 0}};
  while (!stack.empty()) {
    auto [node, d] = stack.back();
    stack.pop_back();
    if (d > 0 && d <= depth)
      for (const Point& p : node->pts)
        if (p.x >= 0 && p.y >= 0 && p.x < width && p.y < height) {
          const size_t at = size_t(p.y * width + p.x);
          if (d == depth)
            own[at] = 1;
          else
            shallowest[at] = std::min(shallowest[at], d);
        }
    for (const ListItem* i = node->children->head->next; i != node->children->tail; i = i->next)
      stack.push_back({i->data, d + 1});
  }
  cv::Mat out = background.clone();
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const size_t at = size_t(y * width + x);
      if (own[at])
        out.at<cv::Vec3b>(y, x) = depthColour(depth);
      else if (shallowest[at] != INT_MAX)
        out.at<cv::Vec3b>(y, x) =
            faintColour(depthColour(shallowest[at]), background.at<cv::Vec3b>(y, x));
    }
  return out;
}

int countColour(const cv::Mat& image, const cv::Vec3b& colour) {
  int count = 0;
  for (int y = 0; y < image.rows; ++y)
    for (int x = 0; x < image.cols; ++x) count += image.at<cv::Vec3b>(y, x) == colour;
  return count;
}

// Every panel against the reference, its caption's swatch, the legend of the
// depths shown; over `background` (the canvas's size).
void expectPanels(const EdgeNode* root, int width, int height, const cv::Mat& photo,
                  const cv::Mat& background) {
  const cv::Mat picture = renderHierarchyPanels(root, width, height, photo);
  const int maxDepth = hierarchyDepth(root);
  const int columns = panelColumns(maxDepth), rows = (maxDepth + columns - 1) / columns;
  const int gridHeight = rows * (panelCaptionHeight + height + panelGap) - panelGap;
  const std::vector<int> shown = depthsOnCanvas(root, width, height);
  ASSERT_EQ(picture.type(), CV_8UC3);
  ASSERT_EQ(picture.cols, columns * (width + panelGap) - panelGap);
  ASSERT_EQ(picture.rows, gridHeight + legendHeight(int(shown.size()), picture.cols));
  for (int depth = 1; depth <= maxDepth; ++depth) {
    SCOPED_TRACE("depth " + std::to_string(depth));
    const cv::Point at = panelCanvasOrigin(depth, maxDepth, width, height);
    EXPECT_TRUE(test_support::sameImage(picture(cv::Rect(at.x, at.y, width, height)),
                                        referencePanel(root, depth, width, height, background)));
    const cv::Mat caption =
        picture(cv::Rect(at.x, at.y - panelCaptionHeight, width, panelCaptionHeight));
    if (width >= 11) {
      EXPECT_GE(countColour(caption, depthColour(depth)), 9 * 9);
    }
  }
  const cv::Mat legend = picture.rowRange(gridHeight, picture.rows);
  for (int depth = 1; depth <= maxDepth; ++depth) {
    const bool listed = std::find(shown.begin(), shown.end(), depth) != shown.end();
    if (listed)
      EXPECT_GE(countColour(legend, depthColour(depth)), 9 * 9) << depth;
    else
      EXPECT_EQ(countColour(legend, depthColour(depth)), 0) << depth;
  }
}

TEST(TreeRenderPanels, GridOfAsFewColumnsAsASquareNeeds) {
  struct Case {
    int depths, columns;
  };
  for (const Case c : {Case{1, 1}, Case{2, 2}, Case{4, 2}, Case{5, 3}, Case{9, 3}, Case{10, 4}})
    EXPECT_EQ(panelColumns(c.depths), c.columns) << c.depths;
  // Depth 5 of 6 on 10 x 4 canvases: second row, middle column.
  EXPECT_EQ(panelCanvasOrigin(5, 6, 10, 4),
            cv::Point(10 + panelGap, panelCaptionHeight + 4 + panelGap + panelCaptionHeight));
}

TEST(TreeRenderPanels, FaintIsAThirdOfTheColourOverTwoThirdsOfTheBackground) {
  EXPECT_EQ(faintColour({0, 0, 255}, {0, 0, 0}), cv::Vec3b(0, 0, 85));
  EXPECT_EQ(faintColour({255, 64, 0}, {30, 31, 200}), cv::Vec3b(105, 42, 133));
  EXPECT_EQ(faintColour({255, 255, 255}, {255, 255, 255}), cv::Vec3b(255, 255, 255));
}

TEST(TreeRenderPanels, EachDepthOverItsShallowerOnesFaint) {
  LayeredTree t;
  expectPanels(t.root, 12, 11, cv::Mat(), cv::Mat(11, 12, CV_8UC3, cv::Scalar::all(0)));
  // Over a photograph of the canvas's size, and of another size (resized).
  const cv::Mat photo = test_support::noiseImage(12, 11, 5);
  expectPanels(t.root, 12, 11, photo, photo);
  const cv::Mat large = test_support::noiseImage(31, 17, 6);
  cv::Mat resized;
  cv::resize(large, resized, cv::Size(12, 11), 0, 0, cv::INTER_AREA);
  expectPanels(t.root, 12, 11, large, resized);
}

// The legend lists the depths with a point on the canvas, not every depth.
TEST(TreeRenderPanels, LegendListsOnlyTheColoursThatAppear) {
  TestTree t;
  EdgeNode* a = t.add(t.root, {{0, 0}, {1, 1}});
  EdgeNode* b = t.add(a, {{-1, 0}, {16, 2}});  // depth 2: off the canvas
  EdgeNode* c = t.add(b, {{2, 2}});            // depth 3
  t.add(c, {});                                // depth 4: no point at all
  EXPECT_EQ(depthsOnCanvas(t.root, 16, 3), (std::vector<int>{1, 3}));
  expectPanels(t.root, 16, 3, cv::Mat(), cv::Mat(3, 16, CV_8UC3, cv::Scalar::all(0)));
  const cv::Mat picture = renderHierarchyPanels(t.root, 16, 3);
  EXPECT_EQ(picture.rows - (2 * (panelCaptionHeight + 3) + panelGap),
            legendHeight(2, picture.cols));
}

TEST(TreeRenderPanels, RootAloneIsTheBareCanvas) {
  TestTree t;
  const cv::Mat photo = test_support::noiseImage(5, 4, 9);
  EXPECT_TRUE(test_support::sameImage(renderHierarchyPanels(t.root, 5, 4, photo),
                                      renderHierarchy(t.root, 5, 4, photo)));
  EXPECT_TRUE(depthsOnCanvas(t.root, 5, 4).empty());
}

TEST(TreeRenderPanels, APictureTooLargeToHoldIsOutOfMemory) {
  TestTree t;
  EdgeNode* parent = t.root;
  for (int d = 1; d <= 9; ++d) parent = t.add(parent, {{0, 0}});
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
  EXPECT_FALSE(writePngAtomically(picture, dir.file("missing/tree.png")));
  EXPECT_FALSE(writePngAtomically(cv::Mat(), dir.file("empty.png")));
  EXPECT_TRUE(std::filesystem::is_empty(dir.path));
}

TEST(TreeRender, UnreadablePhotographIsEmpty) {
  test_support::TempDir dir;
  test_support::writeWholeFile(dir.file("not.png"), "not a picture");
  EXPECT_TRUE(readPhoto(dir.file("not.png")).empty());
  EXPECT_TRUE(readPhoto(dir.file("absent.png")).empty());
}

TEST(TreeRender, APhotographThatIsNoRegularFileIsNotOpened) {
  test_support::TempDir dir;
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
  bool inspected = false;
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
        EXPECT_EQ(nodes, build.tree.nodes->count - 1);

        // In the single picture some depths lie wholly under shallower edges; in
        // the panels every depth shows, each panel as the reference draws it.
        std::vector<int> hidden;
        for (int d = 1; d <= depth; ++d)
          if (countColour(picture.rowRange(0, height), depthColour(d)) == 0) hidden.push_back(d);
        EXPECT_FALSE(hidden.empty());
        expectPanels(build.tree.root, width, height, cv::Mat(), black);
        const cv::Mat panels = renderHierarchyPanels(build.tree.root, width, height);
        for (int d = 1; d <= depth; ++d) {
          const cv::Point at = panelCanvasOrigin(d, depth, width, height);
          EXPECT_GT(countColour(panels(cv::Rect(at.x, at.y, width, height)), depthColour(d)), 0)
              << d;
        }
        EXPECT_EQ(depthsOnCanvas(build.tree.root, width, height).size(), size_t(depth));
      }));
  testing::internal::GetCapturedStdout();
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(inspected);
}

}  // namespace

#include "tulvane/hierarchy/tree/tree_construction.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "formats/segmentation/segmentation_files.hpp"

using namespace tulvane;

namespace {

// A horizontal run of points from x0 to x1 on row y.
std::vector<Point> hline(int32_t x0, int32_t x1, int32_t y) {
  std::vector<Point> pts;
  for (int32_t x = x0; x <= x1; ++x) pts.push_back({x, y});
  return pts;
}

std::vector<Point> joined(std::vector<Point> a, const std::vector<Point>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

struct TestEdge {
  std::vector<Point> pts;
  std::array<int32_t, 2> regions;
};

LevelEdges levelOf(const std::vector<TestEdge>& edges) {
  LevelEdges level;
  for (const TestEdge& e : edges) {
    level.edges.push_back(e.pts);
    level.edgeLens.push_back(int32_t(e.pts.size()));
    level.edgeRegions.push_back(e.regions);
  }
  level.numEdges = int32_t(edges.size());
  return level;
}

// What a built hierarchy holds, node by node in id order.
struct NodeRecord {
  int32_t id, nPts;
  std::vector<Point> pts;
  int32_t r1, r2, seg, parentId;
  std::vector<int32_t> childIds;
  bool operator==(const NodeRecord& o) const {
    return id == o.id && nPts == o.nPts && pts == o.pts && r1 == o.r1 && r2 == o.r2 &&
           seg == o.seg && parentId == o.parentId && childIds == o.childIds;
  }
};

std::vector<NodeRecord> recordsOf(const EdgeHierarchy* tree) {
  std::vector<NodeRecord> records;
  const ListItem* item = tree->nodes->head->next;
  for (int32_t k = 0; k < tree->nodes->count; ++k, item = item->next) {
    const EdgeNode* n = item->data;
    NodeRecord r{
        n->id, n->nPts, n->pts, n->r1, n->r2, n->seg, n->parent == nullptr ? -1 : n->parent->id,
        {}};
    const ListItem* child = n->children->head->next;
    for (int32_t c = 0; c < n->children->count; ++c, child = child->next)
      r.childIds.push_back(child->data->id);
    records.push_back(r);
  }
  return records;
}

// The hierarchy of the plain construction, with a new image for every drawing.
std::vector<NodeRecord> referenceRecords(const std::vector<LevelEdges>& levels, int32_t width,
                                         int32_t height) {
  EdgeHierarchy* tree = createTree();
  buildTreeReference(tree, int32_t(levels.size()), levels, width, height);
  std::vector<NodeRecord> records = recordsOf(tree);
  destroyTree(tree);
  return records;
}

// A hierarchy built from levels given finest first (index = level), released
// when the value goes. Every one is checked against the plain construction.
struct Built {
  EdgeHierarchy* tree;
  EdgeNode* root;
  std::vector<EdgeNode*> byId;

  Built(const std::vector<LevelEdges>& levels, int32_t width, int32_t height) : tree(createTree()) {
    root = buildTree(tree, int32_t(levels.size()), levels, width, height);
    const ListItem* item = tree->nodes->head->next;
    for (int32_t k = 0; k < tree->nodes->count; ++k, item = item->next) byId.push_back(item->data);
    EXPECT_TRUE(recordsOf(tree) == referenceRecords(levels, width, height));
  }
  ~Built() { destroyTree(tree); }
  int32_t count() const { return tree->nodes->count; }
  std::vector<int32_t> childIds(int32_t id) const {
    std::vector<int32_t> ids;
    const ListItem* item = byId[size_t(id)]->children->head->next;
    for (int32_t k = 0; k < byId[size_t(id)]->children->count; ++k, item = item->next)
      ids.push_back(item->data->id);
    return ids;
  }
};

TEST(BuildTree, NoLevelsLeaveOnlyTheRoot) {
  const int64_t before = liveEdgeNodeCount();
  {
    Built b({}, 5, 4);
    ASSERT_EQ(b.count(), 1);
    EXPECT_EQ(b.root, b.byId[0]);
    EXPECT_EQ(b.root, b.tree->root);
    EXPECT_EQ(b.root->id, 0);
    EXPECT_EQ(b.root->nPts, 0);
    EXPECT_EQ(b.root->seg, -1);
    EXPECT_EQ(b.root->r1, 0);
    EXPECT_EQ(b.root->r2, 0);
    EXPECT_EQ(b.root->parent, nullptr);
  }
  EXPECT_EQ(liveEdgeNodeCount(), before);
}

TEST(BuildTree, UnderTheRootLengthIsWeighedAgainstThePixelCount) {
  // 20 x 20 pixels: a node needs more than 10 points and fewer than
  // max(0.8 * 400, 400 - 30) = 370; the on-parent test is skipped.
  struct Case {
    int32_t len;
    bool node;
  };
  const Case cases[] = {{10, false}, {11, true}, {369, true}, {370, false}, {400, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.len);
    std::vector<Point> pts;
    for (int32_t k = 0; k < c.len; ++k) pts.push_back({k % 20, k / 20});
    Built b({levelOf({{pts, {0, 1}}})}, 20, 20);
    ASSERT_EQ(b.count(), c.node ? 2 : 1);
    // An edge as long as the root's pixel count never relabels the root.
    EXPECT_EQ(b.root->seg, -1);
    EXPECT_EQ(b.root->nPts, 0);
    if (c.node) {
      const EdgeNode* n = b.byId[1];
      EXPECT_EQ(n->parent, b.root);
      EXPECT_EQ(n->nPts, c.len);
      EXPECT_EQ(n->pts, pts);
      EXPECT_EQ(n->seg, 0);
      EXPECT_EQ(n->r1, 0);
      EXPECT_EQ(n->r2, 1);
    }
  }
}

TEST(BuildTree, UnderAParentLengthMustBeClearlyShorter) {
  struct Case {
    int32_t parentLen, len;
    bool node;
  };
  const Case cases[] = {
      {100, 79, true},  {100, 80, false},   // 0.8 * 100 = 80 decides
      {200, 169, true}, {200, 170, false},  // 200 - 30 = 170 decides
      {100, 10, false}, {100, 11, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.len << " under " << c.parentLen);
    const int32_t width = c.parentLen + 20, height = 20;
    const std::vector<LevelEdges> levels = {
        levelOf({{hline(0, c.len - 1, 10), {2, 3}}}),        // level 0, finest
        levelOf({{hline(0, c.parentLen - 1, 10), {0, 1}}}),  // level 1, coarsest
    };
    Built b(levels, width, height);
    ASSERT_GE(b.count(), 2);
    EXPECT_EQ(b.byId[1]->nPts, c.parentLen);
    EXPECT_EQ(b.byId[1]->seg, 1);
    ASSERT_EQ(b.count(), c.node ? 3 : 2);
    if (c.node) {
      EXPECT_EQ(b.byId[2]->parent, b.byId[1]);
      EXPECT_EQ(b.childIds(1), (std::vector<int32_t>{2}));
    }
    EXPECT_EQ(b.childIds(0), (std::vector<int32_t>{1}));
  }
}

// OpenCV draws a line of thickness 3 as a band reaching two pixels either side
// of the line, with round ends.
TEST(IsMostlyOnParent, MoreThanHalfThePointsOnTheDrawnBand) {
  EdgeNode* root = createNode(0);
  EdgeNode* parent = createNode(50);
  parent->pts = hline(0, 49, 5);
  parent->parent = root;
  struct Case {
    int32_t len, onBand, onRow;
    int32_t expected;
  };
  const Case cases[] = {
      {11, 6, 5, 1},  {11, 5, 5, 0},  {12, 7, 5, 1},
      {12, 6, 5, 0},  {11, 11, 3, 1}, {11, 11, 7, 1},  // two rows either side of the line are on it
      {11, 11, 2, 0}, {11, 11, 8, 0},                  // three rows off are not
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.onBand << " of " << c.len << " on row " << c.onRow);
    const std::vector<Point> pts =
        joined(hline(10, 10 + c.onBand - 1, c.onRow), hline(10, 10 + c.len - c.onBand - 1, 20));
    EXPECT_EQ(isMostlyOnParentReference(pts, c.len, parent, 60, 30), c.expected);
    PolylineCanvas canvas = makePolylineCanvas(60, 30);
    EXPECT_EQ(isMostlyOnParent(pts, c.len, parent, canvas), c.expected);
  }
  // The root has no edge to lie on: everything is mostly on it.
  EXPECT_EQ(isMostlyOnParentReference(hline(0, 20, 25), 21, root, 60, 30), 1);
  PolylineCanvas canvas = makePolylineCanvas(60, 30);
  EXPECT_EQ(isMostlyOnParent(hline(0, 20, 25), 21, root, canvas), 1);
  destroyNode(parent);
  destroyNode(root);
}

TEST(PaintNodeOwner, TheDrawnBandBecomesTheNodes) {
  const int32_t width = 40, height = 12;
  EdgeNode* root = createNode(0);
  EdgeNode* node = createNode(11);
  node->pts = hline(10, 20, 5);
  OwnerMap owner(size_t(width * height), root);
  paintNodeOwnerReference(owner, node, width, height);
  OwnerMap onCanvas(size_t(width * height), root);
  PolylineCanvas canvas = makePolylineCanvas(width, height);
  paintNodeOwner(onCanvas, node, canvas);
  EXPECT_TRUE(onCanvas == owner);
  auto at = [&](int32_t x, int32_t y) { return owner[size_t(y * width + x)]; };
  for (int32_t x = 10; x <= 20; ++x)
    for (int32_t y = 3; y <= 7; ++y) EXPECT_EQ(at(x, y), node) << x << "," << y;
  for (int32_t x = 0; x < width; ++x) {
    EXPECT_EQ(at(x, 2), root);
    EXPECT_EQ(at(x, 8), root);
  }
  // Round ends: two pixels beyond the end on the line, one on the rows beside it.
  EXPECT_EQ(at(8, 5), node);
  EXPECT_EQ(at(22, 5), node);
  EXPECT_EQ(at(9, 4), node);
  EXPECT_EQ(at(9, 3), root);
  EXPECT_EQ(at(7, 5), root);
  EXPECT_EQ(at(23, 5), root);
  destroyNode(node);
  destroyNode(root);
}

TEST(BuildTree, TheLongEnoughOwnerWithTheGreatestIdIsTheParent) {
  // Level 1: A (id 1, 50 points, row 5) and B (id 2, 20 points, row 12).
  // Level 0: 30 points, 16 on A's band and 14 on B's: B is too short, so A.
  const std::vector<LevelEdges> levels = {
      levelOf({{joined(hline(0, 15, 5), hline(0, 13, 12)), {3, 4}}}),
      levelOf({{hline(0, 49, 5), {0, 1}}, {hline(0, 19, 12), {1, 2}}}),
  };
  Built b(levels, 60, 20);
  ASSERT_EQ(b.count(), 4);
  EXPECT_EQ(b.childIds(0), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(b.childIds(1), (std::vector<int32_t>{3}));
  EXPECT_TRUE(b.childIds(2).empty());
  EXPECT_EQ(b.byId[3]->seg, 0);
  EXPECT_EQ(b.byId[3]->r1, 3);
  EXPECT_EQ(b.byId[3]->r2, 4);
}

TEST(BuildTree, AnEdgeAsLongAsItsParentRelabelsItAndTheLastOneDecides) {
  // Level 1: A (id 1, 50 points) and B (id 2, 40 points). Level 0: two edges
  // of 40 points, half on each band; both qualify as owners, B has the greater
  // id. They make no node and relabel B, the second one last.
  const std::vector<Point> both = joined(hline(0, 19, 5), hline(0, 19, 12));
  const std::vector<LevelEdges> levels = {
      levelOf({{both, {3, 4}}, {both, {5, 6}}}),
      levelOf({{hline(0, 49, 5), {0, 1}}, {hline(0, 39, 12), {1, 2}}}),
  };
  Built b(levels, 60, 20);
  ASSERT_EQ(b.count(), 3);
  const EdgeNode* a = b.byId[1];
  const EdgeNode* bNode = b.byId[2];
  EXPECT_EQ(a->seg, 1);
  EXPECT_EQ(a->r1, 0);
  EXPECT_EQ(a->r2, 1);
  EXPECT_EQ(bNode->seg, 0);
  EXPECT_EQ(bNode->r1, 5);
  EXPECT_EQ(bNode->r2, 6);
  EXPECT_EQ(bNode->pts, hline(0, 39, 12));  // the points stay
}

TEST(BuildTree, OverlappingBandsBelongToTheLaterNodeOfALevel) {
  // Level 1: A on row 5 and B on row 6; rows 5 and 6 lie on both bands and go
  // to B, painted later. A level-0 edge on row 5 therefore falls under B.
  const std::vector<LevelEdges> levels = {
      levelOf({{hline(0, 29, 5), {2, 3}}}),
      levelOf({{hline(0, 49, 5), {0, 1}}, {hline(0, 49, 6), {0, 2}}}),
  };
  Built b(levels, 60, 20);
  ASSERT_EQ(b.count(), 4);
  EXPECT_EQ(b.childIds(2), (std::vector<int32_t>{3}));
  EXPECT_TRUE(b.childIds(1).empty());
}

TEST(BuildTree, IdsGrowFromTheCoarsestLevelAndInEdgeOrder) {
  // Far-apart edges, all under the root.
  const std::vector<LevelEdges> levels = {
      levelOf({{hline(0, 20, 30), {0, 1}}}),
      levelOf({{hline(0, 20, 20), {0, 1}}, {hline(30, 50, 20), {1, 2}}}),
      levelOf({{hline(0, 20, 10), {0, 1}}}),
  };
  Built b(levels, 60, 40);
  ASSERT_EQ(b.count(), 5);
  const int32_t expectedSeg[] = {-1, 2, 1, 1, 0};
  for (int32_t id = 0; id < 5; ++id) {
    EXPECT_EQ(b.byId[size_t(id)]->id, id);
    EXPECT_EQ(b.byId[size_t(id)]->seg, expectedSeg[id]);
  }
  EXPECT_EQ(b.byId[3]->r1, 1);
  EXPECT_EQ(b.childIds(0), (std::vector<int32_t>{1, 2, 3, 4}));
}

// ---- one canvas against a new image per drawing ------------------------------

std::mt19937 generator(20261221);
int32_t draw(int32_t n) { return int32_t(generator() % uint32_t(n)); }

// A random walk of `len` 8-connected steps from a random start, kept in the
// image, with now and then a jump (so segments of several pixels are drawn).
std::vector<Point> randomPolyline(int32_t len, int32_t width, int32_t height) {
  std::vector<Point> pts;
  Point p{draw(width), draw(height)};
  for (int32_t k = 0; k < len; ++k) {
    pts.push_back(p);
    const int32_t reach = draw(10) == 0 ? 6 : 1;
    p.x = std::min(std::max(p.x + draw(2 * reach + 1) - reach, 0), width - 1);
    p.y = std::min(std::max(p.y + draw(2 * reach + 1) - reach, 0), height - 1);
  }
  return pts;
}

EdgeNode* nodeWith(const std::vector<Point>& pts, EdgeNode* parent) {
  EdgeNode* node = createNode(int32_t(pts.size()));
  node->pts = pts;
  node->parent = parent;
  return node;
}

// Sizes with one row or column, odd sizes and powers of two.
const std::pair<int32_t, int32_t> imageSizes[] = {{1, 1},   {1, 9},   {7, 1},  {5, 5},
                                                  {16, 16}, {31, 17}, {64, 33}};

TEST(PolylineCanvas, OneCanvasPaintsAndTestsAsANewImageEachTime) {
  for (const auto& [w, h] : imageSizes) {
    SCOPED_TRACE(testing::Message() << w << "x" << h);
    EdgeNode* root = createNode(0);
    std::vector<EdgeNode*> nodes;
    for (int k = 0; k < 12; ++k)
      nodes.push_back(nodeWith(randomPolyline(1 + draw(40), w, h), root));
    OwnerMap plain(size_t(w * h), root), fast(size_t(w * h), root);
    PolylineCanvas canvas = makePolylineCanvas(w, h);
    // Paintings and tests interleaved, the same node tested again and again,
    // points off the image too.
    for (int step = 0; step < 60; ++step) {
      SCOPED_TRACE(step);
      EdgeNode* node = nodes[size_t(draw(int32_t(nodes.size())))];
      if (draw(3) == 0) {
        paintNodeOwnerReference(plain, node, w, h);
        paintNodeOwner(fast, node, canvas);
        ASSERT_TRUE(plain == fast);
      } else {
        std::vector<Point> pts = randomPolyline(1 + draw(30), w, h);
        if (draw(4) == 0) pts.push_back({w + draw(3), -1 - draw(2)});
        const int32_t len = int32_t(pts.size());
        ASSERT_EQ(isMostlyOnParent(pts, len, node, canvas),
                  isMostlyOnParentReference(pts, len, node, w, h));
      }
    }
    for (EdgeNode* node : nodes) destroyNode(node);
    destroyNode(root);
  }
}

TEST(BuildTree, OneCanvasBuildsTheSameHierarchyFromRandomEdges) {
  // Levels of random polylines; long coarse edges, shorter fine ones, so that
  // nodes hang under nodes and several edges of a level share a parent.
  for (int trial = 0; trial < 30; ++trial) {
    SCOPED_TRACE(trial);
    const int32_t w = 20 + draw(60), h = 20 + draw(60);
    std::vector<LevelEdges> levels(size_t(1 + draw(6)));
    for (size_t l = 0; l < levels.size(); ++l) {
      std::vector<TestEdge> edges;
      const int32_t count = 1 + draw(25);
      for (int32_t e = 0; e < count; ++e) {
        const int32_t len = 1 + draw(int32_t(15 + 25 * l));
        edges.push_back({randomPolyline(len, w, h), {draw(5), 5 + draw(5)}});
      }
      levels[l] = levelOf(edges);
    }
    Built b(levels, w, h);  // checked against the plain construction
    EXPECT_GE(b.count(), 1);
  }
}

// The edges of the bundled segmentation of "coffee" (240 x 160, 50 levels).
TEST(BuildTree, OneCanvasBuildsTheSameHierarchyOfTheBundledSample) {
  const std::string dir = std::string(SAMPLES_DIR) + "/segmentations/labels/coffee/coffee_";
  std::vector<LevelEdges> levels;
  int32_t width = 0, height = 0;
  for (int32_t t = 5; t <= 255; t += 5) {
    std::ifstream in(dir + std::to_string(t) + ".label", std::ios::binary);
    LabelMap labels;
    int32_t nRegions = 0;
    ASSERT_EQ(readLabels(in, labels, width, height, nRegions), ReadStatus::ok) << t;
    if (nRegions == 1) break;
    levels.emplace_back();
    ASSERT_EQ(extractEdges(labels, nRegions, width, height, levels.back()), ExtractStatus::ok);
  }
  ASSERT_EQ(levels.size(), 50u);
  Built b(levels, width, height);  // checked against the plain construction
  EXPECT_GT(b.count(), 100);
}

}  // namespace

#include "tulvane/hierarchy/tree/tree_construction.hpp"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace tulvane {

namespace {

constexpr int32_t minNodePoints = 10;  // a node needs more points than this
constexpr double lengthRatio = 0.8;    // clearly shorter: below 0.8 * P ...
constexpr int64_t lengthMargin = 30;   // ... or below P - 30
constexpr int lineThickness = 3;
constexpr uchar drawnValue = 1;

// Beyond the band's reach (two pixels either side of the line) with room to spare.
constexpr int64_t lineReach = lineThickness;

int64_t pointsDrawn(const EdgeNode* node) {
  return std::max<int64_t>(0, std::min<int64_t>(node->nPts, int64_t(node->pts.size())));
}

// Draws the node's polyline into `image` (value 1, thickness 3, 8-connected).
void drawPolylineInto(cv::Mat& image, const EdgeNode* node) {
  const int64_t n = pointsDrawn(node);
  for (int64_t s = 0; s + 1 < n; ++s) {
    const Point& a = node->pts[size_t(s)];
    const Point& b = node->pts[size_t(s + 1)];
    cv::line(image, cv::Point(a.x, a.y), cv::Point(b.x, b.y), cv::Scalar(drawnValue), lineThickness,
             cv::LINE_8, 0);
  }
}

// The node's polyline drawn into a new cleared width x height image.
cv::Mat drawPolyline(const EdgeNode* node, int32_t width, int32_t height) {
  cv::Mat drawn(height, width, CV_8UC1, cv::Scalar(0));
  drawPolylineInto(drawn, node);
  return drawn;
}

// The box of two corners widened by the band's reach and cut to the image;
// empty (x0 > x1) when nothing of it lies in the image.
PixelBox reachBox(int64_t x0, int64_t y0, int64_t x1, int64_t y1, int32_t width, int32_t height) {
  x0 = std::max<int64_t>(x0 - lineReach, 0);
  y0 = std::max<int64_t>(y0 - lineReach, 0);
  x1 = std::min<int64_t>(x1 + lineReach, width - 1);
  y1 = std::min<int64_t>(y1 + lineReach, height - 1);
  if (x0 > x1 || y0 > y1) return PixelBox{0, 0, -1, -1};
  return PixelBox{int32_t(x0), int32_t(y0), int32_t(x1), int32_t(y1)};
}

int64_t area(const PixelBox& b) {
  return b.x0 > b.x1 || b.y0 > b.y1 ? 0 : int64_t(b.x1 - b.x0 + 1) * int64_t(b.y1 - b.y0 + 1);
}

// The boxes that hold the node's band: the polyline's box or one box per
// segment, whichever covers fewer pixels.
void bandBoxes(const EdgeNode* node, int32_t width, int32_t height, std::vector<PixelBox>& boxes) {
  boxes.clear();
  const int64_t n = pointsDrawn(node);
  int64_t x0 = node->pts[0].x, x1 = x0, y0 = node->pts[0].y, y1 = y0;
  int64_t segmentArea = 0;
  for (int64_t s = 1; s < n; ++s) {
    const Point& a = node->pts[size_t(s - 1)];
    const Point& p = node->pts[size_t(s)];
    x0 = std::min<int64_t>(x0, p.x);
    x1 = std::max<int64_t>(x1, p.x);
    y0 = std::min<int64_t>(y0, p.y);
    y1 = std::max<int64_t>(y1, p.y);
    const PixelBox b = reachBox(std::min(a.x, p.x), std::min(a.y, p.y), std::max(a.x, p.x),
                                std::max(a.y, p.y), width, height);
    segmentArea += area(b);
    if (area(b) > 0) boxes.push_back(b);
  }
  const PixelBox whole = reachBox(x0, y0, x1, y1, width, height);
  if (area(whole) == 0)
    boxes.clear();
  else if (area(whole) <= segmentArea)
    boxes.assign(1, whole);
}

// Puts the node's band on the canvas unless it holds it already. The first
// time, the polyline is drawn on the canvas as a whole image, as on a new one,
// so the pixels are the same, and the band's pixels are noted; afterwards the
// noted pixels are set again.
void drawOnCanvas(PolylineCanvas& canvas, const EdgeNode* node) {
  if (canvas.drawn == node) return;
  clearCanvas(canvas);
  canvas.drawn = node;
  auto [noted, first] = canvas.bands.try_emplace(node);
  std::vector<int32_t>& band = noted->second;
  canvas.band = &band;
  if (!first) {
    for (int32_t p : band) canvas.pixels[size_t(p)] = drawnValue;
    return;
  }
  if (pointsDrawn(node) < 2 || canvas.width < 1 || canvas.height < 1) return;
  cv::Mat image(canvas.height, canvas.width, CV_8UC1, canvas.pixels.data());
  drawPolylineInto(image, node);
  // Boxes may overlap: a pixel noted is marked so that it is noted once.
  constexpr uchar noting = drawnValue + 1;
  bandBoxes(node, canvas.width, canvas.height, canvas.boxes);
  for (const PixelBox& b : canvas.boxes)
    for (int32_t y = b.y0; y <= b.y1; ++y) {
      const size_t row = size_t(y) * size_t(canvas.width);
      for (int32_t x = b.x0; x <= b.x1; ++x)
        if (canvas.pixels[row + size_t(x)] == drawnValue) {
          canvas.pixels[row + size_t(x)] = noting;
          band.push_back(int32_t(row + size_t(x)));
        }
    }
  for (int32_t p : band) canvas.pixels[size_t(p)] = drawnValue;
}

bool insideImage(const Point& p, int32_t width, int32_t height) {
  return p.x >= 0 && p.x < width && p.y >= 0 && p.y < height;
}

bool clearlyShorter(int32_t len, int32_t parentPts) {
  return lengthRatio * double(parentPts) > double(len) ||
         int64_t(len) < int64_t(parentPts) - lengthMargin;
}

// Among the owners of the edge's points with at least len points, the one
// with the greatest id; the root when there is none.
EdgeNode* findParent(const OwnerMap& owner, EdgeNode* root, const std::vector<Point>& pts,
                     int32_t len, int32_t width) {
  EdgeNode* parent = root;
  for (int32_t k = 0; k < len; ++k) {
    const Point& p = pts[size_t(k)];
    EdgeNode* o = owner[size_t(p.y) * size_t(width) + size_t(p.x)];
    if (o->nPts >= len && parent->id < o->id) parent = o;
  }
  return parent;
}

// Every test of a level sees the owner map as the coarser levels left it.
std::vector<EdgeNode*> parentsOf(const OwnerMap& owner, EdgeNode* root, const LevelEdges& level,
                                 int32_t width) {
  const size_t numEdges = size_t(std::max(level.numEdges, 0));
  std::vector<EdgeNode*> parents(numEdges, root);
  for (size_t e = 0; e < numEdges; ++e)
    parents[e] = findParent(owner, root, level.edges[e], level.edgeLens[e], width);
  return parents;
}

// The third pass: the new nodes' points, owner entries, region pairs and level.
template <typename Paint>
void fillNewNodes(const std::vector<EdgeNode*>& newNodes, int32_t l, const LevelEdges& level,
                  Paint paint) {
  for (size_t e = 0; e < newNodes.size(); ++e) {
    EdgeNode* node = newNodes[e];
    if (node == nullptr) continue;
    std::copy(level.edges[e].begin(), level.edges[e].begin() + level.edgeLens[e],
              node->pts.begin());
    paint(node);
    node->r1 = level.edgeRegions[e][0];
    node->r2 = level.edgeRegions[e][1];
    node->seg = l;
  }
}

// The fourth pass: attaching the new nodes, relabelling the parents seen again.
void attachLevel(EdgeHierarchy* tree, EdgeNode* root, const std::vector<EdgeNode*>& parents,
                 const std::vector<EdgeNode*>& newNodes, int32_t l, const LevelEdges& level) {
  for (size_t e = 0; e < newNodes.size(); ++e) {
    EdgeNode* parent = parents[e];
    if (newNodes[e] != nullptr) {
      attachNode(tree, newNodes[e], parent);
    } else if (level.edgeLens[e] == parent->nPts && parent != root) {
      // The parent's edge seen again at a finer level.
      parent->r1 = level.edgeRegions[e][0];
      parent->r2 = level.edgeRegions[e][1];
      parent->seg = l;
    }
  }
}

void buildLevel(EdgeHierarchy* tree, OwnerMap& owner, PolylineCanvas& canvas, EdgeNode* root,
                int32_t l, const LevelEdges& level, int32_t width) {
  const std::vector<EdgeNode*> parents = parentsOf(owner, root, level, width);
  const size_t numEdges = parents.size();

  // The on-parent tests grouped by parent, so that each parent is drawn once.
  std::vector<unsigned char> passes(numEdges, 0);
  std::vector<size_t> tests;
  for (size_t e = 0; e < numEdges; ++e) {
    const int32_t len = level.edgeLens[e];
    if (len <= minNodePoints || !clearlyShorter(len, parents[e]->nPts)) continue;
    if (parents[e]->parent == nullptr)
      passes[e] = 1;
    else
      tests.push_back(e);
  }
  std::stable_sort(tests.begin(), tests.end(),
                   [&](size_t a, size_t b) { return parents[a]->id < parents[b]->id; });
  for (size_t e : tests)
    passes[e] = isMostlyOnParent(level.edges[e], level.edgeLens[e], parents[e], canvas) == 1;
  std::vector<EdgeNode*> newNodes(numEdges, nullptr);
  for (size_t e = 0; e < numEdges; ++e)
    if (passes[e]) newNodes[e] = createNode(level.edgeLens[e]);

  fillNewNodes(newNodes, l, level, [&](EdgeNode* node) { paintNodeOwner(owner, node, canvas); });
  attachLevel(tree, root, parents, newNodes, l, level);
}

void buildLevelReference(EdgeHierarchy* tree, OwnerMap& owner, EdgeNode* root, int32_t l,
                         const LevelEdges& level, int32_t width, int32_t height) {
  const std::vector<EdgeNode*> parents = parentsOf(owner, root, level, width);
  const size_t numEdges = parents.size();
  std::vector<EdgeNode*> newNodes(numEdges, nullptr);
  for (size_t e = 0; e < numEdges; ++e) {
    const int32_t len = level.edgeLens[e];
    if (len > minNodePoints && clearlyShorter(len, parents[e]->nPts) &&
        isMostlyOnParentReference(level.edges[e], len, parents[e], width, height) == 1)
      newNodes[e] = createNode(len);
  }
  fillNewNodes(newNodes, l, level,
               [&](EdgeNode* node) { paintNodeOwnerReference(owner, node, width, height); });
  attachLevel(tree, root, parents, newNodes, l, level);
}

// The root, with every edge's possible parent while the hierarchy grows.
EdgeNode* startTree(EdgeHierarchy* tree, int32_t width, int32_t height) {
  EdgeNode* root = createNode(0);
  attachNode(tree, root, nullptr);
  root->r1 = 0;
  root->r2 = 0;
  root->seg = -1;
  const int64_t pixels = int64_t(std::max(width, 0)) * int64_t(std::max(height, 0));
  root->nPts = static_cast<int32_t>(pixels);
  return root;
}

size_t pixelCount(int32_t width, int32_t height) {
  return size_t(std::max(width, 0)) * size_t(std::max(height, 0));
}

}  // namespace

void startTreeConstruction(EdgeHierarchy* tree, int32_t width, int32_t height,
                           TreeConstruction& construction) {
  construction.root = startTree(tree, width, height);
  construction.owner.assign(pixelCount(width, height), construction.root);
  construction.canvas = makePolylineCanvas(width, height);
}

void addTreeLevel(EdgeHierarchy* tree, TreeConstruction& construction, int32_t level,
                  const LevelEdges& edges) {
  buildLevel(tree, construction.owner, construction.canvas, construction.root, level, edges,
             construction.canvas.width);
}

EdgeNode* finishTreeConstruction(TreeConstruction& construction) {
  construction.root->nPts = 0;
  EdgeNode* root = construction.root;
  construction = TreeConstruction{};
  return root;
}

EdgeNode* buildTree(EdgeHierarchy* tree, int32_t numLevels, const std::vector<LevelEdges>& levels,
                    int32_t width, int32_t height) {
  TreeConstruction construction;
  startTreeConstruction(tree, width, height, construction);
  for (int32_t l = numLevels - 1; l >= 0; --l)
    addTreeLevel(tree, construction, l, levels[size_t(l)]);
  return finishTreeConstruction(construction);
}

EdgeNode* buildTreeReference(EdgeHierarchy* tree, int32_t numLevels,
                             const std::vector<LevelEdges>& levels, int32_t width, int32_t height) {
  EdgeNode* root = startTree(tree, width, height);
  OwnerMap owner(pixelCount(width, height), root);
  for (int32_t l = numLevels - 1; l >= 0; --l)
    buildLevelReference(tree, owner, root, l, levels[size_t(l)], width, height);
  root->nPts = 0;
  return root;
}

PolylineCanvas makePolylineCanvas(int32_t width, int32_t height) {
  PolylineCanvas canvas;
  canvas.width = std::max(width, 0);
  canvas.height = std::max(height, 0);
  canvas.pixels.assign(pixelCount(width, height), 0);
  return canvas;
}

void clearCanvas(PolylineCanvas& canvas) {
  if (canvas.band != nullptr)
    for (int32_t p : *canvas.band) canvas.pixels[size_t(p)] = 0;
  canvas.band = nullptr;
  canvas.drawn = nullptr;
}

void forgetBands(PolylineCanvas& canvas) {
  clearCanvas(canvas);
  canvas.bands.clear();
}

int32_t isMostlyOnParent(const std::vector<Point>& pts, int32_t len, const EdgeNode* parent,
                         PolylineCanvas& canvas) {
  if (parent->parent == nullptr) return 1;
  drawOnCanvas(canvas, parent);
  int32_t on = len;
  for (int32_t k = 0; k < len; ++k) {
    const Point& p = pts[size_t(k)];
    if (!insideImage(p, canvas.width, canvas.height) ||
        canvas.pixels[size_t(p.y) * size_t(canvas.width) + size_t(p.x)] != drawnValue)
      --on;
  }
  return on > len / 2 ? 1 : 0;
}

void paintNodeOwner(OwnerMap& owner, EdgeNode* node, PolylineCanvas& canvas) {
  drawOnCanvas(canvas, node);
  for (int32_t p : *canvas.band) owner[size_t(p)] = node;
}

int32_t isMostlyOnParentReference(const std::vector<Point>& pts, int32_t len,
                                  const EdgeNode* parent, int32_t width, int32_t height) {
  if (parent->parent == nullptr) return 1;
  const cv::Mat drawn = drawPolyline(parent, width, height);
  int32_t on = len;
  for (int32_t k = 0; k < len; ++k) {
    const Point& p = pts[size_t(k)];
    if (!insideImage(p, width, height) || drawn.at<uchar>(p.y, p.x) != drawnValue) --on;
  }
  return on > len / 2 ? 1 : 0;
}

void paintNodeOwnerReference(OwnerMap& owner, EdgeNode* node, int32_t width, int32_t height) {
  const cv::Mat drawn = drawPolyline(node, width, height);
  for (int32_t x = 0; x < width; ++x)
    for (int32_t y = 0; y < height; ++y)
      if (drawn.at<uchar>(y, x) == drawnValue) owner[size_t(y) * size_t(width) + size_t(x)] = node;
}

}  // namespace tulvane

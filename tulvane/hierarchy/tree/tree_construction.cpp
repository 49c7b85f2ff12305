#include "tulvane/hierarchy/tree/tree_construction.hpp"

#include <algorithm>

#include <opencv2/imgproc.hpp>

namespace {

constexpr int32_t minNodePoints = 10;   // a node needs more points than this
constexpr double lengthRatio = 0.8;     // clearly shorter: below 0.8 * P ...
constexpr int64_t lengthMargin = 30;    // ... or below P - 30
constexpr int lineThickness = 3;
constexpr uchar drawnValue = 1;

// The node's polyline drawn into a new cleared width x height image.
cv::Mat drawPolyline(const EdgeNode* node, int32_t width, int32_t height) {
  cv::Mat drawn(height, width, CV_8UC1, cv::Scalar(0));
  const int64_t n = std::min<int64_t>(node->nPts, int64_t(node->pts.size()));
  for (int64_t s = 0; s + 1 < n; ++s) {
    const Point& a = node->pts[size_t(s)];
    const Point& b = node->pts[size_t(s + 1)];
    cv::line(drawn, cv::Point(a.x, a.y), cv::Point(b.x, b.y), cv::Scalar(drawnValue),
             lineThickness, cv::LINE_8, 0);
  }
  return drawn;
}

bool inside(const Point& p, int32_t width, int32_t height) {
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

void buildLevel(EdgeHierarchy* tree, OwnerMap& owner, EdgeNode* root, int32_t l,
                const LevelEdges& level, int32_t width, int32_t height) {
  const size_t numEdges = size_t(std::max(level.numEdges, 0));
  std::vector<EdgeNode*> parents(numEdges, root);
  std::vector<EdgeNode*> newNodes(numEdges, nullptr);

  // Every test of this level sees the owner map as the coarser levels left it.
  for (size_t e = 0; e < numEdges; ++e)
    parents[e] = findParent(owner, root, level.edges[e], level.edgeLens[e], width);

  for (size_t e = 0; e < numEdges; ++e) {
    const int32_t len = level.edgeLens[e];
    if (len > minNodePoints && clearlyShorter(len, parents[e]->nPts) &&
        isMostlyOnParent(level.edges[e], len, parents[e], width, height) == 1)
      newNodes[e] = createNode(len);
  }

  for (size_t e = 0; e < numEdges; ++e) {
    EdgeNode* node = newNodes[e];
    if (node == nullptr) continue;
    std::copy(level.edges[e].begin(), level.edges[e].begin() + level.edgeLens[e],
              node->pts.begin());
    paintNodeOwner(owner, node, width, height);
    node->r1 = level.edgeRegions[e][0];
    node->r2 = level.edgeRegions[e][1];
    node->seg = l;
  }

  for (size_t e = 0; e < numEdges; ++e) {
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

}  // namespace

EdgeNode* buildTree(EdgeHierarchy* tree, int32_t numLevels, const std::vector<LevelEdges>& levels,
                    int32_t width, int32_t height) {
  EdgeNode* root = createNode(0);
  attachNode(tree, root, nullptr);
  root->r1 = 0;
  root->r2 = 0;
  root->seg = -1;
  const int64_t pixels = int64_t(std::max(width, 0)) * int64_t(std::max(height, 0));
  // Every edge's possible parent while the hierarchy grows.
  root->nPts = static_cast<int32_t>(pixels);
  OwnerMap owner(size_t(pixels), root);

  for (int32_t l = numLevels - 1; l >= 0; --l)
    buildLevel(tree, owner, root, l, levels[size_t(l)], width, height);

  root->nPts = 0;
  return root;
}

int32_t isMostlyOnParent(const std::vector<Point>& pts, int32_t len, const EdgeNode* parent,
                         int32_t width, int32_t height) {
  if (parent->parent == nullptr) return 1;
  const cv::Mat drawn = drawPolyline(parent, width, height);
  int32_t on = len;
  for (int32_t k = 0; k < len; ++k) {
    const Point& p = pts[size_t(k)];
    if (!inside(p, width, height) || drawn.at<uchar>(p.y, p.x) != drawnValue) --on;
  }
  return on > len / 2 ? 1 : 0;
}

void paintNodeOwner(OwnerMap& owner, EdgeNode* node, int32_t width, int32_t height) {
  const cv::Mat drawn = drawPolyline(node, width, height);
  for (int32_t x = 0; x < width; ++x)
    for (int32_t y = 0; y < height; ++y)
      if (drawn.at<uchar>(y, x) == drawnValue) owner[size_t(y) * size_t(width) + size_t(x)] = node;
}

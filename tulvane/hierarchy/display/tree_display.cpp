/*
 * Steps through a built tree on one shared canvas, showing a node and waiting for a key before
 * going on. The three views are recursive walks that visit a node before its children; a node
 * without a parent is not drawn, only descended from. Escape makes showAndWait return false, which
 * each level passes up to end the whole walk. Drawing reaches the screen only through the
 * DisplaySeam, so the walks themselves do not depend on a window.
 */
#include "tulvane/hierarchy/display/tree_display.hpp"

#include <cstdio>
#include <cstdlib>

#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "ormisk/random_generator.hpp"
#include "tulvane/hierarchy/segmentation/region_contours.hpp"

namespace tulvane {

using namespace ormisk;

namespace {

const cv::Scalar white(255, 255, 255, 0);
const cv::Scalar green(0, 255, 0, 0);
const cv::Scalar red(0, 0, 255, 0);

// Red is drawn first, then green, then blue; a Scalar is blue, green, red.
cv::Scalar randomColour() {
  // Separate statements fix the order of the three draws, which would be unspecified if they were
  // arguments of one call. The remainder never reaches 255.
  RandomGenerator& generator = processGenerator();
  const int r = nextRandom(generator) % 255;
  const int g = nextRandom(generator) % 255;
  const int b = nextRandom(generator) % 255;
  return cv::Scalar(b, g, r, 0);
}

// A circle whose centre lies further out than its radius leaves no pixel on
// the canvas; skipping it keeps wild coordinates away from the rasteriser.
void drawPoints(cv::Mat& canvas, const EdgeNode* node, int radius, const cv::Scalar& colour) {
  for (const Point& p : node->pts) {
    // With radius 3 on a canvas 100 wide, x from -3 to 102 is drawn: at 102 the circle still
    // touches column 99, at 103 it touches nothing.
    if (p.x < -radius || p.y < -radius || p.x >= canvas.cols + radius ||
        p.y >= canvas.rows + radius) {
      continue;
    }
    cv::circle(canvas, cv::Point(p.x, p.y), radius, colour, 1, cv::LINE_8);
  }
}

// Needs a canvas of three 8-bit channels, as runTreeDisplay creates, because pixels are written
// directly as Vec3b.
void paintPixels(cv::Mat& canvas, const Point* pts, int32_t count, const cv::Scalar& colour) {
  const cv::Vec3b value(static_cast<uchar>(colour[0]), static_cast<uchar>(colour[1]),
                        static_cast<uchar>(colour[2]));
  for (int32_t k = 0; k < count; ++k) {
    const Point& p = pts[k];
    // Unlike the circles, direct pixel access does no clipping of its own, so a point off the
    // canvas must be skipped.
    if (p.x < 0 || p.y < 0 || p.x >= canvas.cols || p.y >= canvas.rows) continue;
    canvas.at<cv::Vec3b>(p.y, p.x) = value;
  }
}

// Shows the canvas and waits; false when the key was Escape.
bool showAndWait(const cv::Mat& canvas, const DisplaySeam& display) {
  // Flushed first so that the text about this node is visible while the program waits for the key.
  std::fflush(stdout);
  display.show(canvas);
  return display.waitKey() != escapeKey;
}

// One region of the labels view: the first `count` points of pixels[seg][label].
struct RegionPixels {
  // Borrowed from the level or region lists, which must outlive this value. The defaults describe
  // an empty region, which paints nothing.
  const Point* pts = nullptr;
  int32_t count = 0;
};

// An unknown level or label gives an empty region, so the walk goes on with that region unpainted.
RegionPixels labelRegion(const LevelPixels& levels, int32_t seg, int32_t label) {
  RegionPixels region;
  if (seg < 0 || static_cast<size_t>(seg) >= levels.pixels.size() ||
      static_cast<size_t>(seg) >= levels.counts.size()) {
    return region;
  }
  const auto& lists = levels.pixels[seg];
  const auto& counts = levels.counts[seg];
  if (label < 0 || static_cast<size_t>(label) >= lists.size() ||
      static_cast<size_t>(label) >= counts.size()) {
    return region;
  }
  region.pts = lists[label].data();
  region.count = counts[label];
  // A count larger than its list must not read past it.
  if (region.count < 0 || static_cast<size_t>(region.count) > lists[label].size()) {
    // Both a negative count and one that is too large become the whole list: 7 for a list of 5
    // points gives 5.
    region.count = static_cast<int32_t>(lists[label].size());
  }
  return region;
}

// The correspondence entry of `label` at level `seg`, or -1 when there is none.
int32_t corrEntry(const CorrTable& corr, int32_t seg, int32_t label) {
  if (seg < 0 || static_cast<size_t>(seg) >= corr.size()) return -1;
  const auto& row = corr[seg];
  if (label < 0 || static_cast<size_t>(label) >= row.size()) return -1;
  return row[label];
}

// The -1 that corrEntry returns for a missing entry is caught by the range check and gives an
// empty region.
RegionPixels tableRegion(const std::vector<RegionRecord>& regions, int32_t position) {
  RegionPixels region;
  if (position < 0 || static_cast<size_t>(position) >= regions.size()) return region;
  const RegionRecord& record = regions[position];
  region.pts = record.ptsB.data();
  region.count = record.nPtsB;
  if (region.count < 0 || static_cast<size_t>(region.count) > record.ptsB.size()) {
    region.count = static_cast<int32_t>(record.ptsB.size());
  }
  return region;
}

// Steps 1 and 3 to 7 of the two region views, once the regions are known.
bool showRegions(const EdgeNode* node, cv::Mat& canvas, const RegionPixels& first,
                 const RegionPixels& second, const DisplaySeam& display) {
  // The counts printed are the clamped ones. Painting order decides overlaps: a pixel in both
  // regions ends up red, and the node's circles lie over both.
  std::printf("nPts1: %d, nPts2: %d\n", first.count, second.count);
  paintPixels(canvas, first.pts, first.count, green);
  paintPixels(canvas, second.pts, second.count, red);
  drawPoints(canvas, node, 3, randomColour());
  std::printf("display node --> %d\n", node->id);
  return showAndWait(canvas, display);
}

}  // namespace

DisplaySeam windowDisplay() {
  DisplaySeam seam;
  seam.show = [](const cv::Mat& canvas) {
    // Runs at every show: namedWindow does nothing when the window already exists, while
    // moveWindow puts it back in the corner.
    cv::namedWindow("tree", cv::WINDOW_AUTOSIZE);
    cv::moveWindow("tree", 0, 0);
    cv::imshow("tree", canvas);
  };
  // A delay of 0 waits without limit for a key.
  seam.waitKey = [] { return cv::waitKey(0); };
  return seam;
}

bool displayTreePoints(const EdgeNode* node, cv::Mat& canvas, const DisplaySeam& display) {
  // This check also guards the `node->parent->id` printed below.
  if (node->parent != nullptr) {
    canvas.setTo(cv::Scalar::all(0));
    drawPoints(canvas, node, 1, white);
    std::printf("display node %d %d %d children\n", node->id, node->parent->id,
                node->children->count);
    if (!showAndWait(canvas, display)) return false;
    // Children are added one at a time without clearing, so a node with 3 children takes 4 key
    // presses before the walk descends.
    const bool goOn = forEachInList(node->children, [&](const EdgeNode* child) {
      drawPoints(canvas, child, 1, randomColour());
      return showAndWait(canvas, display);
    });
    if (!goOn) return false;
  }
  // A separate pass over the children, because each recursive call may clear the canvas that the
  // loop above is still adding to.
  return forEachInList(node->children, [&](const EdgeNode* child) {
    return displayTreePoints(child, canvas, display);
  });
}

bool displayTreeRegionsByLabel(const EdgeNode* node, cv::Mat& canvas, const LevelPixels& levels,
                               const DisplaySeam& display) {
  if (node->parent != nullptr) {
    canvas.setTo(cv::Scalar::all(0));
    std::printf("seg: %d, r1: %d, r2: %d\n", node->seg, node->r1, node->r2);
    // Here `r1` and `r2` serve directly as labels within level `seg`.
    const RegionPixels first = labelRegion(levels, node->seg, node->r1);
    const RegionPixels second = labelRegion(levels, node->seg, node->r2);
    if (!showRegions(node, canvas, first, second, display)) return false;
  }
  return forEachInList(node->children, [&](const EdgeNode* child) {
    return displayTreeRegionsByLabel(child, canvas, levels, display);
  });
}

bool displayTreeRegionsFromFile(const EdgeNode* node, cv::Mat& canvas,
                                const std::vector<RegionRecord>& regions, const CorrTable& corr,
                                const DisplaySeam& display) {
  if (node->parent != nullptr) {
    canvas.setTo(cv::Scalar::all(0));
    // Labels are first translated into positions in `regions`: if corr[2][5] is 40, label 5 of
    // level 2 shows regions[40]. The line printed below gives these positions, or -1, not the
    // labels.
    const int32_t a = corrEntry(corr, node->seg, node->r1);
    const int32_t b = corrEntry(corr, node->seg, node->r2);
    std::printf("seg: %d, r1: %d, r2: %d\n", node->seg, a, b);
    if (!showRegions(node, canvas, tableRegion(regions, a), tableRegion(regions, b), display)) {
      return false;
    }
  }
  return forEachInList(node->children, [&](const EdgeNode* child) {
    return displayTreeRegionsFromFile(child, canvas, regions, corr, display);
  });
}

LevelPixels groupLevelPixels(const SegmentationLevels& levels) {
  LevelPixels out;
  // Stops at the shorter of the two lists. Each pass appends to both `pixels` and `counts`, so one
  // index means the same level in both.
  for (size_t l = 0; l < levels.labelMaps.size() && l < levels.nRegions.size(); ++l) {
    std::vector<int32_t> counts;
    out.pixels.push_back(groupPixelsByLabel(levels.labelMaps[l], levels.nRegions[l], counts,
                                            levels.width, levels.height));
    out.counts.push_back(std::move(counts));
  }
  return out;
}

bool runTreeDisplay(TreeDisplay view, const HierarchyBuild& build, const DisplaySeam& display) {
  // An empty tree counts as a completed view, and nothing is shown.
  if (build.tree.root == nullptr) return true;
  cv::Mat canvas(build.levels.height, build.levels.width, CV_8UC3, cv::Scalar::all(0));
  switch (view) {
    case TreeDisplay::points:
      return displayTreePoints(build.tree.root, canvas, display);
    case TreeDisplay::labels:
      // The grouped pixels are a temporary that lives until the whole walk returns, which keeps
      // the region pointers into it valid.
      return displayTreeRegionsByLabel(build.tree.root, canvas, groupLevelPixels(build.levels),
                                       display);
    case TreeDisplay::regions:
      return displayTreeRegionsFromFile(build.tree.root, canvas, build.regions, build.corr,
                                        display);
  }
  // Reached only when `view` was cast from a number that names no view; nothing is shown then.
  return true;
}

}  // namespace tulvane

#include "tulvane/hierarchy/display/tree_render.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/atomic_file.hpp"

namespace {

// Bright, mutually distinct colours (blue, green, red) that read on black.
const cv::Vec3b palette[depthPaletteSize] = {
    {0, 0, 255},     {0, 200, 255},   {0, 255, 0},     {255, 255, 0},
    {255, 64, 0},    {255, 0, 255},   {0, 255, 255},   {128, 255, 128},
    {255, 160, 128}, {160, 128, 255}, {255, 255, 255}, {0, 128, 255},
};

// Legend cells: a swatch and the depth's number.
constexpr int cellWidth = 30;
constexpr int cellHeight = 14;
constexpr int swatchSize = 9;

// Every node below `node` by depth: byDepth[d - 1] in pre-order.
void collectByDepth(const EdgeNode* node, int depth,
                    std::vector<std::vector<const EdgeNode*>>& byDepth) {
  forEachInList(node->children, [&](const EdgeNode* child) {
    if (byDepth.size() < static_cast<size_t>(depth)) byDepth.resize(depth);
    byDepth[depth - 1].push_back(child);
    collectByDepth(child, depth + 1, byDepth);
  });
}

int cellsPerRow(int width) { return std::max(1, width / cellWidth); }

void drawLegend(cv::Mat& strip, int maxDepth) {
  const int perRow = cellsPerRow(strip.cols);
  for (int depth = 1; depth <= maxDepth; ++depth) {
    const int x = ((depth - 1) % perRow) * cellWidth + 2;
    const int y = ((depth - 1) / perRow) * cellHeight + 2;
    const cv::Vec3b c = depthColour(depth);
    cv::rectangle(strip, cv::Rect(x, y + 1, swatchSize, swatchSize), cv::Scalar(c[0], c[1], c[2]),
                  cv::FILLED, cv::LINE_8);
    cv::putText(strip, std::to_string(depth), cv::Point(x + swatchSize + 2, y + swatchSize + 1),
                cv::FONT_HERSHEY_PLAIN, 0.8, cv::Scalar(255, 255, 255), 1, cv::LINE_8);
  }
}

}  // namespace

cv::Vec3b depthColour(int depth) {
  const int k = ((depth - 1) % depthPaletteSize + depthPaletteSize) % depthPaletteSize;
  return palette[k];
}

int hierarchyDepth(const EdgeNode* root) {
  std::vector<std::vector<const EdgeNode*>> byDepth;
  collectByDepth(root, 1, byDepth);
  return static_cast<int>(byDepth.size());
}

int legendHeight(int maxDepth, int width) {
  if (maxDepth <= 0) return 0;
  const int perRow = cellsPerRow(width);
  return ((maxDepth + perRow - 1) / perRow) * cellHeight + 4;
}

cv::Mat readPhoto(const std::string& path) {
  // Opening a FIFO would wait for a writer: only regular files are read.
  struct stat info;
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return cv::Mat();
  return cv::imread(path, cv::IMREAD_COLOR);
}

cv::Mat renderHierarchy(const EdgeNode* root, int32_t width, int32_t height, const cv::Mat& photo) {
  std::vector<std::vector<const EdgeNode*>> byDepth;
  collectByDepth(root, 1, byDepth);
  const int maxDepth = static_cast<int>(byDepth.size());

  cv::Mat picture(height + legendHeight(maxDepth, width), width, CV_8UC3, cv::Scalar::all(0));
  cv::Mat canvas = picture.rowRange(0, height);
  if (!photo.empty()) {
    if (photo.cols == width && photo.rows == height) photo.copyTo(canvas);
    else cv::resize(photo, canvas, cv::Size(width, height), 0, 0, cv::INTER_AREA);
  }
  // Deepest first: the coarser, longer edges stay on top where they overlap.
  for (int depth = maxDepth; depth >= 1; --depth) {
    const cv::Vec3b colour = depthColour(depth);
    for (const EdgeNode* node : byDepth[depth - 1]) {
      for (const Point& p : node->pts) {
        if (p.x < 0 || p.y < 0 || p.x >= width || p.y >= height) continue;
        canvas.at<cv::Vec3b>(p.y, p.x) = colour;
      }
    }
  }
  if (maxDepth > 0) {
    cv::Mat strip = picture.rowRange(height, picture.rows);
    drawLegend(strip, maxDepth);
  }
  return picture;
}

namespace {

bool encodePng(const cv::Mat& picture, std::vector<uchar>& bytes) {
  try {
    return cv::imencode(".png", picture, bytes);
  } catch (const cv::Exception&) {
    return false;
  }
}

}  // namespace

bool writePngAtomically(const cv::Mat& picture, const std::string& path) {
  std::vector<uchar> bytes;
  if (!encodePng(picture, bytes)) return false;
  return writeFileAtomically(path, std::string(bytes.begin(), bytes.end())) == AtomicWrite::ok;
}

bool writePngIntoSet(const cv::Mat& picture, const std::string& path, AtomicOutputSet& set) {
  std::vector<uchar> bytes;
  if (!encodePng(picture, bytes)) return false;
  AtomicOutput* out = openInOutputSet(set, path);
  if (out == nullptr) return false;
  putAtomicOutput(*out, std::string(bytes.begin(), bytes.end()));
  return true;
}

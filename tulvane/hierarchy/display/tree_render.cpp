#include "tulvane/hierarchy/display/tree_render.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/atomic_file.hpp"
#include "ormisk/image_loading.hpp"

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

// A swatch of depth `depth`'s colour with `text` after it, the cell's top
// left corner at (x, y).
void drawCell(cv::Mat& strip, int x, int y, int depth, const std::string& text) {
  const cv::Vec3b c = depthColour(depth);
  cv::rectangle(strip, cv::Rect(x, y + 1, swatchSize, swatchSize), cv::Scalar(c[0], c[1], c[2]),
                cv::FILLED, cv::LINE_8);
  cv::putText(strip, text, cv::Point(x + swatchSize + 2, y + swatchSize + 1),
              cv::FONT_HERSHEY_PLAIN, 0.8, cv::Scalar(255, 255, 255), 1, cv::LINE_8);
}

// One cell per listed depth, row by row.
void drawLegend(cv::Mat& strip, const std::vector<int>& depths) {
  const int perRow = cellsPerRow(strip.cols);
  for (size_t k = 0; k < depths.size(); ++k) {
    const int x = int(k % size_t(perRow)) * cellWidth + 2;
    const int y = int(k / size_t(perRow)) * cellHeight + 2;
    drawCell(strip, x, y, depths[k], std::to_string(depths[k]));
  }
}

// The canvas background: the photograph at the canvas's size, or black.
void paintBackground(cv::Mat& canvas, const cv::Mat& photo) {
  if (photo.empty()) return;
  if (photo.cols == canvas.cols && photo.rows == canvas.rows)
    photo.copyTo(canvas);
  else
    cv::resize(photo, canvas, canvas.size(), 0, 0, cv::INTER_AREA);
}

bool onCanvas(const Point& p, int32_t width, int32_t height) {
  return p.x >= 0 && p.y >= 0 && p.x < width && p.y < height;
}

int panelRows(int maxDepth) {
  const int columns = panelColumns(maxDepth);
  return (maxDepth + columns - 1) / columns;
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
  // Opening a FIFO would wait for a writer, a JPEG cut short would draw
  // half grey: only a regular file, and a whole JPEG, is read.
  if (!imageFileLoadable(path)) return cv::Mat();
  return cv::imread(path, cv::IMREAD_COLOR);
}

std::vector<int> depthsOnCanvas(const EdgeNode* root, int32_t width, int32_t height) {
  std::vector<std::vector<const EdgeNode*>> byDepth;
  collectByDepth(root, 1, byDepth);
  std::vector<int> depths;
  for (size_t d = 0; d < byDepth.size(); ++d) {
    bool shown = false;
    for (const EdgeNode* node : byDepth[d])
      for (const Point& p : node->pts) shown = shown || onCanvas(p, width, height);
    if (shown) depths.push_back(int(d) + 1);
  }
  return depths;
}

int panelColumns(int maxDepth) {
  int columns = 1;
  while (columns * columns < maxDepth) ++columns;
  return columns;
}

cv::Point panelCanvasOrigin(int depth, int maxDepth, int32_t width, int32_t height) {
  const int columns = panelColumns(maxDepth);
  const int column = (depth - 1) % columns, row = (depth - 1) / columns;
  return cv::Point(column * (width + panelGap),
                   row * (panelCaptionHeight + height + panelGap) + panelCaptionHeight);
}

cv::Vec3b faintColour(const cv::Vec3b& colour, const cv::Vec3b& background) {
  cv::Vec3b out;
  for (int k = 0; k < 3; ++k) out[k] = static_cast<uchar>((colour[k] + 2 * background[k]) / 3);
  return out;
}

cv::Mat renderHierarchy(const EdgeNode* root, int32_t width, int32_t height, const cv::Mat& photo) {
  std::vector<std::vector<const EdgeNode*>> byDepth;
  collectByDepth(root, 1, byDepth);
  const int maxDepth = static_cast<int>(byDepth.size());

  cv::Mat picture(height + legendHeight(maxDepth, width), width, CV_8UC3, cv::Scalar::all(0));
  cv::Mat canvas = picture.rowRange(0, height);
  paintBackground(canvas, photo);
  // Deepest first: the coarser, longer edges stay on top where they overlap.
  for (int depth = maxDepth; depth >= 1; --depth) {
    const cv::Vec3b colour = depthColour(depth);
    for (const EdgeNode* node : byDepth[depth - 1]) {
      for (const Point& p : node->pts) {
        if (!onCanvas(p, width, height)) continue;
        canvas.at<cv::Vec3b>(p.y, p.x) = colour;
      }
    }
  }
  if (maxDepth > 0) {
    cv::Mat strip = picture.rowRange(height, picture.rows);
    std::vector<int> every;
    for (int depth = 1; depth <= maxDepth; ++depth) every.push_back(depth);
    drawLegend(strip, every);
  }
  return picture;
}

cv::Mat renderHierarchyPanels(const EdgeNode* root, int32_t width, int32_t height,
                              const cv::Mat& photo) {
  std::vector<std::vector<const EdgeNode*>> byDepth;
  collectByDepth(root, 1, byDepth);
  const int maxDepth = static_cast<int>(byDepth.size());
  if (maxDepth == 0) return renderHierarchy(root, width, height, photo);

  const int columns = panelColumns(maxDepth), rows = panelRows(maxDepth);
  const int64_t pictureWidth = int64_t(columns) * (width + panelGap) - panelGap;
  const int64_t gridHeight = int64_t(rows) * (panelCaptionHeight + height + panelGap) - panelGap;
  if (pictureWidth > INT32_MAX || gridHeight > INT32_MAX) throw std::bad_alloc();
  const std::vector<int> shown = depthsOnCanvas(root, width, height);
  const int64_t pictureHeight = gridHeight + legendHeight(int(shown.size()), int(pictureWidth));
  if (pictureWidth * pictureHeight > INT32_MAX) throw std::bad_alloc();

  cv::Mat picture(int(pictureHeight), int(pictureWidth), CV_8UC3, cv::Scalar::all(64));
  cv::Mat background(height, width, CV_8UC3, cv::Scalar::all(0));
  paintBackground(background, photo);
  for (int depth = 1; depth <= maxDepth; ++depth) {
    const cv::Point origin = panelCanvasOrigin(depth, maxDepth, width, height);
    cv::Mat caption =
        picture(cv::Rect(origin.x, origin.y - panelCaptionHeight, width, panelCaptionHeight));
    caption.setTo(cv::Scalar::all(0));
    const size_t count = byDepth[size_t(depth) - 1].size();
    drawCell(caption, 2, 2, depth,
             "depth " + std::to_string(depth) + ": " + std::to_string(count) +
                 (count == 1 ? " node" : " nodes"));
    cv::Mat canvas = picture(cv::Rect(origin.x, origin.y, width, height));
    background.copyTo(canvas);
    // The shallower depths faint, deepest first so that the shallowest lies on top.
    for (int above = depth - 1; above >= 1; --above) {
      const cv::Vec3b colour = depthColour(above);
      for (const EdgeNode* node : byDepth[size_t(above) - 1])
        for (const Point& p : node->pts)
          if (onCanvas(p, width, height))
            canvas.at<cv::Vec3b>(p.y, p.x) =
                faintColour(colour, background.at<cv::Vec3b>(p.y, p.x));
    }
    const cv::Vec3b colour = depthColour(depth);
    for (const EdgeNode* node : byDepth[size_t(depth) - 1])
      for (const Point& p : node->pts)
        if (onCanvas(p, width, height)) canvas.at<cv::Vec3b>(p.y, p.x) = colour;
  }
  cv::Mat strip = picture.rowRange(int(gridHeight), picture.rows);
  strip.setTo(cv::Scalar::all(0));
  drawLegend(strip, shown);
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

/*
 * Draws an edge hierarchy as still pictures: coloured points over the photograph, haloed lines
 * over a dimmed grey photograph, or a grid with one panel per depth. Each renderer first sorts the
 * nodes into one list per depth, where depth 1 is the root's children and the root itself is not
 * drawn. The number of lists fixes the size of legend and grid, so it must be known before the
 * picture is allocated. Canvases and legend areas are views into that picture, and drawing into
 * them fills it. PNG output is encoded in memory before an output is opened.
 */
#include "tulvane/hierarchy/display/tree_render.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <new>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "common/atomic_file.hpp"
#include "formats/images/image_loading.hpp"
#include "tulvane/hierarchy/display/render_legend.hpp"

namespace tulvane {

namespace {

// Bright, mutually distinct colours (blue, green, red) that read on black.
const cv::Vec3b palette[depthPaletteSize] = {
    {0, 0, 255},     {0, 200, 255},   {0, 255, 0},     {255, 255, 0},
    {255, 64, 0},    {255, 0, 255},   {0, 255, 255},   {128, 255, 128},
    {255, 160, 128}, {160, 128, 255}, {255, 255, 255}, {0, 128, 255},
};

// Okabe-Ito without black, then a viridis ramp (blue, green, red).
const cv::Vec3b safePalette[safePaletteSize] = {
    {233, 180, 86}, {0, 159, 230},  {115, 158, 0},  {66, 228, 240}, {167, 121, 204},
    {0, 94, 213},   {178, 114, 0},  {142, 130, 38}, {137, 158, 31}, {121, 183, 53},
    {88, 206, 110}, {43, 222, 181}, {37, 231, 253},
};

// Legend cells: a swatch and the depth's number.
constexpr int cellWidth = 30;
constexpr int cellHeight = 14;
constexpr int swatchSize = 9;

// Every node below `node` by depth: byDepth[d - 1] in pre-order.
void collectByDepth(const EdgeNode* node, int depth,
                    std::vector<std::vector<const EdgeNode*>>& byDepth) {
  // `depth` is that of the children, not of `node`, which must not be null. A parent is stored
  // before its children are visited, so the lists grow by one at a time and none stays empty;
  // their number is therefore the maximum depth.
  forEachInList(node->children, [&](const EdgeNode* child) {
    if (byDepth.size() < static_cast<size_t>(depth)) byDepth.resize(depth);
    byDepth[depth - 1].push_back(child);
    collectByDepth(child, depth + 1, byDepth);
  });
}

// At least one, so a canvas narrower than a cell does not lead to a division by zero. A width of
// 100 holds 3 cells.
int cellsPerRow(int width) { return std::max(1, width / cellWidth); }

// A swatch of depth `depth`'s colour with `text` after it, the cell's top
// left corner at (x, y).
void drawCell(cv::Mat& strip, int x, int y, int depth, const std::string& text) {
  const cv::Vec3b c = depthColour(depth);
  cv::rectangle(strip, cv::Rect(x, y + 1, swatchSize, swatchSize), cv::Scalar(c[0], c[1], c[2]),
                cv::FILLED, cv::LINE_8);
  // putText takes the left end of the baseline: with the swatch on rows y + 1 to y + 9, the text
  // stands on row y + 10.
  cv::putText(strip, text, cv::Point(x + swatchSize + 2, y + swatchSize + 1),
              cv::FONT_HERSHEY_PLAIN, 0.8, cv::Scalar(255, 255, 255), 1, cv::LINE_8);
}

// One cell per listed depth, row by row.
void drawLegend(cv::Mat& strip, const std::vector<int>& depths) {
  const int perRow = cellsPerRow(strip.cols);
  for (size_t k = 0; k < depths.size(); ++k) {
    // With 3 cells per row, the fifth depth (k = 4) lands in column 1 of row 1, at (32, 16).
    const int x = int(k % size_t(perRow)) * cellWidth + 2;
    const int y = int(k / size_t(perRow)) * cellHeight + 2;
    drawCell(strip, x, y, depths[k], std::to_string(depths[k]));
  }
}

// The canvas background: the photograph at the canvas's size, or black.
void paintBackground(cv::Mat& canvas, const cv::Mat& photo) {
  // The canvas is left as it is, so the caller must have made it black beforehand.
  if (photo.empty()) return;
  // Both branches write into the canvas's own memory only because size and type already match. A
  // photograph that is not CV_8UC3 would make OpenCV allocate a new matrix, and the picture behind
  // the view would stay unpainted; readPhoto delivers the right type.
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
  // Rounded up so that a partly filled last row counts: 5 depths in 3 columns need 2 rows.
  return (maxDepth + columns - 1) / columns;
}

}  // namespace

cv::Vec3b depthColour(int depth) {
  // Colours repeat after the palette's end. The remainder of a negative number is negative in C++,
  // so the size is added once more: depth 0 gives the last entry and not index -1.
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
  // Rows rounded up, plus 4 pixels that take in the 2-pixel offset of drawLegend. Depth 5 at width
  // 100 needs 2 rows of 3 cells: 2 * 14 + 4 = 32.
  return ((maxDepth + perRow - 1) / perRow) * cellHeight + 4;
}

cv::Mat readPhoto(const std::string& path) {
  // Opening a FIFO would wait for a writer, a JPEG cut short would draw
  // half grey: only a regular file, and a whole JPEG, is read.
  if (!imageFileLoadable(path)) return cv::Mat();
  // IMREAD_COLOR gives three 8-bit channels for grey files too, as paintBackground needs. A file
  // that cannot be decoded gives an empty matrix, which is then treated as no photograph.
  return cv::imread(path, cv::IMREAD_COLOR);
}

int panelColumns(int maxDepth) {
  // The smallest square grid that holds all depths: 4 depths give 2 columns, 5 give 3. Zero still
  // gives 1, so panelRows can divide by it.
  int columns = 1;
  while (columns * columns < maxDepth) ++columns;
  return columns;
}

cv::Vec3b safeDepthColour(int depth) {
  const int k = ((depth - 1) % safePaletteSize + safePaletteSize) % safePaletteSize;
  return safePalette[k];
}

// Deeper lines are wider, in steps of two depths up to three times `line`: depths 1 and 2 get one,
// 3 and 4 get two, 5 and beyond get three.
int clearLineWidth(int depth, int line) { return line * std::min(3, 1 + (depth - 1) / 2); }

int defaultRenderLine(int32_t width, int32_t height) {
  // One pixel more for each full 800 pixels of the shorter side: 1600 x 1200 gives 2. Negative
  // sizes count as 0, so the result is at least 1.
  return 1 + std::max(0, std::min(width, height)) / 800;
}

cv::Vec3b dimmedGrey(const cv::Vec3b& colour) {
  // The weights for blue, green and red add up to 256, and 3 / 2048 is 3/8 of 1/256. White thus
  // becomes 95, which leaves the bright line colours well above the background.
  const int grey = (29 * colour[0] + 150 * colour[1] + 77 * colour[2]) * 3 / 2048;
  return cv::Vec3b(uchar(grey), uchar(grey), uchar(grey));
}

cv::Vec3b faintColour(const cv::Vec3b& colour, const cv::Vec3b& background) {
  cv::Vec3b out;
  // The sum is computed as int, so two bright channels do not wrap: 255 over 95 gives 175.
  for (int k = 0; k < 3; ++k) out[k] = static_cast<uchar>((colour[k] + background[k]) / 2);
  return out;
}

cv::Mat renderHierarchy(const EdgeNode* root, int32_t width, int32_t height, const cv::Mat& photo) {
  std::vector<std::vector<const EdgeNode*>> byDepth;
  collectByDepth(root, 1, byDepth);
  const int maxDepth = static_cast<int>(byDepth.size());

  // One picture holds the canvas with the legend strip below it, black from the start so that a
  // missing photograph needs no further step.
  cv::Mat picture(height + legendHeight(maxDepth, width), width, CV_8UC3, cv::Scalar::all(0));
  cv::Mat canvas = picture.rowRange(0, height);
  paintBackground(canvas, photo);
  // Deepest first: the coarser, longer edges stay on top where they overlap.
  for (int depth = maxDepth; depth >= 1; --depth) {
    const cv::Vec3b colour = depthColour(depth);
    for (const EdgeNode* node : byDepth[depth - 1]) {
      for (const Point& p : node->pts) {
        if (!onCanvas(p, width, height)) continue;
        // OpenCV addresses a pixel by row and then column, hence y first.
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

namespace {

// The background made grey and dim.
void dimCanvas(cv::Mat& canvas) {
  // forEach may spread the pixels over several threads; that is harmless here because each pixel
  // is computed from its own value only.
  canvas.forEach<cv::Vec3b>([](cv::Vec3b& pixel, const int*) { pixel = dimmedGrey(pixel); });
}

// The points of `nodes` as squares of side `thickness` after a halo one
// pixel wide around them. Only the rectangle round the squares is worked on:
// a deep depth's few points cost little however large the canvas.
void drawHaloLines(cv::Mat& canvas, const std::vector<const EdgeNode*>& nodes, int thickness,
                   const cv::Vec3b& colour) {
  const cv::Rect whole(0, 0, canvas.cols, canvas.rows);
  // Odd thicknesses are centred on the point; an even one reaches one pixel further right and
  // down. Thickness 3 starts 1 before the point, thickness 2 at the point itself.
  const int before = (thickness - 1) / 2;
  std::vector<cv::Rect> squares;
  cv::Rect reach;
  for (const EdgeNode* node : nodes)
    for (const Point& p : node->pts)
      if (onCanvas(p, canvas.cols, canvas.rows)) {
        // Clipped to the canvas because the square is used as a region below, and OpenCV rejects a
        // region that leaves its matrix. The point itself is on the canvas, so something always
        // remains.
        squares.push_back(cv::Rect(p.x - before, p.y - before, thickness, thickness) & whole);
        reach |= squares.back();
      }
  if (squares.empty()) return;
  // One pixel more on each side gives the halo room in the mask; clipping again keeps the region
  // inside the canvas.
  reach = cv::Rect(reach.x - 1, reach.y - 1, reach.width + 2, reach.height + 2) & whole;
  cv::Mat mask(reach.size(), CV_8U, cv::Scalar(0));
  // The mask starts at the corner of `reach`, so canvas positions are shifted by it.
  for (const cv::Rect& square : squares) mask(square - reach.tl()).setTo(255);
  cv::Mat halo;
  // A 3 x 3 dilation widens the mask by one pixel in every direction, diagonals included. The
  // result still covers the lines themselves, so the halo colour must be set first and the line
  // colour after it. As all squares share one mask, the halo of one point does not cut into a
  // neighbouring point of the same depth.
  cv::dilate(mask, halo, cv::Mat::ones(3, 3, CV_8U));
  cv::Mat area = canvas(reach);
  area.setTo(cv::Scalar(haloColour[0], haloColour[1], haloColour[2]), halo);
  area.setTo(cv::Scalar(colour[0], colour[1], colour[2]), mask);
}

// A box around each node's points on the canvas, `pad` pixels clear of them,
// in `colour` with a halo.
void boxNodes(cv::Mat& canvas, const std::vector<const EdgeNode*>& nodes, int pad,
              const cv::Vec3b& colour) {
  for (const EdgeNode* node : nodes) {
    // The extremes give way to the first point on the canvas; if none is found, left stays greater
    // than right and the node gets no box.
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (const Point& p : node->pts) {
      if (!onCanvas(p, canvas.cols, canvas.rows)) continue;
      left = std::min(left, p.x);
      top = std::min(top, p.y);
      right = std::max(right, p.x);
      bottom = std::max(bottom, p.y);
    }
    if (left > right) continue;
    // The corners may lie outside the canvas. cv::rectangle clips to the matrix it is given, here
    // a view, so a box does not spill into a caption or a neighbouring panel.
    const cv::Point a(left - pad, top - pad), b(right + pad, bottom + pad);
    // Three pixels wide under a line of one, which leaves one pixel of halo on either side.
    cv::rectangle(canvas, a, b, cv::Scalar(haloColour[0], haloColour[1], haloColour[2]), 3,
                  cv::LINE_8);
    cv::rectangle(canvas, a, b, cv::Scalar(colour[0], colour[1], colour[2]), 1, cv::LINE_8);
  }
}

std::vector<LegendEntry> legendEntries(const std::vector<std::vector<const EdgeNode*>>& byDepth,
                                       const LegendFont& font, int room) {
  std::vector<LegendEntry> entries;
  // Entry d belongs to depth d + 1, and callers index the result by depth - 1.
  for (size_t d = 0; d < byDepth.size(); ++d)
    entries.push_back(
        legendEntry(int(d) + 1, safeDepthColour(int(d) + 1), byDepth[d].size(), font, room));
  return entries;
}

int lineOrDefault(int line, int32_t width, int32_t height) {
  // Zero or a negative width asks for the default that suits the canvas size.
  return line > 0 ? line : defaultRenderLine(width, height);
}

}  // namespace

cv::Mat renderHierarchyClear(const EdgeNode* root, int32_t width, int32_t height,
                             const cv::Mat& photo, int line) {
  std::vector<std::vector<const EdgeNode*>> byDepth;
  collectByDepth(root, 1, byDepth);
  const int maxDepth = static_cast<int>(byDepth.size());
  line = lineOrDefault(line, width, height);

  // Font, entries and layout come before the picture because the legend's measured size decides
  // how large it must be.
  const LegendFont font = legendFont(width);
  const std::vector<LegendEntry> entries =
      legendEntries(byDepth, font, width - 2 * legendMargin(font));
  const LegendLayout legend = layoutLegend(entries, width, font);
  const int64_t pictureWidth = std::max<int64_t>(width, legend.size.width);
  const int64_t pictureHeight = int64_t(height) + legend.size.height;
  // Multiplied in 64 bits, since 65536 x 65536 would wrap to 0 in 32. A picture over the limit is
  // reported like a failed allocation, before any memory is requested.
  if (pictureWidth * pictureHeight > INT32_MAX) throw std::bad_alloc();

  const cv::Vec3b ground = legendBackground;
  cv::Mat picture(int(pictureHeight), int(pictureWidth), CV_8UC3,
                  cv::Scalar(ground[0], ground[1], ground[2]));
  cv::Mat canvas = picture(cv::Rect(0, 0, width, height));
  // The picture was filled with the legend's background, so the canvas part needs its own black
  // for when there is no photograph. Dimming follows the photograph and precedes the lines, which
  // would otherwise turn grey as well.
  canvas.setTo(cv::Scalar::all(0));
  paintBackground(canvas, photo);
  dimCanvas(canvas);
  // Shallowest first: the deep depths' few, short edges end up on top.
  for (int depth = 1; depth <= maxDepth; ++depth)
    drawHaloLines(canvas, byDepth[size_t(depth) - 1], clearLineWidth(depth, line),
                  safeDepthColour(depth));
  // The layout's boxes count from the top of the legend, which starts `height` rows down the
  // picture.
  for (size_t k = 0; k < entries.size(); ++k)
    drawLegendEntry(picture, legend.boxes[k].tl() + cv::Point(0, height), entries[k], font);
  return picture;
}

PanelGrid panelGrid(const EdgeNode* root, int32_t width, int32_t height) {
  std::vector<std::vector<const EdgeNode*>> byDepth;
  collectByDepth(root, 1, byDepth);
  PanelGrid grid{};
  grid.maxDepth = static_cast<int>(byDepth.size());
  grid.canvasHeight = height;
  // Without depths the other fields stay zero. panelCanvasOrigin divides by `columns`, so it must
  // not be called with such a grid.
  if (grid.maxDepth == 0) return grid;
  grid.columns = panelColumns(grid.maxDepth);
  grid.rows = panelRows(grid.maxDepth);
  const LegendFont font = legendFont(width);
  const int margin = legendMargin(font);
  grid.cellWidth = width;
  grid.captionHeight = 0;
  // Measured with the same font and room as renderHierarchyPanels uses for drawing, so the
  // captions fit. The largest entry sets the size of all cells, which keeps the grid regular.
  for (const LegendEntry& entry : legendEntries(byDepth, font, width - 2 * margin)) {
    grid.cellWidth = std::max(grid.cellWidth, entry.size.width + 2 * margin);
    grid.captionHeight = std::max(grid.captionHeight, entry.size.height + 2 * margin);
  }
  // Gaps lie between cells but not after the last, hence one is taken off: 3 columns have 2 gaps.
  grid.pictureWidth = int64_t(grid.columns) * (grid.cellWidth + panelGap) - panelGap;
  grid.pictureHeight =
      int64_t(grid.rows) * (grid.captionHeight + int64_t(height) + panelGap) - panelGap;
  return grid;
}

cv::Point panelCanvasOrigin(const PanelGrid& grid, int depth) {
  // Depths fill the grid row by row from depth 1: in 3 columns, depth 5 is in column 1 of row 1.
  // The returned point is the corner of the canvas, below the caption.
  const int column = (depth - 1) % grid.columns, row = (depth - 1) / grid.columns;
  return cv::Point(column * (grid.cellWidth + panelGap),
                   row * (grid.captionHeight + grid.canvasHeight + panelGap) + grid.captionHeight);
}

cv::Mat renderHierarchyPanels(const EdgeNode* root, int32_t width, int32_t height,
                              const cv::Mat& photo, int line) {
  std::vector<std::vector<const EdgeNode*>> byDepth;
  collectByDepth(root, 1, byDepth);
  const int maxDepth = static_cast<int>(byDepth.size());
  // No depth means no panel, so the result is the plain picture: the undimmed photograph, or
  // black.
  if (maxDepth == 0) return renderHierarchy(root, width, height, photo);
  line = lineOrDefault(line, width, height);

  const PanelGrid grid = panelGrid(root, width, height);
  // Each side is checked before the product, so the multiplication of two values below 2^31 stays
  // within 64 bits.
  if (grid.pictureWidth > INT32_MAX || grid.pictureHeight > INT32_MAX ||
      grid.pictureWidth * grid.pictureHeight > INT32_MAX)
    throw std::bad_alloc();
  const LegendFont font = legendFont(width);
  const int margin = legendMargin(font);
  const std::vector<LegendEntry> entries = legendEntries(byDepth, font, width - 2 * margin);

  // This grey remains visible in the gaps and in unused cells; 5 depths in a 3 x 2 grid leave one.
  cv::Mat picture(int(grid.pictureHeight), int(grid.pictureWidth), CV_8UC3, cv::Scalar::all(64));
  // Prepared once and kept apart from the picture: every panel starts as a copy of it, and the
  // faint colours below need its untouched pixels.
  cv::Mat background(height, width, CV_8UC3, cv::Scalar::all(0));
  paintBackground(background, photo);
  dimCanvas(background);
  const cv::Vec3b ground = legendBackground;
  for (int depth = 1; depth <= maxDepth; ++depth) {
    const cv::Point origin = panelCanvasOrigin(grid, depth);
    // Caption and canvas together. Where the caption is wider than the canvas, the legend's
    // background fills the space to the right of the canvas.
    cv::Mat cell(picture(cv::Rect(origin.x, origin.y - grid.captionHeight, grid.cellWidth,
                                  grid.captionHeight + height)));
    cell.setTo(cv::Scalar(ground[0], ground[1], ground[2]));
    drawLegendEntry(cell, cv::Point(margin, margin), entries[size_t(depth) - 1], font);
    cv::Mat canvas = picture(cv::Rect(origin.x, origin.y, width, height));
    background.copyTo(canvas);
    // The shallower depths as context, deepest first so that the shallowest lies on top.
    for (int above = depth - 1; above >= 1; --above) {
      // Blended with `background` and not with the canvas, so where depths share a pixel the
      // shallowest replaces the others instead of mixing with them.
      const cv::Vec3b colour = safeDepthColour(above);
      for (const EdgeNode* node : byDepth[size_t(above) - 1])
        for (const Point& p : node->pts)
          if (onCanvas(p, width, height))
            canvas.at<cv::Vec3b>(p.y, p.x) =
                faintColour(colour, background.at<cv::Vec3b>(p.y, p.x));
    }
    const std::vector<const EdgeNode*>& own = byDepth[size_t(depth) - 1];
    const int thickness = clearLineWidth(depth, line);
    drawHaloLines(canvas, own, thickness, safeDepthColour(depth));
    // Boxes point out depths with few nodes, whose marks are easy to miss. The distance grows with
    // the line: at thickness 3 the halo ends 2 pixels from a point and the box's own halo begins
    // at 5.
    if (own.size() <= fewNodes) boxNodes(canvas, own, thickness + 3, safeDepthColour(depth));
  }
  return picture;
}

namespace {

bool encodePng(const cv::Mat& picture, std::vector<uchar>& bytes) {
  try {
    // OpenCV reports some failures by false and others by an exception; callers see both as false.
    return cv::imencode(".png", picture, bytes);
  } catch (const cv::Exception&) {
    return false;
  }
}

}  // namespace

bool writePngAtomically(const cv::Mat& picture, const std::string& path) {
  std::vector<uchar> bytes;
  // Encoding comes first, so a picture that cannot be encoded leaves the file at `path` as it was.
  if (!encodePng(picture, bytes)) return false;
  return writeFileAtomically(path, std::string(bytes.begin(), bytes.end())) == AtomicWrite::ok;
}

bool writePngIntoSet(const cv::Mat& picture, const std::string& path, AtomicOutputSet& set) {
  std::vector<uchar> bytes;
  if (!encodePng(picture, bytes)) return false;
  // Opened only once the bytes exist, so a failed encoding adds no output to the set.
  AtomicOutput* out = openInOutputSet(set, path);
  if (out == nullptr) return false;
  putAtomicOutput(*out, std::string(bytes.begin(), bytes.end()));
  return true;
}

}  // namespace tulvane

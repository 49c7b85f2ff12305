/*
 * Builds label maps, boundary images and grey maps in memory and writes them out as PNG or .mat
 * files. In memory the pixels lie row by row, at index y * width + x, and only the .mat writer
 * reorders them by column. The file writers throw std::runtime_error when the .mat file cannot be
 * created or a PNG cannot be written.
 */
#include "tests/tulvane/evaluate/evaluate_fixtures.hpp"

#include "tulvane/evaluate/boundary_benchmark.hpp"

#include <matio.h>

#include <opencv2/imgcodecs.hpp>
#include <stdexcept>

using namespace tulvane;

namespace fixtures {

// The first row sets the width, so every row must be that long for y * width + x to find the right
// pixel. No rows give a 0 x 0 image. Going through unsigned char keeps codes above 127 from
// becoming negative labels.
LabelImage labelsFromRows(const std::vector<std::string>& rows) {
  LabelImage l;
  l.height = int(rows.size());
  l.width = rows.empty() ? 0 : int(rows[0].size());
  for (const std::string& row : rows)
    for (char c : row) l.labels.push_back(static_cast<unsigned char>(c));
  return l;
}

BoundaryImage boundaryFromRows(const std::vector<std::string>& rows) {
  BoundaryImage b;
  b.height = int(rows.size());
  b.width = rows.empty() ? 0 : int(rows[0].size());
  for (const std::string& row : rows)
    for (char c : row) b.pixels.push_back(c == '#');
  return b;
}

std::vector<int32_t> pixelsOf(const BoundaryImage& b) {
  std::vector<int32_t> p;
  for (int32_t i = 0; i < int32_t(b.pixels.size()); ++i)
    if (b.pixels[i]) p.push_back(i);
  return p;
}

GreyMap mapFromBoundary(const BoundaryImage& boundary, uint8_t value) {
  GreyMap m{boundary.width, boundary.height, {}};
  for (uint8_t p : boundary.pixels) m.values.push_back(p ? value : 0);
  return m;
}

// Draws one value per pixel from the caller's generator, which moves on, so the image depends on
// what was drawn from it before.
BoundaryImage randomBoundary(std::mt19937& random, int width, int height, double density) {
  std::bernoulli_distribution on(density);
  BoundaryImage b{width, height, {}};
  for (int i = 0; i < width * height; ++i) b.pixels.push_back(on(random));
  return b;
}

// The largest label picks the depth for the whole image: 255 still gives 8 bits, 256 gives 16.
// Labels must lie in 0 to 65535 to survive the cast.
void writeLabelPng(const std::string& path, const LabelImage& labels) {
  int32_t top = 0;
  for (int32_t v : labels.labels) top = std::max(top, v);
  cv::Mat image(labels.height, labels.width, top < 256 ? CV_8UC1 : CV_16UC1);
  for (int y = 0; y < labels.height; ++y)
    for (int x = 0; x < labels.width; ++x) {
      const int32_t v = labels.labels[size_t(y) * labels.width + x];
      if (top < 256)
        image.at<uint8_t>(y, x) = uint8_t(v);
      else
        image.at<uint16_t>(y, x) = uint16_t(v);
    }
  if (!cv::imwrite(path, image)) throw std::runtime_error("cannot write " + path);
}

void writeGreyPng(const std::string& path, const GreyMap& map) {
  cv::Mat image(map.height, map.width, CV_8UC1);
  for (int y = 0; y < map.height; ++y)
    for (int x = 0; x < map.width; ++x)
      image.at<uint8_t>(y, x) = map.values[size_t(y) * map.width + x];
  if (!cv::imwrite(path, image)) throw std::runtime_error("cannot write " + path);
}

void writeMatTruth(const std::string& path, const std::vector<LabelImage>& humans,
                   bool withBoundaries, bool compressed) {
  mat_t* mat = Mat_CreateVer(path.c_str(), nullptr, MAT_FT_MAT5);
  if (mat == nullptr) throw std::runtime_error("cannot create " + path);
  size_t cellDims[2] = {1, humans.size()};
  matvar_t* cells = Mat_VarCreate("groundTruth", MAT_C_CELL, MAT_T_CELL, 2, cellDims, nullptr, 0);
  for (size_t k = 0; k < humans.size(); ++k) {
    const LabelImage& h = humans[k];
    // The list ends at its first null, so without boundaries the struct has the single field
    // Segmentation.
    const char* fields[3] = {"Segmentation", withBoundaries ? "Boundaries" : nullptr, nullptr};
    size_t one[2] = {1, 1};
    matvar_t* st = Mat_VarCreateStruct2(nullptr, 2, one, fields);
    // Column-major, as MATLAB keeps arrays.
    std::vector<uint16_t> seg(h.labels.size());
    const BoundaryImage b = boundariesOfLabels(h);
    std::vector<uint8_t> bdry(h.labels.size());
    for (int x = 0; x < h.width; ++x)
      for (int y = 0; y < h.height; ++y) {
        // In an image 3 wide and 2 high, the pixel at x = 2, y = 0 moves from index 2 to index 4.
        seg[size_t(x) * h.height + y] = uint16_t(h.labels[size_t(y) * h.width + x]);
        bdry[size_t(x) * h.height + y] = b.pixels[size_t(y) * h.width + x];
      }
    size_t dims[2] = {size_t(h.height), size_t(h.width)};
    // With flags 0 matio copies the data, so seg may go out of scope at the end of the pass.
    matvar_t* s = Mat_VarCreate("Segmentation", MAT_C_UINT16, MAT_T_UINT16, 2, dims, seg.data(), 0);
    Mat_VarSetStructFieldByName(st, "Segmentation", 0, s);
    if (withBoundaries) {
      matvar_t* bv = Mat_VarCreate("Boundaries", MAT_C_UINT8, MAT_T_UINT8, 2, dims, bdry.data(),
                                   MAT_F_LOGICAL);
      Mat_VarSetStructFieldByName(st, "Boundaries", 0, bv);
    }
    Mat_VarSetCell(cells, int(k), st);
  }
  Mat_VarWrite(mat, cells, compressed ? MAT_COMPRESSION_ZLIB : MAT_COMPRESSION_NONE);
  // Frees the structs and their fields too, since the cell array has taken them over.
  Mat_VarFree(cells);
  Mat_Close(mat);
}

}  // namespace fixtures

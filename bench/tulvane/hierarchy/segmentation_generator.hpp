// Generated hierarchical segmentations for the benchmarks: level 0 is a
// partition of the image into `regions` cells grown from random seeds (each
// pixel joins the seed nearest to it along the pixel grid, ties broken by the
// seeds' order), and each coarser level merges randomly chosen adjacent
// regions of the level below until it holds a fixed share of them; the last
// of the 51 levels is a single region. Labels are 0-based, numbered in raster
// order of their first pixel. The same arguments give the same maps.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "formats/segmentation/segmentation.hpp"

using namespace tulvane;

struct GeneratedSegmentation {
  int32_t width = 0;
  int32_t height = 0;
  std::vector<LabelMap> labelMaps;  // per level, 0-based labels; the last has one region
  std::vector<int32_t> nRegions;    // per level
};

GeneratedSegmentation generateSegmentation(int32_t width, int32_t height, int32_t regions,
                                           uint32_t seed);

// Writes the files the hierarchy builder reads: <dir>/labels/<image>/<image>_<t>.label
// for t = 5, 10, ... (1-based labels), <dir>/regions/<image>.region (one record
// per distinct region, its border pixels and all its pixels in raster order;
// a region that a level leaves unchanged keeps its record) and
// <dir>/regions/<image>.corr. Returns false when a file cannot be written.
bool writeSegmentation(const GeneratedSegmentation& s, const std::string& dir,
                       const std::string& image);

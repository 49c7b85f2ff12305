// Small literal fixtures for the benchmark's tests: label maps and boundary
// images written as rows of characters, label images and .mat files on disk.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "formats/benchmark/truth_files.hpp"

using namespace tulvane;

namespace fixtures {

// One character per pixel, each distinct character one label (its code).
LabelImage labelsFromRows(const std::vector<std::string>& rows);
// '#' is a boundary pixel, anything else is not.
BoundaryImage boundaryFromRows(const std::vector<std::string>& rows);
// A map holding `value` on the boundary pixels and 0 elsewhere.
GreyMap mapFromBoundary(const BoundaryImage& boundary, uint8_t value = 255);
BoundaryImage randomBoundary(std::mt19937& random, int width, int height, double density);
// The indices y * width + x of the pixels that are on, increasing.
std::vector<int32_t> pixelsOf(const BoundaryImage& boundary);

// Label images: 8-bit grey when every label fits, else 16-bit.
void writeLabelPng(const std::string& path, const LabelImage& labels);
void writeGreyPng(const std::string& path, const GreyMap& map);
// A .mat file with the cell array groundTruth of structs {Segmentation (uint16),
// Boundaries (logical)}; with `withBoundaries` false only Segmentation;
// zlib-compressed (MATLAB 7) or not (MATLAB 5).
void writeMatTruth(const std::string& path, const std::vector<LabelImage>& humans,
                   bool withBoundaries = true, bool compressed = true);

}  // namespace fixtures

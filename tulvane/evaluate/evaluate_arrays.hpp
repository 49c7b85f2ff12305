// TulvaneEvaluate's computation on images in memory: the boundary maps, the
// humans' label images and the levels of each image given by its stem, and
// the console table and the report's files (evaluation_report.hpp) returned
// as text, nothing read or written. It is what the program computes from the
// same images in files: the same thresholds, matching, summaries and bytes
// (the Python module's evaluate on arrays).
//
// Every failure is one line naming the image by its stem (the key it was
// given under), as the program names the file:
//   "No ground truth for map <stem>"          a map whose stem has no humans
//   "No map for ground truth <stem> (allow_missing counts it as nothing detected)"
//   "Map <stem> is W x H but its ground truth <stem> is W x H"
//   "Level <t> of <stem> is W x H but its ground truth <stem> is W x H"
//   "No human segmentation for image <stem>"
//   "No level number is common to every image"
// and, with a truth folder, the readers' lines naming its files.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "formats/benchmark/truth_files.hpp"
#include "tulvane/evaluate/evaluation_report.hpp"

namespace tulvane {

struct EvaluateArrays {
  std::vector<std::pair<std::string, GreyMap>> maps;                    // 8-bit: value / 255
  std::vector<std::pair<std::string, StrengthMap>> strengths;           // 16-bit and others: 0..1
  std::vector<std::pair<std::string, std::vector<LabelImage>>> truths;  // one image per human
  std::string truthDir;     // instead of `truths`: the humans of every stem read from this folder
  bool truthEdges = false;  // the humans are binary edge images (non-0: boundary), as --truth-edges
  // Per image, its levels: level number and label image.
  std::vector<std::pair<std::string, std::vector<std::pair<int64_t, LabelImage>>>> levels;
};

struct EvaluateArraySettings {
  int thresholds = 99;
  double maxDist = 0.0075;
  int jobs = 0;               // images at once; 0: every core
  bool allowMissing = false;  // a ground truth without a map: nothing detected
  bool skipStrays = false;    // a map without ground truth is left out (as --results does)
  bool nms = false;           // maps suppressed first (--nms)
  bool thin = true;           // false: maps matched as they are (--no-thin)
};

struct EvaluateArrayReport {
  std::string console;            // the table the program prints
  std::vector<ReportFile> files;  // what --out would hold, by name
};

// Scores `arrays` with `settings`. False with the line in `error`. Maps are
// scored when given (maps or strengths), levels when given; at least one.
bool evaluateArrays(const EvaluateArrays& arrays, const EvaluateArraySettings& settings,
                    EvaluateArrayReport& report, std::string& error);

}  // namespace tulvane

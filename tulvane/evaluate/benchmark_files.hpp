// The public benchmark's own result files, in its formats, so that the
// scripts that read them (plotting, tables) take ours as they are.
//
//   eval_bdry.txt        ODS threshold, recall, precision, F; OIS recall,
//                        precision, F; AP
//   eval_bdry_thr.txt    per threshold: threshold, recall, precision, F
//   eval_bdry_img.txt    per image: index (from 1), best threshold, recall,
//                        precision, F
//   eval_cover.txt       ODS threshold, ODS covering, OIS covering, Best
//   eval_cover_th.txt    per threshold: threshold, covering
//   eval_cover_img.txt   per image: index, threshold, covering, covering of
//                        the level by the humans
//   eval_RI_VOI.txt      PRI's ODS threshold, ODS, OIS; VoI's ODS threshold,
//                        ODS, OIS
//   eval_RI_VOI_thr.txt  per threshold: threshold, PRI, VoI
//   eval_fop.txt         objects and parts: ODS threshold, precision, recall,
//                        F; OIS precision, recall, F; AP (objects_parts.hpp)
//   eval_fop_thr.txt     per threshold: threshold, precision, recall, F
// Every number is printed with "%10g" (indices "%10d"), each row ending in a
// newline. The region files are collected as the benchmark collects them: from
// each image's counts, PRI and VoI first rounded to "%10g" (the benchmark
// writes them so and reads them back), ODS at the first best threshold, OIS
// at each image's last best one (which gives the same value), Best from each
// human region's best level. The boundary counts are whole numbers and pass
// the rounding unchanged below 10^6 per image.
#pragma once

#include <string>
#include <vector>

#include "tulvane/evaluate/evaluation_report.hpp"

namespace tulvane {

// `regionThresholds[k]` is the threshold printed for the k-th level of every
// image (all images have the same levels). Either part may be null.
std::vector<ReportFile> benchmarkFiles(const BoundaryResults* boundaries,
                                       const RegionResults* regions,
                                       const std::vector<double>& regionThresholds);

// The names of every file benchmarkFiles may write.
const std::vector<std::string>& benchmarkFileNames();

}  // namespace tulvane

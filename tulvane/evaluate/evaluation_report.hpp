// What the benchmark reports: a text table for the console, CSV files, a JSON
// summary and a precision-recall plot, and the writing of them all at once.
//
// Every number is printed with the C locale's "%.6f" (the table: "%.4f"), so
// the same results give the same bytes.
//
// Files (only those of the parts that were run):
//   boundary_counts.csv      image,threshold,cntR,sumR,cntP,sumP   per image and threshold
//   boundary_thresholds.csv  threshold,recall,precision,f          all images' counts summed
//   boundary_images.csv      image,threshold,recall,precision,f    each image at its best F
//   region_levels.csv        image,level,covering_cnt,covering_sum,machine_cnt,machine_sum,
//                            covering,machine_covering,pri,voi,fop_precision,fop_recall,fop_f
//   region_images.csv        image,covering_level,covering,pri_level,pri,voi_level,voi,
//                            fop_level,fop_precision,fop_recall,fop_f
//   summary.json             {"ods": {"f", "precision", "recall", "threshold"},
//                             "ois": {"f", "precision", "recall"}, "ap", "r50", ...,
//                             "regions": {..., "fop": {"ods", "ods_level", "ods_precision",
//                             "ods_recall", "ois", "ois_precision", "ois_recall", "ap"}}}
//   pr_curve.png             the precision-recall plot (boundaries only)
//   pr_fop.png               the objects-and-parts precision-recall plot (regions only)
//
// The plot is drawn with OpenCV's own drawing: a 640 x 640 picture, recall
// across and precision up on a 0.1 grid, the iso-F curves F = 0.1 ... 0.9 in
// green, the dataset's curve in red (points with recall below 0.001 left out,
// as they sit in the corner), the ODS point as a filled circle and the figures
// in the title.
#pragma once

#include <opencv2/core.hpp>
#include <string>
#include <utility>
#include <vector>

#include "tulvane/evaluate/boundary_benchmark.hpp"
#include "tulvane/evaluate/region_measures.hpp"

namespace tulvane {

struct BoundaryResults {
  std::vector<std::string> stems;
  std::vector<double> thresholds;
  double maxDist = 0;
  std::vector<std::vector<BoundaryCounts>> counts;  // per image, per threshold
  BoundarySummary summary;
};

struct RegionResults {
  std::vector<std::string> stems;
  std::vector<ImageRegionScores> images;
  RegionSummary summary;
};

// A file of the report: its name inside the output folder and its bytes.
using ReportFile = std::pair<std::string, std::string>;

// ---- text ----------------------------------------------------------------------------------
std::string boundaryTable(const BoundaryResults& results);
std::string regionTable(const RegionResults& results);

// ---- files -----------------------------------------------------------------------------------
// Either part may be null; the JSON then has no keys for it.
std::vector<ReportFile> reportFiles(const BoundaryResults* boundaries,
                                    const RegionResults* regions);
std::string summaryJson(const BoundaryResults* boundaries, const RegionResults* regions);
cv::Mat drawPrCurve(const BoundarySummary& summary);
// The objects-and-parts curve (mean recall, mean precision per level) in the
// same look, its ODS point and figures in the title: pr_fop.png.
cv::Mat drawFopCurve(const FopSummary& summary);

// ---- several methods in one figure -------------------------------------------------------------
// One evaluated folder: its boundary files eval_bdry.txt and eval_bdry_thr.txt
// (the benchmark's own, or ours), and the number of rows of eval_bdry_img.txt;
// where the folder has them, its covering files eval_cover_th.txt (threshold,
// covering) and eval_cover.txt (ODS threshold, ODS, OIS, best covering).
struct PlotMethod {
  std::string name;
  std::vector<PrPoint> curve;
  PrPoint ods;
  double oisF = 0;
  double ap = 0;
  size_t images = 0;
  std::vector<std::pair<double, double>> covering;  // empty: no covering files
  bool coveringSummary = false;                     // eval_cover.txt read
  double coveringOdsThreshold = 0, coveringOds = 0, coveringOis = 0;
};
// False with a line naming the file when one is missing or not numbers.
bool readPlotMethod(const std::string& dir, const std::string& name, PlotMethod& method,
                    std::string& error);
// The same from the folder's eval_fop.txt and eval_fop_thr.txt (objects and
// parts), the images counted in eval_cover_img.txt.
bool readFopPlotMethod(const std::string& dir, const std::string& name, PlotMethod& method,
                       std::string& error);
// The precision-recall figure of several methods, in the look of drawPrCurve:
// each method's curve and ODS point in its own colour, a legend with its
// name, ODS, OIS and AP, and the number of images in the title (the first
// method's; "images differ" when they do), the title starting with `what`.
// When any method has covering files, the covering figure stands to its
// right (1280 x 640 in all): covering against threshold (0 to 1, or to the
// greatest threshold when levels stand as thresholds), each method's curve
// and ODS point in the same colour, a legend with its name, ODS and OIS
// covering.
cv::Mat drawPrCurves(const std::vector<PlotMethod>& methods,
                     const std::string& what = "Boundaries");
std::string pngOf(const cv::Mat& picture);

// ---- output ---------------------------------------------------------------------------------
// Writes every file into `outDir` as one output set (common/atomic_file.hpp):
// either all of them appear, complete, or none does, and a reader sees the old
// set or the new one whole. A missing `outDir` is created (its parent must
// exist). False, with a line naming the failure in `error`, when anything
// fails; what was made is removed then (a folder made here too).
bool writeReport(const std::string& outDir, const std::vector<ReportFile>& files,
                 std::string& error);

}  // namespace tulvane

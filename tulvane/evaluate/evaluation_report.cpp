/*
 * Turns finished benchmark results into console tables, CSV text, JSON and PNG plots, and writes
 * them to disk as one set. Results arrive already summarised and are matched by position: entry i
 * of the stems, of the counts or images and of the best points must belong to the same image.
 * reportFiles builds the whole report in memory as pairs of name and bytes, which writeReport then
 * puts into the folder. A second path reads the number files of evaluated folders into PlotMethod
 * records and draws several in one figure. Every plot maps its values to pixels through plotAt, so
 * grid, labels, curves and markers agree.
 */
#include "tulvane/evaluate/evaluation_report.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <opencv2/imgproc.hpp>
#include <sstream>

#include "common/atomic_file.hpp"
#include "formats/images/image_codecs.hpp"

namespace tulvane {

namespace fs = std::filesystem;

namespace {

// The pattern must take exactly one double. snprintf cuts the text at 63 characters, so a huge
// value under "%.6f" loses its tail but never overruns the buffer.
std::string format(const char* pattern, double value) {
  char text[64];
  std::snprintf(text, sizeof text, pattern, value);
  return text;
}

std::string num(double v) { return format("%.6f", v); }
// Ten characters is a minimum width, and the tables rely on it: their blank stretches of 10 and 30
// spaces stand for one and three of these cells.
std::string cell(double v) { return format("%10.4f", v); }

// Text already as wide as the column is returned whole, never cut. The early return also keeps the
// unsigned width - s.size() from wrapping round.
std::string padRight(const std::string& s, size_t width) {
  return s.size() >= width ? s : s + std::string(width - s.size(), ' ');
}

std::string padLeft(const std::string& s, size_t width) {
  return s.size() >= width ? s : std::string(width - s.size(), ' ') + s;
}

// The width of a table's first column: the longest stem plus two spaces, at least 6. A longest
// stem of 12 bytes gives 14. Bytes are counted, not characters, so stems outside ASCII may line up
// less well.
size_t nameWidth(const std::vector<std::string>& stems) {
  size_t w = 6;
  for (const std::string& s : stems) w = std::max(w, s.size() + 2);
  return w;
}

// A CSV field: quoted when it holds a comma, a quote or a line end.
std::string csvField(const std::string& s) {
  // A field without special characters stays bare. Otherwise it is wrapped in quotes and each
  // inner quote is doubled, so a"b becomes "a""b".
  if (s.find_first_of(",\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
  return out + "\"";
}

std::string pngBytes(const cv::Mat& picture) {
  std::vector<uint8_t> bytes;
  // The ".png" suffix picks the format. The bytes are then copied by range, since PNG data holds
  // zero bytes that would end a C string early.
  encodeImage(".png", picture, bytes);
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

// ---- text ------------------------------------------------------------------------------------

std::string boundaryTable(const BoundaryResults& r) {
  const BoundarySummary& s = r.summary;
  const size_t w = nameWidth(r.stems);
  std::string t = "Boundaries: images " + std::to_string(r.stems.size()) + ", thresholds " +
                  std::to_string(r.thresholds.size()) + ", max-dist " + format("%g", r.maxDist) +
                  "\n";
  t += padRight("image", w) + " threshold    recall precision         F\n";
  for (size_t i = 0; i < r.stems.size(); ++i) {
    // Indexed without a check: the summary must hold one best point for each stem, in the same
    // order.
    const PrPoint& b = s.imageBest[i];
    t += padRight(r.stems[i], w) + cell(b.threshold) + cell(b.recall) + cell(b.precision) +
         cell(b.f) + "\n";
  }
  t += padRight("ODS", w) + cell(s.ods.threshold) + cell(s.ods.recall) + cell(s.ods.precision) +
       cell(s.ods.f) + "\n";
  // OIS takes each image at its own threshold, so there is no single one to print and the
  // threshold cell stays blank.
  t += padRight("OIS", w) + std::string(10, ' ') + cell(s.ois.recall) + cell(s.ois.precision) +
       cell(s.ois.f) + "\n";
  // Thirty spaces skip the threshold, recall and precision cells, which puts AP under F.
  t += padRight("AP", w) + std::string(30, ' ') + cell(s.ap) + "\n";
  t += padRight("R50", w) + cell(s.r50) + "\n";
  return t;
}

std::string regionTable(const RegionResults& r) {
  const RegionSummary& s = r.summary;
  const size_t w = nameWidth(r.stems);
  std::string t = "Regions: images " + std::to_string(r.stems.size()) + ", levels in common " +
                  std::to_string(s.commonLevels.size()) + "\n";
  t += padRight("image", w) + "  covering  level       PRI  level       VoI  level\n";
  // Levels are seven wide to match the "  level" headings; a level of more digits pushes the rest
  // of its row to the right.
  auto level = [](int64_t l) { return padLeft(std::to_string(l), 7); };
  for (size_t i = 0; i < r.stems.size(); ++i) {
    const RegionSummary::ImageBest& b = s.images[i];
    t += padRight(r.stems[i], w) + cell(b.covering) + level(b.coveringLevel) + cell(b.pri) +
         level(b.priLevel) + cell(b.voi) + level(b.voiLevel) + "\n";
  }
  t += padRight("ODS", w) + cell(s.coveringOds) + level(s.coveringOdsLevel) + cell(s.priOds) +
       level(s.priOdsLevel) + cell(s.voiOds) + level(s.voiOdsLevel) + "\n";
  // The seven blanks take the place of a level, since under OIS each image has its own.
  t += padRight("OIS", w) + cell(s.coveringOis) + std::string(7, ' ') + cell(s.priOis) +
       std::string(7, ' ') + cell(s.voiOis) + "\n";
  t += padRight("Best", w) + cell(s.coveringBest) + "\n";
  // Objects and parts (objects_parts.hpp), each image at its level of best F.
  const FopSummary& f = s.fop;
  t += "Objects and parts\n";
  t += padRight("image", w) + "      F_op  level precision    recall\n";
  // Bounded by both lengths, unlike the table above: when the objects-and-parts summary has fewer
  // entries than there are stems, the images beyond it get no row here.
  for (size_t i = 0; i < r.stems.size() && i < f.imageBest.size(); ++i) {
    const FopPoint& b = f.imageBest[i];
    t += padRight(r.stems[i], w) + cell(b.f) + level(b.level) + cell(b.precision) + cell(b.recall) +
         "\n";
  }
  t += padRight("ODS", w) + cell(f.ods.f) + level(f.ods.level) + cell(f.ods.precision) +
       cell(f.ods.recall) + "\n";
  t += padRight("OIS", w) + cell(f.ois.f) + std::string(7, ' ') + cell(f.ois.precision) +
       cell(f.ois.recall) + "\n";
  t += padRight("AP", w) + cell(f.ap) + "\n";
  return t;
}

// ---- files -------------------------------------------------------------------------------------

std::string summaryJson(const BoundaryResults* b, const RegionResults* r) {
  // Each item is one complete top-level member without its trailing comma. The commas are added
  // when the items are joined, so either part can be absent without leaving a stray one.
  std::vector<std::string> items;
  if (b != nullptr) {
    const BoundarySummary& s = b->summary;
    items.push_back("  \"images\": " + std::to_string(b->stems.size()));
    items.push_back("  \"thresholds\": " + std::to_string(b->thresholds.size()));
    // Up to ten significant digits and no padding zeros: 0.0075 is written as 0.0075, where num
    // would give 0.007500.
    items.push_back("  \"max_dist\": " + format("%.10g", b->maxDist));
    items.push_back(
        "  \"ods\": {\"f\": " + num(s.ods.f) + ", \"precision\": " + num(s.ods.precision) +
        ", \"recall\": " + num(s.ods.recall) + ", \"threshold\": " + num(s.ods.threshold) + "}");
    items.push_back("  \"ois\": {\"f\": " + num(s.ois.f) + ", \"precision\": " +
                    num(s.ois.precision) + ", \"recall\": " + num(s.ois.recall) + "}");
    items.push_back("  \"ap\": " + num(s.ap));
    items.push_back("  \"r50\": " + num(s.r50));
  }
  if (r != nullptr) {
    const RegionSummary& s = r->summary;
    // The whole nested object is a single item, although it spans several lines, so the joining
    // step puts a comma only around it and the commas inside are written here.
    items.push_back(
        "  \"regions\": {\"images\": " + std::to_string(r->stems.size()) +
        ", \"levels_in_common\": " + std::to_string(s.commonLevels.size()) +
        ",\n    \"covering\": {\"ods\": " + num(s.coveringOds) + ", \"ods_level\": " +
        std::to_string(s.coveringOdsLevel) + ", \"ois\": " + num(s.coveringOis) +
        ", \"best\": " + num(s.coveringBest) + "},\n    \"pri\": {\"ods\": " + num(s.priOds) +
        ", \"ods_level\": " + std::to_string(s.priOdsLevel) + ", \"ois\": " + num(s.priOis) +
        "},\n    \"voi\": {\"ods\": " + num(s.voiOds) +
        ", \"ods_level\": " + std::to_string(s.voiOdsLevel) + ", \"ois\": " + num(s.voiOis) +
        "},\n    \"fop\": {\"ods\": " + num(s.fop.ods.f) + ", \"ods_level\": " +
        std::to_string(s.fop.ods.level) + ", \"ods_precision\": " + num(s.fop.ods.precision) +
        ", \"ods_recall\": " + num(s.fop.ods.recall) + ", \"ois\": " + num(s.fop.ois.f) +
        ", \"ois_precision\": " + num(s.fop.ois.precision) +
        ", \"ois_recall\": " + num(s.fop.ois.recall) + ", \"ap\": " + num(s.fop.ap) + "}}");
  }
  std::string json = "{\n";
  // With both parts null there are no items, and the result is still a valid empty object.
  for (size_t i = 0; i < items.size(); ++i)
    json += items[i] + (i + 1 < items.size() ? ",\n" : "\n");
  return json + "}\n";
}

std::vector<ReportFile> reportFiles(const BoundaryResults* b, const RegionResults* r) {
  std::vector<ReportFile> files;
  if (b != nullptr) {
    std::string counts = "image,threshold,cntR,sumR,cntP,sumP\n";
    for (size_t i = 0; i < b->stems.size(); ++i)
      for (size_t t = 0; t < b->thresholds.size(); ++t) {
        // Each image must have a count for every threshold; the row is found by position in both
        // lists.
        const BoundaryCounts& c = b->counts[i][t];
        counts += csvField(b->stems[i]) + "," + num(b->thresholds[t]) + "," +
                  std::to_string(c.cntR) + "," + std::to_string(c.sumR) + "," +
                  std::to_string(c.cntP) + "," + std::to_string(c.sumP) + "\n";
      }
    std::string curve = "threshold,recall,precision,f\n";
    for (const PrPoint& p : b->summary.curve)
      curve +=
          num(p.threshold) + "," + num(p.recall) + "," + num(p.precision) + "," + num(p.f) + "\n";
    std::string images = "image,threshold,recall,precision,f\n";
    for (size_t i = 0; i < b->stems.size(); ++i) {
      const PrPoint& p = b->summary.imageBest[i];
      images += csvField(b->stems[i]) + "," + num(p.threshold) + "," + num(p.recall) + "," +
                num(p.precision) + "," + num(p.f) + "\n";
    }
    files.push_back({"boundary_counts.csv", counts});
    files.push_back({"boundary_thresholds.csv", curve});
    files.push_back({"boundary_images.csv", images});
  }
  if (r != nullptr) {
    std::string levels =
        "image,level,covering_cnt,covering_sum,machine_cnt,machine_sum,covering,machine_covering,"
        "pri,voi,fop_precision,fop_recall,fop_f\n";
    std::string images =
        "image,covering_level,covering,pri_level,pri,voi_level,voi,fop_level,fop_precision,"
        "fop_recall,fop_f\n";
    for (size_t i = 0; i < r->stems.size(); ++i) {
      const ImageRegionScores& image = r->images[i];
      for (size_t k = 0; k < image.levels.size(); ++k) {
        const RegionScores& s = image.scores[k];
        // The raw sums are written beside their ratios. A sum of 0 gives a ratio of 0 instead of a
        // division by zero, which would put "nan" or "inf" in the file: 3 of 4 gives 0.750000, 0
        // of 0 gives 0.000000.
        levels += csvField(r->stems[i]) + "," + std::to_string(image.levels[k]) + "," +
                  num(s.coveringCnt) + "," + std::to_string(s.coveringSum) + "," +
                  num(s.machineCnt) + "," + std::to_string(s.machineSum) + "," +
                  num(s.coveringSum == 0 ? 0.0 : s.coveringCnt / double(s.coveringSum)) + "," +
                  num(s.machineSum == 0 ? 0.0 : s.machineCnt / double(s.machineSum)) + "," +
                  num(s.pri) + "," + num(s.voi) + "," + num(s.fop.precision) + "," +
                  num(s.fop.recall) + "," + num(fopF(s.fop)) + "\n";
      }
      const RegionSummary::ImageBest& best = r->summary.images[i];
      images += csvField(r->stems[i]) + "," + std::to_string(best.coveringLevel) + "," +
                num(best.covering) + "," + std::to_string(best.priLevel) + "," + num(best.pri) +
                "," + std::to_string(best.voiLevel) + "," + num(best.voi);
      // An image without an objects-and-parts entry gets a default FopPoint, so its row keeps all
      // eleven columns of the heading.
      const FopPoint fop =
          i < r->summary.fop.imageBest.size() ? r->summary.fop.imageBest[i] : FopPoint{};
      images += "," + std::to_string(fop.level) + "," + num(fop.precision) + "," + num(fop.recall) +
                "," + num(fop.f) + "\n";
    }
    files.push_back({"region_levels.csv", levels});
    files.push_back({"region_images.csv", images});
  }
  // Written whichever parts were run. The pictures come last and are drawn only for the parts
  // present.
  files.push_back({"summary.json", summaryJson(b, r)});
  if (b != nullptr) files.push_back({"pr_curve.png", pngBytes(drawPrCurve(b->summary))});
  if (r != nullptr) files.push_back({"pr_fop.png", pngBytes(drawFopCurve(r->summary.fop))});
  return files;
}

namespace {

// The plot square covers x 70 to 610 and y 50 to 590 of a 640 pixel picture. The margins hold the
// title above, the tick and axis labels to the left and below, and the iso-F labels in the 30
// pixels on the right.
constexpr int plotLeft = 70, plotTop = 50, plotSide = 540;

// Picture rows grow downwards, so precision is subtracted from the bottom edge. Recall 0.5 and
// precision 0.8 give x = 70 + 270 = 340 and y = 590 - 432 = 158. Values are not clamped: one
// outside 0 to 1 lands outside the frame.
cv::Point plotAt(double recall, double precision) {
  return cv::Point(plotLeft + int(std::lround(recall * plotSide)),
                   plotTop + plotSide - int(std::lround(precision * plotSide)));
}

// The white picture with the grid, the iso-F curves, the frame and the axes.
cv::Mat prFrame() {
  const int size = 640, top = plotTop, side = plotSide;
  cv::Mat picture(size, size, CV_8UC3, cv::Scalar(255, 255, 255));
  auto at = plotAt;
  const cv::Scalar grid(225, 225, 225), iso(120, 200, 120), ink(0, 0, 0);
  for (int k = 0; k <= 10; ++k) {
    cv::line(picture, at(k / 10.0, 0), at(k / 10.0, 1), grid, 1, cv::LINE_8);
    cv::line(picture, at(0, k / 10.0), at(1, k / 10.0), grid, 1, cv::LINE_8);
  }
  // Iso-F curves: precision = f r / (2 r - f), from r = f / (2 - f) (precision 1) to r = 1.
  for (int k = 1; k <= 9; ++k) {
    const double f = k / 10.0;
    std::vector<cv::Point> line;
    // At this start 2r - f equals f * f / (2 - f), which is above zero, and it grows with r, so
    // the division below never meets zero. For f = 0.5 the curve starts at r = 0.3333 with
    // precision 0.1667 / 0.1667 = 1.
    const double from = f / (2 - f);
    for (int i = 0; i <= 200; ++i) {
      const double r = from + (1 - from) * i / 200.0;
      line.push_back(at(r, f * r / (2 * r - f)));
    }
    cv::polylines(picture, line, false, iso, 1, cv::LINE_AA);
    // The curve meets the right edge at precision f / (2 - f), so the label sits beside its own
    // end: for F 0.5 at height 0.333, shifted 4 pixels out of the frame.
    cv::putText(picture, format("%.1f", f), at(1, f / (2 - f)) + cv::Point(4, 4),
                cv::FONT_HERSHEY_PLAIN, 0.9, iso, 1, cv::LINE_AA);
  }
  // Drawn after the grid and the iso-F curves, so that the black border covers their ends.
  cv::rectangle(picture, at(0, 1), at(1, 0), ink, 1, cv::LINE_8);
  for (int k = 0; k <= 10; k += 2) {
    const std::string label = format("%.1f", k / 10.0);
    cv::putText(picture, label, at(k / 10.0, 0) + cv::Point(-12, 20), cv::FONT_HERSHEY_PLAIN, 1.0,
                ink, 1, cv::LINE_AA);
    cv::putText(picture, label, at(0, k / 10.0) + cv::Point(-34, 5), cv::FONT_HERSHEY_PLAIN, 1.0,
                ink, 1, cv::LINE_AA);
  }
  cv::putText(picture, "Recall", at(0.5, 0) + cv::Point(-30, 40), cv::FONT_HERSHEY_SIMPLEX, 0.6,
              ink, 1, cv::LINE_AA);
  // putText writes only horizontally, so the axis name is drawn on a small white strip, turned,
  // and pasted in.
  cv::Mat label(30, 120, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::putText(label, "Precision", cv::Point(8, 21), cv::FONT_HERSHEY_SIMPLEX, 0.6, ink, 1,
              cv::LINE_AA);
  cv::rotate(label, label, cv::ROTATE_90_COUNTERCLOCKWISE);
  // The turned strip is 30 wide and 120 high. It must match this rectangle exactly for copyTo to
  // write into the picture; the rectangle runs from y 260 to 380, centred on the plot's middle at
  // 320.
  label.copyTo(picture(cv::Rect(8, top + side / 2 - 60, 30, 120)));

  return picture;
}

}  // namespace

cv::Mat drawPrCurve(const BoundarySummary& s) {
  cv::Mat picture = prFrame();
  const int left = plotLeft;
  auto at = plotAt;
  const cv::Scalar curve(40, 40, 220), ink(0, 0, 0);
  std::vector<cv::Point> points;
  for (const PrPoint& p : s.curve)
    if (p.recall >= 1e-3) points.push_back(at(p.recall, p.precision));
  // A line needs two points. With fewer the curve is left out, but the ODS circle and the title
  // are still drawn. Points are joined in the order the summary gives them, without sorting.
  if (points.size() > 1) cv::polylines(picture, points, false, curve, 2, cv::LINE_AA);
  cv::circle(picture, at(s.ods.recall, s.ods.precision), 6, curve, cv::FILLED, cv::LINE_AA);
  const std::string title = "ODS F " + format("%.3f", s.ods.f) + "   OIS F " +
                            format("%.3f", s.ois.f) + "   AP " + format("%.3f", s.ap) + "   R50 " +
                            format("%.3f", s.r50);
  cv::putText(picture, title, cv::Point(left, 32), cv::FONT_HERSHEY_SIMPLEX, 0.6, ink, 1,
              cv::LINE_AA);
  return picture;
}

cv::Mat drawFopCurve(const FopSummary& s) {
  cv::Mat picture = prFrame();
  const cv::Scalar curve(40, 40, 220), ink(0, 0, 0);
  std::vector<cv::Point> points;
  for (const FopPoint& p : s.curve)
    if (p.recall >= 1e-3) points.push_back(plotAt(p.recall, p.precision));
  if (points.size() > 1) cv::polylines(picture, points, false, curve, 2, cv::LINE_AA);
  // Drawn after the curve so that the marker lies on top of it.
  cv::circle(picture, plotAt(s.ods.recall, s.ods.precision), 6, curve, cv::FILLED, cv::LINE_AA);
  const std::string title = "Objects and parts: ODS F " + format("%.3f", s.ods.f) + "   OIS F " +
                            format("%.3f", s.ois.f) + "   AP " + format("%.3f", s.ap);
  cv::putText(picture, title, cv::Point(plotLeft, 32), cv::FONT_HERSHEY_SIMPLEX, 0.6, ink, 1,
              cv::LINE_AA);
  return picture;
}

namespace {

// Reads whitespace-separated numbers, one row a line, and skips blank lines. An empty file gives
// ok with no rows, so callers check the number of rows and columns themselves. After a failure the
// rows read so far are still returned, so ok has to be looked at first.
std::vector<std::vector<double>> numberRows(const std::string& path, bool& ok) {
  std::vector<std::vector<double>> rows;
  std::ifstream in(path);
  ok = bool(in);
  std::string line;
  while (ok && std::getline(in, line)) {
    std::istringstream fields(line);
    std::vector<double> row;
    for (double v; fields >> v;) row.push_back(v);
    // The inner loop stops at the end of the line or at a word that is no number. Only the first
    // sets eof: "0.1 0.2 x" stops at x with text left over, which fails the file. A carriage
    // return at the line's end counts as whitespace and does no harm.
    if (!fields.eof()) ok = false;
    if (!row.empty()) rows.push_back(row);
  }
  return rows;
}

}  // namespace

bool readPlotMethod(const std::string& dir, const std::string& name, PlotMethod& m,
                    std::string& error) {
  // Clears whatever the caller's record held. On a false return it may be only partly filled and
  // is not to be used.
  m = PlotMethod{};
  m.name = name;
  bool ok = false;
  const auto summary = numberRows(dir + "/eval_bdry.txt", ok);
  if (!ok || summary.size() != 1 || summary[0].size() != 8) {
    error = "Cannot read " + dir + "/eval_bdry.txt";
    return false;
  }
  const auto curve = numberRows(dir + "/eval_bdry_thr.txt", ok);
  // ok is carried along, so one row of the wrong width fails the file even when later rows are
  // right.
  for (const auto& row : curve) ok = ok && row.size() == 4;
  if (!ok || curve.empty()) {
    error = "Cannot read " + dir + "/eval_bdry_thr.txt";
    return false;
  }
  // This file only supplies the image count. When it is missing or unreadable the count is 0 and
  // the method is still accepted.
  const auto images = numberRows(dir + "/eval_bdry_img.txt", ok);
  m.images = ok ? images.size() : 0;
  const auto& v = summary[0];
  m.ods = {v[0], v[1], v[2], v[3]};
  // Columns 4 and 5 of the summary row are passed over; the check for eight columns above is what
  // makes v[6] and v[7] valid.
  m.oisF = v[6];
  m.ap = v[7];
  for (const auto& row : curve) m.curve.push_back({row[0], row[1], row[2], row[3]});
  // Covering, where the folder has it.
  const std::string coverCurve = dir + "/eval_cover_th.txt", coverSummary = dir + "/eval_cover.txt";
  // With an error code fs::exists does not throw; a path that cannot be examined counts as absent.
  std::error_code ec;
  if (fs::exists(coverCurve, ec)) {
    // numberRows sets ok afresh, so a missing image file above does not fail the covering. The
    // covering curve itself is optional, but one that exists must be well formed or the whole
    // method is refused.
    const auto rows = numberRows(coverCurve, ok);
    for (const auto& row : rows) ok = ok && row.size() == 2;
    if (!ok || rows.empty()) {
      error = "Cannot read " + coverCurve;
      return false;
    }
    for (const auto& row : rows) m.covering.emplace_back(row[0], row[1]);
    if (fs::exists(coverSummary, ec)) {
      const auto cover = numberRows(coverSummary, ok);
      if (!ok || cover.size() != 1 || cover[0].size() != 4) {
        error = "Cannot read " + coverSummary;
        return false;
      }
      // Tells coveringFigure that the three figures below were read, so that it does not draw a
      // marker or print scores from the zero defaults. The row's fourth column is not kept.
      m.coveringSummary = true;
      m.coveringOdsThreshold = cover[0][0];
      m.coveringOds = cover[0][1];
      m.coveringOis = cover[0][2];
    }
  }
  return true;
}

bool readFopPlotMethod(const std::string& dir, const std::string& name, PlotMethod& m,
                       std::string& error) {
  m = PlotMethod{};
  m.name = name;
  bool ok = false;
  const auto summary = numberRows(dir + "/eval_fop.txt", ok);
  if (!ok || summary.size() != 1 || summary[0].size() != 8) {
    error = "Cannot read " + dir + "/eval_fop.txt";
    return false;
  }
  const auto curve = numberRows(dir + "/eval_fop_thr.txt", ok);
  for (const auto& row : curve) ok = ok && row.size() == 4;
  if (!ok || curve.empty()) {
    error = "Cannot read " + dir + "/eval_fop_thr.txt";
    return false;
  }
  const auto images = numberRows(dir + "/eval_cover_img.txt", ok);
  m.images = ok ? images.size() : 0;
  // Precision before recall in these files.
  const auto& v = summary[0];
  // Indices 1 and 2 are swapped to bring the row into PrPoint's order, the one readPlotMethod
  // fills straight through; the curve rows below need the same swap. Without it both axes of the
  // plot would be exchanged.
  m.ods = {v[0], v[2], v[1], v[3]};
  m.oisF = v[6];
  m.ap = v[7];
  for (const auto& row : curve) m.curve.push_back({row[0], row[2], row[1], row[3]});
  return true;
}

namespace {

// The covering figure of drawPrCurves, 640 x 640, in the frame of prFrame.
cv::Mat coveringFigure(const std::vector<PlotMethod>& methods, const cv::Scalar* palette,
                       size_t colours, const std::string& images) {
  const int size = 640, top = plotTop, side = plotSide;
  cv::Mat picture(size, size, CV_8UC3, cv::Scalar(255, 255, 255));
  // The right end of the threshold axis is at least 1, and greater when a method's thresholds go
  // beyond it. Infinite values are passed over, as one would squeeze every curve against the left
  // edge.
  double last = 1;
  for (const PlotMethod& m : methods)
    for (const auto& point : m.covering)
      if (std::isfinite(point.first)) last = std::max(last, point.first);
  // Scales a threshold by the axis end and keeps both values inside the frame. With thresholds up
  // to 50, threshold 25 is drawn at 0.5 of the width.
  const auto at = [&](double threshold, double covering) {
    return plotAt(std::clamp(threshold / last, 0.0, 1.0), std::clamp(covering, 0.0, 1.0));
  };
  const cv::Scalar grid(225, 225, 225), ink(0, 0, 0);
  for (int k = 0; k <= 10; ++k) {
    cv::line(picture, plotAt(k / 10.0, 0), plotAt(k / 10.0, 1), grid, 1, cv::LINE_8);
    cv::line(picture, plotAt(0, k / 10.0), plotAt(1, k / 10.0), grid, 1, cv::LINE_8);
  }
  cv::rectangle(picture, plotAt(0, 1), plotAt(1, 0), ink, 1, cv::LINE_8);
  for (int k = 0; k <= 10; k += 2) {
    // The exact comparison works because last starts as 1 and changes only for a greater value. An
    // axis up to 50 is labelled 0, 10, 20, 30, 40, 50.
    const std::string x = last == 1 ? format("%.1f", k / 10.0) : format("%g", last * k / 10.0);
    cv::putText(picture, x, plotAt(k / 10.0, 0) + cv::Point(-12, 20), cv::FONT_HERSHEY_PLAIN, 1.0,
                ink, 1, cv::LINE_AA);
    cv::putText(picture, format("%.1f", k / 10.0), plotAt(0, k / 10.0) + cv::Point(-34, 5),
                cv::FONT_HERSHEY_PLAIN, 1.0, ink, 1, cv::LINE_AA);
  }
  cv::putText(picture, "Threshold", plotAt(0.5, 0) + cv::Point(-45, 40), cv::FONT_HERSHEY_SIMPLEX,
              0.6, ink, 1, cv::LINE_AA);
  cv::Mat label(30, 120, CV_8UC3, cv::Scalar(255, 255, 255));
  cv::putText(label, "Covering", cv::Point(8, 21), cv::FONT_HERSHEY_SIMPLEX, 0.6, ink, 1,
              cv::LINE_AA);
  cv::rotate(label, label, cv::ROTATE_90_COUNTERCLOCKWISE);
  label.copyTo(picture(cv::Rect(8, top + side / 2 - 60, 30, 120)));
  size_t drawn = 0, legend = 0;
  // Counts the legend lines beforehand, because the stack is placed from its bottom line upwards
  // and methods without covering take no line.
  for (const PlotMethod& m : methods) legend += m.covering.empty() ? 0 : 1;
  for (size_t k = 0; k < methods.size(); ++k) {
    const PlotMethod& m = methods[k];
    if (m.covering.empty()) continue;
    // The colour follows the method's place in the full list, not the number drawn so far, so a
    // method keeps its colour from the precision-recall figure even when earlier ones have no
    // covering.
    const cv::Scalar colour = palette[k % colours];
    std::vector<cv::Point> points;
    for (const auto& point : m.covering)
      if (std::isfinite(point.first) && std::isfinite(point.second))
        points.push_back(at(point.first, point.second));
    if (points.size() > 1) cv::polylines(picture, points, false, colour, 2, cv::LINE_AA);
    std::string line = m.name;
    if (m.coveringSummary) {
      cv::circle(picture, at(m.coveringOdsThreshold, m.coveringOds), 6, colour, cv::FILLED,
                 cv::LINE_AA);
      line += "  ODS " + format("%.3f", m.coveringOds) + "  OIS " + format("%.3f", m.coveringOis);
    }
    // Lines are 18 pixels apart and the last stands at the base point. With three entries the
    // offsets are -36, -18 and 0. drawn goes up only here, so skipped methods leave no gap.
    const cv::Point where = plotAt(0.03, 0.03) + cv::Point(0, -18 * int(legend - 1 - drawn++));
    cv::putText(picture, line, where, cv::FONT_HERSHEY_PLAIN, 1.0, colour, 1, cv::LINE_AA);
  }
  cv::putText(picture, "Covering" + images, cv::Point(plotLeft, 32), cv::FONT_HERSHEY_SIMPLEX, 0.6,
              ink, 1, cv::LINE_AA);
  return picture;
}

}  // namespace

cv::Mat drawPrCurves(const std::vector<PlotMethod>& methods, const std::string& what) {
  cv::Mat picture = prFrame();
  const cv::Scalar ink(0, 0, 0);
  // Distinct colours (B, G, R), the first as drawPrCurve's curve.
  const cv::Scalar palette[] = {{40, 40, 220}, {180, 110, 30}, {30, 30, 30}, {150, 60, 150},
                                {0, 140, 230}, {140, 140, 0},  {90, 90, 90}, {200, 120, 200}};
  for (size_t k = 0; k < methods.size(); ++k) {
    const PlotMethod& m = methods[k];
    // Colours repeat from the ninth method on. The 8 must stay equal to the palette's length,
    // which coveringFigure gets through std::size; otherwise the two figures would colour a method
    // differently.
    const cv::Scalar colour = palette[k % 8];
    std::vector<cv::Point> points;
    for (const PrPoint& p : m.curve)
      if (p.recall >= 1e-3) points.push_back(plotAt(p.recall, p.precision));
    if (points.size() > 1) cv::polylines(picture, points, false, colour, 2, cv::LINE_AA);
    cv::circle(picture, plotAt(m.ods.recall, m.ods.precision), 6, colour, cv::FILLED, cv::LINE_AA);
    const std::string line = m.name + "  ODS " + format("%.3f", m.ods.f) + "  OIS " +
                             format("%.3f", m.oisF) + "  AP " + format("%.3f", m.ap);
    // The legend fills the lower left corner in the order of the methods: three of them stand at y
    // 538, 556 and 574.
    const cv::Point at = plotAt(0.03, 0.03) + cv::Point(0, -18 * int(methods.size() - 1 - k));
    cv::putText(picture, line, at, cv::FONT_HERSHEY_PLAIN, 1.0, colour, 1, cv::LINE_AA);
  }
  bool same = true;
  for (const PlotMethod& m : methods) same = same && m.images == methods[0].images;
  // The empty case is tested first, since methods[0] may be read only when there is a method. The
  // same text goes into the title of the covering figure.
  const std::string images = methods.empty() ? std::string()
                             : same          ? ": " + std::to_string(methods[0].images) + " images"
                                             : std::string(": images differ");
  cv::putText(picture, what + images, cv::Point(plotLeft, 32), cv::FONT_HERSHEY_SIMPLEX, 0.6, ink,
              1, cv::LINE_AA);
  bool covering = false;
  for (const PlotMethod& m : methods) covering = covering || !m.covering.empty();
  if (!covering) return picture;
  cv::Mat both;
  // hconcat needs equal heights and pixel types; both pictures are 640 high and CV_8UC3, so a
  // change of size must be made in both.
  cv::hconcat(picture, coveringFigure(methods, palette, std::size(palette), images), both);
  return both;
}

// Gives callers outside this file the same encoding that the report's own plots get.
std::string pngOf(const cv::Mat& picture) { return pngBytes(picture); }

// ---- output -------------------------------------------------------------------------------------

bool writeReport(const std::string& outDir, const std::vector<ReportFile>& files,
                 std::string& error) {
  std::error_code ec;
  const fs::path out(outDir);
  const bool exists = fs::is_directory(out, ec);
  // symlink_status looks at the link itself, so a link whose target is gone also counts as
  // something in the way; plain fs::exists would follow it and report nothing there.
  if (!exists && fs::exists(fs::symlink_status(out, ec))) {
    error = "Cannot write into " + outDir + ": it is not a folder";
    return false;
  }
  fs::path target = out.lexically_normal();
  // For "a/b/" the normal form still ends in a slash and has no file name, so its parent is "a/b".
  // Files are written through target, while messages keep the folder as the caller gave it.
  if (!target.has_filename()) target = target.parent_path();  // a trailing slash
  // A folder where a file should go would stop the renames half way.
  if (exists)
    for (const ReportFile& file : files)
      if (fs::is_directory(out / file.first, ec)) {
        error = "Cannot write file " + (out / file.first).string();
        return false;
      }
  // Makes one level only, so a missing parent fails here. The mode is narrowed by the process's
  // umask.
  if (!exists && mkdir(target.c_str(), 0777) != 0) {
    error = "Cannot write into " + outDir;
    return false;
  }
  // The files switch together (see common/atomic_file.hpp); a folder made
  // here goes again when they cannot be written.
  AtomicOutputSet set;
  set.name = "report";
  // Undoes the work in a fixed order: the set is discarded first, because rmdir removes only an
  // empty folder. A folder that existed before the call is left in place.
  const auto fail = [&](const std::string& line) {
    // Saved before the clean-up, whose own system calls may overwrite errno, and put back just
    // before returning.
    const int cause = errno;  // the caller's to report
    discardOutputSet(set);
    if (!exists) rmdir(target.c_str());
    error = line;
    errno = cause;
    return false;
  };
  // All files are opened and filled before the commit, so a failure on the last one still leaves
  // an existing report as it was.
  for (const ReportFile& file : files) {
    AtomicOutput* output = openInOutputSet(set, (target / file.first).string());
    if (output == nullptr) return fail("Cannot write file " + (out / file.first).string());
    putAtomicOutput(*output, file.second);
  }
  std::string failed;
  // The set reports the path it failed on. Only its file name is used, joined to the folder as the
  // caller wrote it, so that every message of this function names paths in the same way.
  if (!commitOutputSet(set, &failed))
    return fail("Cannot write file " + (out / fs::path(failed).filename()).string());
  return true;
}

}  // namespace tulvane

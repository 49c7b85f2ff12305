/*
 * Lays out finished boundary and region results as the text files of the public benchmark.
 * Boundary figures are printed as the summary holds them, while the covering, PRI and VoI figures
 * are collected again here from each image's scores, rounded through their printed form first.
 * Per-level totals give the curves and the single best threshold, and each image's own best level
 * feeds separate totals. Files are returned in memory, and a part with no results adds none.
 */
#include "tulvane/evaluate/benchmark_files.hpp"

#include <cstdio>
#include <cstdlib>

namespace tulvane {

namespace {

// "%10g" keeps six significant digits, so 1234567 prints as 1.23457e+06 and reads back as 1234570.
std::string g(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%10g", v);
  return buffer;
}

std::string d(long v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%10ld", v);
  return buffer;
}

// A value as the benchmark reads it back from its "%10g" per-image files.
double rounded(double v) { return std::strtod(g(v).c_str(), nullptr); }

std::string row(const std::vector<double>& values) {
  std::string line;
  for (size_t k = 0; k < values.size(); ++k) line += (k == 0 ? "" : " ") + g(values[k]);
  return line + "\n";
}

// A total of 0 is divided by 1 instead, so 0 of 0 gives 0 and not NaN, which would upset the
// comparisons for the best level.
double part(double count, double total) { return count / (total + (total == 0 ? 1 : 0)); }

}  // namespace

const std::vector<std::string>& benchmarkFileNames() {
  static const std::vector<std::string> names = {
      "eval_bdry.txt",     "eval_bdry_thr.txt",  "eval_bdry_img.txt", "eval_cover.txt",
      "eval_cover_th.txt", "eval_cover_img.txt", "eval_RI_VOI.txt",   "eval_RI_VOI_thr.txt",
      "eval_fop.txt",      "eval_fop_thr.txt"};
  return names;
}

std::vector<ReportFile> benchmarkFiles(const BoundaryResults* b, const RegionResults* r,
                                       const std::vector<double>& thresholds) {
  std::vector<ReportFile> files;
  if (b != nullptr) {
    const BoundarySummary& s = b->summary;
    files.push_back({"eval_bdry.txt", row({s.ods.threshold, s.ods.recall, s.ods.precision, s.ods.f,
                                           s.ois.recall, s.ois.precision, s.ois.f, s.ap})});
    std::string curve;
    for (const PrPoint& p : s.curve) curve += row({p.threshold, p.recall, p.precision, p.f});
    files.push_back({"eval_bdry_thr.txt", curve});
    std::string images;
    for (size_t i = 0; i < s.imageBest.size(); ++i) {
      const PrPoint& p = s.imageBest[i];
      images += d(long(i) + 1) + " " + row({p.threshold, p.recall, p.precision, p.f});
    }
    files.push_back({"eval_bdry_img.txt", images});
  }
  // Without images there would be nothing to average over, so the region files are left out.
  // Otherwise thresholds needs at least one entry, and each image a score for each of them.
  if (r != nullptr && !r->images.empty()) {
    const size_t n = thresholds.size();
    std::vector<double> cntR(n, 0), sumR(n, 0), ri(n, 0), voi(n, 0);
    double cntRBest = 0, sumRBest = 0, bestTotal = 0, riBest = 0, voiBest = 0;
    std::string images;
    for (size_t i = 0; i < r->images.size(); ++i) {
      const ImageRegionScores& image = r->images[i];
      std::vector<double> R(n), P(n), RI(n), VOI(n), cR(n), sR(n);
      for (size_t t = 0; t < n; ++t) {
        const RegionScores& sc = image.scores[t];
        cR[t] = rounded(sc.coveringCnt);
        sR[t] = rounded(double(sc.coveringSum));
        R[t] = part(cR[t], sR[t]);
        P[t] = part(rounded(sc.machineCnt), rounded(double(sc.machineSum)));
        RI[t] = rounded(sc.pri);
        VOI[t] = rounded(sc.voi);
        cntR[t] += cR[t];
        sumR[t] += sR[t];
        ri[t] += RI[t];
        voi[t] += VOI[t];
      }
      // Ties matter: coverings of 7/10 and then 14/20 are equal, so `first` stays on the former
      // for the per-image row while `last` moves on and adds 14 and 20 to the pooled totals. VoI
      // is better when lower, hence its reversed comparison.
      size_t first = 0, last = 0, riAt = 0, voiAt = 0;
      for (size_t t = 0; t < n; ++t) {
        if (R[t] > R[first]) first = t;
        if (R[t] >= R[last]) last = t;
        if (RI[t] >= RI[riAt]) riAt = t;
        if (VOI[t] <= VOI[voiAt]) voiAt = t;
      }
      images += d(long(i) + 1) + " " + row({thresholds[first], R[first], P[first]});
      cntRBest += cR[last];
      sumRBest += sR[last];
      bestTotal += rounded(image.bestCnt);
      riBest += RI[riAt];
      voiBest += VOI[voiAt];
    }
    const double count = double(r->images.size());
    std::vector<double> R(n);
    size_t odsAt = 0, riAt = 0, voiAt = 0;
    std::string coverCurve, riCurve;
    for (size_t t = 0; t < n; ++t) {
      // Covering pools the counts before dividing, while PRI and VoI average over images. Images
      // of 1/2 and 9/10 give 10/12, about 0.83, not the mean 0.7.
      R[t] = part(cntR[t], sumR[t]);
      ri[t] /= count;
      voi[t] /= count;
      // Strict comparisons keep the first of equal levels.
      if (R[t] > R[odsAt]) odsAt = t;
      if (ri[t] > ri[riAt]) riAt = t;
      if (voi[t] < voi[voiAt]) voiAt = t;
      coverCurve += row({thresholds[t], R[t]});
      riCurve += row({thresholds[t], ri[t], voi[t]});
    }
    files.push_back({"eval_cover.txt", row({thresholds[odsAt], R[odsAt], part(cntRBest, sumRBest),
                                            bestTotal / sumR[0]})});
    files.push_back({"eval_cover_th.txt", coverCurve});
    files.push_back({"eval_cover_img.txt", images});
    files.push_back({"eval_RI_VOI.txt", row({thresholds[riAt], ri[riAt], riBest / count,
                                             thresholds[voiAt], voi[voiAt], voiBest / count})});
    files.push_back({"eval_RI_VOI_thr.txt", riCurve});
    // Objects and parts: the summary's own figures, a threshold per common level.
    const FopSummary& f = r->summary.fop;
    // Both files are skipped unless the curve has one point per threshold, as the two are paired
    // by index.
    if (f.curve.size() == n) {
      size_t odsAt = 0;
      std::string curve;
      for (size_t t = 0; t < n; ++t) {
        if (f.curve[t].level == f.ods.level) odsAt = t;
        // Precision comes before recall here, the reverse of the boundary files.
        curve += row({thresholds[t], f.curve[t].precision, f.curve[t].recall, f.curve[t].f});
      }
      files.push_back(
          {"eval_fop.txt", row({thresholds[odsAt], f.ods.precision, f.ods.recall, f.ods.f,
                                f.ois.precision, f.ois.recall, f.ois.f, f.ap})});
      files.push_back({"eval_fop_thr.txt", curve});
    }
  }
  return files;
}

}  // namespace tulvane

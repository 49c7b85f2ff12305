/*
 * Scores merges of neighbouring regions from features of their shared boundary and of the cues on
 * its two sides, and hands that scoring to the greedy merger. The criterion keeps its own copy of
 * the per-basin sums, so the caller's cues stay unchanged. As regions join, their sums are added
 * together, and later heights describe the grown regions.
 */
#include "tulvane/segment/cue_merging.hpp"

#include "tulvane/segment/greedy_merging.hpp"

namespace tulvane {

namespace {

// The learned criterion over the regions' cues, which add up on a merge.
class CueCriterion final : public MergeCriterion {
 public:
  CueCriterion(const std::vector<BasinBoundary>& boundaries, const RegionCues& cues,
               int64_t imageArea, MergeHeight height, MergeTrace* trace)
      : area_(cues.area),
        hist_(cues.histograms),
        labSum_(cues.labSums),
        image_(imageContext(boundaries, cues.nBasins, imageArea)),
        height_(height),
        trace_(trace),
        firstWeighings_(boundaries.size()) {}

  double height(const BasinBoundary& tally, int32_t a, int32_t b) override {
    mergeFeatures(tally, view(a), view(b), image_, features_);
    // Every basin boundary is weighed once before any merge: the trace's
    // first rows.
    if (trace_ != nullptr && firstWeighings_ > 0) {
      // Counts down from the number of boundaries, so weighings repeated after merges add no rows
      // here.
      --firstWeighings_;
      trace_->initial.insert(trace_->initial.end(), features_, features_ + nMergeFeatures);
    }
    return height_(features_);
  }
  bool weighsRegions() const override { return true; }
  void merging(const BasinBoundary& tally, int32_t a, int32_t b) override {
    if (trace_ == nullptr) return;
    // Computed afresh because features_ holds the pair weighed last, which need not be this one.
    // It must run before joined() mixes the two sums.
    mergeFeatures(tally, view(a), view(b), image_, features_);
    trace_->merged.insert(trace_->merged.end(), features_, features_ + nMergeFeatures);
  }
  // The sums of gone are left as they were, so only keep may be weighed afterwards.
  void joined(int32_t keep, int32_t gone) override {
    area_[keep] += area_[gone];
    for (int k = 0; k < cueBins; ++k)
      hist_[size_t(keep) * cueBins + k] += hist_[size_t(gone) * cueBins + k];
    // Region 2 has its three sums at 6, 7 and 8.
    for (int c = 0; c < 3; ++c) labSum_[size_t(keep) * 3 + c] += labSum_[size_t(gone) * 3 + c];
  }

 private:
  RegionView view(int32_t r) const {
    return RegionView{area_[r], &hist_[size_t(r) * cueBins], &labSum_[size_t(r) * 3]};
  }

  std::vector<int64_t> area_;
  std::vector<int32_t> hist_;
  std::vector<int64_t> labSum_;
  ImageContext image_;
  MergeHeight height_;
  MergeTrace* trace_;
  size_t firstWeighings_;
  double features_[nMergeFeatures];
};

}  // namespace

std::vector<RegionMerge> mergeRegionsByCues(const std::vector<BasinBoundary>& boundaries,
                                            const RegionCues& cues, int64_t imageArea,
                                            MergeHeight height, MergeTrace* trace) {
  CueCriterion criterion(boundaries, cues, imageArea, height, trace);
  return mergeGreedily(cues.nBasins, boundaries, criterion);
}

}  // namespace tulvane

/*
 * Grows the forest from photographs with hand-marked boundaries. collectEdgeSamples draws patch
 * centres from each photo through samplesOf and gathers their feature bytes and 16 x 16 labels
 * into one table; trainEdgeModel then has growEdgeTree build each tree from random subsets of that
 * table's rows and features. Photos and trees are handled as indexed tasks that write to their own
 * slots and take their seeds from their index, so the outcome does not hang on which task ends
 * first. Features must be computed as in edgeVotes, which later applies the thresholds chosen
 * here.
 */
#include "tulvane/edges/edge_training.hpp"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "common/task_runner.hpp"
#include "tulvane/edges/edge_channels.hpp"

namespace tulvane {

namespace {

constexpr int leafPixels = edgeLeafSide * edgeLeafSide;
constexpr int maxTargetDims = 64;  // 8 x 8 block means of a label at most
constexpr int bins = 256;

// splitmix64: a small generator whose every output is a fixed function of
// the seed and the draw's number.
struct Generator {
  uint64_t state;
  uint64_t next() {
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Uniform in [0, n), n >= 1 (the slight bias of a modulo does not matter here).
  size_t below(size_t n) { return static_cast<size_t>(next() % n); }
};

// `k` of `items` drawn without replacement (all when k >= size), in drawing order.
template <class T>
std::vector<T> drawSome(std::vector<T> items, size_t k, Generator& g) {
  if (k >= items.size()) return items;
  // A partial shuffle: place i swaps with a random place from i to the end, so an item already
  // drawn cannot come up again.
  for (size_t i = 0; i < k; ++i) std::swap(items[i], items[i + g.below(items.size() - i)]);
  items.resize(k);
  return items;
}

struct PhotoSamples {
  std::vector<uint8_t> features;  // sample-major here: s * edgeFeatureCount + f
  std::vector<uint8_t> labels;
  size_t count = 0;
};

PhotoSamples samplesOf(const EdgeTrainingPhoto& p, const EdgeTrainingSettings& settings,
                       uint64_t seed) {
  PhotoSamples out;
  const int w = p.photo.cols, h = p.photo.rows;
  const size_t n = static_cast<size_t>(w) * h;
  std::vector<float> mean(n, 0.0f);
  std::vector<uint8_t> any(n, 0);
  for (const std::vector<uint8_t>& b : p.boundaries)
    for (size_t i = 0; i < n; ++i)
      if (b[i]) {
        mean[i] += 1.0f;
        any[i] = 1;
      }
  // With no boundary map the divisor is 1, avoiding 0 / 0; the means are then 0 and every centre
  // is a negative.
  const float humans = p.boundaries.empty() ? 1.0f : static_cast<float>(p.boundaries.size());
  for (float& v : mean) v /= humans;

  std::vector<uint32_t> pos, neg;
  for (int y = 0; y < h; y += 2)
    for (int x = 0; x < w; x += 2) {
      // Centres have even coordinates only, so a boundary on an odd row or column would be missed
      // without looking one pixel around.
      bool near = false;
      for (int dy = -1; dy <= 1 && !near; ++dy)
        for (int dx = -1; dx <= 1 && !near; ++dx) {
          const int xx = x + dx, yy = y + dy;
          near = xx >= 0 && yy >= 0 && xx < w && yy < h && any[static_cast<size_t>(yy) * w + xx];
        }
      (near ? pos : neg).push_back(static_cast<uint32_t>(y) * w + x);
    }
  Generator g{seed};
  // Both draws use the same generator, so swapping them would change the samples a given seed
  // yields.
  std::vector<uint32_t> chosen = drawSome(pos, static_cast<size_t>(settings.positives), g);
  const std::vector<uint32_t> negs = drawSome(neg, static_cast<size_t>(settings.negatives), g);
  chosen.insert(chosen.end(), negs.begin(), negs.end());

  const EdgeChannels ch = computeEdgeChannels(p.photo);
  const size_t plane = static_cast<size_t>(ch.width) * ch.height;
  std::vector<EdgeFeatureOffsets> offsets(edgeFeatureCount);
  // The offsets depend on the width of this photo's channel grid, so they are worked out once per
  // photo and shared by its samples.
  for (int i = 0; i < edgeFeatureCount; ++i) offsets[i] = edgeFeatureOffsets(i, ch.width, plane);
  out.count = chosen.size();
  out.features.resize(out.count * edgeFeatureCount);
  out.labels.resize(out.count * leafPixels);
  const int r = edgeLeafSide / 2;
  for (size_t s = 0; s < chosen.size(); ++s) {
    const int x = static_cast<int>(chosen[s] % w), y = static_cast<int>(chosen[s] / w);
    const size_t base = static_cast<size_t>(y / 2) * ch.width + x / 2;
    uint8_t* f = &out.features[s * edgeFeatureCount];
    for (int i = 0; i < edgeFeatureCount; ++i) {
      const EdgeFeatureOffsets& o = offsets[i];
      f[i] = o.pair ? static_cast<uint8_t>((static_cast<int>(ch.sim[base + o.a]) -
                                            static_cast<int>(ch.sim[base + o.b]) + 255) >>
                                           1)
                    : ch.reg[base + o.a];
    }
    uint8_t* l = &out.labels[s * leafPixels];
    for (int ly = 0; ly < edgeLeafSide; ++ly)
      for (int lx = 0; lx < edgeLeafSide; ++lx) {
        // The same placement as in edgeVotes: label pixel (0, 0) lies 8 up and left of the centre.
        // Pixels outside the photo count as no boundary.
        const int xx = x - r + lx, yy = y - r + ly;
        float v = 0.0f;
        if (xx >= 0 && yy >= 0 && xx < w && yy < h) v = mean[static_cast<size_t>(yy) * w + xx];
        // Rounds to the nearest byte: a pixel marked in 2 of 5 maps has mean 0.4 and label 102.
        l[ly * edgeLeafSide + lx] = static_cast<uint8_t>(v * 255.0f + 0.5f);
      }
  }
  return out;
}

}  // namespace

// Derives a separate seed for each photo or tree from the common one. The same pair gives the same
// result, and a and b enter differently, so the mix is not symmetric.
uint64_t mixEdgeSeed(uint64_t a, uint64_t b) {
  Generator g{a * 0x100000001B3ull ^ (b + 0x632BE59BD9B4E019ull)};
  g.next();
  return g.next();
}

bool collectEdgeSamples(size_t photoCount,
                        const std::function<bool(size_t, EdgeTrainingPhoto&)>& photoAt,
                        const EdgeTrainingSettings& settings, EdgeSamples& samples) {
  std::vector<PhotoSamples> parts(photoCount);
  // The parts are sized beforehand and each task writes only its own, so no lock is needed. A
  // return value other than photoCount is taken as failure, and samples is then left untouched.
  const size_t failed = runIndexedTasks(photoCount, settings.threads, [&](size_t i) {
    EdgeTrainingPhoto photo;
    if (!photoAt(i, photo)) return false;
    // The offset keeps photo seeds apart from tree seeds, which trainEdgeModel derives from 0
    // upwards.
    parts[i] = samplesOf(photo, settings, mixEdgeSeed(settings.seed, 1000003ull + i));
    return true;
  });
  if (failed != photoCount) return false;
  size_t total = 0;
  for (const PhotoSamples& p : parts) total += p.count;
  samples.count = total;
  // The table is turned from sample-major to feature-major here, so that growEdgeTree can scan one
  // feature as a contiguous column of `total` bytes. Each sample has 3328 + 3900 = 7228 features.
  samples.features.assign(total * edgeFeatureCount, 0);
  samples.labels.clear();
  samples.labels.reserve(total * leafPixels);
  size_t at = 0;
  for (PhotoSamples& p : parts) {
    for (size_t s = 0; s < p.count; ++s)
      for (int f = 0; f < edgeFeatureCount; ++f)
        samples.features[static_cast<size_t>(f) * total + at + s] =
            p.features[s * edgeFeatureCount + f];
    samples.labels.insert(samples.labels.end(), p.labels.begin(), p.labels.end());
    at += p.count;
    // Frees each part once copied, so the two layouts do not both stay in memory in full until the
    // end.
    p = PhotoSamples();
  }
  return true;
}

EdgeForestTree growEdgeTree(const EdgeSamples& samples, const EdgeTrainingSettings& settings,
                            uint64_t seed) {
  Generator g{seed};
  const size_t n = samples.count;
  std::vector<uint32_t> all(n);
  for (size_t i = 0; i < n; ++i) all[i] = static_cast<uint32_t>(i);
  std::vector<uint32_t> rows =
      drawSome(all, static_cast<size_t>(settings.sampleFraction * static_cast<double>(n)), g);
  // Ascending rows read the table front to back, and the stable partition further down keeps that
  // order inside each node.
  std::sort(rows.begin(), rows.end());
  std::vector<int> allFeatures(edgeFeatureCount);
  for (int i = 0; i < edgeFeatureCount; ++i) allFeatures[i] = i;
  // At least one feature must remain, as below() would otherwise take a remainder by zero.
  const size_t featureCount = std::max<size_t>(
      1, static_cast<size_t>(settings.featureFraction * static_cast<double>(edgeFeatureCount)));
  const std::vector<int> features = drawSome(allFeatures, featureCount, g);

  // The split targets: block means of the labels in [0, 1].
  const int block = settings.targetBlock;
  // The block side has to divide 16. A side of 2 gives 8 x 8 = 64 targets, the most the fixed
  // arrays hold; 4 gives 16.
  const int perRow = edgeLeafSide / block;
  const int targetDims = perRow * perRow;
  const float blockNorm = 1.0f / (255.0f * static_cast<float>(block * block));
  std::vector<float> target(n * targetDims, 0.0f);
  std::vector<double> targetSquares(n, 0.0);
  for (uint32_t s : rows) {
    const uint8_t* l = &samples.labels[static_cast<size_t>(s) * leafPixels];
    float* t = &target[static_cast<size_t>(s) * targetDims];
    for (int y = 0; y < edgeLeafSide; ++y)
      for (int x = 0; x < edgeLeafSide; ++x)
        t[(y / block) * perRow + x / block] +=
            static_cast<float>(l[y * edgeLeafSide + x]) * blockNorm;
    // With each sample's squared length stored, a group's squared error follows from sums alone:
    // the sum of squares minus the squared length of the sum over the count. Single targets 0, 0,
    // 1, 1 give 2 - 4 / 4 = 1; split into equal pairs, both errors are 0 and the gain is 1.
    double q = 0.0;
    for (int d = 0; d < targetDims; ++d) q += static_cast<double>(t[d]) * t[d];
    targetSquares[s] = q;
  }

  struct Pending {
    size_t begin, end;
    int depth;
  };
  EdgeForestTree tree;
  std::vector<Pending> pending;
  tree.nodes.emplace_back();
  pending.push_back({0, rows.size(), 0});
  std::vector<double> count(bins), sums(static_cast<size_t>(bins) * maxTargetDims), squares(bins);
  const size_t minLeaf = static_cast<size_t>(std::max(1, settings.minLeaf));
  // Nodes are handled in the order they were added, and the loop ends when none was appended.
  // pending[k] describes tree.nodes[k], and is copied because push_back may move the vector's
  // storage.
  for (size_t k = 0; k < tree.nodes.size(); ++k) {
    const Pending node = pending[k];
    const size_t m = node.end - node.begin;
    double total[maxTargetDims] = {};
    double totalSquares = 0.0;
    for (size_t i = node.begin; i < node.end; ++i) {
      const float* t = &target[static_cast<size_t>(rows[i]) * targetDims];
      for (int d = 0; d < targetDims; ++d) total[d] += t[d];
      totalSquares += targetSquares[rows[i]];
    }
    double norm = 0.0;
    for (int d = 0; d < targetDims; ++d) norm += total[d] * total[d];
    const double error = totalSquares - norm / static_cast<double>(m);
    int bestFeature = -1, bestThreshold = 0;
    // Starting slightly above zero refuses splits whose gain is mere rounding noise. Later
    // comparisons are strict, so on a tie the earlier trial and lower threshold stay.
    double bestGain = 1e-9;
    if (node.depth < settings.maxDepth && m >= 2 * minLeaf && error > 1e-9) {
      for (int trial = 0; trial < settings.featuresPerNode; ++trial) {
        const int f = features[g.below(features.size())];
        const uint8_t* column = &samples.features[static_cast<size_t>(f) * n];
        std::fill(count.begin(), count.end(), 0.0);
        std::fill(sums.begin(), sums.end(), 0.0);
        std::fill(squares.begin(), squares.end(), 0.0);
        for (size_t i = node.begin; i < node.end; ++i) {
          const uint32_t s = rows[i];
          const int b = column[s];
          count[b] += 1.0;
          squares[b] += targetSquares[s];
          const float* t = &target[static_cast<size_t>(s) * targetDims];
          double* sb = &sums[static_cast<size_t>(b) * targetDims];
          for (int d = 0; d < targetDims; ++d) sb[d] += t[d];
        }
        double leftCount = 0.0, leftSquares = 0.0, left[maxTargetDims] = {};
        // Threshold 255 is left out because it would send all samples left. An empty bin repeats
        // the previous split and is skipped. The right side only shrinks, hence the break: with 10
        // samples at 40, 30 at 90 and minLeaf 8, threshold 40 is scored (10 against 30) and 90
        // ends the scan.
        for (int b = 0; b < bins - 1; ++b) {
          if (count[b] == 0.0) continue;
          leftCount += count[b];
          leftSquares += squares[b];
          const double* sb = &sums[static_cast<size_t>(b) * targetDims];
          for (int d = 0; d < targetDims; ++d) left[d] += sb[d];
          const double rightCount = static_cast<double>(m) - leftCount;
          if (leftCount < static_cast<double>(minLeaf)) continue;
          if (rightCount < static_cast<double>(minLeaf)) break;
          double ln = 0.0, rn = 0.0;
          for (int d = 0; d < targetDims; ++d) {
            ln += left[d] * left[d];
            const double r = total[d] - left[d];
            rn += r * r;
          }
          // The right side's sums come by subtracting the left's from the totals, so one pass over
          // the bins scores each threshold.
          const double splitError =
              (leftSquares - ln / leftCount) + ((totalSquares - leftSquares) - rn / rightCount);
          const double gain = error - splitError;
          if (gain > bestGain) {
            bestGain = gain;
            bestFeature = f;
            bestThreshold = b;
          }
        }
      }
    }
    if (bestFeature < 0) {
      // A leaf: the mean label.
      const uint32_t leaf = static_cast<uint32_t>(tree.leaves.size() / leafPixels);
      std::vector<double> acc(leafPixels, 0.0);
      for (size_t i = node.begin; i < node.end; ++i) {
        const uint8_t* l = &samples.labels[static_cast<size_t>(rows[i]) * leafPixels];
        for (int p = 0; p < leafPixels; ++p) acc[p] += l[p];
      }
      for (int p = 0; p < leafPixels; ++p) {
        // Adding 0.5 makes the cast round: labels 100 and 103 average 101.5 and give 102.
        const double v = acc[p] / static_cast<double>(m) + 0.5;
        tree.leaves.push_back(static_cast<uint8_t>(v >= 255.0 ? 255.0 : v));
      }
      tree.nodes[k].feature = -1;
      tree.nodes[k].child = leaf;
      continue;
    }
    const uint8_t* column = &samples.features[static_cast<size_t>(bestFeature) * n];
    // Reorders only this node's stretch of rows, so the children own adjacent ranges and need no
    // lists of their own. The test must stay `<=`, as in edgeVotes.
    const auto middle =
        std::stable_partition(rows.begin() + static_cast<std::ptrdiff_t>(node.begin),
                              rows.begin() + static_cast<std::ptrdiff_t>(node.end),
                              [&](uint32_t s) { return column[s] <= bestThreshold; });
    const size_t split = static_cast<size_t>(middle - rows.begin());
    tree.nodes[k].feature = bestFeature;
    tree.nodes[k].threshold = static_cast<uint8_t>(bestThreshold);
    // Taken before the two nodes are appended, this is the first child's index, and the second
    // follows directly. Both land after node k, as decodeEdgeModel demands. The two ranges must be
    // pushed in the same order to keep pending aligned with the nodes.
    tree.nodes[k].child = static_cast<uint32_t>(tree.nodes.size());
    tree.nodes.emplace_back();
    tree.nodes.emplace_back();
    pending.push_back({node.begin, split, node.depth + 1});
    pending.push_back({split, node.end, node.depth + 1});
  }
  return tree;
}

EdgeModel trainEdgeModel(const EdgeSamples& samples, const EdgeTrainingSettings& settings) {
  EdgeModel model;
  model.trees.resize(static_cast<size_t>(std::max(1, settings.trees)));
  runIndexedTasks(model.trees.size(), settings.threads, [&](size_t t) {
    model.trees[t] = growEdgeTree(samples, settings, mixEdgeSeed(settings.seed, t));
    return true;
  });
  return model;
}

}  // namespace tulvane

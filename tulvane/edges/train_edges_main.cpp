// Trains the boundary detector's model (tools/train_edges.sh runs it):
//
//   tulvane_train_edges IMAGES TRUTH MODEL [--seed N] [--threads N]
//       [--positives N] [--negatives N] [--trees N] [--features-per-node N]
//       [--min-leaf N] [--max-depth N] [--target-block 2|4|8|16] [--limit N]
//
// IMAGES holds the .jpg photographs, TRUTH their <stem>.mat human
// segmentations; photographs are taken in byte order of their names (the
// first N with --limit). The model is written to MODEL.
#include <dirent.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/atomic_file.hpp"
#include "formats/benchmark/truth_files.hpp"
#include "formats/images/image_codecs.hpp"
#include "tulvane/edges/edge_training.hpp"

using namespace tulvane;

namespace {

// The tail must be shorter than the whole name, so a file called just ".jpg" does not match and no
// stem is ever empty.
bool endsWith(const std::string& s, const std::string& tail) {
  return s.size() > tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Returns 2 so that main can pass it straight on; failures after the arguments are accepted give 1
// instead.
int usage() {
  std::fprintf(stderr,
               "Usage: tulvane_train_edges IMAGES TRUTH MODEL [--seed N] [--threads N] "
               "[--positives N] [--negatives N] [--trees N] [--features-per-node N] "
               "[--min-leaf N] [--max-depth N] [--target-block 2|4|8|16] [--limit N]\n");
  return 2;
}

}  // namespace

// Works in stages: arguments, list of stems, samples, forest, model file. Each stage returns on
// failure, so MODEL is not written unless sampling succeeded for the whole list.
int main(int argc, char** argv) {
  std::vector<std::string> positional;
  EdgeTrainingSettings settings;
  // Negative means no limit. Since negative option values are refused, --limit cannot set this;
  // --limit 0 empties the list and ends in the "No .jpg" error.
  long limit = -1;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--", 0) == 0) {
      // Each option takes a value, so one standing last is a usage error.
      if (i + 1 >= argc) return usage();
      char* end = nullptr;
      const long long v = std::strtoll(argv[++i], &end, 10);
      if (*end != '\0' || v < 0) return usage();
      // Threads and trees are raised to at least 1, so --threads 0 means 1. A block side outside
      // 2, 4, 8 and 16 fails its condition and falls through to the usage error, like an unknown
      // name.
      if (a == "--seed")
        settings.seed = static_cast<uint64_t>(v);
      else if (a == "--threads")
        settings.threads = static_cast<int>(std::max(1LL, v));
      else if (a == "--positives")
        settings.positives = static_cast<int>(v);
      else if (a == "--negatives")
        settings.negatives = static_cast<int>(v);
      else if (a == "--trees")
        settings.trees = static_cast<int>(std::max(1LL, v));
      else if (a == "--features-per-node")
        settings.featuresPerNode = static_cast<int>(v);
      else if (a == "--min-leaf")
        settings.minLeaf = static_cast<int>(v);
      else if (a == "--max-depth")
        settings.maxDepth = static_cast<int>(v);
      else if (a == "--limit")
        limit = static_cast<long>(v);
      else if (a == "--target-block" && (v == 2 || v == 4 || v == 8 || v == 16))
        settings.targetBlock = static_cast<int>(v);
      else
        return usage();
    } else {
      positional.push_back(a);
    }
  }
  if (positional.size() != 3) return usage();
  const std::string images = positional[0], truth = positional[1], modelPath = positional[2];

  std::vector<std::string> stems;
  if (DIR* dir = opendir(images.c_str())) {
    while (dirent* e = readdir(dir)) {
      const std::string name = e->d_name;
      if (endsWith(name, ".jpg")) stems.push_back(name.substr(0, name.size() - 4));
    }
    closedir(dir);
  } else {
    std::fprintf(stderr, "Cannot list %s\n", images.c_str());
    return 1;
  }
  // readdir gives no particular order. Sorting before the cut fixes which photographs --limit
  // keeps and the index each one has, and the sampling draws depend on that index.
  std::sort(stems.begin(), stems.end());
  if (limit >= 0 && static_cast<size_t>(limit) < stems.size()) stems.resize(limit);
  if (stems.empty()) {
    std::fprintf(stderr, "No .jpg photograph in %s\n", images.c_str());
    return 1;
  }

  const auto start = std::chrono::steady_clock::now();
  // One slot per photograph, filled by the callback below, so that a failure can be reported after
  // collectEdgeSamples returns.
  std::vector<std::string> errors(stems.size());
  EdgeSamples samples;
  const bool ok = collectEdgeSamples(
      stems.size(),
      [&](size_t i, EdgeTrainingPhoto& photo) {
        photo.photo = readImage(images + "/" + stems[i] + ".jpg", ReadMode::colour);
        if (photo.photo.empty()) {
          errors[i] = "Cannot read " + images + "/" + stems[i] + ".jpg";
          return false;
        }
        std::vector<HumanSegmentation> humans;
        if (!readMatTruth(truth + "/" + stems[i] + ".mat", humans, errors[i])) return false;
        for (const HumanSegmentation& h : humans) {
          // The boundary maps are flat row-major arrays read with the photograph's width. A 481 x
          // 321 map beside a 321 x 481 photograph has the right number of pixels but its rows
          // would be misread, so both sides are compared.
          if (h.boundaries.width != photo.photo.cols || h.boundaries.height != photo.photo.rows) {
            errors[i] = "The ground truth of " + stems[i] + " is not the photograph's size";
            return false;
          }
          // Maps are appended, one per human, so photo.boundaries has to be empty when the
          // callback is entered.
          photo.boundaries.push_back(h.boundaries.pixels);
        }
        return true;
      },
      settings, samples);
  if (!ok) {
    // Only the first message in name order is printed, even if several photographs failed.
    for (const std::string& e : errors)
      if (!e.empty()) {
        std::fprintf(stderr, "%s\n", e.c_str());
        break;
      }
    return 1;
  }
  const auto sampled = std::chrono::steady_clock::now();
  const EdgeModel model = trainEdgeModel(samples, settings);
  // Taken before encoding and writing, so the training time printed below leaves both out.
  const auto trained = std::chrono::steady_clock::now();
  const std::string bytes = encodeEdgeModel(model);
  // The model is encoded in memory first, and the file is written from the finished bytes.
  if (writeFileAtomically(modelPath, bytes) != AtomicWrite::ok) {
    std::fprintf(stderr, "Cannot write %s\n", modelPath.c_str());
    return 1;
  }
  size_t nodes = 0;
  for (const EdgeForestTree& t : model.trees) nodes += t.nodes.size();
  std::printf(
      "%zu photographs, %zu samples, %zu trees, %zu nodes, %zu bytes; sampling %.1f s, "
      "training %.1f s\n",
      stems.size(), samples.count, model.trees.size(), nodes, bytes.size(),
      std::chrono::duration<double>(sampled - start).count(),
      std::chrono::duration<double>(trained - sampled).count());
  return 0;
}

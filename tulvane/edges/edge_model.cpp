/*
 * Converts the forest to and from its file bytes, finds the installed file, and maps a feature
 * number to the cells it reads. loadInstalledEdgeModel picks the first candidate path that exists,
 * readEdgeModel loads its bytes, and decodeEdgeModel checks them. That check establishes what the
 * tree walk in edgeVotes relies on: features in range, children after their parent, leaf numbers
 * within the leaves. Encoder and decoder must change together, along with the version number.
 */
#include "tulvane/edges/edge_model.hpp"

#include <fstream>
#include <sstream>

#include "common/program_modules.hpp"

namespace tulvane {

// A const pointer at namespace scope has internal linkage by default; the extern declaration in
// the header, seen first, makes it visible elsewhere.
const char* const edgeModelFileName = "tulvane_edges.model";

namespace {

const char signature[8] = {'T', 'V', 'E', 'D', 'G', 'E', 'S', '1'};
constexpr size_t leafBytes = static_cast<size_t>(edgeLeafSide) * edgeLeafSide;
// The size in the file, three 32-bit values, not sizeof(EdgeForestNode).
constexpr size_t nodeBytes = 12;

void putU32(std::string& out, uint32_t v) {
  for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFFu));
}

// Refers to the caller's string, which must outlive it. `at` moves only after a length check, so
// left() cannot wrap below zero.
struct Reader {
  const std::string& bytes;
  size_t at = 0;
  size_t left() const { return bytes.size() - at; }
  bool u32(uint32_t& v) {
    if (left() < 4) return false;
    v = 0;
    // The cast through uint8_t stops a signed char of 0x80 or more from filling the higher bits
    // with ones.
    for (int k = 0; k < 4; ++k)
      v |= static_cast<uint32_t>(static_cast<uint8_t>(bytes[at + k])) << (8 * k);
    at += 4;
    return true;
  }
};

// Centres of five equal strips of the 16 cells, rounded down: 1, 4, 8, 11, 14.
int gridPosition(int k) { return (2 * k + 1) * edgePatchCells / (2 * edgeGridPoints); }

}  // namespace

EdgeFeatureOffsets edgeFeatureOffsets(int index, int width, size_t plane) {
  EdgeFeatureOffsets f;
  if (index < edgeLookupFeatures) {
    // Index 300 is channel 1 with remainder 44, thus row 2, column 12.
    const int c = index / (edgePatchCells * edgePatchCells);
    const int r = index % (edgePatchCells * edgePatchCells);
    f.a = c * plane + static_cast<size_t>(r / edgePatchCells) * width + r % edgePatchCells;
    return f;
  }
  f.pair = true;
  const int j = index - edgeLookupFeatures;
  const int c = j / edgePairsPerChannel;
  int p = j % edgePairsPerChannel;
  const int points = edgeGridPoints * edgeGridPoints;
  int a = 0;
  // Point 0 pairs with 24 later points, point 1 with 23, and so on; the loop skips whole groups.
  // For p = 25 it subtracts 24, leaving a = 1 and p = 1, so b = 3. The last, p = 299, is the pair
  // (23, 24).
  while (p >= points - 1 - a) {
    p -= points - 1 - a;
    ++a;
  }
  const int b = a + 1 + p;
  auto offset = [&](int q) {
    return c * plane + static_cast<size_t>(gridPosition(q / edgeGridPoints)) * width +
           gridPosition(q % edgeGridPoints);
  };
  f.a = offset(a);
  f.b = offset(b);
  return f;
}

std::string encodeEdgeModel(const EdgeModel& model) {
  std::string out(signature, sizeof signature);
  putU32(out, edgeModelVersion);
  putU32(out, 13);
  putU32(out, edgeFeatureCount);
  putU32(out, edgeLeafSide);
  putU32(out, static_cast<uint32_t>(model.trees.size()));
  for (const EdgeForestTree& tree : model.trees) {
    putU32(out, static_cast<uint32_t>(tree.nodes.size()));
    putU32(out, static_cast<uint32_t>(tree.leaves.size() / leafBytes));
    for (const EdgeForestNode& node : tree.nodes) {
      putU32(out, static_cast<uint32_t>(node.feature));
      putU32(out, node.threshold);
      putU32(out, node.child);
    }
    out.append(reinterpret_cast<const char*>(tree.leaves.data()), tree.leaves.size());
  }
  return out;
}

// The model is emptied at once and filled only after the last check, so a failure leaves it
// without trees, not half read.
bool decodeEdgeModel(const std::string& bytes, EdgeModel& model, std::string& reason) {
  model.trees.clear();
  if (bytes.size() < sizeof signature || bytes.compare(0, sizeof signature, signature, 8) != 0) {
    reason = "is not a boundary detector model";
    return false;
  }
  Reader in{bytes, sizeof signature};
  uint32_t version = 0, channels = 0, features = 0, side = 0, trees = 0;
  if (!in.u32(version) || !in.u32(channels) || !in.u32(features) || !in.u32(side) ||
      !in.u32(trees)) {
    reason = "is cut short";
    return false;
  }
  if (version != edgeModelVersion || channels != 13 || features != edgeFeatureCount ||
      side != edgeLeafSide) {
    reason = "is a model of another version";
    return false;
  }
  if (trees == 0) {
    reason = "holds no tree";
    return false;
  }
  // Each tree takes at least its two counts and one node.
  if (trees > in.left() / (8 + nodeBytes)) {
    reason = "is cut short";
    return false;
  }
  std::vector<EdgeForestTree> out(trees);
  for (EdgeForestTree& tree : out) {
    uint32_t nodes = 0, leaves = 0;
    // The node count is bounded before the subtraction, which therefore cannot wrap, and dividing
    // instead of multiplying avoids overflow. These bounds also let the reads in the node loop
    // ignore their results.
    if (!in.u32(nodes) || !in.u32(leaves) || nodes == 0 || nodes > in.left() / nodeBytes ||
        leaves > (in.left() - nodes * nodeBytes) / leafBytes) {
      reason = "is cut short";
      return false;
    }
    tree.nodes.resize(nodes);
    for (uint32_t i = 0; i < nodes; ++i) {
      uint32_t feature = 0, threshold = 0, child = 0;
      in.u32(feature);
      in.u32(threshold);
      in.u32(child);
      EdgeForestNode& node = tree.nodes[i];
      node.feature = static_cast<int32_t>(feature);
      // The second child is child + 1, so the first may be nodes - 2 at most: in a tree of 5
      // nodes, the root's may be 1 to 3. The last node can thus only be a leaf, and a tree with no
      // leaves is refused here.
      if (node.feature == -1) {
        if (child >= leaves) {
          reason = "has a leaf number past its leaves";
          return false;
        }
      } else if (node.feature < 0 || node.feature >= edgeFeatureCount || threshold > 255) {
        reason = "has a node with a feature or threshold out of range";
        return false;
      } else if (child <= i || child >= nodes - 1) {
        reason = "has a node whose children are not after it in its tree";
        return false;
      }
      node.threshold = static_cast<uint8_t>(threshold);
      node.child = child;
    }
    tree.leaves.assign(bytes.begin() + static_cast<std::ptrdiff_t>(in.at),
                       bytes.begin() + static_cast<std::ptrdiff_t>(in.at + leaves * leafBytes));
    in.at += leaves * leafBytes;
  }
  if (in.left() != 0) {
    reason = "has bytes after its last tree";
    return false;
  }
  model.trees = std::move(out);
  return true;
}

bool readEdgeModel(const std::string& path, EdgeModel& model, std::string& error) {
  if (!moduleFileExists(path)) {
    error = "Cannot read the boundary detector model " + path + ": not a regular file";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << in.rdbuf();
  // Catches a file that did not open. An empty one goes on to decodeEdgeModel, which refuses it
  // for lacking the signature.
  if (!in && !in.eof()) {
    error = "Cannot read the boundary detector model " + path;
    return false;
  }
  std::string reason;
  if (!decodeEdgeModel(bytes.str(), model, reason)) {
    error = "The boundary detector model " + path + " " + reason;
    return false;
  }
  return true;
}

std::vector<std::string> edgeModelCandidates(const std::string& programDir) {
  std::vector<std::string> out;
  if (programDir.empty() || programDir[0] != '/') return out;
  std::string dir = programDir;
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  out.push_back(dir + "/" + edgeModelFileName);
  out.push_back(dir + "/../share/tulvane/" + edgeModelFileName);
  return out;
}

bool loadInstalledEdgeModel(EdgeModel& model, std::string& error) {
  const std::string dir = programDirectory();
  const std::vector<std::string> candidates = edgeModelCandidates(dir);
  if (candidates.empty()) {
    error = std::string("Cannot find the boundary detector model ") + edgeModelFileName +
            ": the program's directory is unknown";
    return false;
  }
  // The first existing file decides: if it cannot be decoded, the next candidate is not tried.
  for (const std::string& path : candidates)
    if (moduleFileExists(path)) return readEdgeModel(path, model, error);
  error = std::string("Cannot find the boundary detector model ") + edgeModelFileName +
          ": not beside the program or in " + dir + "/../share/tulvane";
  return false;
}

}  // namespace tulvane

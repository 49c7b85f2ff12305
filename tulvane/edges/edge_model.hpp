// The learned boundary detector's model: a forest of decision trees over the
// features of a 32 x 32 patch of channels (edge_channels.hpp), each leaf
// holding the boundary strengths of the 16 x 16 pixels around the patch's
// centre.
//
// Features. A patch is the 16 x 16 cells of channels whose top-left cell is
// (x / 2, y / 2) for the pixel (x, y) of the photograph at its centre (x and
// y even). Feature i, 0 <= i < edgeFeatureCount, is one byte:
//   i < edgeLookupFeatures: channel c = i / 256, cell (i % 16, (i / 16) % 16)
//       of the `reg` channels;
//   else the difference of two points of a 5 x 5 grid on the `sim` channels,
//       (sim[a] - sim[b] + 255) / 2, for channel c and each pair a < b of the
//       grid's 25 points (300 pairs per channel).
// A node sends a patch to its first child when its feature is at most the
// node's threshold, to the second otherwise.
//
// File. Little-endian throughout:
//   8 bytes "TVEDGES1", uint32 version (1), uint32 channel count (13),
//   uint32 feature count, uint32 leaf side (16), uint32 tree count,
//   then per tree: uint32 node count, uint32 leaf count, then each node
//   (int32 feature or -1 for a leaf, uint32 threshold (0..255), uint32 first
//   child or leaf number), then each leaf's 256 bytes (row-major).
// A node's children come after it in its tree, so a walk always ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tulvane {

constexpr int edgePatchCells = 16;  // cells per side of the patch
constexpr int edgeGridPoints = 5;   // the self-similarity grid, per side
constexpr int edgeLeafSide = 16;    // pixels per side of a leaf's strengths
constexpr int edgeLookupFeatures = 13 * edgePatchCells * edgePatchCells;
constexpr int edgePairsPerChannel =
    edgeGridPoints * edgeGridPoints * (edgeGridPoints * edgeGridPoints - 1) / 2;
constexpr int edgeFeatureCount = edgeLookupFeatures + 13 * edgePairsPerChannel;
constexpr uint32_t edgeModelVersion = 1;

struct EdgeForestNode {
  int32_t feature = -1;   // -1: a leaf
  uint8_t threshold = 0;  // to the first child when the feature <= threshold
  uint32_t child = 0;     // the first child (the second is child + 1), or the leaf's number
};

struct EdgeForestTree {
  std::vector<EdgeForestNode> nodes;  // nodes[0] is the root
  // leaves.size() == leaf count * 256: boundary strength (0..255) of the
  // leaf side x leaf side pixels, row-major, centred on the patch's pixel.
  std::vector<uint8_t> leaves;
};

struct EdgeModel {
  std::vector<EdgeForestTree> trees;
};

// ---- query --------------------------------------------------------------------------

// Where feature `index` reads, as offsets from a patch's top-left cell in the
// channel planes of a grid `width` cells wide and `plane` cells per channel:
// a lookup reads reg[base + a]; a pair reads sim[base + a] and sim[base + b].
struct EdgeFeatureOffsets {
  bool pair = false;
  size_t a = 0, b = 0;
};
EdgeFeatureOffsets edgeFeatureOffsets(int index, int width, size_t plane);

// ---- files -----------------------------------------------------------------------------

// The model's file bytes.
std::string encodeEdgeModel(const EdgeModel& model);
// The model of `bytes`. False with a one-line reason (no newline) when the
// bytes are not such a model: another signature or version, counts beyond the
// bytes present, a feature out of range, a child not after its node or past
// the tree, a leaf number past the leaves, bytes left over, no tree.
bool decodeEdgeModel(const std::string& bytes, EdgeModel& model, std::string& reason);
// Reads and decodes the file at `path`; the reason names the file.
bool readEdgeModel(const std::string& path, EdgeModel& model, std::string& error);

// The model file's name, and where it is looked for when no path is given:
// beside the program (the build tree), then <prefix>/share/tulvane/ for a
// program in <prefix>/bin/. None when the program's directory is unknown.
extern const char* const edgeModelFileName;
std::vector<std::string> edgeModelCandidates(const std::string& programDir);
// The first candidate that exists, read; false with one line naming where it
// was looked for, or why it could not be read.
bool loadInstalledEdgeModel(EdgeModel& model, std::string& error);

}  // namespace tulvane

/*
 * Checks the boundary detector's model from two sides: the arithmetic that turns a feature index
 * into offsets in the channel planes, and the binary file that carries a forest. The file tests
 * encode a random forest, then decode it whole, cut short, or with one number overwritten, and
 * expect a refusal to give its exact reason. The reading tests add the file's path to that reason,
 * and the candidate test fixes where a model is looked for. Each test builds its own model or
 * bytes, so they share no state and may run in any order.
 */
#include "tulvane/edges/edge_model.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <utility>

#include "edge_test_models.hpp"
#include "tests/support/files.hpp"

using namespace tulvane;

namespace {

using namespace test_support;

TEST(EdgeFeatureOffsets, LookupsReadOneCellOfOneChannel) {
  const int width = 30;
  const size_t plane = 30 * 40;
  struct Case {
    int index;
    size_t a;
  };
  // An index below the pairs is channel * 256 + row * 16 + column, and its offset is channel *
  // plane + row * width + column. So 16 is the start of row 1, at offset 30, and 12 * 256 + 17 is
  // row 1, column 1 of channel 12.
  const Case cases[] = {
      {0, 0},
      {1, 1},
      {15, 15},
      {16, width},
      {255, 15 * width + 15},
      {256, plane},
      {12 * 256 + 17, 12 * plane + width + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    const EdgeFeatureOffsets f = edgeFeatureOffsets(c.index, width, plane);
    EXPECT_FALSE(f.pair);
    EXPECT_EQ(f.a, c.a);
  }
}

TEST(EdgeFeatureOffsets, PairsAreEveryTwoGridPointsOnce) {
  const int width = 30;
  const size_t plane = 30 * 40;
  for (int c = 0; c < 13; ++c) {
    SCOPED_TRACE(c);
    std::set<std::pair<size_t, size_t>> seen;
    for (int p = 0; p < edgePairsPerChannel; ++p) {
      const EdgeFeatureOffsets f =
          edgeFeatureOffsets(edgeLookupFeatures + c * edgePairsPerChannel + p, width, plane);
      ASSERT_TRUE(f.pair);
      // Both offsets must reach the channel's start before it is subtracted below, because the
      // subtraction is unsigned and would wrap round to a huge value.
      ASSERT_GE(f.a, c * plane);
      ASSERT_GE(f.b, c * plane);
      const size_t a = f.a - c * plane, b = f.b - c * plane;
      ASSERT_LT(a % width, 16u);
      ASSERT_LT(a / width, 16u);
      ASSERT_LT(b % width, 16u);
      ASSERT_LT(b / width, 16u);
      // With the smaller offset always first, a pair has only one spelling, so the set also
      // exposes a pair that returns with its ends swapped.
      ASSERT_LT(a, b);
      seen.insert({a, b});
    }
    // 300 is 25 * 24 / 2, the number of unordered pairs among 25 points.
    EXPECT_EQ(seen.size(), 300u);
  }
}

bool sameModel(const EdgeModel& a, const EdgeModel& b) {
  if (a.trees.size() != b.trees.size()) return false;
  for (size_t t = 0; t < a.trees.size(); ++t) {
    const EdgeForestTree &x = a.trees[t], &y = b.trees[t];
    // The node counts are compared first, so the loop below can index both trees with one k.
    if (x.leaves != y.leaves || x.nodes.size() != y.nodes.size()) return false;
    for (size_t k = 0; k < x.nodes.size(); ++k)
      if (x.nodes[k].feature != y.nodes[k].feature ||
          x.nodes[k].threshold != y.nodes[k].threshold || x.nodes[k].child != y.nodes[k].child)
        return false;
  }
  return true;
}

TEST(EdgeModelFile, RoundTrips) {
  const EdgeModel model = edge_tests::randomModel(3, 7, 11);
  const std::string bytes = encodeEdgeModel(model);
  EdgeModel back;
  std::string reason;
  ASSERT_TRUE(decodeEdgeModel(bytes, back, reason)) << reason;
  EXPECT_TRUE(sameModel(model, back));
  // Encoding again also catches a difference in anything sameModel does not compare.
  EXPECT_EQ(encodeEdgeModel(back), bytes);
}

TEST(EdgeModelFile, EveryShorterPrefixIsRefused) {
  const std::string bytes = encodeEdgeModel(edge_tests::randomModel(2, 3, 4));
  // Starts at the empty string and stops one byte short of the whole file, so every cut is tried,
  // in the header as well as inside a tree.
  for (size_t n = 0; n < bytes.size(); ++n) {
    EdgeModel model;
    std::string reason;
    ASSERT_FALSE(decodeEdgeModel(bytes.substr(0, n), model, reason)) << n;
    EXPECT_FALSE(reason.empty());
  }
}

// Overwrites four bytes in place, lowest byte first, whatever the byte order of the machine. The
// string must already reach at + 4, since nothing here grows it.
void putU32(std::string& bytes, size_t at, uint32_t v) {
  for (int k = 0; k < 4; ++k) bytes[at + k] = static_cast<char>((v >> (8 * k)) & 0xFF);
}

TEST(EdgeModelFile, DamagedFilesAreRefusedWithTheirReason) {
  // One tree: a split (node 0) and two leaves (nodes 1, 2).
  const std::string good = encodeEdgeModel(edge_tests::randomModel(1, 1, 8));
  // Eight signature bytes and five 4-byte numbers put the first tree at 28. Its node count is at
  // 28 and its leaf count at 32, so node 0 starts at 36. A node takes 12 bytes: feature, threshold
  // at + 4 and child at + 8.
  const size_t header = 8 + 5 * 4, firstNode = header + 8;
  struct Case {
    const char* name;
    size_t at;
    uint32_t value;
    const char* reason;
  };
  // A split names its first child and the second follows it. Child 0 therefore makes node 0 its
  // own child, and child 2 puts the second at 3 in a tree of nodes 0 to 2. For a leaf the same
  // field is its leaf number, so 2 is one past the two leaves.
  const Case cases[] = {
      {"signature", 0, 0x44444444u, "is not a boundary detector model"},
      {"version", 8, 2, "is a model of another version"},
      {"channels", 12, 14, "is a model of another version"},
      {"feature count", 16, 100, "is a model of another version"},
      {"leaf side", 20, 8, "is a model of another version"},
      {"no tree", 24, 0, "holds no tree"},
      {"trees beyond the bytes", 24, 1000000, "is cut short"},
      {"nodes beyond the bytes", header, 1000000, "is cut short"},
      {"leaves beyond the bytes", header + 4, 1000000, "is cut short"},
      {"feature out of range", firstNode, edgeFeatureCount,
       "has a node with a feature or threshold out of range"},
      {"threshold out of range", firstNode + 4, 256,
       "has a node with a feature or threshold out of range"},
      {"child is the node", firstNode + 8, 0,
       "has a node whose children are not after it in its tree"},
      {"second child past the tree", firstNode + 8, 2,
       "has a node whose children are not after it in its tree"},
      {"leaf number past the leaves", firstNode + 12 + 8, 2, "has a leaf number past its leaves"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good;
    putU32(bytes, c.at, c.value);
    EdgeModel model;
    std::string reason;
    EXPECT_FALSE(decodeEdgeModel(bytes, model, reason));
    EXPECT_EQ(reason, c.reason);
    // A refusal must leave no half-read trees for the caller to use.
    EXPECT_TRUE(model.trees.empty());
  }
  EdgeModel model;
  std::string reason;
  EXPECT_FALSE(decodeEdgeModel(good + "x", model, reason));
  EXPECT_EQ(reason, "has bytes after its last tree");
}

TEST(EdgeModelFile, ReadingNamesTheFile) {
  TempDir dir;
  EdgeModel model;
  std::string error;
  EXPECT_FALSE(readEdgeModel(dir.file("none.model"), model, error));
  EXPECT_EQ(error, "Cannot read the boundary detector model " + dir.file("none.model") +
                       ": not a regular file");
  // Just the eight signature bytes, so the file is recognised as a model and then found to end too
  // early.
  writeWholeFile(dir.file("bad.model"), "TVEDGES1");
  EXPECT_FALSE(readEdgeModel(dir.file("bad.model"), model, error));
  EXPECT_EQ(error, "The boundary detector model " + dir.file("bad.model") + " is cut short");
  writeWholeFile(dir.file("good.model"), encodeEdgeModel(edge_tests::randomModel(2, 2, 1)));
  EXPECT_TRUE(readEdgeModel(dir.file("good.model"), model, error)) << error;
  EXPECT_EQ(model.trees.size(), 2u);
}

// The order matters: the folder of the program comes before the share folder. A slash at the end
// changes nothing, and an empty or relative folder gives no candidates.
TEST(EdgeModelCandidates, BesideTheProgramThenShare) {
  const std::vector<std::string> expected = {"/opt/t/bin/tulvane_edges.model",
                                             "/opt/t/bin/../share/tulvane/tulvane_edges.model"};
  EXPECT_EQ(edgeModelCandidates("/opt/t/bin"), expected);
  EXPECT_EQ(edgeModelCandidates("/opt/t/bin/"), expected);
  EXPECT_TRUE(edgeModelCandidates("").empty());
  EXPECT_TRUE(edgeModelCandidates("bin").empty());
}

#ifdef SHIPPED_EDGE_MODEL
// The model the build ships decodes and is within its size.
TEST(ShippedEdgeModel, DecodesAndIsSmall) {
  const std::string bytes = readWholeFile(SHIPPED_EDGE_MODEL);
  EXPECT_LE(bytes.size(), 30u * 1024 * 1024);
  EdgeModel model;
  std::string reason;
  ASSERT_TRUE(decodeEdgeModel(bytes, model, reason)) << reason;
  EXPECT_EQ(model.trees.size(), 8u);
}
#endif

}  // namespace

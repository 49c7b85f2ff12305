#include "common/union_find.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using namespace tulvane;

namespace {

// Against a plain relabelling: after every join, two elements share a root
// exactly when they share a component label.
TEST(UnionFind, AgreesWithRelabellingOnRandomJoins) {
  constexpr int32_t n = 200;
  std::mt19937 random(7);
  UnionFind sets(n);
  std::vector<int32_t> component(n);
  for (int32_t i = 0; i < n; ++i) component[size_t(i)] = i;
  for (int step = 0; step < 300; ++step) {
    const int32_t a = int32_t(random() % n), b = int32_t(random() % n);
    const bool apart = component[size_t(a)] != component[size_t(b)];
    const int32_t root = sets.join(a, b);
    EXPECT_EQ(root != -1, apart);
    if (apart) {
      EXPECT_EQ(root, sets.find(a));
      const int32_t from = component[size_t(b)], to = component[size_t(a)];
      for (int32_t& c : component)
        if (c == from) c = to;
    }
    for (int32_t k = 0; k < 20; ++k) {
      const int32_t x = int32_t(random() % n), y = int32_t(random() % n);
      EXPECT_EQ(sets.find(x) == sets.find(y), component[size_t(x)] == component[size_t(y)]);
    }
  }
}

// attach keeps the root the caller names, as the segmenter's merges need.
TEST(UnionFind, AttachKeepsTheNamedRoot) {
  UnionFind sets(5);
  sets.attach(4, 1);
  sets.attach(1, 3);
  EXPECT_EQ(sets.find(4), 3);
  EXPECT_EQ(sets.find(1), 3);
  EXPECT_EQ(sets.find(0), 0);
  EXPECT_EQ(sets.join(0, 4), 0);
  EXPECT_EQ(sets.find(3), 0);
  EXPECT_EQ(sets.size(), 5);
  EXPECT_EQ(UnionFind(0).size(), 0);
}

}  // namespace

// One union-find over the integers 0..n-1, for every partition the toolchain
// merges: a plain value, its parent array visible to callers that keep their
// own bookkeeping beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

namespace tulvane {

class UnionFind {
 public:
  // Creates n singletons, each its own root.
  explicit UnionFind(int32_t n = 0) : parent_(size_t(n < 0 ? 0 : n)) {
    std::iota(parent_.begin(), parent_.end(), int32_t(0));
  }

  int32_t size() const { return int32_t(parent_.size()); }

  // The root of `a`'s set; halves the path on the way up, so later look-ups
  // are short. `a` must lie in 0..size()-1.
  int32_t find(int32_t a) {
    while (parent_[size_t(a)] != a) {
      parent_[size_t(a)] = parent_[size_t(parent_[size_t(a)])];
      a = parent_[size_t(a)];
    }
    return a;
  }

  // Makes `root` the parent of `child`; both must be roots. The caller
  // chooses which survives (by size, by the smaller number, ...), since
  // every user of the partition fixes its own rule for that.
  void attach(int32_t child, int32_t root) { parent_[size_t(child)] = root; }

  // Joins the sets of `a` and `b` under `a`'s root; returns that root, or -1
  // when they were one set already.
  int32_t join(int32_t a, int32_t b) {
    const int32_t ra = find(a), rb = find(b);
    if (ra == rb) return -1;
    attach(rb, ra);
    return ra;
  }

 private:
  std::vector<int32_t> parent_;
};

}  // namespace tulvane

#include "common/task_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <set>
#include <vector>

namespace {

// The lowest failing index is that of the plain loop for every thread count,
// and every task below it ran once.
TEST(RunIndexedTasks, LowestFailureWhateverTheThreads) {
  struct Case {
    size_t count;
    std::set<size_t> failing;
    size_t expected;
  };
  const std::vector<Case> cases = {
      {0, {}, 0},      {1, {}, 1},      {1, {0}, 0},       {100, {}, 100},
      {100, {99}, 99}, {100, {37}, 37}, {100, {80, 3}, 3}, {1000, {999, 500, 2}, 2},
  };
  for (const Case& c : cases)
    for (int threads : {-1, 0, 1, 2, 3, 15, 64}) {
      SCOPED_TRACE(testing::Message() << "count " << c.count << " threads " << threads);
      std::vector<std::atomic<int>> runs(c.count);
      const size_t failed = runIndexedTasks(c.count, threads, [&](size_t i) {
        runs[i].fetch_add(1);
        return c.failing.count(i) == 0;
      });
      EXPECT_EQ(failed, c.expected);
      for (size_t i = 0; i < c.count; ++i) {
        if (i <= c.expected)
          EXPECT_EQ(runs[i].load(), 1) << i;
        else
          EXPECT_LE(runs[i].load(), 1) << i;
      }
    }
}

}  // namespace

#include "common/task_runner.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

using namespace tulvane;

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

namespace {

TEST(RunBands, EveryBandOnceOnAnyNumberOfThreads) {
  for (const int threads : {0, 1, 2, 3, 8, 64}) {
    for (const int count : {0, 1, 5, 100}) {
      SCOPED_TRACE(std::to_string(threads) + " threads, " + std::to_string(count) + " bands");
      std::vector<std::atomic<int>> runs(size_t(count > 0 ? count : 1));
      runBands(count, threads, [&](int k) { ++runs[size_t(k)]; });
      for (int k = 0; k < count; ++k) EXPECT_EQ(runs[size_t(k)].load(), 1) << k;
    }
  }
}

// A band that fails beside others runs again alone: a failure of the moment
// (memory the other threads held) is not the call's; one that stays is.
TEST(RunBands, AFailedBandRunsAgainAloneThenItsFailureIsThrown) {
  for (const int threads : {2, 4, 16}) {
    SCOPED_TRACE(threads);
    std::atomic<int> failuresLeft{3};
    std::vector<std::atomic<int>> done(40);
    runBands(40, threads, [&](int k) {
      if (k % 7 == 3 && failuresLeft.fetch_sub(1) > 0) throw std::bad_alloc();
      ++done[size_t(k)];
    });
    for (const std::atomic<int>& d : done) EXPECT_EQ(d.load(), 1);
    std::atomic<int> ran{0};
    EXPECT_THROW(runBands(40, threads,
                          [&](int k) {
                            ++ran;
                            if (k == 11) throw std::runtime_error("always");
                          }),
                 std::runtime_error);
    EXPECT_EQ(ran.load(), 41);
  }
  // One thread: the first failure ends the call.
  int ran = 0;
  EXPECT_THROW(runBands(10, 1,
                        [&](int k) {
                          ++ran;
                          if (k == 4) throw std::bad_alloc();
                        }),
               std::bad_alloc);
  EXPECT_EQ(ran, 5);
}

TEST(ThreadCount, ZeroIsOnePerCoreAndAPositiveCountItself) {
  EXPECT_EQ(threadCount(1), 1);
  EXPECT_EQ(threadCount(7), 7);
  EXPECT_GE(threadCount(0), 1);
  EXPECT_LE(threadCount(0), 1024);
  EXPECT_EQ(threadCount(-1), threadCount(0));
}

// Kept threads serve many calls in turn, calls of another count and calls
// from inside a band, with the results of calls without them.
TEST(BandThreads, ManyCallsEveryBandOnceAndFailuresRunAgain) {
  for (const int threads : {1, 2, 5}) {
    SCOPED_TRACE(threads);
    const BandThreads kept(threads);
    for (int call = 0; call < 200; ++call) {
      const int count = 1 + call % 37;
      std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
      runBands(count, call % 3 == 0 ? threads + 1 : threads, [&](int k) {
        ++runs[size_t(k)];
        if (k == 0 && call % 50 == 7) runBands(3, threads, [](int) {});
      });
      for (const std::atomic<int>& r : runs) ASSERT_EQ(r.load(), 1) << call;
    }
    if (threads == 1) continue;  // one thread: a failure ends the call (above)
    std::atomic<int> failuresLeft{2};
    std::vector<std::atomic<int>> done(30);
    runBands(30, threads, [&](int k) {
      if (k % 9 == 4 && failuresLeft.fetch_sub(1) > 0) throw std::bad_alloc();
      ++done[size_t(k)];
    });
    for (const std::atomic<int>& d : done) EXPECT_EQ(d.load(), 1);
    // After a failure the scope's calls run on this thread, still whole.
    std::vector<std::atomic<int>> after(12);
    runBands(12, threads, [&](int k) { ++after[size_t(k)]; });
    for (const std::atomic<int>& a : after) EXPECT_EQ(a.load(), 1);
  }
}

}  // namespace

#include "common/task_runner.hpp"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace tulvane {

size_t runIndexedTasks(size_t count, int threads, const std::function<bool(size_t)>& task) {
  std::atomic<size_t> next{0}, lowestFailed{count};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < count;) {
      if (i > lowestFailed.load()) continue;
      if (task(i)) continue;
      size_t seen = lowestFailed.load();
      while (i < seen && !lowestFailed.compare_exchange_weak(seen, i)) {
      }
    }
  };
  const size_t workers = std::min<size_t>(size_t(std::max(threads, 1)), count);
  std::vector<std::thread> pool;
  if (workers > 1) pool.reserve(workers - 1);
  try {
    for (size_t k = 1; k < workers; ++k) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // No more threads to be had: those started and this one do the work.
  }
  work();
  for (std::thread& t : pool) t.join();
  return lowestFailed.load();
}

int threadsThatCanStart(int wanted) {
  std::mutex lock;
  std::condition_variable released;
  bool done = false;
  std::vector<std::thread> probes;
  if (wanted > 1) probes.reserve(size_t(wanted - 1));
  try {
    // All alive at once: the limits count the threads running together.
    for (int k = 1; k < wanted; ++k)
      probes.emplace_back([&] {
        std::unique_lock<std::mutex> hold(lock);
        released.wait(hold, [&] { return done; });
      });
  } catch (const std::system_error&) {
  }
  {
    std::lock_guard<std::mutex> hold(lock);
    done = true;
  }
  released.notify_all();
  for (std::thread& t : probes) t.join();
  return int(probes.size()) + 1;
}

int threadCount(int threads) {
  if (threads > 0) return threads;
  cpu_set_t cores;
  CPU_ZERO(&cores);
  int count = 0;
  if (sched_getaffinity(0, sizeof(cores), &cores) == 0) count = CPU_COUNT(&cores);
  if (count < 1) count = int(std::thread::hardware_concurrency());
  return std::clamp(count, 1, 1024);
}

struct BandThreads::State {
  int threads = 1;  // the count the scope serves
  std::mutex lock;
  std::condition_variable wake, finished;
  bool stop = false;
  bool busy = false;   // a call is using the threads
  bool alone = false;  // short of memory once: the caller alone from then on
  uint64_t generation = 0;
  size_t through = 0;  // threads done with the present job
  int count = 0;
  const std::function<void(int)>* band = nullptr;
  std::vector<char> failed;
  std::atomic<int> next{0};
  std::vector<std::thread> pool;

  // Takes bands of the present job until none is left.
  void work() {
    for (int k; (k = next.fetch_add(1)) < count;) {
      try {
        (*band)(k);
      } catch (...) {
        failed[size_t(k)] = 1;
      }
    }
  }

  void serve() {
    std::unique_lock<std::mutex> hold(lock);
    uint64_t seen = 0;  // started before any job
    for (;;) {
      wake.wait(hold, [&] { return stop || generation != seen; });
      if (stop) return;
      seen = generation;
      hold.unlock();
      work();
      hold.lock();
      // Every thread goes through every job, so that none is still reading
      // one when the next is set up.
      if (++through == pool.size()) finished.notify_all();
    }
  }
};

namespace {

thread_local BandThreads::State* bandThreadsHere = nullptr;

}  // namespace

BandThreads::BandThreads(int threads) : state_(new State) {
  state_->threads = threadCount(threads);
  state_->pool.reserve(size_t(state_->threads - 1));
  try {
    for (int k = 1; k < state_->threads; ++k)
      state_->pool.emplace_back([s = state_.get()] { s->serve(); });
  } catch (const std::system_error&) {
    // No more threads to be had: those started and the caller do the work.
  }
  outer_ = bandThreadsHere;
  bandThreadsHere = state_.get();
}

BandThreads::~BandThreads() {
  bandThreadsHere = outer_;
  {
    std::lock_guard<std::mutex> hold(state_->lock);
    state_->stop = true;
  }
  state_->wake.notify_all();
  for (std::thread& t : state_->pool) t.join();
}

void runBands(int count, int threads, const std::function<void(int)>& band) {
  if (count <= 0) return;
  const int wanted = threadCount(threads);
  const int workers = std::min(wanted, count);
  if (workers <= 1) {
    for (int k = 0; k < count; ++k) band(k);
    return;
  }
  BandThreads::State* kept = bandThreadsHere;
  std::vector<char> failed;
  if (kept != nullptr && kept->threads == wanted && !kept->busy && kept->alone) {
    for (int k = 0; k < count; ++k) band(k);
    return;
  }
  if (kept != nullptr && kept->threads == wanted && !kept->busy && !kept->pool.empty()) {
    {
      std::lock_guard<std::mutex> hold(kept->lock);
      kept->busy = true;
      kept->through = 0;
      kept->band = &band;
      kept->count = count;
      kept->failed.assign(size_t(count), 0);
      kept->next = 0;
      ++kept->generation;
    }
    kept->wake.notify_all();
    kept->work();
    {
      std::unique_lock<std::mutex> hold(kept->lock);
      kept->finished.wait(hold, [&] { return kept->through == kept->pool.size(); });
      kept->busy = false;
      kept->band = nullptr;
      failed.swap(kept->failed);
    }
    if (std::find(failed.begin(), failed.end(), 1) != failed.end()) {
      // The kept threads' stacks and scratch go before the failed bands run
      // again, and the rest of the work runs on this thread.
      {
        std::lock_guard<std::mutex> hold(kept->lock);
        kept->stop = true;
      }
      kept->wake.notify_all();
      for (std::thread& t : kept->pool) t.join();
      kept->pool.clear();
      kept->alone = true;
    }
  } else {
    failed.assign(static_cast<size_t>(count), 0);
    std::atomic<int> next{0};
    auto work = [&] {
      for (int k; (k = next.fetch_add(1)) < count;) {
        try {
          band(k);
        } catch (...) {
          failed[size_t(k)] = 1;
        }
      }
    };
    std::vector<std::thread> pool;
    pool.reserve(size_t(workers - 1));
    try {
      for (int k = 1; k < workers; ++k) pool.emplace_back(work);
    } catch (const std::system_error&) {
      // No more threads to be had: those started and this one do the work.
    }
    work();
    for (std::thread& t : pool) t.join();
  }
  // A band that failed beside others may have been short of the memory they
  // held (their stacks, their scratch): each runs once more here, alone and
  // in order, and a failure now is the call's.
  for (int k = 0; k < count; ++k)
    if (failed[size_t(k)]) band(k);
}

int threadsFromEnvironment() {
  const char* text = std::getenv("OPENCV_FOR_THREADS_NUM");
  if (text == nullptr || *text == '\0') return 0;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value < 1 || value > 1024) return 0;
  return int(value);
}

}  // namespace tulvane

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

void runBands(int count, int threads, const std::function<void(int)>& band) {
  if (count <= 0) return;
  const int workers = std::min(threadCount(threads), count);
  if (workers <= 1) {
    for (int k = 0; k < count; ++k) band(k);
    return;
  }
  std::vector<char> failed(static_cast<size_t>(count), 0);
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

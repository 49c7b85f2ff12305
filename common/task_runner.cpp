#include "common/task_runner.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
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

#include "common/task_runner.hpp"

#include <algorithm>
#include <atomic>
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

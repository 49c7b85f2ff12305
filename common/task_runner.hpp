// Runs numbered tasks on several threads with the outcome of the plain loop:
// the lowest failing number is found whatever the timing.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace tulvane {

// Runs `task(i)` for i = 0..count-1 on up to `threads` threads, this one
// among them, and returns the lowest i whose task returned false, or `count`
// when none did. Tasks are taken in increasing order; one above a number
// already known to fail may be skipped (its result cannot matter), every one
// below the lowest failure runs. When no further thread can be started
// (`std::system_error`), those started and this one do the work, so the
// result is the same on a machine short of threads. `task` must not throw:
// a caller whose task can fail by exception catches it there and returns
// false. `threads` below 1 counts as 1.
size_t runIndexedTasks(size_t count, int threads, const std::function<bool(size_t)>& task);

// How many threads, this one among them, can run at once for a library that
// cannot do with fewer than it was told (OpenCV's thread pool ends the
// process when a thread does not start): `wanted` when that many can be
// started now, else as many as could (at least 1). The probe threads end
// before it returns.
int threadsThatCanStart(int wanted);

// The number of threads a setting means, the one meaning of every program and
// library call: `threads` itself when positive, else (0) one per core this
// process may run on (at most 1024).
int threadCount(int threads);

// Runs `band(k)` for k = 0..count-1 on up to threadCount(threads) threads,
// this one among them, taken in increasing order of k; fewer threads where no
// more can start, down to this one alone (so the results, which must not
// depend on which thread runs a band, are the same). A band that throws on
// one of several threads (short of the memory the others hold, say) runs once
// more on this thread after all ended, alone, in order; an exception then is
// thrown from here. So a band must give the same result when it runs again
// after throwing (it allocates before it writes, or writes only what it
// recomputes). With one thread the bands run in order and the first
// exception ends the call. Nothing process-wide is read or set: two calls on
// two threads run side by side. Inside a BandThreads scope of this thread
// with the same count, its waiting threads do the work (none started anew).
void runBands(int count, int threads, const std::function<void(int)>& band);

// Threads kept for the runBands calls of one piece of work (a map's stages):
// up to threadCount(threads) - 1 of them are started at once (fewer where no
// more can start) and wait between calls; while the value lives, runBands
// calls on this thread with the same count use them instead of starting
// threads of their own. The results are those of runBands without it. Ended
// and joined when the value goes.
class BandThreads {
 public:
  explicit BandThreads(int threads);
  ~BandThreads();
  BandThreads(const BandThreads&) = delete;
  BandThreads& operator=(const BandThreads&) = delete;

  struct State;

 private:
  std::unique_ptr<State> state_;
  State* outer_;
};

// The default thread count a program's main() passes down when no
// --threads is given: OPENCV_FOR_THREADS_NUM when it holds a number from 1
// to 1024, else 0 (every core).
int threadsFromEnvironment();

}  // namespace tulvane

// Runs numbered tasks on several threads with the outcome of the plain loop:
// the lowest failing number is found whatever the timing.
#pragma once

#include <cstddef>
#include <functional>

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

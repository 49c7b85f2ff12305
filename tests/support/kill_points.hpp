// A program killed at each step of its file output: strace's fault injection
// sends SIGKILL at the n-th call of a system call that changes a name in a
// folder, so a test sees exactly what a kill at that instant leaves.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "tests/support/process.hpp"

namespace test_support {

// True when strace can trace a child here (it is a test package; a test
// skips without it).
bool straceAvailable();

// Runs `argv` (no shell) under strace, killed at its `n`-th call (from 1)
// of one of `calls` (comma separated, counted per call and thread); status
// 128 + SIGKILL then, the program's own status when it made fewer calls.
ChildResult runKilledAtCall(const std::vector<std::string>& argv, const std::string& calls, int n,
                            const std::string& workDir = "");

// Runs `argv` killed at every call of every name-changing system call in
// turn (renames, links, symbolic links, unlinks, new folders): for each
// call `prepare()` sets the files up, the run is killed there, and
// `check(where, result)` looks at what it left. Returns the number of runs
// that were killed (a run that ends by itself ends the calls of that kind).
int killAtEveryNameChange(const std::vector<std::string>& argv,
                          const std::function<void()>& prepare,
                          const std::function<void(const std::string&, const ChildResult&)>& check,
                          const std::string& workDir = "");

}  // namespace test_support

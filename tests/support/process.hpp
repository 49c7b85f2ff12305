// Running a program, or a piece of the code under test, in a child process.
//
// The programs of this toolchain end on fatal conditions (misuse of the
// hierarchy lists, unreadable input files) by printing one line on standard
// output, sometimes reading one character from standard input, and exiting.
// These helpers run such code in a fork, feed its standard input from a
// string (then end of input) and give back everything it printed together
// with the exit status as the shell sees it.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace test_support {

struct ChildResult {
  int status = -1;             // exit status 0..255, or 128 + signal number when killed
  std::string output;          // everything written to standard output
  std::string errors;          // everything written to standard error
  bool inputConsumed = false;  // the child read all of its standard input
};

// Runs `argv[0]` with the arguments `argv[1..]` (no shell), in `workDir` when
// not empty. Standard input is `input` followed by end of input. The child is
// killed after `timeoutSeconds`.
ChildResult runProgram(const std::vector<std::string>& argv, const std::string& input = "",
                       const std::string& workDir = "", unsigned timeoutSeconds = 120);

// Runs `body` in a forked child; the child exits with status 0 when `body`
// returns. Standard output is flushed in the child before it ends.
ChildResult runInChild(const std::function<void()>& body, const std::string& input = "",
                       unsigned timeoutSeconds = 120);

// Runs `argv` as runProgram does, in a process that may start no thread
// at all (RLIMIT_NPROC of 1; run as root, the child first becomes the user
// nobody, since root is not held to that limit). Status 77 when the child
// cannot be set up so. `workDir` must be open to every user then.
ChildResult runProgramWithoutThreads(const std::vector<std::string>& argv,
                                     const std::string& workDir);

// Runs `argv` as runProgram does, in `workDir`, with its address space capped
// at `bytes` (RLIMIT_AS): threads, stacks and memory all count. Status 77
// when the cap cannot be set.
ChildResult runProgramWithAddressSpace(const std::vector<std::string>& argv, size_t bytes,
                                       const std::string& workDir);

// ASAN_OPTIONS as set, with the leak check off: for a sanitized program run
// where the check cannot work (under ptrace, or without threads).
std::string withoutLeakCheck();

// For a child of runInChild: caps its address space `extraBytes` above what
// it uses now, so that an allocation a count in a file asked for fails there;
// such a failure prints "allocation failed\n" and ends the child with status
// 4 (status 3 when the cap cannot be set). Not under AddressSanitizer, which
// reserves more address space than any such cap allows.
void capMemoryInChild(size_t extraBytes);

}  // namespace test_support

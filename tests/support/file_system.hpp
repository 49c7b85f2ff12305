// File-system situations for tests: a small file system of its own (to run
// out of space on purpose) and a path as long as the system allows.
#pragma once

#include <cstddef>
#include <string>

namespace test_support {

// Exit status of a child that could not set up the situation: the test is
// skipped then (no mount rights, no user namespaces).
constexpr int cannotSetUp = 77;

// For a child process only: moves it into a mount namespace of its own and
// mounts a fresh tmpfs of `bytes` on the existing folder `dir` (seen by this
// process alone, gone when it ends). False when the system does not allow it.
bool mountSmallFileSystem(const std::string& dir, size_t bytes);

// Creates folders under `base` so that `base` + the returned folder + "/" +
// `fileName` is exactly `length` characters long; returns the folder, or
// empty text when that cannot be done.
std::string folderForPathLength(const std::string& base, const std::string& fileName,
                                size_t length);

}  // namespace test_support

// Tulvane: runs Ormisk once for every image name of a list file.
//
//   Tulvane [OPTION...] [--] LISTFILE PREFIX
//
// PREFIX is written directly in front of every name (a folder prefix ends with
// its own slash); without it the names are passed as they stand. Options:
// tulvane/batch/batch_options.hpp.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "tulvane/batch/batch_command.hpp"
#include "tulvane/batch/batch_runner.hpp"

using namespace tulvane;

namespace {

std::string runningExecutable(const char* argv0) {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n > 0) return std::string(path, static_cast<size_t>(n));
  return argv0 ? argv0 : "";
}

}  // namespace

int main(int argc, char** argv) {
  try {
    const char* searchPath = std::getenv("PATH");
    std::string program = findOrmisk(runningExecutable(argv[0]), searchPath ? searchPath : "");
    return runBatchCommand(std::vector<std::string>(argv + 1, argv + argc), program);
  } catch (const std::bad_alloc&) {
    // The batch so far stands; what is left cannot be run.
    std::fputs("Out of memory\n", stdout);
    std::fflush(stdout);
    return -1;
  }
}

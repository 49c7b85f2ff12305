// Files for tests: a temporary directory (under TMPDIR when it is set) and
// whole-file reads and writes.
#pragma once

#include <set>
#include <string>
#include <vector>

namespace test_support {

// A fresh, empty directory under the system's temporary directory, removed
// with everything in it when the value goes out of scope.
struct TempDir {
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string path;  // without a trailing slash
  std::string file(const std::string& name) const { return path + "/" + name; }
};

// Whole-file helpers for fixtures.
std::string readWholeFile(const std::string& path);
void writeWholeFile(const std::string& path, const std::string& bytes);
bool fileExists(const std::string& path);

// Every path under `directory`, at any depth, relative to it.
std::set<std::string> filesUnder(const std::string& directory);

// The names of the entries of `directory`, sorted; empty when it cannot be read.
std::vector<std::string> filesIn(const std::string& directory);

}  // namespace test_support

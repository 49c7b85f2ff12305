// Output folders, checked before a program computes anything.
//
// A program that writes into a folder makes it first (parents included, as
// `mkdir -p` does) and checks that it can take files, so that a folder that
// cannot be used is reported before the work rather than after it. Another
// process making the same folders at the same moment is no failure.
//
// The failure is one line naming the folder and the cause:
//   "Cannot create folder a/b: Permission denied"
//   "Cannot create folder a/b: a file is in the way"
//   "Cannot write into a/b: Read-only file system"      (also: Permission denied,
//                                                        No space left on device)
#pragma once

#include <string>
#include <vector>

namespace tulvane {

// What became of a folder; `error` is the errno of the cause (ENOTDIR: a file
// is in the way).
struct FolderProblem {
  bool failed = false;
  bool created = false;  // with failed: the folder could not be made
  int error = 0;
  std::string folder;     // the folder that failed
  std::string firstMade;  // the outermost folder this call made, if any
};

// Makes `dir` and its missing parents, then checks it as checkOutputFolder.
// `firstMade` tells what the caller may take back with removeMadeFolders
// when its run fails, so that a failed run leaves nothing behind.
FolderProblem makeOutputFolder(const std::string& dir);

// Removes `dir` and its parents up to `firstMade`, each only when empty;
// nothing when `firstMade` is empty.
void removeMadeFolders(const std::string& dir, const std::string& firstMade);

// Checks, making nothing, that `dir` is a folder into which this process may
// create files: it exists, is a folder, is writable, sits on a file system
// mounted for writing and, with `needRoom`, has room left.
FolderProblem checkOutputFolder(const std::string& dir, bool needRoom = true);

// Checks, making nothing, that the file `path` can be created or replaced:
// its folder (the text before the last '/', else the working folder) passes
// checkOutputFolder, and `path` itself is no folder (EISDIR).
FolderProblem checkOutputFile(const std::string& path, bool needRoom = true);

// The line (without its line end) for a problem, as above; empty when none.
std::string folderProblemLine(const FolderProblem& problem);

// The system's text for `error`, with ENOTDIR and EEXIST said as "a file is
// in the way".
std::string folderErrorText(int error);

// One output of a run: the option that names it, and its path.
struct NamedOutput {
  std::string option;
  std::string path;  // empty: the run does not write it
};

// Whether two paths name one file once resolved (relative to the working
// folder, through links and "..", the missing part of a path taken as
// written).
bool sameFilePath(const std::string& a, const std::string& b);

// The refusal of a run two of whose outputs are one file:
// "<option> and <option> both write <path>" (the later one's path, without a
// line end), for the first such pair; empty when every output is its own.
std::string sharedOutputLine(const std::vector<NamedOutput>& outputs);

}  // namespace tulvane

/*
 * Makes, checks and takes back output folders, and compares output paths. makeOutputFolder works
 * from the outermost folder inwards with makeOne, undoes its own work through removeMadeFolders if
 * a step fails, and otherwise ends with checkOutputFolder. Failures travel as a FolderProblem
 * holding an errno value, which folderProblemLine turns into text. sharedOutputLine stands apart
 * from these and compares the outputs pairwise with sameFilePath.
 */
#include "common/output_folder.hpp"

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace tulvane {

namespace {

FolderProblem problem(const std::string& folder, int error, bool created) {
  FolderProblem p;
  p.failed = true;
  p.created = created;
  p.error = error;
  p.folder = folder;
  return p;
}

// Makes one folder; true when it is a folder now, made here (`made`) or by
// anyone else.
bool makeOne(const std::string& dir, int& error, std::string& made) {
  // Trying mkdir before looking leaves no gap in which another process could make the folder and
  // turn that into a failure: the stat below accepts it. Since callers go inwards, the first
  // success is the outermost folder made.
  if (mkdir(dir.c_str(), 0777) == 0) {
    if (made.empty()) made = dir;
    return true;
  }
  error = errno;
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    error = ENOTDIR;
    return false;
  }
  // A component further up is a file: say so rather than "No such file".
  if (error == EEXIST) error = ENOTDIR;
  return false;
}

}  // namespace

FolderProblem makeOutputFolder(const std::string& dir) {
  std::string made;
  if (!dir.empty()) {
    // Every prefix ending before a slash, then the whole path.
    for (size_t at = dir.find('/', 1); at != std::string::npos; at = dir.find('/', at + 1)) {
      // In "a//b" the second slash would only give "a/" after "a" was handled.
      if (dir[at - 1] == '/') continue;
      const std::string part = dir.substr(0, at);
      int error = 0;
      if (!makeOne(part, error, made)) {
        removeMadeFolders(part, made);
        return problem(dir, error, true);
      }
    }
    int error = 0;
    // With a trailing slash, as in "a/b/", the loop has already made "a/b".
    if (dir.back() != '/' && !makeOne(dir, error, made)) {
      removeMadeFolders(dir, made);
      return problem(dir, error, true);
    }
  }
  FolderProblem checked = checkOutputFolder(dir);
  // Set even when the check failed, since the folders made above still stand and the caller may
  // want them removed.
  checked.firstMade = made;
  return checked;
}

void removeMadeFolders(const std::string& dir, const std::string& firstMade) {
  if (firstMade.empty()) return;
  std::string path = dir;
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  // Each one up from `dir`, ending with the first one made.
  while (path.size() >= firstMade.size()) {
    // A folder that is already gone does not stop the climb, which matters when `dir` is the one
    // that could not be made. Any other failure, such as a folder with files in it, does.
    if (rmdir(path.c_str()) != 0 && errno != ENOENT) return;
    // From "a/b/c" with firstMade "a/b", this removes "a/b/c" and "a/b" and leaves "a".
    if (path == firstMade) return;
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return;
    path.erase(slash);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
  }
}

FolderProblem checkOutputFolder(const std::string& given, bool needRoom) {
  const std::string dir = given.empty() ? "." : given;
  struct stat st;
  if (stat(dir.c_str(), &st) != 0) return problem(given, errno, false);
  if (!S_ISDIR(st.st_mode)) return problem(given, ENOTDIR, false);
  // Creating a file needs write and search permission on the folder.
  if (access(dir.c_str(), W_OK | X_OK) != 0) return problem(given, errno, false);
  struct statvfs fs;
  // When statvfs fails, the folder still passes: these are extra checks on top of the permissions.
  if (statvfs(dir.c_str(), &fs) == 0) {
    if (fs.f_flag & ST_RDONLY) return problem(given, EROFS, false);
    // Root may use the reserved blocks as well.
    const unsigned long long blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    if (needRoom && blocks == 0) return problem(given, ENOSPC, false);
  }
  return FolderProblem{};
}

FolderProblem checkOutputFile(const std::string& path, bool needRoom) {
  const size_t slash = path.rfind('/');
  // Keeping the slash makes the folder of "/x" the root "/", not an empty text that would mean the
  // working folder.
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  FolderProblem p = checkOutputFolder(folder, needRoom);
  if (p.failed) return p;
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return problem(path, EISDIR, false);
  return p;
}

std::string folderErrorText(int error) {
  if (error == ENOTDIR || error == EEXIST) return "a file is in the way";
  return std::strerror(error);
}

std::string folderProblemLine(const FolderProblem& p) {
  if (!p.failed) return "";
  return (p.created ? "Cannot create folder " : "Cannot write into ") + p.folder + ": " +
         folderErrorText(p.error);
}

bool sameFilePath(const std::string& a, const std::string& b) {
  std::error_code failed;
  const auto resolved = [&](const std::string& path) {
    const std::filesystem::path absolute = std::filesystem::absolute(path, failed);
    return failed ? std::filesystem::path(path)
                  : std::filesystem::weakly_canonical(absolute, failed);
  };
  const std::filesystem::path first = resolved(a);
  // A path that cannot be resolved leaves only the comparison of the texts as given.
  if (failed) return a == b;
  const std::filesystem::path second = resolved(b);
  if (failed) return a == b;
  return first.lexically_normal() == second.lexically_normal();
}

std::string sharedOutputLine(const std::vector<NamedOutput>& outputs) {
  for (size_t j = 1; j < outputs.size(); ++j)
    for (size_t i = 0; i < j; ++i)
      if (!outputs[i].path.empty() && !outputs[j].path.empty() &&
          sameFilePath(outputs[i].path, outputs[j].path))
        return outputs[i].option + " and " + outputs[j].option + " both write " + outputs[j].path;
  return "";
}

}  // namespace tulvane

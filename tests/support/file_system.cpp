#include "tests/support/file_system.hpp"

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace test_support {
namespace {

bool writeText(const std::string& path, const std::string& text) {
  std::ofstream out(path);
  out << text;
  out.flush();
  return bool(out);
}

}  // namespace

bool mountSmallFileSystem(const std::string& dir, size_t bytes) {
  const uid_t uid = geteuid();
  const gid_t gid = getegid();
  if (uid == 0) {
    if (unshare(CLONE_NEWNS) != 0) return false;
  } else {
    // Without root: a user namespace in which this user is root.
    if (unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    writeText("/proc/self/setgroups", "deny");
    if (!writeText("/proc/self/uid_map",
                   std::to_string(uid) + " " + std::to_string(uid) + " 1\n") ||
        !writeText("/proc/self/gid_map", std::to_string(gid) + " " + std::to_string(gid) + " 1\n"))
      return false;
  }
  // Keep the mount out of every other namespace.
  if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  const std::string options = "size=" + std::to_string(bytes);
  return mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

std::string folderForPathLength(const std::string& base, const std::string& fileName,
                                size_t length) {
  // base + "/" + folders + "/" + fileName
  const size_t fixed = base.size() + 2 + fileName.size();
  if (length < fixed + 1) return "";
  size_t left = length - fixed;  // characters of the folder part
  std::string folder;
  while (left > 0) {
    if (!folder.empty()) {
      folder += '/';
      --left;
    }
    // Components of at most 200 characters, never leaving a lone separator.
    size_t part = left <= 200 ? left : left - 200 == 1 ? 199 : 200;
    folder += std::string(part, 'd');
    left -= part;
    std::error_code failed;
    std::filesystem::create_directory(base + "/" + folder, failed);
    if (failed) return "";
  }
  return folder;
}

}  // namespace test_support

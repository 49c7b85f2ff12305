#include "common/program_modules.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>

std::string programDirectory() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof buffer);
  if (n <= 0 || size_t(n) >= sizeof buffer) return "";  // none, or cut short
  const std::string path(buffer, size_t(n));
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::vector<std::string> moduleCandidates(const std::string& programDir, const std::string& folder,
                                          const std::string& name) {
  if (programDir.empty() || programDir[0] != '/') return {};
  const std::string dir = programDir.back() == '/' ? programDir : programDir + "/";
  return {dir + name, dir + "../libexec/" + folder + "/" + name};
}

bool moduleFileExists(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

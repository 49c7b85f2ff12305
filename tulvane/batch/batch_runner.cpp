#include "tulvane/batch/batch_runner.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <vector>

extern char** environ;

const char* const kOrmiskProgramName = "Ormisk";

namespace {

bool isExecutableFile(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && access(path.c_str(), X_OK) == 0;
}

void print(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  // The child writes to the same console: our lines must be out before it starts.
  std::fflush(stdout);
}

}  // namespace

std::string findOrmisk(const std::string& selfPath, const std::string& searchPath) {
  std::string::size_type slash = selfPath.rfind('/');
  if (slash != std::string::npos) {
    std::string beside = selfPath.substr(0, slash + 1) + kOrmiskProgramName;
    if (isExecutableFile(beside)) return beside;
  }
  std::string::size_type start = 0;
  while (start <= searchPath.size()) {
    std::string::size_type end = searchPath.find(':', start);
    if (end == std::string::npos) end = searchPath.size();
    std::string dir = searchPath.substr(start, end - start);
    if (dir.empty()) dir = ".";
    std::string candidate = dir + "/" + kOrmiskProgramName;
    if (isExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return kOrmiskProgramName;
}

bool readNextName(std::FILE* list, std::string& name) {
  name.clear();
  int c;
  do {
    c = std::getc(list);
  } while (c != EOF && std::isspace(c));
  while (c != EOF && !std::isspace(c)) {
    name.push_back(static_cast<char>(c));
    c = std::getc(list);
  }
  return !name.empty();
}

bool runProgramOnce(const std::string& program, const std::string& argument) {
  std::vector<char> programArg(program.begin(), program.end());
  programArg.push_back('\0');
  std::vector<char> imageArg(argument.begin(), argument.end());
  imageArg.push_back('\0');
  char* argv[] = {programArg.data(), imageArg.data(), nullptr};

  pid_t child;
  int failed = program.find('/') == std::string::npos
                   ? posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ)
                   : posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ);
  if (failed != 0) return false;
  int status;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return true;
}

int runBatch(const std::string& listPath, const std::string& prefix, const std::string& program) {
  struct stat info;
  // A folder opens for reading but yields nothing: it is no list.
  bool isFolder = stat(listPath.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
  std::FILE* list = isFolder ? nullptr : std::fopen(listPath.c_str(), "r");
  if (!list) {
    print("Cannot open file " + listPath + "\n");
    return -1;
  }
  bool anyNotStarted = false;
  std::string name;
  while (readNextName(list, name)) {
    std::string argument = prefix + name;
    print(std::string(kOrmiskProgramName) + " " + argument + "\n");
    if (!runProgramOnce(program, argument)) {
      print("Cannot run " + program + "\n");
      anyNotStarted = true;
    }
  }
  std::fclose(list);
  print("done\n");
  return anyNotStarted ? -1 : 0;
}

#include "tulvane/batch/batch_runner.hpp"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

extern char** environ;

namespace tulvane {

const char* const kOrmiskProgramName = "Ormisk";

namespace {

// The longest name that can still be a path.
constexpr size_t longestName = PATH_MAX - 1;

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

void printNameReport(const std::string& line) { print(line); }

bool readNextName(std::FILE* list, std::string& name, NameReport report) {
  for (;;) {
    name.clear();
    int c;
    do {
      c = std::getc(list);
    } while (c != EOF && c != '\0' && std::isspace(c));
    bool tooLong = false;
    while (c != EOF && c != '\0' && !std::isspace(c)) {
      // Only the beginning of a name that cannot be a path is kept, for the report.
      if (name.size() < longestName)
        name.push_back(static_cast<char>(c));
      else
        tooLong = true;
      c = std::getc(list);
    }
    if (c == '\0') {
      report("List is no text: names end at its first NUL byte\n");
      // A name cut by it is dropped: it was not read whole.
      name.clear();
      return false;
    }
    if (!tooLong) return !name.empty();
    report("Name too long: " + name.substr(0, 40) + "...\n");
  }
}

bool runProgramOnce(const std::string& program, const std::string& argument, std::string* reason) {
  std::vector<char> programArg(program.begin(), program.end());
  programArg.push_back('\0');
  std::vector<char> imageArg(argument.begin(), argument.end());
  imageArg.push_back('\0');
  char* argv[] = {programArg.data(), imageArg.data(), nullptr};

  pid_t child;
  int failed = program.find('/') == std::string::npos
                   ? posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ)
                   : posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, environ);
  if (failed != 0) {
    // The program is there; what it was given is not.
    if (reason && failed == E2BIG) *reason = std::string(": ") + std::strerror(failed);
    return false;
  }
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
    std::string reason;
    if (!runProgramOnce(program, argument, &reason)) {
      print("Cannot run " + program + reason + "\n");
      anyNotStarted = true;
    }
  }
  std::fclose(list);
  print("done\n");
  return anyNotStarted ? -1 : 0;
}

}  // namespace tulvane

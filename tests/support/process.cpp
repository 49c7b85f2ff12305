/*
 * Runs a program or a function in a forked child and hands back its output, errors and status.
 * Each public runner gives runForked a lambda; runForked prepares the input file and two pipes,
 * forks, and lets the child run the lambda while the parent goes on into collect, which drains the
 * pipes before it reaps the child. The lambdas that call execv differ in what they set up before
 * it: folder, user or limits. capMemoryInChild stands apart: it is called from inside a body
 * already in the child, as its cap and handler last for the whole process.
 */
#include "tests/support/process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <stdexcept>

namespace test_support {
namespace {

// Standard input is fed through a temporary file so that any size works
// without the parent having to write while it reads.
int inputFile(const std::string& input) {
  std::string pattern = (std::filesystem::temp_directory_path() / "child-input-XXXXXX").string();
  int fd = mkstemp(pattern.data());
  if (fd < 0) throw std::runtime_error("mkstemp failed");
  unlink(pattern.c_str());
  size_t done = 0;
  while (done < input.size()) {
    ssize_t n = write(fd, input.data() + done, input.size() - done);
    if (n <= 0) throw std::runtime_error("write failed");
    done += static_cast<size_t>(n);
  }
  lseek(fd, 0, SEEK_SET);
  return fd;
}

// Both pipes are drained in one poll loop: waiting on one alone could leave the child blocked on a
// full other one, and neither side would move again. Closes inFd at the end.
ChildResult collect(pid_t pid, int outFd, int errFd, int inFd, off_t inputSize) {
  ChildResult result;
  pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
  int open = 2;
  char buffer[65536];
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    for (int k = 0; k < 2; ++k) {
      // A hang-up without data still leads to read, whose 0 is what closes the pipe and ends the
      // loop.
      if (fds[k].fd < 0 || !(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t n = read(fds[k].fd, buffer, sizeof buffer);
      if (n > 0) {
        (k == 0 ? result.output : result.errors).append(buffer, static_cast<size_t>(n));
      } else {
        close(fds[k].fd);
        fds[k].fd = -1;
        --open;
      }
    }
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status))
    result.status = WEXITSTATUS(status);
  else if (WIFSIGNALED(status))
    result.status = 128 + WTERMSIG(status);
  // Fork shares the file offset, so the child's reads move the one seen here: 1 byte read of 2
  // gives 1 >= 2, false. Empty input gives 0 >= 0 and counts as consumed.
  result.inputConsumed = lseek(inFd, 0, SEEK_CUR) >= inputSize;
  close(inFd);
  return result;
}

template <typename ChildBody>
ChildResult runForked(const std::string& input, unsigned timeoutSeconds, ChildBody childBody) {
  int inFd = inputFile(input);
  int out[2], err[2];
  if (pipe(out) != 0 || pipe(err) != 0) throw std::runtime_error("pipe failed");
  // Text still buffered here would be copied by fork and printed a second time, into the captured
  // output.
  std::fflush(stdout);
  std::fflush(stderr);
  pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    dup2(inFd, 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    close(inFd);
    close(out[0]);
    close(out[1]);
    close(err[0]);
    close(err[1]);
    // A pending alarm survives execv, so it also bounds the program that replaces this child.
    alarm(timeoutSeconds);
    childBody();
    std::fflush(stdout);
    _exit(0);
  }
  // As long as the parent held a write end, read would never report end of file and collect would
  // not end.
  close(out[1]);
  close(err[1]);
  return collect(pid, out[0], err[0], inFd, static_cast<off_t>(input.size()));
}

}  // namespace

ChildResult runProgram(const std::vector<std::string>& argv, const std::string& input,
                       const std::string& workDir, unsigned timeoutSeconds) {
  return runForked(input, timeoutSeconds, [&] {
    if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    const std::string line = std::string("execv ") + args[0] + ": " + std::strerror(errno) + "\n";
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) _exit(127);
    _exit(127);
  });
}

// An ASAN_OPTIONS of a=1 gives a=1:detect_leaks=0; unset or empty gives detect_leaks=0 without a
// leading colon.
std::string withoutLeakCheck() {
  const char* options = std::getenv("ASAN_OPTIONS");
  return std::string(options ? options : "") + (options && *options ? ":" : "") + "detect_leaks=0";
}

ChildResult runProgramWithoutThreads(const std::vector<std::string>& argv,
                                     const std::string& workDir) {
  return runForked("", 120, [&] {
    if (geteuid() == 0) {
      const gid_t nobodyGroup = 65534;
      const uid_t nobody = 65534;
      // Groups go first: once setuid has given up root, the other two calls would be refused.
      if (setgroups(0, nullptr) != 0 || setgid(nobodyGroup) != 0 || setuid(nobody) != 0) _exit(77);
    }
    const rlimit one{1, 1};
    if (setrlimit(RLIMIT_NPROC, &one) != 0) _exit(77);
    // The leak check of a sanitized build needs a thread of its own.
    setenv("ASAN_OPTIONS", withoutLeakCheck().c_str(), 1);
    if (chdir(workDir.c_str()) != 0) _exit(77);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // The limit counts every process of the user: another test's child
    // running as the same user makes execve fail with EAGAIN until it ends.
    for (int attempt = 0; attempt < 1200; ++attempt) {
      // 1200 tries 50 ms apart take about 60 seconds, half the 120 second alarm, so the message
      // below can still be written.
      execv(args[0], args.data());
      if (errno != EAGAIN) break;
      usleep(50000);
    }
    const std::string line =
        std::string("execv ") + args[0] + " without threads: " + std::strerror(errno) + "\n";
    if (write(STDERR_FILENO, line.data(), line.size()) < 0) _exit(127);
    _exit(127);
  });
}

ChildResult runProgramWithAddressSpace(const std::vector<std::string>& argv, size_t bytes,
                                       const std::string& workDir) {
  return runForked("", 120, [&] {
    const rlimit cap{rlim_t(bytes), rlim_t(bytes)};
    if (setrlimit(RLIMIT_AS, &cap) != 0) _exit(77);
    if (chdir(workDir.c_str()) != 0) _exit(77);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  });
}

ChildResult runInChild(const std::function<void()>& body, const std::string& input,
                       unsigned timeoutSeconds) {
  return runForked(input, timeoutSeconds, [&] { body(); });
}

void capMemoryInChild(size_t extraBytes) {
  long pages = 0;
  if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(statm, "%ld", &pages) != 1) pages = 0;
    std::fclose(statm);
  }
  // 10000 pages in use and 1048576 extra bytes give 40960000 + 1048576 = 42008576.
  const rlim_t cap = rlim_t(pages) * 4096u + rlim_t(extraBytes);
  const rlimit limit{cap, cap};
  if (pages == 0 || setrlimit(RLIMIT_AS, &limit) != 0) std::_Exit(3);
  // An allocation failure must end the child here, not unwind into the test runner.
  std::set_new_handler([] {
    std::printf("allocation failed\n");
    std::fflush(stdout);
    std::_Exit(4);
  });
}

}  // namespace test_support

#include "common/parallel_batch.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

extern char** environ;

namespace tulvane {

namespace {

void print(std::FILE* out, const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

// A descriptor moved above the standard three, close-on-exec: dup2 of a
// descriptor onto itself would keep that flag, and the child would lose it.
int aboveStandard(int fd) {
  if (fd < 0 || fd > 2) return fd;
  const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
  close(fd);
  return moved;
}

// One captured stream of a run: its pipe's read end while open, and the bytes.
struct Capture {
  int fd = -1;
  std::string bytes;
  bool cut = false;  // bytes beyond maxCapturedOutput were dropped
};

struct RunState {
  pid_t pid = -1;
  Capture output;  // standard output
  Capture errors;  // standard error
  bool running = false;
  bool finished = false;
  bool failed = false;
};

// Reads what is there; false at end of the stream.
bool drain(Capture& capture) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = read(capture.fd, buffer, sizeof buffer);
    if (n > 0) {
      const size_t room = maxCapturedOutput - capture.bytes.size();
      const size_t keep = static_cast<size_t>(n) < room ? static_cast<size_t>(n) : room;
      capture.bytes.append(buffer, keep);
      if (keep < static_cast<size_t>(n)) capture.cut = true;
      if (static_cast<size_t>(n) < sizeof buffer) return true;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN) return true;
    return false;
  }
}

std::string dropped(const Capture& capture) {
  if (!capture.cut) return "";
  return "[output beyond " + std::to_string(maxCapturedOutput >> 20) + " MiB dropped]\n";
}

// A pipe for one stream of a child: both ends above the standard three,
// close-on-exec, the read end non-blocking.
bool openCapture(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  fds[0] = aboveStandard(fds[0]);
  fds[1] = aboveStandard(fds[1]);
  if (fds[0] >= 0 && fds[1] >= 0) {
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
    return true;
  }
  if (fds[0] >= 0) close(fds[0]);
  if (fds[1] >= 0) close(fds[1]);
  return false;
}

// How long runs get to end after a forwarded SIGINT or SIGTERM before they are killed.
constexpr int interruptGraceMs = 3000;

// SIGINT and SIGTERM while a batch runs: the handler notes the signal and
// wakes the loop through a pipe, which forwards it to the runs.
volatile sig_atomic_t interruptedBy = 0;
int wakeFd = -1;

void noteInterrupt(int signal) {
  interruptedBy = signal;
  if (wakeFd >= 0) {
    const int saved = errno;
    const char byte = 1;
    ssize_t ignored = write(wakeFd, &byte, 1);
    (void)ignored;
    errno = saved;
  }
}

struct InterruptForwarding {
  int wake[2] = {-1, -1};
  struct sigaction oldInt {
  }, oldTerm{};
  bool installed = false;
  InterruptForwarding() {
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) return;
    wake[0] = aboveStandard(wake[0]);
    wake[1] = aboveStandard(wake[1]);
    interruptedBy = 0;
    wakeFd = wake[1];
    struct sigaction action {};
    action.sa_handler = noteInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt);
    sigaction(SIGTERM, &action, &oldTerm);
    installed = true;
  }
  ~InterruptForwarding() {
    if (installed) {
      sigaction(SIGINT, &oldInt, nullptr);
      sigaction(SIGTERM, &oldTerm, nullptr);
    }
    wakeFd = -1;
    for (int fd : wake)
      if (fd >= 0) close(fd);
  }
};

// Forwards `signal` to every run still going, waits for them (killing those
// that outlast the grace time) and reaps them.
void stopRuns(std::vector<RunState>& state, int signal) {
  for (RunState& run : state)
    if (run.running) kill(run.pid, signal);
  const auto start = std::chrono::steady_clock::now();
  for (bool waiting = true; waiting;) {
    waiting = false;
    for (RunState& run : state) {
      if (!run.running) continue;
      int status = 0;
      if (waitpid(run.pid, &status, WNOHANG) == run.pid) {
        run.running = false;
        continue;
      }
      waiting = true;
    }
    if (!waiting) break;
    const auto spent = std::chrono::steady_clock::now() - start;
    if (spent > std::chrono::milliseconds(interruptGraceMs)) {
      for (RunState& run : state)
        if (run.running) {
          kill(run.pid, SIGKILL);
          waitProgram(run.pid);
          run.running = false;
        }
      break;
    }
    usleep(10000);
  }
}

// A start that failed for want of descriptors, processes or memory: it may
// work once a run has ended.
bool shortOfResources(int error) {
  return error == EMFILE || error == ENFILE || error == EAGAIN || error == ENOMEM;
}

}  // namespace

bool startProgram(const std::string& program, const std::vector<std::string>& arguments,
                  int inputFd, int outputFd, pid_t& child, std::string* reason, int errorFd) {
  std::vector<std::vector<char>> storage;
  storage.emplace_back(program.begin(), program.end());
  for (const std::string& a : arguments) storage.emplace_back(a.begin(), a.end());
  std::vector<char*> argv;
  for (std::vector<char>& s : storage) {
    s.push_back('\0');
    argv.push_back(s.data());
  }
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  if (posix_spawn_file_actions_init(&actions) != 0) return false;
  bool ok = true;
  if (inputFd >= 0) ok = ok && posix_spawn_file_actions_adddup2(&actions, inputFd, 0) == 0;
  if (outputFd >= 0) ok = ok && posix_spawn_file_actions_adddup2(&actions, outputFd, 1) == 0;
  if (errorFd >= 0) ok = ok && posix_spawn_file_actions_adddup2(&actions, errorFd, 2) == 0;
  int failed = -1;
  if (ok) {
    failed = program.find('/') == std::string::npos
                 ? posix_spawnp(&child, program.c_str(), &actions, nullptr, argv.data(), environ)
                 : posix_spawn(&child, program.c_str(), &actions, nullptr, argv.data(), environ);
  }
  posix_spawn_file_actions_destroy(&actions);
  // The program is there; what it was given is not.
  if (reason && failed == E2BIG) *reason = std::string(": ") + std::strerror(failed);
  if (failed > 0) errno = failed;
  return failed == 0;
}

bool waitProgram(pid_t child) {
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return false;
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

size_t runParallelBatch(const std::vector<BatchRun>& runs, const std::string& program, int jobs,
                        bool progress) {
  const auto start = std::chrono::steady_clock::now();
  InterruptForwarding interrupts;
  const int devNull = aboveStandard(open("/dev/null", O_RDONLY | O_CLOEXEC));
  std::vector<RunState> state(runs.size());
  size_t nextStart = 0, nextPrint = 0, running = 0, done = 0;
  bool progressShown = false;

  auto showProgress = [&] {
    if (!progress) return;
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    print(stderr, "\r" + progressText(done, runs.size(), elapsed) + "\x1b[K");
    progressShown = true;
  };
  auto clearProgress = [&] {
    if (progressShown) print(stderr, "\r\x1b[K");
    progressShown = false;
  };
  auto finish = [&](RunState& run, bool failed) {
    run.running = false;
    run.finished = true;
    run.failed = failed;
    ++done;
  };

  showProgress();
  while (nextPrint < runs.size()) {
    // Start runs while there is room.
    while (running < static_cast<size_t>(jobs) && nextStart < runs.size()) {
      RunState& run = state[nextStart];
      int out[2], err[2];
      bool started = false;
      std::string reason;
      int error = 0;
      if (devNull >= 0 && !openCapture(out)) error = errno;
      if (devNull >= 0 && error == 0) {
        if (openCapture(err)) {
          started = startProgram(program, runs[nextStart].arguments, devNull, out[1], run.pid,
                                 &reason, err[1]);
          if (!started) error = errno;
          close(err[1]);
          if (started)
            run.errors.fd = err[0];
          else
            close(err[0]);
        } else {
          error = errno;
        }
        close(out[1]);
        if (started) {
          run.output.fd = out[0];
          run.running = true;
          ++running;
        } else {
          close(out[0]);
        }
      }
      // Short of descriptors or processes while runs go on: this one
      // starts when one of them has ended.
      if (!started && running > 0 && shortOfResources(error)) break;
      if (!started) {
        run.output.bytes = "Cannot run " + program + reason + "\n";
        finish(run, true);
      }
      ++nextStart;
    }
    // Print every run that is done and next in the list.
    bool printed = false;
    while (nextPrint < runs.size() && state[nextPrint].finished) {
      RunState& run = state[nextPrint];
      if (!printed) clearProgress();
      printed = true;
      // The run's standard output whole, then its standard error whole.
      print(stdout, runs[nextPrint].commandLine + "\n" + run.output.bytes + dropped(run.output));
      if (!run.errors.bytes.empty()) print(stderr, run.errors.bytes + dropped(run.errors));
      std::string().swap(run.output.bytes);
      std::string().swap(run.errors.bytes);
      ++nextPrint;
    }
    if (printed) showProgress();
    if (nextPrint >= runs.size()) break;

    // Wait for output or an end; once a second the progress line moves on.
    std::vector<pollfd> fds;
    std::vector<Capture*> captures;
    std::vector<size_t> owners;
    if (interrupts.wake[0] >= 0) {
      fds.push_back({interrupts.wake[0], POLLIN, 0});
      captures.push_back(nullptr);
      owners.push_back(state.size());
    }
    for (size_t i = 0; i < state.size(); ++i) {
      if (!state[i].running) continue;
      for (Capture* c : {&state[i].output, &state[i].errors}) {
        if (c->fd < 0) continue;
        fds.push_back({c->fd, POLLIN, 0});
        captures.push_back(c);
        owners.push_back(i);
      }
    }
    const int ready = interruptedBy ? 0 : poll(fds.data(), fds.size(), progress ? 1000 : -1);
    if (interruptedBy) {
      // Stopped from outside: the runs go too, then this process, by the
      // same signal (status 128 + its number).
      const int signal = interruptedBy;
      stopRuns(state, signal);
      clearProgress();
      std::fflush(stdout);
      struct sigaction plain {};
      plain.sa_handler = SIG_DFL;
      sigemptyset(&plain.sa_mask);
      sigaction(signal, &plain, nullptr);
      raise(signal);
      _exit(128 + signal);
    }
    if (ready < 0 && errno != EINTR) break;
    for (size_t k = 0; ready > 0 && k < fds.size(); ++k) {
      if (!(fds[k].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      if (owners[k] == state.size()) continue;  // the wake-up pipe
      Capture& capture = *captures[k];
      if (drain(capture)) continue;
      close(capture.fd);
      capture.fd = -1;
      RunState& run = state[owners[k]];
      // The run closed both its streams: it is ending.
      if (run.output.fd >= 0 || run.errors.fd >= 0) continue;
      const bool ok = waitProgram(run.pid);
      --running;
      finish(run, !ok);
    }
    if (ready == 0) showProgress();
  }
  clearProgress();
  if (devNull >= 0) close(devNull);

  size_t failed = 0;
  std::string which;
  for (size_t i = 0; i < runs.size(); ++i) {
    if (!state[i].failed) continue;
    ++failed;
    which += " " + (runs[i].arguments.empty() ? std::string() : runs[i].arguments.back());
  }
  if (failed > 0) {
    print(stdout, "Failed " + std::to_string(failed) + " of " + std::to_string(runs.size()) +
                      " runs:" + which + "\n");
  }
  return failed;
}

}  // namespace tulvane

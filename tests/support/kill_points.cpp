/*
 * Runs a program under strace and kills it at a chosen system call, so that a test can inspect the
 * files left behind. killAtEveryNameChange repeats this for each group of calls, moving the kill
 * one call later each time until the program finishes by itself.
 */
#include "tests/support/kill_points.hpp"

#include <signal.h>
#include <unistd.h>

namespace test_support {

namespace {

const char* const strace = "/usr/bin/strace";

// Each group names one operation by every system call that can do it.
const std::vector<std::string> nameChanges = {"rename,renameat,renameat2", "link,linkat",
                                              "symlink,symlinkat", "unlink,unlinkat",
                                              "mkdir,mkdirat"};

}  // namespace

bool straceAvailable() {
  if (access(strace, X_OK) != 0) return false;
  // An executable strace is not enough, since tracing itself may be forbidden, so a trivial
  // program is traced as a trial.
  return runProgram({strace, "-f", "-qq", "-o", "/dev/null", "/bin/true"}).status == 0;
}

ChildResult runKilledAtCall(const std::vector<std::string>& argv, const std::string& calls, int n,
                            const std::string& workDir) {
  std::vector<std::string> command = {strace,
                                      "-f",
                                      "-qq",
                                      "-o",
                                      "/dev/null",
                                      "-e",
                                      "trace=" + calls,
                                      "-e",
                                      "inject=" + calls + ":signal=KILL:when=" + std::to_string(n)};
  // A sanitized program's leak check does not work under ptrace.
  command.insert(command.end(), {"/usr/bin/env", "ASAN_OPTIONS=" + withoutLeakCheck()});
  // env sets the variable and then becomes the program, so argv must come last.
  command.insert(command.end(), argv.begin(), argv.end());
  return runProgram(command, "", workDir);
}

int killAtEveryNameChange(const std::vector<std::string>& argv,
                          const std::function<void()>& prepare,
                          const std::function<void(const std::string&, const ChildResult&)>& check,
                          const std::string& workDir) {
  int killed = 0;
  for (const std::string& calls : nameChanges) {
    for (int n = 1; n < 1000; ++n) {
      prepare();
      const ChildResult r = runKilledAtCall(argv, calls, n, workDir);
      check("killed at call " + std::to_string(n) + " of " + calls, r);
      // A killed run reports 128 + 9 = 137. With two mkdir calls, n = 1 and 2 are killed and n = 3
      // ends normally: check still sees that third run, but it is not counted.
      if (r.status != 128 + SIGKILL) break;
      ++killed;
    }
  }
  return killed;
}

}  // namespace test_support

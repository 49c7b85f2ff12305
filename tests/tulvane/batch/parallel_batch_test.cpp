#include "common/parallel_batch.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

using namespace tulvane;

namespace {

using test_support::ChildResult;
using test_support::readWholeFile;
using test_support::TempDir;

TEST(ProgressText, DoneElapsedAndTimeLeft) {
  struct Case {
    size_t done, total;
    double elapsed;
    const char* text;
  };
  const Case cases[] = {
      {0, 16, 0.2, "0/16 done, 0s elapsed, estimating"},
      {4, 16, 12.0, "4/16 done, 12s elapsed, about 36s left"},
      {1, 3, 65.0, "1/3 done, 1m05s elapsed, about 2m10s left"},
      {2, 4, 3700.0, "2/4 done, 1h01m elapsed, about 1h01m left"},
      {5, 5, 9.6, "5/5 done, 10s elapsed, about 0s left"},
  };
  for (const Case& c : cases) EXPECT_EQ(progressText(c.done, c.total, c.elapsed), c.text);
}

std::vector<BatchRun> runsOf(const std::vector<std::string>& arguments) {
  std::vector<BatchRun> runs;
  for (const std::string& a : arguments) runs.push_back({"Ormisk " + a, {a}});
  return runs;
}

// The batch in a child working in `dir`; its status is the number of failed runs.
ChildResult parallel(const TempDir& dir, const std::vector<BatchRun>& runs, int jobs,
                     const std::string& program = STAND_IN_PATH, const std::string& input = "") {
  return test_support::runInChild(
      [&] {
        if (chdir(dir.path.c_str()) != 0) _exit(99);
        const size_t failed = runParallelBatch(runs, program, jobs, false);
        std::fflush(stdout);
        _exit(static_cast<int>(failed));
      },
      input, 60);
}

std::string expectedLog(const std::vector<std::string>& arguments) {
  std::string log;
  for (const std::string& a : arguments) log += "Ormisk " + a + "\nstand-in " + a + "\n";
  return log;
}

// Standard error is grouped the same way: each run's whole, after its output.
TEST(RunParallelBatch, EachOutputWholeUnderItsLineInListOrder) {
  // The slow runs end after the ones started beside them; the warning ones
  // write their standard error in two pieces.
  const std::vector<std::string> names = {"slow1.png", "a.png", "slowwarn2.png", "b.png",
                                          "warn3.png"};
  for (int jobs : {1, 2, 5, 64}) {
    SCOPED_TRACE(jobs);
    TempDir dir;
    const ChildResult r = parallel(dir, runsOf(names), jobs);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, expectedLog(names));
    EXPECT_EQ(r.errors, "warning slowwarn2.png\nwarning warn3.png\n");
  }
}

TEST(RunParallelBatch, RunsGetAnEmptyStandardInput) {
  TempDir dir;
  const ChildResult r = parallel(dir, runsOf({"wait1.png", "wait2.png"}), 2, STAND_IN_PATH, "xy");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(r.inputConsumed) << "the batch's own input is left alone";
  const std::string log = readWholeFile(dir.file("runs.log"));
  EXPECT_NE(log.find("wait1.png\x1e\nkey -\n"), std::string::npos) << log;
  EXPECT_NE(log.find("wait2.png\x1e\nkey -\n"), std::string::npos) << log;
}

TEST(RunParallelBatch, FailedRunsAreCountedAndNamed) {
  TempDir dir;
  const ChildResult r = parallel(dir, runsOf({"a.png", "fail.png", "c.png", "twofail.png"}), 3);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output, expectedLog({"a.png", "fail.png", "c.png", "twofail.png"}) +
                          "Failed 2 of 4 runs: fail.png twofail.png\n");
}

TEST(RunParallelBatch, ProgramThatCannotStart) {
  TempDir dir;
  const std::string missing = dir.file("no-such-program");
  const ChildResult r = parallel(dir, runsOf({"a.png", "b.png"}), 2, missing);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.output, "Ormisk a.png\nCannot run " + missing + "\nOrmisk b.png\nCannot run " +
                          missing + "\nFailed 2 of 2 runs: a.png b.png\n");
}

TEST(RunParallelBatch, ArgumentTooLongForTheSystemSaysSo) {
  TempDir dir;
  const std::string huge(200000, 'n');  // beyond Linux's 128 KiB for one argument
  const ChildResult r = parallel(dir, {{"Ormisk huge", {huge}}, {"Ormisk a.png", {"a.png"}}}, 2);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.output, "Ormisk huge\nCannot run " + std::string(STAND_IN_PATH) +
                          ": Argument list too long\n" +
                          "Ormisk a.png\nstand-in a.png\nFailed 1 of 2 runs: " + huge + "\n");
}

TEST(RunParallelBatch, NothingToRun) {
  TempDir dir;
  const ChildResult r = parallel(dir, {}, 4);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "");
}

TEST(RunParallelBatch, OutputBeyondTheCapIsDropped) {
  TempDir dir;
  const std::vector<BatchRun> runs = {
      {"big", {"-c", std::to_string(maxCapturedOutput + 4096), "/dev/zero"}},
      {"small", {"-c", "3", "/dev/zero"}}};
  const ChildResult r = parallel(dir, runs, 2, "head");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, "big\n" + std::string(maxCapturedOutput, '\0') +
                          "[output beyond 16 MiB dropped]\n" + "small\n" + std::string(3, '\0'));
}

// With far fewer descriptors than jobs, runs wait for a descriptor instead
// of being reported as runs that could not start.
TEST(RunParallelBatch, RunsWaitForDescriptorsInsteadOfFailing) {
  TempDir dir;
  std::vector<std::string> names;
  for (int k = 0; k < 40; ++k) names.push_back("slow" + std::to_string(k) + ".png");
  const ChildResult r = test_support::runInChild(
      [&] {
        if (chdir(dir.path.c_str()) != 0) _exit(99);
        // Room for about ten runs at a time beside what the test has open.
        int highest = 0;
        for (int fd = 0; fd < 1024; ++fd)
          if (fcntl(fd, F_GETFD) != -1) highest = fd;
        const rlimit limit{rlim_t(highest + 12), rlim_t(highest + 12)};
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(98);
        const size_t failed = runParallelBatch(runsOf(names), STAND_IN_PATH, 40, false);
        std::fflush(stdout);
        _exit(static_cast<int>(failed));
      },
      "", 120);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, expectedLog(names));
}

// SIGINT or SIGTERM to the batch alone (not to its process group) reaches
// every run still going; runs that ignore it are killed after a grace time;
// all are reaped, and the batch ends by the same signal.
TEST(RunParallelBatch, AnInterruptStopsEveryRunAndTheBatch) {
  for (const int signal : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(strsignal(signal));
    TempDir dir;
    const std::vector<std::string> names = {"a.png", "forever1.png", "stubborn-forever.png",
                                            "forever2.png", "later.png"};
    const pid_t batch = fork();
    ASSERT_GE(batch, 0);
    if (batch == 0) {
      if (chdir(dir.path.c_str()) != 0) _exit(99);
      setpgid(0, 0);  // its own group: the signal goes to the batch alone
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, 1);
      runParallelBatch(runsOf(names), STAND_IN_PATH, 3, false);
      _exit(0);
    }
    std::vector<pid_t> pids;
    for (int wait = 0; wait < 1000 && pids.size() < 3; ++wait) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      pids.clear();
      std::ifstream in(dir.file("pids"));
      for (int pid; in >> pid;) pids.push_back(pid);
    }
    ASSERT_EQ(pids.size(), 3u) << "the three endless runs did not start";
    kill(batch, signal);
    int status = 0;
    ASSERT_EQ(waitpid(batch, &status, 0), batch);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    for (const pid_t pid : pids) {
      // Gone, or at most a zombie left to init: never running on.
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string pidText, name, state;
      if (stat >> pidText >> name >> state) {
        EXPECT_EQ(state, "Z") << "run " << pid << " goes on";
      }
      kill(pid, SIGKILL);  // whatever the outcome, nothing stays behind the test
    }
    EXPECT_EQ(readWholeFile(dir.file("runs.log")).find("later.png"), std::string::npos);
  }
}

}  // namespace

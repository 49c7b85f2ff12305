#include "common/atomic_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>

#include "tests/support/file_system.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

using namespace tulvane;

namespace {

using test_support::ChildResult;
using test_support::filesIn;
using test_support::readWholeFile;
using test_support::runInChild;
using test_support::TempDir;
using test_support::writeWholeFile;

size_t entriesIn(const std::string& dir) {
  size_t n = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    (void)entry;
    ++n;
  }
  return n;
}

TEST(AtomicOutput, ReplacesTheTargetWholeAndLeavesNoTemporary) {
  TempDir dir;
  const std::string target = dir.file("out.bin");
  writeWholeFile(target, "old contents");
  const std::string bytes(3 << 20, 'x');  // more than one block
  ASSERT_EQ(writeFileAtomically(target, bytes), AtomicWrite::ok);
  EXPECT_EQ(readWholeFile(target), bytes);
  EXPECT_EQ(entriesIn(dir.path), 1u);
}

TEST(AtomicOutput, AnAbandonedOutputNeverShows) {
  TempDir dir;
  const std::string target = dir.file("out.bin");
  writeWholeFile(target, "old contents");
  AtomicOutput out;
  ASSERT_TRUE(openAtomicOutput(out, target));
  putAtomicOutput(out, "new");
  EXPECT_EQ(readWholeFile(target), "old contents");  // not before the finish
  out.failed = true;                                 // as after a failed write
  EXPECT_FALSE(finishAtomicOutput(out));
  EXPECT_EQ(readWholeFile(target), "old contents");
  EXPECT_EQ(entriesIn(dir.path), 1u);
}

TEST(AtomicOutput, TargetsThatCannotBeCreatedLeaveNothing) {
  TempDir dir;
  std::filesystem::create_directory(dir.file("folder"));
  EXPECT_EQ(writeFileAtomically(dir.file("folder"), "x"), AtomicWrite::cannotOpen);
  EXPECT_EQ(writeFileAtomically(dir.file("missing/out.bin"), "x"), AtomicWrite::cannotOpen);
  EXPECT_EQ(entriesIn(dir.path), 1u);
}

TEST(AtomicOutput, TheFileGetsThePlainCreateMode) {
  TempDir dir;
  const mode_t old = umask(022);
  ASSERT_EQ(writeFileAtomically(dir.file("out.bin"), "x"), AtomicWrite::ok);
  umask(old);
  struct stat info;
  ASSERT_EQ(stat(dir.file("out.bin").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

const AtomicTemporary bothKinds[] = {AtomicTemporary::unnamedWhereSupported,
                                     AtomicTemporary::named};

const char* kindName(AtomicTemporary kind) {
  return kind == AtomicTemporary::named ? "named" : "unnamed";
}

AtomicWrite writeWith(AtomicTemporary kind, const std::string& path, const std::string& bytes) {
  AtomicOutput out;
  if (!openAtomicOutput(out, path, ".tulvane-", kind)) return AtomicWrite::cannotOpen;
  putAtomicOutput(out, bytes);
  return finishAtomicOutput(out) ? AtomicWrite::ok : AtomicWrite::cannotWrite;
}

TEST(AtomicOutput, BothKindsOfTemporaryReplaceTheTargetAndLeaveNothingElse) {
  for (AtomicTemporary kind : bothKinds) {
    SCOPED_TRACE(kindName(kind));
    TempDir dir;
    writeWholeFile(dir.file("out.bin"), "old contents");
    const std::string bytes((1 << 20) + 3, 'y');
    ASSERT_EQ(writeWith(kind, dir.file("out.bin"), bytes), AtomicWrite::ok);
    EXPECT_EQ(readWholeFile(dir.file("out.bin")), bytes);
    EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{"out.bin"});
  }
}

TEST(AtomicOutput, AWriterKilledHalfWayLeavesNothingBehind) {
  TempDir dir;
  const std::string target = dir.file("out.bin");
  writeWholeFile(target, "old contents");
  const ChildResult r = runInChild([&] {
    AtomicOutput out;
    if (!openAtomicOutput(out, target)) std::_Exit(3);
    putAtomicOutput(out, std::string(3 << 20, 'x'));  // on the disk already
    std::fflush(out.file);
    raise(SIGKILL);
  });
  EXPECT_EQ(r.status, 128 + SIGKILL);
  EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{"out.bin"});
  EXPECT_EQ(readWholeFile(target), "old contents");
}

TEST(AtomicOutput, APathAsLongAsTheSystemAllowsCanBeWritten) {
  // The temporary's name is longer than the target's own ("m"); it must not
  // count against the path limit.
  for (AtomicTemporary kind : bothKinds) {
    SCOPED_TRACE(kindName(kind));
    TempDir dir;
    const std::string folder = test_support::folderForPathLength(dir.path, "m", PATH_MAX - 1);
    ASSERT_FALSE(folder.empty());
    const std::string target = dir.path + "/" + folder + "/m";
    ASSERT_EQ(target.size(), size_t(PATH_MAX - 1));
    ASSERT_EQ(writeWith(kind, target, "long"), AtomicWrite::ok);
    EXPECT_EQ(readWholeFile(target), "long");
    EXPECT_EQ(filesIn(dir.path + "/" + folder), std::vector<std::string>{"m"});
  }
}

// ---- sets ---------------------------------------------------------------------

TEST(AtomicOutputSet, AllAppearTogether) {
  TempDir dir;
  writeWholeFile(dir.file("a"), "old a");
  AtomicOutputSet set;
  AtomicOutput* a = openInOutputSet(set, dir.file("a"));
  AtomicOutput* b = openInOutputSet(set, dir.file("b"));
  ASSERT_TRUE(a && b);
  putAtomicOutput(*a, "new a");
  putAtomicOutput(*b, "new b");
  EXPECT_EQ(filesIn(dir.path), std::vector<std::string>{"a"}) << "nothing before the commit";
  EXPECT_EQ(readWholeFile(dir.file("a")), "old a");
  EXPECT_TRUE(commitOutputSet(set));
  EXPECT_EQ(readWholeFile(dir.file("a")), "new a");
  EXPECT_EQ(readWholeFile(dir.file("b")), "new b");
  EXPECT_EQ(filesIn(dir.path), (std::vector<std::string>{"a", "b"}));
  EXPECT_TRUE(set.outputs.empty());
}

TEST(AtomicOutputSet, OneFailureKeepsEveryEarlierFileAsItWas) {
  // The second file cannot grow beyond 100 bytes; the first is small.
  for (AtomicTemporary kind : bothKinds) {
    SCOPED_TRACE(kindName(kind));
    TempDir dir;
    writeWholeFile(dir.file("a"), "old a");
    writeWholeFile(dir.file("b"), "old b");
    const ChildResult r = runInChild([&] {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit limit{100, 100};
      setrlimit(RLIMIT_FSIZE, &limit);
      AtomicOutputSet set;
      AtomicOutput* a = openInOutputSet(set, dir.file("a"), ".tulvane-", kind);
      AtomicOutput* b = openInOutputSet(set, dir.file("b"), ".tulvane-", kind);
      if (!a || !b) std::_Exit(3);
      putAtomicOutput(*a, "new a");
      putAtomicOutput(*b, std::string(200, 'b'));
      std::string failed;
      const bool committed = commitOutputSet(set, &failed);
      std::printf("%d %s\n", int(committed), failed.c_str());
    });
    EXPECT_EQ(r.output, "0 " + dir.file("b") + "\n");
    EXPECT_EQ(readWholeFile(dir.file("a")), "old a");
    EXPECT_EQ(readWholeFile(dir.file("b")), "old b");
    EXPECT_EQ(filesIn(dir.path), (std::vector<std::string>{"a", "b"}));
  }
}

TEST(AtomicOutputSet, ASetNotCommittedLeavesNothing) {
  TempDir dir;
  for (AtomicTemporary kind : bothKinds) {
    AtomicOutputSet set;
    AtomicOutput* a = openInOutputSet(set, dir.file("a"), ".tulvane-", kind);
    ASSERT_NE(a, nullptr);
    putAtomicOutput(*a, "a");
    EXPECT_EQ(openInOutputSet(set, dir.file("missing/b"), ".tulvane-", kind), nullptr);
    EXPECT_EQ(set.outputs.size(), 1u);
  }
  EXPECT_TRUE(filesIn(dir.path).empty());
}

// A set over two folders that retires one file: what the names show, and
// the writer that commits it (killed before step `killAt` of the commit).
struct SetFixture {
  TempDir dir;
  std::string home = dir.file("home"), other = dir.file("other");
  SetFixture() {
    std::filesystem::create_directory(home);
    std::filesystem::create_directory(other);
  }
  std::vector<std::string> names() const {
    return {home + "/x.edge", home + "/x.nodamat", other + "/x.html", home + "/x_9.label"};
  }
  std::vector<std::string> view() const {
    std::vector<std::string> shown;
    for (const std::string& path : names())
      shown.push_back(test_support::fileExists(path) ? readWholeFile(path) : "-");
    return shown;
  }
  void writeOld() {
    const std::vector<std::string> old = {"old e", "old n", "old h", "old 9"};
    for (size_t k = 0; k < old.size(); ++k) writeWholeFile(names()[k], old[k]);
  }
  // The set's three new files say `word`; the fourth name is retired.
  ChildResult commit(const std::string& word, int killAt) const {
    return runInChild([&] {
      static int at;
      at = killAt;
      atomicSetStepHook = [](int step) {
        if (step == at) raise(SIGKILL);
      };
      AtomicOutputSet set;
      for (size_t k = 0; k < 3; ++k) {
        AtomicOutput* out = openInOutputSet(set, names()[k]);
        if (out == nullptr) std::_Exit(3);
        putAtomicOutput(*out, word + " " + "enh"[k]);
      }
      retireInOutputSet(set, names()[3]);
      std::printf("%d\n", int(commitOutputSet(set)));
    });
  }
  bool plainFiles(const std::vector<std::string>& homeNames,
                  const std::vector<std::string>& otherNames) const {
    if (filesIn(home) != homeNames || filesIn(other) != otherNames) return false;
    for (const std::string& path : names()) {
      struct stat info;
      if (lstat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) return false;
    }
    return true;
  }
};

TEST(AtomicOutputSet, AKillAtAnyStepShowsTheOldSetOrTheNewAndTheNextRunCleansUp) {
  for (const bool existing : {false, true}) {
    int steps = 0;
    for (int killAt = 1;; ++killAt) {
      SCOPED_TRACE((existing ? "over an old set, killed at step " : "fresh, killed at step ") +
                   std::to_string(killAt));
      SetFixture f;
      if (existing) f.writeOld();
      const std::vector<std::string> before = f.view();
      const ChildResult killed = f.commit("new", killAt);
      const std::vector<std::string> after = f.view();
      const std::vector<std::string> whole = {"new e", "new n", "new h", "-"};
      EXPECT_TRUE(after == before || after == whole)
          << after[0] << " | " << after[1] << " | " << after[2] << " | " << after[3];
      if (killed.status == 0) {
        EXPECT_EQ(killed.output, "1\n");
        EXPECT_EQ(after, whole);
        EXPECT_TRUE(f.plainFiles({"x.edge", "x.nodamat"}, {"x.html"}));
        steps = killAt - 1;
        break;
      }
      ASSERT_EQ(killed.status, 128 + SIGKILL);
      // The next run of the same set takes over and leaves plain files only.
      const ChildResult next = f.commit("next", 0);
      EXPECT_EQ(next.output, "1\n");
      EXPECT_EQ(f.view(), (std::vector<std::string>{"next e", "next n", "next h", "-"}));
      EXPECT_TRUE(f.plainFiles({"x.edge", "x.nodamat"}, {"x.html"}))
          << testing::PrintToString(filesIn(f.home)) << testing::PrintToString(filesIn(f.other));
      ASSERT_LT(killAt, 200) << "the commit never ends";
    }
    EXPECT_GT(steps, 10);
  }
}

// The links of a commit are relative: a kill at any step, then the whole
// output folder moved, and every name still reads whole, old or new.
TEST(AtomicOutputSet, AfterAKillAMovedFolderStillReadsWhole) {
  for (int killAt = 1;; ++killAt) {
    SCOPED_TRACE("killed at step " + std::to_string(killAt));
    SetFixture f;
    f.writeOld();
    const ChildResult killed = f.commit("new", killAt);
    const std::string moved = f.dir.path + "-moved";
    ASSERT_EQ(rename(f.dir.path.c_str(), moved.c_str()), 0);
    std::vector<std::string> shown;
    for (const std::string& path : f.names()) {
      const std::string there = moved + path.substr(f.dir.path.size());
      shown.push_back(test_support::fileExists(there) ? readWholeFile(there) : "-");
    }
    ASSERT_EQ(rename(moved.c_str(), f.dir.path.c_str()), 0);
    const std::vector<std::string> old = {"old e", "old n", "old h", "old 9"};
    const std::vector<std::string> whole = {"new e", "new n", "new h", "-"};
    EXPECT_TRUE(shown == old || shown == whole) << testing::PrintToString(shown);
    if (killed.status == 0) break;
    ASSERT_LT(killAt, 200) << "the commit never ends";
  }
}

// A step before the switch that the file system refuses (here the switch
// link's name is taken by a folder) puts everything back; the files are
// then renamed one by one, as a plain writer would.
TEST(AtomicOutputSet, WhereTheSwitchCannotBeMadeTheFilesAreRenamedOneByOne) {
  SetFixture f;
  f.writeOld();
  std::filesystem::create_directory(f.home + "/.tulvane-x.set");
  const ChildResult r = f.commit("new", 0);
  EXPECT_EQ(r.output, "1\n");
  EXPECT_EQ(f.view(), (std::vector<std::string>{"new e", "new n", "new h", "-"}));
  EXPECT_TRUE(f.plainFiles({".tulvane-x.set", "x.edge", "x.nodamat"}, {"x.html"}))
      << testing::PrintToString(filesIn(f.home)) << testing::PrintToString(filesIn(f.other));
}

TEST(AtomicOutputSet, OnlyTemporariesOfWritersThatNoLongerRunAreRemoved) {
  TempDir dir;
  const pid_t gone = fork();
  if (gone == 0) std::_Exit(0);
  waitpid(gone, nullptr, 0);
  const std::string live = ".tulvane-x." + std::to_string(getppid()) + ".AbCdEf.new";
  const std::string dead = ".tulvane-x." + std::to_string(gone) + ".AbCdEf";
  const std::string deadFolder = ".tulvane-x." + std::to_string(gone) + ".GhIjKl.old";
  const std::string otherSet = ".tulvane-xy." + std::to_string(gone) + ".AbCdEf";
  std::filesystem::create_directory(dir.file(live));
  writeWholeFile(dir.file(dead), "left by a kill");
  std::filesystem::create_directory(dir.file(deadFolder));
  writeWholeFile(dir.file(deadFolder + "/0"), "left by a kill");
  writeWholeFile(dir.file(otherSet), "another set's");
  AtomicOutputSet set;
  AtomicOutput* out = openInOutputSet(set, dir.file("x.edge"));
  ASSERT_NE(out, nullptr);
  putAtomicOutput(*out, "e");
  ASSERT_TRUE(commitOutputSet(set));
  EXPECT_EQ(filesIn(dir.path), (std::vector<std::string>{live, otherSet, "x.edge"}));
}

// ---- room ---------------------------------------------------------------------

TEST(FreeBytes, AreThoseOfTheFileSystemThatHoldsThePath) {
  TempDir dir;
  const ChildResult r = runInChild([&] {
    if (!test_support::mountSmallFileSystem(dir.path, 64 << 10))
      std::_Exit(test_support::cannotSetUp);
    uint64_t before = 0, after = 0;
    const bool known = freeBytesFor(dir.file("x"), before);
    writeWholeFile(dir.file("fill"), std::string(16 << 10, 'f'));
    freeBytesFor(dir.file("x"), after);
    std::printf("%d %llu %llu\n", int(known), (unsigned long long)before,
                (unsigned long long)(before - after));
  });
  if (r.status == test_support::cannotSetUp) GTEST_SKIP() << "no small file system can be mounted";
  EXPECT_EQ(r.output, "1 65536 16384\n");
  uint64_t bytes = 0;
  EXPECT_FALSE(freeBytesFor(dir.file("missing/x"), bytes));
}

}  // namespace

namespace {

// A writer in a child that commits `names` (each new file holding `word`)
// and retires `retired`, telling the parent through a pipe once it knows its
// folders, before it takes their locks.
struct WaitingWriter {
  pid_t pid = -1;
  int ready = -1;
  WaitingWriter(const std::vector<std::string>& names, const std::vector<std::string>& retired,
                const std::string& word, int parentsLock) {
    int fds[2];
    if (pipe(fds) != 0) return;
    pid = fork();
    if (pid == 0) {
      close(fds[0]);
      close(parentsLock);  // the parent's lock is not the child's
      static int tell;
      tell = fds[1];
      atomicSetLockHook = [] {
        if (write(tell, "r", 1) != 1) std::_Exit(5);
      };
      AtomicOutputSet set;
      for (const std::string& name : names) {
        AtomicOutput* out = openInOutputSet(set, name);
        if (out == nullptr) std::_Exit(3);
        putAtomicOutput(*out, word);
      }
      for (const std::string& name : retired) retireInOutputSet(set, name);
      std::_Exit(commitOutputSet(set) ? 0 : 4);
    }
    close(fds[1]);
    ready = fds[0];
  }
  // True once the writer is about to take its locks.
  bool waitUntilLocking() const {
    char byte;
    return pid > 0 && read(ready, &byte, 1) == 1;
  }
  // The writer's status, or -1 while it runs (after waiting up to `ms`).
  int statusAfter(int ms) {
    for (int waited = 0;; waited += 10) {
      int status = 0;
      const pid_t done = waitpid(pid, &status, WNOHANG);
      if (done == pid) {
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (waited >= ms) return -1;
      usleep(10000);
    }
  }
  ~WaitingWriter() {
    if (ready >= 0) close(ready);
    if (pid > 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
};

// Holds the commit lock of a folder, as a writer in the middle of its
// commit does.
struct HeldLock {
  int fd;
  explicit HeldLock(const std::string& dir) : fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY)) {
    flock(fd, LOCK_EX);
  }
  ~HeldLock() { close(fd); }
};

// Which names a commit retires is read under its lock: a run that committed
// deeper levels while this one waited does not leave them beside its own.
TEST(AtomicOutputSet, WhatACommitRetiresIsDecidedUnderItsLock) {
  TempDir dir;
  const std::string labels = dir.file("labels");
  std::filesystem::create_directory(labels);
  const auto level = [&](int t) { return labels + "/img_" + std::to_string(t) + ".label"; };
  std::optional<HeldLock> other(labels);
  WaitingWriter writer({level(0), level(1), level(2)}, {level(3), level(4), level(5)}, "mine",
                       other->fd);
  ASSERT_TRUE(writer.waitUntilLocking());
  // The other run's commit, under the lock: six levels.
  for (int t = 0; t < 6; ++t) writeWholeFile(level(t), "other");
  other.reset();
  EXPECT_EQ(writer.statusAfter(60000), 0);
  EXPECT_EQ(filesIn(labels),
            (std::vector<std::string>{"img_0.label", "img_1.label", "img_2.label"}));
  for (int t = 0; t < 3; ++t) EXPECT_EQ(readWholeFile(level(t)), "mine");
}

// Every folder of a set is locked before the switch, not only the first:
// two sets that share a folder but not their first one follow one another.
TEST(AtomicOutputSet, CommitsSharingAnyFolderFollowOneAnother) {
  for (const bool sharedFirstInPathOrder : {false, true}) {
    SCOPED_TRACE(sharedFirstInPathOrder);
    TempDir dir;
    const std::string regions = dir.file("r"),
                      hierarchy = dir.file(sharedFirstInPathOrder ? "a" : "z");
    std::filesystem::create_directory(regions);
    std::filesystem::create_directory(hierarchy);
    const std::vector<std::string> names = {regions + "/img.region", hierarchy + "/img.edge",
                                            hierarchy + "/img.nodamat"};
    std::optional<HeldLock> other(hierarchy);
    WaitingWriter writer(names, {}, "mine", other->fd);
    ASSERT_TRUE(writer.waitUntilLocking());
    // Another run's commit of the shared folder, under its lock: the writer
    // waits for it, whole.
    EXPECT_EQ(writer.statusAfter(300), -1);
    EXPECT_FALSE(test_support::fileExists(names[1]));
    EXPECT_FALSE(test_support::fileExists(names[2]));
    writeWholeFile(names[1], "other");
    writeWholeFile(names[2], "other");
    other.reset();
    EXPECT_EQ(writer.statusAfter(60000), 0);
    for (const std::string& name : names) EXPECT_EQ(readWholeFile(name), "mine") << name;
  }
}

// The hidden folders of a commit get the mode its files get (0777 less the
// umask), so that whoever could read the old files reads through them at
// every instant, and after a kill that follows the switch.
TEST(AtomicOutputSet, HiddenFoldersFollowTheUmaskAsTheFilesDo) {
  for (const mode_t mask : {mode_t(022), mode_t(027)}) {
    SCOPED_TRACE(mask);
    TempDir dir;
    const std::string target = dir.file("img.edge");
    writeWholeFile(target, "old");
    const ChildResult r = runInChild([&] {
      umask(mask);
      static std::string folder;
      folder = dir.path;
      // At every step, the modes of the writer's folders there.
      atomicSetStepHook = [](int) {
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
          const std::string name = entry.path().filename().string();
          if (name.size() < 4 || (name.compare(name.size() - 4, 4, ".new") != 0 &&
                                  name.compare(name.size() - 4, 4, ".old") != 0))
            continue;
          struct stat info;
          if (lstat(entry.path().c_str(), &info) == 0 && S_ISDIR(info.st_mode))
            std::printf("%o\n", unsigned(info.st_mode & 07777));
        }
      };
      AtomicOutputSet set;
      AtomicOutput* out = openInOutputSet(set, target);
      if (out == nullptr) std::_Exit(3);
      putAtomicOutput(*out, "new");
      std::printf("commit %d\n", int(commitOutputSet(set)));
    });
    ASSERT_EQ(r.status, 0);
    char expected[16];
    std::snprintf(expected, sizeof expected, "%o\n", unsigned(0777 & ~mask));
    size_t seen = 0;
    for (size_t at = 0; (at = r.output.find('\n', at)) != std::string::npos; ++at) ++seen;
    EXPECT_GT(seen, 3u) << r.output;
    std::string lines = r.output.substr(0, r.output.rfind("commit"));
    for (size_t at = 0, end; (end = lines.find('\n', at)) != std::string::npos; at = end + 1)
      EXPECT_EQ(lines.substr(at, end - at + 1), expected);
    EXPECT_NE(r.output.find("commit 1\n"), std::string::npos);
    EXPECT_EQ(readWholeFile(target), "new");
  }
}

}  // namespace

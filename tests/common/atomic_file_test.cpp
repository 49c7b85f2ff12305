#include "common/atomic_file.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

namespace {

using test_support::TempDir;
using test_support::readWholeFile;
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
  out.failed = true;                                   // as after a failed write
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

}  // namespace

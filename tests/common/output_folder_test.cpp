/*
 * Runs the output folder functions on real folders, each test in a temporary directory of its own.
 * Making a folder returns a FolderProblem whose firstMade is handed on to removeMadeFolders, so a
 * caller can take back just what its call added. Failures are compared as the exact line
 * folderProblemLine builds, or as the errno value kept in error.
 */
#include "common/output_folder.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/files.hpp"

using namespace tulvane;

namespace {

using test_support::TempDir;
namespace fs = std::filesystem;

TEST(OutputFolder, MadeWithItsParentsAndTheFirstOneMadeIsKnown) {
  TempDir dir;
  const FolderProblem made = makeOutputFolder(dir.file("a/b//c/"));
  EXPECT_FALSE(made.failed);
  EXPECT_TRUE(fs::is_directory(dir.file("a/b/c")));
  // The topmost folder that was missing, not the c asked for, and spelled without the doubled or
  // trailing slash.
  EXPECT_EQ(made.firstMade, dir.file("a"));
  // There already: nothing made, nothing to take back.
  const FolderProblem again = makeOutputFolder(dir.file("a/b/c"));
  EXPECT_FALSE(again.failed);
  EXPECT_EQ(again.firstMade, "");
  const FolderProblem more = makeOutputFolder(dir.file("a/b/d/e"));
  // a/b stood already, so the new part starts at d; taking back e and d must leave a/b and its c.
  EXPECT_EQ(more.firstMade, dir.file("a/b/d"));
  removeMadeFolders(dir.file("a/b/d/e"), more.firstMade);
  EXPECT_FALSE(fs::exists(dir.file("a/b/d")));
  EXPECT_TRUE(fs::is_directory(dir.file("a/b/c")));
  // A folder that is not empty stays.
  test_support::writeWholeFile(dir.file("a/b/c/kept"), "");
  // firstMade is a here, yet the file in c keeps c, and so b and a above it.
  removeMadeFolders(dir.file("a/b/c"), made.firstMade);
  EXPECT_TRUE(fs::exists(dir.file("a/b/c/kept")));
}

TEST(OutputFolder, FailuresNameTheFolderAndTheCause) {
  TempDir dir;
  test_support::writeWholeFile(dir.file("plain"), "");
  struct Case {
    std::string dir;
    bool make;
    std::string line;
  };
  // For plain/sub/x the line names the whole folder asked for, though the obstacle is plain, two
  // levels up.
  const Case cases[] = {
      {dir.file("plain"), true,
       "Cannot create folder " + dir.file("plain") + ": a file is in the way"},
      {dir.file("plain/sub/x"), true,
       "Cannot create folder " + dir.file("plain/sub/x") + ": a file is in the way"},
      {dir.file("plain"), false,
       "Cannot write into " + dir.file("plain") + ": a file is in the way"},
      {dir.file("missing"), false,
       "Cannot write into " + dir.file("missing") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir);
    const FolderProblem p = c.make ? makeOutputFolder(c.dir) : checkOutputFolder(c.dir);
    EXPECT_TRUE(p.failed);
    EXPECT_EQ(folderProblemLine(p), c.line);
  }
  // The check alone must not create what it looks for.
  EXPECT_FALSE(fs::exists(dir.file("missing")));
  EXPECT_EQ(folderProblemLine(FolderProblem{}), "");
}

TEST(OutputFolder, ReadOnlyFolder) {
  // Root passes over permission bits, so the refusals expected below would not come.
  if (geteuid() == 0) GTEST_SKIP() << "root writes into any folder";
  TempDir dir;
  ASSERT_EQ(mkdir(dir.file("ro").c_str(), 0555), 0);
  const FolderProblem inside = makeOutputFolder(dir.file("ro/new"));
  EXPECT_EQ(folderProblemLine(inside),
            "Cannot create folder " + dir.file("ro/new") + ": Permission denied");
  EXPECT_EQ(folderProblemLine(checkOutputFolder(dir.file("ro"))),
            "Cannot write into " + dir.file("ro") + ": Permission denied");
  chmod(dir.file("ro").c_str(), 0755);
}

TEST(OutputFolder, AFileCheckedForWriting) {
  TempDir dir;
  fs::create_directory(dir.file("taken.edge"));
  EXPECT_FALSE(checkOutputFile(dir.file("x.edge")).failed);
  // The name is taken by a folder, which cannot be opened as a file for writing.
  EXPECT_EQ(checkOutputFile(dir.file("taken.edge")).error, EISDIR);
  EXPECT_EQ(checkOutputFile(dir.file("missing/x.edge")).error, ENOENT);
  EXPECT_FALSE(checkOutputFile("relative-name-here").failed);  // the working folder
}

// Many makers of one tree at once: each finds the folders there, none fails.
TEST(OutputFolder, MakersAtTheSameTimeAllSucceed) {
  for (int round = 0; round < 20; ++round) {
    // A new tree each round, since folders left from the last one would leave the threads nothing
    // to race for.
    TempDir dir;
    const std::string deep = dir.file("x/y/z/w");
    // Sized before the threads start: each writes its own element through a reference, which
    // growth of the vector would break.
    std::vector<FolderProblem> results(8);
    std::vector<std::thread> threads;
    for (FolderProblem& r : results)
      threads.emplace_back([&r, &deep] { r = makeOutputFolder(deep); });
    for (std::thread& t : threads) t.join();
    for (const FolderProblem& r : results) EXPECT_FALSE(r.failed) << folderProblemLine(r);
    EXPECT_TRUE(fs::is_directory(deep));
  }
}

}  // namespace

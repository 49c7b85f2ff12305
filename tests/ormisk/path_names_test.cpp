/*
 * Checks how a path is split into a directory and a stem, and how the boundary map's output path
 * is built from the two. One table covers the splitting rules; the other tests use very long
 * strings to show that nothing is cut off.
 */
#include "ormisk/path_names.hpp"

#include <string>

#include <gtest/gtest.h>

using namespace ormisk;

namespace {

struct NameCase {
  const char* input;
  const char* directory;
  const char* stem;
  const char* map;
};

// Only the last dot of the final component starts the extension: "x.tar.gz" keeps "x.tar", and the
// dot in "my.dir/img" does not count. Backslashes separate as slashes do and come out as slashes.
const NameCase kNameCases[] = {
    {"C:\\data\\img.png", "C:/data/", "img", "C:/data/img_pb_map.jpg"},
    {"img.jpg", "", "img", "img_pb_map.jpg"},
    {"data/a.b.c.jpg", "data/", "a.b.c", "data/a.b.c_pb_map.jpg"},
    {"data/img", "data/", "img", "data/img_pb_map.jpg"},
    {"my.dir/img", "my.dir/", "img", "my.dir/img_pb_map.jpg"},
    {"a/b\\c.jpg", "a/b/", "c", "a/b/c_pb_map.jpg"},
    {"/abs/x.tar.gz", "/abs/", "x.tar", "/abs/x.tar_pb_map.jpg"},
    {"dir/", "dir/", "", "dir/_pb_map.jpg"},
};

TEST(PathNames, OutputNamesFromDirectoryAndStem) {
  for (const NameCase& c : kNameCases) {
    SCOPED_TRACE(c.input);
    EXPECT_EQ(fileDirectory(c.input), c.directory);
    EXPECT_EQ(fileStem(c.input), c.stem);
    EXPECT_EQ(
        formatPath("%s%s_pb_map.jpg", fileDirectory(c.input).c_str(), fileStem(c.input).c_str()),
        c.map);
    EXPECT_EQ(boundaryMapPath(c.input), c.map);
  }
}

TEST(PathNames, LongPathsAreKeptWhole) {
  // Far beyond any fixed buffer: a 3000-character directory and a
  // 1500-character file name.
  std::string directory;
  for (int i = 0; i < 30; ++i) directory += std::string(99, 'd') + "\\";
  // Only the final ".png" may be dropped, so ".part" stays and the expected stem has 1505
  // characters.
  const std::string stem = std::string(1500, 's') + ".part";
  const std::string input = directory + stem + ".png";

  std::string slashes = directory;
  for (char& c : slashes) {
    if (c == '\\') c = '/';
  }
  EXPECT_EQ(fileStem(input), stem);
  EXPECT_EQ(fileDirectory(input), slashes);
  EXPECT_EQ(boundaryMapPath(input), slashes + stem + "_pb_map.jpg");
}

TEST(PathNames, FormatPathHasNoLengthLimit) {
  const std::string part(5000, 'p');
  // The expected text has 5000 + 1 + 5000 + 2 = 10003 characters.
  EXPECT_EQ(formatPath("%s/%s-%d", part.c_str(), part.c_str(), 7), part + "/" + part + "-7");
  EXPECT_EQ(formatPath("plain"), "plain");
  EXPECT_EQ(formatPath("%s", ""), "");
}

}  // namespace

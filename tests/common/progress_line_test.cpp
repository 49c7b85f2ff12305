// The progress line: drawn in place and erased on its stream, nothing without one.
#include "common/progress_line.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

using namespace tulvane;

namespace {

std::string contentsOf(std::FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text += char(c);
  return text;
}

TEST(ProgressLine, DrawnAtOnceAtTheLastAndErased) {
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    ProgressLine line(file, 3);
    for (int k = 0; k < 3; ++k) line.advance();
  }
  const std::string text = contentsOf(file);
  std::fclose(file);
  // The first line, the last one, and the erasing at the end.
  EXPECT_EQ(text.rfind("\r0/3 done, 0s elapsed, estimating\x1b[K", 0), 0u) << text;
  EXPECT_NE(text.find("\r3/3 done, "), std::string::npos) << text;
  const std::string erase = "\r\x1b[K";
  ASSERT_GE(text.size(), erase.size());
  EXPECT_EQ(text.substr(text.size() - erase.size()), erase);
  EXPECT_EQ(text.find(erase), text.size() - erase.size());  // erased once
}

TEST(ProgressLine, NothingWithoutAStreamOrAfterClear) {
  ProgressLine none(nullptr, 2);
  none.advance();
  none.advance();
  none.clear();
  std::FILE* file = std::tmpfile();
  ASSERT_NE(file, nullptr);
  {
    ProgressLine line(file, 2);
    line.clear();
    line.advance();
    line.advance();
  }
  EXPECT_EQ(contentsOf(file), "\r0/2 done, 0s elapsed, estimating\x1b[K\r\x1b[K");
  std::fclose(file);
}

}  // namespace

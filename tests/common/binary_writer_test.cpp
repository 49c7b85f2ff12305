#include "common/binary_writer.hpp"

#include <gtest/gtest.h>

#include <string>

#include "common/text_format.hpp"

namespace {

TEST(BinaryWriter, LittleEndianWhateverTheHost) {
  std::string bytes;
  appendInt32(bytes, 0x01020304);
  appendInt32(bytes, -2);
  const int32_t values[] = {0, 41, -1};
  appendInt32s(bytes, values, 3, 1);
  appendInt32s(bytes, values, 0);
  const std::string expected(
      "\x04\x03\x02\x01\xfe\xff\xff\xff\x01\x00\x00\x00*\x00\x00\x00\x00\x00\x00\x00", 20);
  EXPECT_EQ(bytes, expected);
}

TEST(TextFormat, SizeText) {
  EXPECT_EQ(sizeText(481, 321), "481 x 321");
  EXPECT_EQ(sizeText(0, 1), "0 x 1");
  EXPECT_EQ(sizeText(50000, 3000000000LL), "50000 x 3000000000");
}

}  // namespace

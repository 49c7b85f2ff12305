/*
 * Pins the bytes that 32-bit integers are appended as, the text of a size, and which strings parse
 * as whole numbers within a given range.
 */
#include "common/binary_writer.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "common/text_format.hpp"

using namespace tulvane;

namespace {

TEST(BinaryWriter, LittleEndianWhateverTheHost) {
  std::string bytes;
  appendInt32(bytes, 0x01020304);
  appendInt32(bytes, -2);
  const int32_t values[] = {0, 41, -1};
  appendInt32s(bytes, values, 3, 1);
  appendInt32s(bytes, values, 0);
  // The trailing 1 is added to each value: 0, 41, -1 become 1, 42 (the '*') and 0. The count of 0
  // appends nothing, so five integers make 20 bytes. The length is explicit because the literal
  // holds zero bytes.
  const std::string expected(
      "\x04\x03\x02\x01\xfe\xff\xff\xff\x01\x00\x00\x00*\x00\x00\x00\x00\x00\x00\x00", 20);
  EXPECT_EQ(bytes, expected);
}

TEST(TextFormat, SizeText) {
  EXPECT_EQ(sizeText(481, 321), "481 x 321");
  EXPECT_EQ(sizeText(0, 1), "0 x 1");
  EXPECT_EQ(sizeText(50000, 3000000000LL), "50000 x 3000000000");
}

TEST(TextFormat, WholeNumbers) {
  struct Case {
    std::string text;
    int64_t low, high;
    bool ok;
    int64_t value;
  };
  const Case cases[] = {
      {"1", 1, 64, true, 1},
      {"64", 1, 64, true, 64},
      {"007", 1, 64, true, 7},
      {"2147483647", 1, 2147483647, true, 2147483647},
      {"999999999999999999", 0, INT64_MAX, true, 999999999999999999},
      {"0", 1, 64, false, -5},
      {"65", 1, 64, false, -5},
      {"2147483648", 1, 2147483647, false, -5},
      {"1000000000000000000", 0, INT64_MAX, false, -5},  // 19 digits
      {"", 0, 9, false, -5},
      {"+2", 0, 9, false, -5},
      {"-2", -9, 9, false, -5},
      {" 2", 0, 9, false, -5},
      {"2 ", 0, 9, false, -5},
      {"2.0", 0, 9, false, -5},
      {"0x1", 0, 9, false, -5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // A refused text must leave the value untouched, so -5 has to survive. Nineteen digits are
    // refused even where the number is below INT64_MAX.
    int64_t value = -5;
    EXPECT_EQ(parseWholeNumber(c.text, c.low, c.high, value), c.ok);
    EXPECT_EQ(value, c.value);
  }
}

}  // namespace

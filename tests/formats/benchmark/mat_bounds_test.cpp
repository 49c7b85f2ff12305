// .mat files whose counts would make matio build far more than their bytes:
// refused before matio sees them, within a small address space.
#include "formats/benchmark/mat_bounds.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "formats/benchmark/truth_files.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"
#include "tests/support/sanitizer.hpp"

using namespace tulvane;

namespace {

using test_support::ChildResult;
using test_support::runInChild;
using test_support::TempDir;
using test_support::writeWholeFile;

// Words in either byte order; `big` writes the file in "MI" order.
struct MatWriter {
  bool big = false;
  std::string word(uint32_t v) const {
    std::string w(4, '\0');
    for (int k = 0; k < 4; ++k) w[size_t(k)] = char(v >> (big ? 24 - 8 * k : 8 * k));
    return w;
  }
  std::string header(uint16_t version) const {
    std::string h = "MATLAB 5.0 MAT-file, hostile";
    h.resize(124, ' ');
    const std::string v = word(uint32_t(version) << (big ? 16 : 0));
    h += v.substr(0, 2);
    h += big ? "MI" : "IM";
    return h;
  }
  std::string element(uint32_t type, const std::string& data) const {
    std::string e = word(type) + word(uint32_t(data.size())) + data;
    if (type != 15) e.resize((e.size() + 7) / 8 * 8, '\0');
    return e;
  }
  // A cell array `name` of `count` empty arrays.
  std::string emptyCells(const std::string& name, uint32_t count) const {
    std::string body =
        element(6, word(1) + word(0)) + element(5, word(1) + word(count)) + element(1, name);
    const std::string empty = word(14) + word(0);
    body.reserve(body.size() + size_t(count) * 8);
    for (uint32_t k = 0; k < count; ++k) body += empty;
    return element(14, body);
  }
  std::string compressed(const std::string& raw) const {
    uLongf size = compressBound(uLong(raw.size()));
    std::string out(size, '\0');
    compress2(reinterpret_cast<Bytef*>(&out[0]), &size, reinterpret_cast<const Bytef*>(raw.data()),
              uLong(raw.size()), 9);
    out.resize(size);
    return element(15, out);
  }
};

std::string readError(const std::string& path) {
  std::vector<HumanSegmentation> humans;
  std::string error;
  return readMatTruth(path, humans, error) ? "read" : error;
}

TEST(MatBounds, HostileFilesAreRefusedBeforeMatioAllocates) {
  MatWriter big;
  big.big = true;
  const MatWriter little;
  // A version word matio does not know sends it to its version 4 reader,
  // which would allocate the name length at byte 16 (2 GB).
  std::string unknownVersion = big.header(0x0147);
  unknownVersion.replace(16, 4, big.word(0x7fffffff));
  while (unknownVersion.size() < 400) unknownVersion += big.word(14) + big.word(0);
  struct Case {
    const char* name;
    std::string bytes;
    std::string error;  // after "File PATH "
  };
  const std::vector<Case> cases = {
      {"version 0x0147 in MI order", unknownVersion, "is not a MATLAB 5 or 7 .mat file"},
      {"a cell of 8192 empty elements",
       little.header(0x0100) + little.emptyCells("groundTruth", 8192), "is corrupt"},
      // 8 MB inflated, 2^20 variables for matio: stopped after the first bytes.
      {"a compressed cell of 2^20 empty elements",
       little.header(0x0100) + little.compressed(little.emptyCells("groundTruth", 1u << 20)),
       "is corrupt"},
      {"the same in MI order",
       big.header(0x0100) + big.compressed(big.emptyCells("groundTruth", 1u << 20)), "is corrupt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("hostile.mat");
    writeWholeFile(path, c.bytes);
    const ChildResult r = runInChild([&] {
      // Every allowed file of this size reads in well under this.
      if (!test_support::underAddressSanitizer) test_support::capMemoryInChild(size_t(48) << 20);
      std::printf("%s", readError(path).c_str());
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.output, "File " + path + " " + c.error);
  }
}

TEST(MatBounds, CountsUpToTheLimitsAreTaken) {
  {
    MatArrayBudget budget;
    EXPECT_TRUE(takeMatArrays(maxMatNestedElements));
    EXPECT_FALSE(takeMatArrays(maxMatNestedElements + 1));
    for (uint64_t k = 1; k < maxMatArrays / maxMatNestedElements; ++k)
      EXPECT_TRUE(takeMatArrays(maxMatNestedElements));
    EXPECT_FALSE(takeMatArrays(1)) << "the file's total is spent";
  }
  MatArrayBudget next;  // a new file starts from zero
  EXPECT_TRUE(takeMatArrays(1));
  // The bound applies to the first inflated bytes of a cell, not to numbers.
  const MatWriter little;
  const std::string cells = little.emptyCells("groundTruth", 5000);
  EXPECT_FALSE(matInflatedHeadBounded(reinterpret_cast<const uint8_t*>(cells.data()), 64, false));
  const std::string few = little.emptyCells("groundTruth", 4);
  EXPECT_TRUE(
      matInflatedHeadBounded(reinterpret_cast<const uint8_t*>(few.data()), few.size(), false));
}

}  // namespace

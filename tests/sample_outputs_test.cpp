// The bundled samples' outputs, pinned: sizes and FNV-1a hashes of the maps
// and hierarchy files that the programs make of them today. Any change to
// the code that alters one byte of these outputs fails here, whatever else
// it keeps passing.
#include <cstdint>
#include <string>

#include <gtest/gtest.h>

#include "tests/fixtures/bundled_sample.hpp"
#include "tests/fixtures/console_lines.hpp"
#include "tests/support/files.hpp"
#include "tests/support/process.hpp"

namespace {

using test_support::ChildResult;
using test_support::readWholeFile;
using test_support::TempDir;

uint64_t fnv1a(const std::string& bytes) {
  uint64_t hash = 0xcbf29ce484222325ull;
  for (unsigned char c : bytes) {
    hash ^= c;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

struct PinnedFile {
  const char* name;
  size_t size;
  uint64_t hash;
};

void expectPinned(const TempDir& dir, const PinnedFile& pinned) {
  SCOPED_TRACE(pinned.name);
  const std::string bytes = readWholeFile(dir.file(pinned.name));
  EXPECT_EQ(bytes.size(), pinned.size);
  EXPECT_EQ(fnv1a(bytes), pinned.hash);
}

TEST(SampleOutputs, OrmiskMapsOfBothPhotosInOneRun) {
  TempDir dir;
  for (const char* name : {"coffee.png", "chelsea.png"})
    test_support::writeWholeFile(dir.file(name),
                                 readWholeFile(std::string(SAMPLES_DIR "/images/") + name));
  const ChildResult run =
      test_support::runProgram({ORMISK_BIN, "coffee.png", "chelsea.png"}, "", dir.path);
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output,
            fixtures::ormiskImageLines("coffee.png") + fixtures::ormiskImageLines("chelsea.png"));
  // No decoder warning (chelsea.png carries no damaged colour profile).
  EXPECT_EQ(run.errors, "");
  // The second map depends on the generator state the first one left.
  expectPinned(dir, {"coffee_pb_map.jpg", 30567, 0x27fa1a249c02b145ull});
  expectPinned(dir, {"chelsea_pb_map.jpg", 14315, 0x47530dcad7369304ull});
}

TEST(SampleOutputs, HierarchyOfTheBundledSegmentation) {
  TempDir dir;
  const ChildResult run = test_support::runProgram(
      {TULVANE_HIERARCHY_BIN, "--labels", fixtures::sampleLabelsDir, "--regions",
       fixtures::sampleRegionsDir, "--out", dir.path, "--image", fixtures::sampleImage});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, fixtures::hierarchyBuildLines(fixtures::sampleNodes));
  expectPinned(dir, {"coffee.edge", 73108, 0xb39ea3eadde53df9ull});
  expectPinned(dir, {"coffee.nodamat", 136165, 0x41cf8c321f56ddfull});
}

}  // namespace

// Writes the seed corpus of the reader fuzzers, made by the tests' fixture
// writers: write_seeds <folder> fills <folder>/label, region, corr, summary,
// and <folder>/build for the whole-build fuzzer.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/fixtures/segmentation_fixtures.hpp"

using namespace tulvane;

namespace {

using namespace fixtures;

// Makes the folder on every call, so seeds can be listed in any order; a second run replaces files
// of the same name and leaves others alone. An open that fails leaves the stream failed, so the
// test after the write reports it and the program ends with status 1.
void writeSeed(const std::filesystem::path& folder, const std::string& name,
               const std::string& bytes) {
  std::filesystem::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
    std::exit(1);
  }
}

// The corr fuzzer's input: numLevels, the level counts, then the file.
std::string corrInput(int8_t numLevels, const std::vector<int16_t>& nRegions,
                      const std::string& file) {
  std::string bytes;
  bytes += static_cast<char>(numLevels);
  bytes += static_cast<char>(nRegions.size());
  // Low byte first whatever the host: 3 becomes 03 00. Casting to uint16_t before the shift gives
  // a negative count its plain two's-complement bytes, so -2 becomes fe ff.
  for (int16_t n : nRegions) {
    bytes += static_cast<char>(uint16_t(n) & 0xff);
    bytes += static_cast<char>(uint16_t(n) >> 8);
  }
  return bytes + file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: write_seeds <folder>\n");
    return 2;
  }
  const std::filesystem::path root = argv[1];

  const std::filesystem::path label = root / "label";
  writeSeed(label, "three_by_two", labelFileBytes(3, 2, 2, {{1, 1, 2}, {1, 2, 2}}));
  writeSeed(label, "one_region", labelFileBytes(2, 2, 1, {{1, 1}, {1, 1}}));
  writeSeed(label, "four_by_four",
            labelFileBytes(4, 4, 4, {{1, 1, 2, 2}, {1, 1, 2, 2}, {3, 3, 4, 4}, {3, 3, 4, 4}}));
  // Same three leading numbers as three_by_two, but one row of labels instead of two.
  writeSeed(label, "cut", labelFileBytes(3, 2, 2, {{1, 1, 2}}));
  writeSeed(label, "label_out_of_range", labelFileBytes(2, 1, 2, {{1, 3}}));

  const std::filesystem::path region = root / "region";
  writeSeed(region, "two_records", regionFileBytes({{7, {{1, 2}}, {{3, 4}, {5, 6}}}, {9, {}, {}}}));
  writeSeed(region, "empty_first_list", regionFileBytes({{-5, {}, {{-1, 8}, {0, 1}}}}));
  writeSeed(region, "no_records", regionFileBytes({}));
  // Raw integers, because the fixture writer takes lists, and a list cannot have a negative
  // length.
  writeSeed(region, "negative_count", int32Sequence({1, 4, -1}));

  const std::filesystem::path corr = root / "corr";
  writeSeed(corr, "three_and_two",
            corrInput(2, {3, 2}, corrFileBytes({{0, 1, 2}, {3, 4}}) + int32Sequence({1, 5})));
  writeSeed(corr, "no_levels", corrInput(0, {}, int32Bytes(51)));
  writeSeed(corr, "one_level", corrInput(1, {4}, corrFileBytes({{3, 2, 1, 0}})));
  // The counts 3 and 2 call for five entries, but the file part stops after three integers.
  writeSeed(corr, "cut", corrInput(2, {3, 2}, int32Sequence({2, 3, 0})));

  const std::filesystem::path summary = root / "summary";
  writeSeed(summary, "two_records",
            summaryFileBytes({{1, -2, 3, {{4, 5}, {6, 7}}}, {8, 9, 10, {}}}));
  writeSeed(summary, "no_records", summaryFileBytes({}));
  writeSeed(summary, "negative_count", int32Sequence({1, 0, 0, 0, -4}));

  // The build fuzzer's input: width, height, levels, regions, records,
  // damage, cut, then the bytes that become labels and table entries.
  const std::filesystem::path build = root / "build";
  // Built from a list of chars, since a string literal would end at its first zero byte. The size
  // bytes are one less than the side: 11 goes with the 12 x 12 labels below, 15 with the 16 x 16
  // ones of stripes.
  std::string halves = {char(11), char(11), char(1), char(0), char(2), char(0), char(0)};
  for (int y = 0; y < 12; ++y)
    for (int x = 0; x < 12; ++x) halves += char(x < 6 ? 0 : 1);
  writeSeed(build, "two_halves", halves + std::string({char(0), char(1), char(5), char(9)}));
  std::string stripes = {char(15), char(15), char(2), char(1), char(4), char(0), char(0)};
  // Level 0 has three stripes (columns 0-5, 6-11, 12-15), level 1 has two (0-7, 8-15), so the
  // region borders differ between levels.
  for (int level = 0; level < 2; ++level)
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 16; ++x) stripes += char(level == 0 ? x / 6 : x / 8);
  writeSeed(build, "stripes", stripes + std::string({char(0), char(1), char(2), char(3)}));
  writeSeed(build, "one_region_first",
            std::string({char(3), char(3), char(0), char(0), char(0), char(0), char(0), char(42)}));
  // Reuses the header and labels of halves with bytes 5 and 6, damage and cut, changed from 0 to 1
  // and 6. The four table-entry bytes of two_halves are not appended.
  writeSeed(build, "cut_region_table", halves.substr(0, 5) + char(1) + char(6) + halves.substr(7));
  return 0;
}

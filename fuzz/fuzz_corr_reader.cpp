// Fuzzes readCorr. The level counts are arguments, not file content, so the
// input starts with them:
//   byte 0:            numLevels, a signed byte
//   byte 1:            k, the number of level counts given (k % 16 are used)
//   then k x 2 bytes:  the counts nRegions[0..k-1], signed 16-bit little-endian
//   the rest:          the correspondence file
// (fuzz/write_seeds.cpp writes its seeds in this layout.)
#include "formats/segmentation/segmentation_files.hpp"
#include "fuzz/fuzz_input.hpp"
#include "tests/fixtures/segmentation_fixtures.hpp"

using namespace tulvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t numLevels = static_cast<int8_t>(data[0]);
  const size_t k = data[1] % 16;
  if (size < 2 + 2 * k) return 0;
  std::vector<int32_t> nRegions;
  for (size_t i = 0; i < k; ++i)
    nRegions.push_back(static_cast<int16_t>(uint16_t(data[2 + 2 * i] | data[3 + 2 * i] << 8)));
  const std::string bytes = asBytes(data + 2 + 2 * k, size - 2 - 2 * k);

  std::istringstream in(bytes);
  CorrTable table;
  if (readCorr(in, numLevels, nRegions, table) != ReadStatus::ok) return 0;
  FUZZ_CHECK(numLevels >= 0 && size_t(numLevels) <= nRegions.size());
  FUZZ_CHECK(table.size() == size_t(numLevels));
  // Each block: the skipped NLABELS, then the row; the reader stops after it.
  size_t at = 4;
  for (size_t l = 0; l < table.size(); ++l) {
    FUZZ_CHECK(table[l].size() == size_t(nRegions[l]));
    const std::string row = fixtures::int32Sequence(table[l]);
    FUZZ_CHECK(bytes.compare(at + 4, row.size(), row) == 0);
    at += 4 + row.size();
  }
  FUZZ_CHECK(at <= bytes.size());
  FUZZ_CHECK(in.tellg() == std::streampos(std::streamoff(at)));
  return 0;
}

// Fuzzes readLabels: any bytes as a label file. A file read as valid must
// satisfy the format's promises and write back to the bytes it was read from.
#include "formats/segmentation/segmentation_files.hpp"
#include "fuzz/fuzz_input.hpp"
#include "tests/fixtures/segmentation_fixtures.hpp"

using namespace tulvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes = asBytes(data, size);
  std::istringstream in(bytes);
  LabelMap labels;
  int32_t width = 0, height = 0, nRegions = 0;
  if (readLabels(in, labels, width, height, nRegions) != ReadStatus::ok) return 0;
  FUZZ_CHECK(width >= 1 && height >= 1 && nRegions >= 1);
  FUZZ_CHECK(labels.size() == size_t(width) * size_t(height));
  fixtures::LabelRows rows(size_t(height), std::vector<int32_t>(size_t(width), 0));
  for (size_t i = 0; i < labels.size(); ++i) {
    FUZZ_CHECK(labels[i] >= 0 && labels[i] < nRegions);
    rows[i / size_t(width)][i % size_t(width)] = labels[i] + 1;
  }
  const std::string again = fixtures::labelFileBytes(width, height, nRegions, rows);
  FUZZ_CHECK(bytes.compare(0, again.size(), again) == 0);
  FUZZ_CHECK(in.tellg() == std::streampos(std::streamoff(again.size())));
  return 0;
}

// Fuzzes readRegionSummaries: any bytes as a table in the summary layout.
#include "formats/segmentation/segmentation_files.hpp"
#include "fuzz/fuzz_input.hpp"
#include "tests/fixtures/segmentation_fixtures.hpp"

using namespace tulvane;

// Input the reader refuses ends the run quietly; an accepted table is rebuilt through the fixture
// writer and compared with the input.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes = asBytes(data, size);
  std::istringstream in(bytes);
  std::vector<RegionSummaryRecord> table;
  if (readRegionSummaries(in, table) != ReadStatus::ok) return 0;
  std::vector<fixtures::SummaryFixture> records;
  for (const RegionSummaryRecord& r : table) {
    FUZZ_CHECK(r.nPts >= 0 && size_t(r.nPts) == r.pts.size());
    records.push_back({r.valueA, r.valueB, r.valueC, r.pts});
  }
  const std::string again = fixtures::summaryFileBytes(records);
  // Only the leading bytes are compared, so data after the table is allowed.
  FUZZ_CHECK(bytes.compare(0, again.size(), again) == 0);
  // The reader must stop right after the last record; a failed stream would give -1 here.
  FUZZ_CHECK(in.tellg() == std::streampos(std::streamoff(again.size())));
  return 0;
}

// Fuzzes readRegions: any bytes as a region table. A table read as valid must
// hold consistent counts and write back to the bytes it was read from; the
// reader of the ids alone must accept and refuse exactly the same bytes and
// give the same ids.
#include "formats/segmentation/segmentation_files.hpp"
#include "fuzz/fuzz_input.hpp"
#include "tests/fixtures/segmentation_fixtures.hpp"

using namespace tulvane;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes = asBytes(data, size);
  std::istringstream in(bytes);
  std::vector<RegionRecord> table;
  const ReadStatus status = readRegions(in, table);
  std::istringstream idsIn(bytes);
  std::vector<RegionRecord> ids;
  FUZZ_CHECK(readRegionIds(idsIn, ids) == status);
  if (status != ReadStatus::ok) return 0;
  FUZZ_CHECK(ids.size() == table.size());
  for (size_t k = 0; k < ids.size(); ++k)
    FUZZ_CHECK(ids[k].regionId == table[k].regionId && ids[k].ptsB.empty());
  FUZZ_CHECK(idsIn.tellg() == in.tellg());
  std::vector<fixtures::RegionFixture> records;
  for (const RegionRecord& r : table) {
    FUZZ_CHECK(r.nPtsA >= 0 && size_t(r.nPtsA) == r.ptsA.size());
    FUZZ_CHECK(r.nPtsB >= 0 && size_t(r.nPtsB) == r.ptsB.size());
    records.push_back({r.regionId, r.ptsA, r.ptsB});
  }
  const std::string again = fixtures::regionFileBytes(records);
  FUZZ_CHECK(bytes.compare(0, again.size(), again) == 0);
  FUZZ_CHECK(in.tellg() == std::streampos(std::streamoff(again.size())));
  return 0;
}

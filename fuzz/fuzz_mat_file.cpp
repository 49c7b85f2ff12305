// Any bytes as a ground-truth .mat file: the structure check, then, for what
// it accepts, the reader (matio) on the same bytes in a scratch file. What
// the reader returns must be what it promises: each human's labels and
// boundaries of its size (boundaries alone are allowed), boundaries 0 or 1.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/benchmark/truth_files.hpp"
#include "fuzz/fuzz_input.hpp"

using namespace tulvane;

namespace {

std::string scratchFile() {
  std::error_code ignored;
  const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ignored)
                                         ? "/dev/shm"
                                         : std::filesystem::temp_directory_path(ignored);
  return (base / ("fuzz_mat_file-" + std::to_string(getpid()) + ".mat")).string();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes = asBytes(data, size);
  std::string reason;
  if (!checkMatFile(bytes, reason)) {
    FUZZ_CHECK(!reason.empty());
    return 0;
  }
  static const std::string path = scratchFile();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    FUZZ_CHECK(bool(out));
  }
  std::vector<HumanSegmentation> humans;
  std::string error;
  if (readMatTruth(path, humans, error)) {
    FUZZ_CHECK(!humans.empty());
    for (const HumanSegmentation& h : humans) {
      const LabelImage& s = h.segmentation;
      const BoundaryImage& b = h.boundaries;
      FUZZ_CHECK(s.labels.size() == size_t(s.width) * size_t(s.height));
      FUZZ_CHECK(b.pixels.size() == size_t(b.width) * size_t(b.height));
      if (!s.labels.empty()) FUZZ_CHECK(b.width == s.width && b.height == s.height);
      for (uint8_t p : b.pixels) FUZZ_CHECK(p <= 1);
    }
  } else {
    FUZZ_CHECK(humans.empty() && !error.empty());
  }
  return 0;
}

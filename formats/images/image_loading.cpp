#include "formats/images/image_loading.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace tulvane {

namespace {

constexpr int markerPrefix = 0xFF;
constexpr int startOfImage = 0xD8;
constexpr int endOfImage = 0xD9;
constexpr int startOfScan = 0xDA;
constexpr int temporary = 0x01;  // TEM: a marker without a length

bool standalone(int marker) {
  return marker == temporary || (marker >= 0xD0 && marker <= 0xD7) || marker == startOfImage;
}

constexpr int end = std::char_traits<char>::eof();

// Reads on to the next marker and returns its code (the byte after the 0xFF
// and any fill bytes), or end. Inside a scan 0xFF 0x00 is a data byte and
// restart markers belong to the data; between segments the decoder skips
// stray bytes the same way.
int nextMarker(std::streambuf& in, bool inScan) {
  int c = in.sbumpc();
  for (;;) {
    while (c != end && c != markerPrefix) c = in.sbumpc();
    if (c == end) return end;
    do c = in.sbumpc();
    while (c == markerPrefix);
    if (c == end) return end;
    if (c == 0x00 || (inScan && c >= 0xD0 && c <= 0xD7)) {
      c = in.sbumpc();
      continue;
    }
    return c;
  }
}

// Skips `n` bytes; false when the stream ends first.
bool skip(std::streambuf& in, std::streamoff n) {
  char scratch[4096];
  while (n > 0) {
    const std::streamsize want = std::streamsize(std::min<std::streamoff>(n, sizeof scratch));
    if (in.sgetn(scratch, want) != want) return false;
    n -= want;
  }
  return true;
}

}  // namespace

JpegCheck checkJpeg(std::istream& stream) {
  std::streambuf& in = *stream.rdbuf();
  if (in.sbumpc() != markerPrefix || in.sbumpc() != startOfImage || in.sgetc() != markerPrefix)
    return JpegCheck::notJpeg;
  bool inScan = false;
  for (;;) {
    const int marker = nextMarker(in, inScan);
    if (marker == end) return JpegCheck::endsEarly;
    if (marker == endOfImage) return JpegCheck::complete;
    if (standalone(marker)) continue;
    const int high = in.sbumpc();
    const int low = high == end ? end : in.sbumpc();
    if (low == end) return JpegCheck::endsEarly;
    const int length = (high << 8) | low;
    // The length counts its own two bytes; less is no JPEG the decoder takes.
    if (length < 2) return JpegCheck::damaged;
    if (!skip(in, length - 2)) return JpegCheck::endsEarly;
    inScan = marker == startOfScan;
  }
}

bool imageFileLoadable(const std::string& path) {
  // Opened without waiting, so that a FIFO is seen for what it is.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info;
  const bool regular = fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  close(fd);
  if (!regular) return false;
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  const JpegCheck jpeg = checkJpeg(in);
  return jpeg == JpegCheck::notJpeg || jpeg == JpegCheck::complete;
}

}  // namespace tulvane

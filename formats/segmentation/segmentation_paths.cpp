/*
 * Builds the paths of an image's segmentation files and reads the files in two layers. The load
 * functions open a path, hand the stream to the matching stream reader and return its status. The
 * read functions on top of them return only complete data: on another status than ok, failOn ends
 * the program with the line from readFailureLine. loadRegionIds goes through SparseFileBuffer
 * instead of a file stream, as it mostly seeks. Folder and name are joined without a separator, so
 * folders must have passed through withTrailingSlashes or be empty.
 */
#include "formats/segmentation/segmentation_paths.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <streambuf>

#include <fstream>

#include "common/program_exit.hpp"

namespace tulvane {

namespace {

// Only a regular file is opened: a directory opens as a stream but holds no
// bytes, and opening a FIFO (or reading a device) could wait for ever.
bool openFile(std::ifstream& in, const std::string& path) {
  struct stat info;
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  in.open(path, std::ios::binary);
  return in.is_open() && in.good();
}

// A read-only file stream buffer for reading a few bytes here and there:
// reads of one small block at the position asked for (pread), and seeks that
// only move the position, so passing over a long stretch costs nothing.
class SparseFileBuffer : public std::streambuf {
 public:
  // Takes over the descriptor, which the destructor closes; a copy would close it a second time,
  // hence no copying.
  explicit SparseFileBuffer(int fd, off_t size) : fd_(fd), size_(size) {}
  ~SparseFileBuffer() override { ::close(fd_); }
  SparseFileBuffer(const SparseFileBuffer&) = delete;
  SparseFileBuffer& operator=(const SparseFileBuffer&) = delete;

 protected:
  int_type underflow() override {
    if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
    // Taken before start_ changes, since position() is computed from start_ and the get pointer.
    const off_t at = position();
    ssize_t got;
    // pread takes its offset as an argument, so a seek needs no system call; a read interrupted by
    // a signal is tried again.
    do got = ::pread(fd_, block_, sizeof block_, at);
    while (got < 0 && errno == EINTR);
    start_ = at;
    // A failed read gives -1; clamped to 0 it leaves an empty block, and the caller sees end of
    // file.
    setg(block_, block_, block_ + std::max<ssize_t>(got, 0));
    return got > 0 ? traits_type::to_int_type(*gptr()) : traits_type::eof();
  }
  pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
    // The end is the size given at construction, which is what bytesLeft measures when it seeks
    // there and back.
    const off_t base = dir == std::ios_base::beg   ? 0
                       : dir == std::ios_base::end ? size_
                                                   : position();
    return seekTo(base + off);
  }
  pos_type seekpos(pos_type pos, std::ios_base::openmode) override { return seekTo(off_t(pos)); }

 private:
  off_t position() const { return start_ + (gptr() - eback()); }
  pos_type seekTo(off_t at) {
    // Position -1 is how a stream buffer reports a failed seek; the stream then sets its fail bit.
    if (at < 0) return pos_type(off_type(-1));
    // A target inside the block keeps the bytes already read. With 16384 bytes held from position
    // 1000, a seek to 5000 just moves the get pointer to offset 4000, while 17384, one past the
    // last byte held, empties the block and the next underflow reads from there.
    if (at >= start_ && at < start_ + (egptr() - eback())) {
      setg(eback(), eback() + (at - start_), egptr());
    } else {
      start_ = at;
      setg(block_, block_, block_);
    }
    return pos_type(off_type(at));
  }

  int fd_;
  off_t size_;
  off_t start_ = 0;  // the file position of block_[0]
  char block_[16384];
};

// When the file cannot be opened, `read` is not run and the caller's outputs stay as they were.
// The file closes when `in` goes out of scope, after `read` has returned.
template <typename Read>
ReadStatus loadFile(const std::string& path, Read read) {
  std::ifstream in;
  if (!openFile(in, path)) return ReadStatus::cannotOpen;
  return read(in);
}

// Must not return: the read functions go on to hand out their table right after calling it. Only a
// label file that cannot be opened takes the exitAfterKey way out.
[[noreturn]] void failOn(ReadStatus status, const std::string& path, bool labelFile) {
  const std::string line = readFailureLine(status, path, labelFile);
  if (status == ReadStatus::cannotOpen && labelFile) exitAfterKey(line);
  exitAtOnce(line);
}

}  // namespace

SegmentationFiles withTrailingSlashes(SegmentationFiles files) {
  // "data/labels" becomes "data/labels/"; a folder that already ends in a slash is kept, so a
  // second call changes nothing. An empty folder stays empty, which makes the paths relative to
  // the working directory instead of the root.
  for (std::string* dir : {&files.labelsDir, &files.regionsDir})
    if (!dir->empty() && dir->back() != '/') dir->push_back('/');
  return files;
}

bool isImageName(const std::string& name) {
  // The name becomes a folder and a file name in the paths below, so it has to be a single path
  // component; dots within a longer name, as in "a..b", are fine.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

std::string badImageNameLine(const std::string& name) {
  return "Bad image name " + name + ": not . or .. or a path\n";
}

std::string labelFilePath(const SegmentationFiles& files, int32_t level) {
  // With labelsDir "labels/" and image "img", level 0 gives labels/img/img_5.label and level 50
  // gives labels/img/img_255.label.
  return files.labelsDir + files.imageName + "/" + files.imageName + "_" +
         std::to_string((level + 1) * levelStep) + ".label";
}

std::string regionFilePath(const SegmentationFiles& files) {
  return files.regionsDir + files.imageName + ".region";
}

std::string corrFilePath(const SegmentationFiles& files) {
  return files.regionsDir + files.imageName + ".corr";
}

ReadStatus loadLabelFile(const std::string& path, LabelMap& labels, int32_t& width, int32_t& height,
                         int32_t& nRegions) {
  return loadFile(
      path, [&](std::istream& in) { return readLabels(in, labels, width, height, nRegions); });
}

ReadStatus loadLabelFileSize(const std::string& path, int32_t& width, int32_t& height) {
  return loadFile(path, [&](std::istream& in) { return readLabelSize(in, width, height); });
}

ReadStatus loadRegionFile(const std::string& path, std::vector<RegionRecord>& table) {
  return loadFile(path, [&](std::istream& in) { return readRegions(in, table); });
}

ReadStatus loadRegionIds(const std::string& path, std::vector<RegionRecord>& table) {
  struct stat info;
  // Tested by path first because the open itself could block on a FIFO.
  if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return ReadStatus::cannotOpen;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return ReadStatus::cannotOpen;
  // Tested again on the descriptor, since the path may have come to name something else in
  // between; the size used below is that of the file really opened.
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return ReadStatus::cannotOpen;
  }
  // Only the record heads are read: a small block at each.
  SparseFileBuffer buffer(fd, info.st_size);
  // Declared after the buffer, so the stream is destroyed before the buffer it points to. From
  // here on the buffer closes fd.
  std::istream in(&buffer);
  return readRegionIds(in, table);
}

ReadStatus loadRegionPixelSummaries(const std::string& path, int32_t width, int32_t height,
                                    std::vector<RegionPixelSummary>& table) {
  return loadFile(
      path, [&](std::istream& in) { return readRegionPixelSummaries(in, width, height, table); });
}

ReadStatus loadCorrFile(const std::string& path, int32_t numLevels,
                        const std::vector<int32_t>& nRegions, CorrTable& table) {
  return loadFile(path, [&](std::istream& in) { return readCorr(in, numLevels, nRegions, table); });
}

ReadStatus loadRegionSummaryFile(const std::string& path, std::vector<RegionSummaryRecord>& table) {
  return loadFile(path, [&](std::istream& in) { return readRegionSummaries(in, table); });
}

std::string readFailureLine(ReadStatus status, const std::string& path, bool labelFile) {
  switch (status) {
    case ReadStatus::cannotOpen:
      return labelFile ? "Cannot open file " + path + "\n"
                       : "Cannot open file " + path + " for reading\n";
    case ReadStatus::truncated:
      return "File " + path + " is truncated\n";
    // Also catches ok, so this is to be called with a failure only.
    default:
      return "File " + path + " is corrupt\n";
  }
}

LabelMap readLabelFile(const std::string& path, int32_t& width, int32_t& height,
                       int32_t& nRegions) {
  LabelMap labels;
  const ReadStatus s = loadLabelFile(path, labels, width, height, nRegions);
  if (s != ReadStatus::ok) failOn(s, path, true);
  return labels;
}

std::vector<RegionRecord> readRegionFile(const std::string& path, int32_t& numRegions) {
  std::vector<RegionRecord> table;
  const ReadStatus s = loadRegionFile(path, table);
  if (s != ReadStatus::ok) failOn(s, path, false);
  // The cast loses nothing: the table was sized from a 32-bit count in the file.
  numRegions = static_cast<int32_t>(table.size());
  return table;
}

CorrTable readCorrFile(const std::string& path, int32_t numLevels,
                       const std::vector<int32_t>& nRegions) {
  CorrTable table;
  const ReadStatus s = loadCorrFile(path, numLevels, nRegions, table);
  if (s != ReadStatus::ok) failOn(s, path, false);
  return table;
}

std::vector<RegionSummaryRecord> readRegionSummaryFile(const std::string& path, int32_t& N) {
  std::vector<RegionSummaryRecord> table;
  const ReadStatus s = loadRegionSummaryFile(path, table);
  if (s != ReadStatus::ok) failOn(s, path, false);
  N = static_cast<int32_t>(table.size());
  return table;
}

}  // namespace tulvane

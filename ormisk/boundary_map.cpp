#include "ormisk/boundary_map.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include <opencv2/imgcodecs.hpp>

#include "ormisk/chroma_disk.hpp"
#include "ormisk/contrast.hpp"
#include "ormisk/path_names.hpp"

namespace {

constexpr int kChannels = 3;

void say(std::FILE* out, const char* text) {
  if (!out) return;
  std::fputs(text, out);
  std::fflush(out);
}

// Writes all of `bytes` to `fd`, retrying after signals.
bool writeAll(int fd, const std::vector<uchar>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

MapWorkingSet makeWorkingSet(int width, int height) {
  MapWorkingSet work;
  work.chroma.create(height, width, CV_8UC3);
  work.planes = makePlaneStack(width, height, kChannels);
  work.sums = makePlaneStack(width, height, kChannels);
  work.map = makeFloatPlane(width, height);
  work.boundary.create(height, width, CV_8UC1);
  return work;
}

void thresholdMap(float* plane, int width, int height) {
  const size_t count = static_cast<size_t>(width) * static_cast<size_t>(height);
  for (size_t i = 0; i < count; ++i) {
    // Written as "not greater" so that NaN becomes 0 as well.
    if (!(static_cast<double>(plane[i]) > kMapThreshold)) plane[i] = 0.0f;
  }
}

cv::Mat computeBoundaryMap(const cv::Mat& colour, MapWorkingSet& work, std::FILE* progress) {
  const int width = colour.cols;
  const int height = colour.rows;
  chromaDiskImage(colour, &work.chroma);
  medianFilter(work.chroma, &work.chroma, kPrefilterHalfSize);

  say(progress, "compute features");
  for (int k = 0; k < kChannels; ++k) readChannel(work.chroma, k, work.planes.plane(k));
  say(progress, "\t\tDONE\n");

  say(progress, "compute acc arrays");
  for (int k = 0; k < kChannels; ++k) {
    integralSum(work.planes.plane(k), width, height, work.sums.plane(k));
  }
  say(progress, "\t\tDONE\n");

  float* map = work.map.data();
  contrastMap(work.sums.plane(0), width, height, kChannels, kMaxHalf, map);
  normalizeRange(map, width, height);
  smoothMap(map, width, height, kSmoothHalfSize);
  normalizeRange(map, width, height);
  thresholdMap(map, width, height);
  return planeToImage(map, width, height, 1, &work.boundary);
}

cv::Mat boundaryMap(const cv::Mat& colour) {
  MapWorkingSet work = makeWorkingSet(colour.cols, colour.rows);
  return computeBoundaryMap(colour, work, nullptr);
}

bool writeMapFile(const std::string& path, const cv::Mat& image) {
  std::vector<uchar> bytes;
  try {
    if (!cv::imencode(".jpg", image, bytes)) return false;
  } catch (const cv::Exception&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }

  // The temporary lives in the target's directory so that the rename stays
  // within one file system; its name is short whatever the target's length.
  const size_t slash = path.find_last_of('/');
  const std::string directory = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temporary = directory + ".ormisk-" + std::to_string(::getpid()) + "-" +
                std::to_string(attempt) + ".tmp";
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;

  bool ok = writeAll(fd, bytes);
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  ok = ok && std::rename(temporary.c_str(), path.c_str()) == 0;
  if (!ok) ::unlink(temporary.c_str());
  return ok;
}

MapStatus processImage(const std::string& path) {
  std::printf("Load %s", path.c_str());
  std::fflush(stdout);
  try {
    cv::Mat colour = cv::imread(path, cv::IMREAD_COLOR);
    if (colour.empty() || colour.type() != CV_8UC3) return MapStatus::notLoaded;
    MapWorkingSet work = makeWorkingSet(colour.cols, colour.rows);
    say(stdout, "\t\t\tDONE\n");
    const cv::Mat boundary = computeBoundaryMap(colour, work, stdout);
    return writeMapFile(boundaryMapPath(path), boundary) ? MapStatus::written
                                                          : MapStatus::notWritten;
  } catch (const cv::Exception&) {
    return MapStatus::notLoaded;
  } catch (const std::bad_alloc&) {
    return MapStatus::notLoaded;
  }
}

void waitForEnter() {
  std::fputs("PRESS ENTER TO EXIT\n", stdout);
  std::fflush(stdout);
  char answer = 0;
  while (::read(0, &answer, 1) < 0 && errno == EINTR) {
  }
}

int runOrmisk(const std::vector<std::string>& paths) {
  if (paths.empty()) {
    std::fputs("INPUT ERROR: need the name of the image in the command line\n", stdout);
    waitForEnter();
    return kExitNoArgument;
  }
  int status = kExitSuccess;
  for (const std::string& path : paths) {
    const MapStatus result = processImage(path);
    if (result == MapStatus::notLoaded) {
      std::printf("ERROR: could not load %s\n", path.c_str());
      waitForEnter();
      return kExitNotLoaded;
    }
    if (result == MapStatus::notWritten) {
      std::printf("ERROR: could not write %s\n", boundaryMapPath(path).c_str());
      status = kExitNotWritten;
    }
    std::fputs("\n", stdout);
    std::fflush(stdout);
  }
  std::fflush(stdout);
  return status;
}

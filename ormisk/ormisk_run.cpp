#include "ormisk/ormisk_run.hpp"

#include <cstdio>
#include <new>

#include <opencv2/imgcodecs.hpp>

#include "common/atomic_file.hpp"
#include "common/console.hpp"
#include "ormisk/boundary_map.hpp"
#include "ormisk/image_loading.hpp"
#include "ormisk/path_names.hpp"

bool writeMapFile(const std::string& path, const cv::Mat& image) {
  std::vector<uchar> bytes;
  try {
    if (!cv::imencode(".jpg", image, bytes)) return false;
  } catch (const cv::Exception&) {
    return false;
  } catch (const std::bad_alloc&) {
    return false;
  }
  const std::string text(bytes.begin(), bytes.end());
  return writeFileAtomically(path, text, ".ormisk-") == AtomicWrite::ok;
}

MapStatus processImage(const std::string& path) {
  printNow("Load " + path);
  try {
    if (!imageFileLoadable(path)) return MapStatus::notLoaded;
    cv::Mat colour = cv::imread(path, cv::IMREAD_COLOR);
    if (colour.empty() || colour.type() != CV_8UC3) return MapStatus::notLoaded;
    MapWorkingSet work = makeWorkingSet(colour.cols, colour.rows);
    printNow("\t\t\tDONE\n");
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
  printNow("PRESS ENTER TO EXIT\n");
  readOneByte();
}

int runOrmisk(const std::vector<std::string>& paths) {
  if (paths.empty()) {
    printNow("INPUT ERROR: need the name of the image in the command line\n");
    waitForEnter();
    return exitNoArgument;
  }
  int status = exitSuccess;
  for (const std::string& path : paths) {
    const MapStatus result = processImage(path);
    if (result == MapStatus::notLoaded) {
      printNow("ERROR: could not load " + path + "\n");
      waitForEnter();
      return exitNotLoaded;
    }
    if (result == MapStatus::notWritten) {
      printNow("ERROR: could not write " + boundaryMapPath(path) + "\n");
      status = exitNotWritten;
    }
    printNow("\n");
  }
  return status;
}

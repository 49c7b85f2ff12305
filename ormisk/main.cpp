// Ormisk: writes the boundary map of each image named on the command line
// beside it, as "<directory><stem>_pb_map.jpg" (options: ormisk_options.hpp).
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "ormisk/ormisk_run.hpp"

int main(int argc, char** argv) {
  // OpenCV's default thread count: every core, or OPENCV_FOR_THREADS_NUM when
  // set (the library reads it only here). The maps are the same on any number.
  cv::setNumThreads(-1);
  // Every message of the program is its own line on standard output; the
  // library's warnings about unreadable files would only repeat them.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  return runOrmiskCommand(std::vector<std::string>(argv + 1, argv + argc));
}

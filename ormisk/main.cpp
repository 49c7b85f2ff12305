// Ormisk: writes the boundary map of each image named on the command line
// beside it, as "<directory><stem>_pb_map.jpg" (options: ormisk_options.hpp).
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "common/task_runner.hpp"
#include "ormisk/ormisk_run.hpp"

using namespace ormisk;
using namespace tulvane;

int main(int argc, char** argv) {
  // The map runs on threads of its own, as many as --threads says, else
  // OPENCV_FOR_THREADS_NUM when set, else one per core: the maps are the same
  // on any number. OpenCV's own pool is left one thread, so that it never
  // starts a worker (one that cannot start would end the program).
  cv::setNumThreads(1);
  // Every message of the program is its own line on standard output; the
  // library's warnings about unreadable files would only repeat them.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  return runOrmiskCommand(std::vector<std::string>(argv + 1, argv + argc),
                          threadsFromEnvironment());
}

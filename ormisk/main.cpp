// Ormisk: writes the boundary map of each image named on the command line
// beside it, as "<directory><stem>_pb_map.jpg".
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/core/utils/logger.hpp>

#include "ormisk/ormisk_run.hpp"

int main(int argc, char** argv) {
  // Every message of the program is its own line on standard output; the
  // library's warnings about unreadable files would only repeat them.
  cv::utils::logging::setLogLevel(cv::utils::logging::LOG_LEVEL_SILENT);
  return runOrmisk(std::vector<std::string>(argv + 1, argv + argc));
}

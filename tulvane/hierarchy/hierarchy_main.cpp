// TulvaneHierarchy: builds and writes the edge hierarchy of one segmented
// image, and shows or draws it (hierarchy_command.hpp).
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tulvane/hierarchy/hierarchy_command.hpp"

using namespace tulvane;

int main(int argc, char** argv) {
  // The levels are read and extracted on threads of the program's own
  // (--threads); OpenCV's own pool is left one thread, so that it never
  // starts a worker: --threads 1 starts no other thread at all.
  cv::setNumThreads(1);
  return runHierarchyCommand(std::vector<std::string>(argv + 1, argv + argc));
}

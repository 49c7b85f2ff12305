// TulvaneEvaluate: the boundary and segmentation benchmark (evaluate_command.hpp).
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <new>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "tulvane/evaluate/evaluate_command.hpp"

using namespace tulvane;

int main(int argc, char** argv) {
  // The images run side by side on threads of the program's own, fewer where
  // fewer can start; OpenCV's own pool is left one thread, so that it never
  // starts a worker (one that cannot start would end the program).
  cv::setNumThreads(1);
  try {
    // The progress line only on a terminal, so that logs and pipes stay clean.
    return evaluateCommand(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                           isatty(2) == 1 ? stderr : nullptr);
  } catch (const std::bad_alloc&) {
    std::cout << "Out of memory" << std::endl;
    return -1;
  }
}

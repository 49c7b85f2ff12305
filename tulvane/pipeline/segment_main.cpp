// TulvaneSegment: the hierarchical segmentation of a photograph, in the files
// TulvaneHierarchy reads (see segment_command.hpp).
#include <malloc.h>

#include <iostream>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/task_runner.hpp"
#include "tulvane/pipeline/segment_command.hpp"

using namespace tulvane;

int main(int argc, char** argv) {
  // Levels are made one after another in buffers of the image's size: kept in
  // the heap when freed (not handed back to the system and faulted in anew
  // every level), they cost their page faults once.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 512 << 20);
  // The work runs on threads of its own (--threads, else OPENCV_FOR_THREADS_NUM
  // when set, else one per core); OpenCV's own pool is left one thread, so
  // that it never starts a worker (one that cannot start would end the run).
  cv::setNumThreads(1);
  return runSegmentCommand(std::vector<std::string>(argv + 1, argv + argc), std::cout,
                           std::string(), threadsFromEnvironment());
}

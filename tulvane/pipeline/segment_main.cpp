// TulvaneSegment: the hierarchical segmentation of a photograph, in the files
// TulvaneHierarchy reads (see segment_command.hpp).
#include <iostream>
#include <string>
#include <vector>

#include "tulvane/pipeline/segment_command.hpp"

int main(int argc, char** argv) {
  return runSegmentCommand(std::vector<std::string>(argv + 1, argv + argc), std::cout);
}

// TulvaneHierarchy: builds and writes the edge hierarchy of one segmented image.
//
//   TulvaneHierarchy [--labels DIR] [--regions DIR] [--out DIR] [--image NAME]
//
// Exit status 0 when both files are written, -1 (255) on every failure.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tulvane/hierarchy/hierarchy_build.hpp"

namespace {

const char* const usage =
    "Usage: TulvaneHierarchy [--labels DIR] [--regions DIR] [--out DIR] [--image NAME]\n"
    "Builds the edge hierarchy of one segmented image and writes NAME.edge and\n"
    "NAME.nodamat into the output directory.\n"
    "  --labels DIR   label files, DIR/NAME/NAME_<t>.label for t = 5, 10, ..., 255 (default labels/)\n"
    "  --regions DIR  region table DIR/NAME.region and correspondence DIR/NAME.corr (default regions/)\n"
    "  --out DIR      output directory (default hierarchy/)\n"
    "  --image NAME   image name, the stem of every file name (default 28075)\n"
    "  --help         this text\n";

[[noreturn]] void usageError(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputs(usage, stdout);
  std::fflush(stdout);
  std::exit(-1);
}

}  // namespace

int main(int argc, char** argv) {
  HierarchySettings settings;
  for (int k = 1; k < argc; ++k) {
    const std::string option = argv[k];
    if (option == "--help") {
      std::fputs(usage, stdout);
      std::fflush(stdout);
      return 0;
    }
    std::string* target = nullptr;
    if (option == "--labels") target = &settings.labelsDir;
    else if (option == "--regions") target = &settings.regionsDir;
    else if (option == "--out") target = &settings.hierarchyDir;
    else if (option == "--image") target = &settings.imageName;
    else usageError("Unknown argument " + option + "\n");
    if (k + 1 >= argc) usageError("Missing value after " + option + "\n");
    *target = argv[++k];
  }
  return buildEdgeHierarchy(withTrailingSlashes(settings));
}

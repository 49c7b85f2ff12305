// TulvaneHierarchy: builds and writes the edge hierarchy of one segmented
// image, and shows or draws it (hierarchy_command.hpp).
#include <string>
#include <vector>

#include "tulvane/hierarchy/hierarchy_command.hpp"

int main(int argc, char** argv) {
  return runHierarchyCommand(std::vector<std::string>(argv + 1, argv + argc));
}

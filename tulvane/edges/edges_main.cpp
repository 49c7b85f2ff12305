#include <iostream>

#include "tulvane/edges/edges_command.hpp"

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  EdgesOptions options;
  bool help = false;
  std::string error;
  if (!parseEdgesOptions(args, options, help, error)) {
    std::cerr << error << "\n" << edgesUsage;
    return 2;
  }
  if (help) {
    std::cout << edgesUsage;
    return 0;
  }
  return runEdges(options, std::cout, std::cerr);
}

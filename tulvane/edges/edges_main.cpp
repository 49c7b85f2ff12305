/*
 * Parses the arguments, answers a version or help request, and otherwise runs the command and
 * returns its status; a parsing error goes to standard error before any photo is touched.
 */
#include <iostream>

#include "common/command_line.hpp"
#include "common/version.hpp"
#include "tulvane/edges/edges_command.hpp"

using namespace tulvane;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  EdgesOptions options;
  bool help = false, version = false;
  std::string error;
  if (!parseEdgesOptions(args, options, help, version, error)) {
    std::cerr << error << "\n";
    if (!isUnknownOptionLine(error)) std::cerr << edgesUsage;
    return 255;
  }
  if (version) {
    std::cout << versionLine("TulvaneEdges");
    return 0;
  }
  if (help) {
    std::cout << edgesUsage;
    return 0;
  }
  return runEdges(options, std::cout, std::cerr);
}

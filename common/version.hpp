// The toolchain's version, from one place: the project version of the build,
// followed by the git commit when built from a checkout ("1.1.0 (git 0c15f9c)").
#pragma once

#include <string>

namespace tulvane {

extern const char* const toolchainVersion;

// What every program's --version prints: "<program> <toolchainVersion>\n".
inline std::string versionLine(const std::string& program) {
  return program + " " + toolchainVersion + "\n";
}

}  // namespace tulvane

/*
 * Both exits print first, then call std::exit, which flushes stdio but skips destructors of
 * callers' locals.
 */
#include "common/program_exit.hpp"

#include <cstdlib>

#include "common/console.hpp"

namespace tulvane {

void exitAfterKey(const std::string& message) {
  printNow(message);
  readOneByte();
  std::exit(-1);
}

void exitAtOnce(const std::string& message) {
  printNow(message);
  std::exit(-1);
}

}  // namespace tulvane

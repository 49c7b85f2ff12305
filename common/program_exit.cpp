#include "tulvane/hierarchy/program_exit.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

void printNow(const std::string& message) {
  std::fwrite(message.data(), 1, message.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

void exitAfterKey(const std::string& message) {
  printNow(message);
  // One byte straight from the descriptor: a buffered read would swallow the
  // answers meant for the next prompt on a shared console.
  char key;
  while (read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
  std::exit(-1);
}

void exitAtOnce(const std::string& message) {
  printNow(message);
  std::exit(-1);
}

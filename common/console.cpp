/*
 * Writes messages through C stdio, flushing after each one, and waits for a key with a raw read.
 */
#include "common/console.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tulvane {

void printAndFlush(std::FILE* out, const std::string& text) {
  if (out == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

void printNow(const std::string& text) { printAndFlush(stdout, text); }

void printReason(const std::string& line, int error) {
  if (error == 0) return;
  std::string text = line;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  printAndFlush(stderr, text + ": " + std::strerror(error) + "\n");
}

void readOneByte() {
  char key = 0;
  // Only a read interrupted by a signal is repeated; a byte, end of input or another error ends
  // the loop.
  while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
}

}  // namespace tulvane

#include "common/console.hpp"

#include <unistd.h>

#include <cerrno>

void printAndFlush(std::FILE* out, const std::string& text) {
  if (out == nullptr) return;
  std::fwrite(text.data(), 1, text.size(), out);
  std::fflush(out);
}

void printNow(const std::string& text) { printAndFlush(stdout, text); }

void readOneByte() {
  char key = 0;
  while (::read(STDIN_FILENO, &key, 1) < 0 && errno == EINTR) {
  }
}

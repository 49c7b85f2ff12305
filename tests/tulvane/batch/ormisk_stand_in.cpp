// Stands in for Ormisk in the batch runner's tests. Each run appends one line
// to "runs.log" in the working directory: every argument followed by the byte
// 0x1E. It prints "stand-in <argument>\n" (the last argument), reads one
// byte of standard input when the argument holds "wait" (and logs it as
// "key <byte>", "key -" at end of input), waits half a second first when it
// holds "slow", writes "warning <argument>\n" to standard error in two
// pieces 50 ms apart when it holds "warn", and exits with status 3 when the
// argument ends in "fail.png".
// An argument holding "forever" never ends (one holding "stubborn" ignores
// SIGINT and SIGTERM too); it first appends its pid to "pids".
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
  std::FILE* log = std::fopen("runs.log", "ab");
  if (!log) return 2;
  for (int i = 1; i < argc; ++i) {
    std::fputs(argv[i], log);
    std::fputc(0x1E, log);
  }
  std::fputc('\n', log);
  std::string argument = argc > 1 ? argv[argc - 1] : "";
  if (argument.find("slow") != std::string::npos) usleep(500000);
  if (argument.find("warn") != std::string::npos) {
    std::fputs("warning ", stderr);
    std::fflush(stderr);
    usleep(50000);
    std::fprintf(stderr, "%s\n", argument.c_str());
    std::fflush(stderr);
  }
  std::printf("stand-in %s\n", argument.c_str());
  std::fflush(stdout);
  if (argument.find("wait") != std::string::npos) {
    char key = '?';
    ssize_t n = read(0, &key, 1);
    std::fprintf(log, "key %c\n", n == 1 ? key : '-');
  }
  std::fclose(log);
  if (argument.find("forever") != std::string::npos) {
    if (argument.find("stubborn") != std::string::npos) {
      signal(SIGINT, SIG_IGN);
      signal(SIGTERM, SIG_IGN);
    }
    if (std::FILE* pids = std::fopen("pids", "ab")) {
      std::fprintf(pids, "%d\n", int(getpid()));
      std::fclose(pids);
    }
    for (;;) pause();
  }
  const std::string failing = "fail.png";
  bool fails = argument.size() >= failing.size() &&
               argument.compare(argument.size() - failing.size(), failing.size(), failing) == 0;
  return fails ? 3 : 0;
}

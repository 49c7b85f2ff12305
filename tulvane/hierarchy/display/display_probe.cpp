#include "tulvane/hierarchy/display/display_probe.hpp"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <string>

namespace tulvane {

namespace {

// True when a Unix socket accepts a connection at `path` (abstract when it
// starts with a zero byte).
bool socketAnswers(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.data(), path.size());
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  if (fd < 0) return false;
  const socklen_t length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size());
  const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0;
  close(fd);
  return ok;
}

// For a local display ":N" or ":N.S" (or "unix:N"), whether its X server
// listens; other forms (over the network) are taken as they are.
bool localServerAnswers(const std::string& display) {
  size_t at = 0;
  if (display.compare(0, 5, "unix:") == 0)
    at = 5;
  else if (display.compare(0, 1, ":") == 0)
    at = 1;
  else
    return true;
  size_t end = at;
  while (end < display.size() && std::isdigit(static_cast<unsigned char>(display[end]))) ++end;
  if (end == at || (end < display.size() && display[end] != '.')) return true;
  const std::string path = "/tmp/.X11-unix/X" + display.substr(at, end - at);
  return socketAnswers(std::string(1, '\0') + path) || socketAnswers(path);
}

}  // namespace

bool displayAvailable() {
  const char* display = std::getenv("DISPLAY");
  return display != nullptr && display[0] != '\0' && localServerAnswers(display);
}

}  // namespace tulvane

/*
 * Cuts an input path into directory and stem and joins them into its map's name, so that
 * "data\a.b.jpg" gives "data/a.b_pb_map.jpg".
 */
#include "ormisk/path_names.hpp"

#include <cstdarg>
#include <cstdio>
#include <vector>

namespace ormisk {

std::string fileStem(const std::string& path) {
  const size_t separator = path.find_last_of("/\\");
  std::string stem = separator == std::string::npos ? path : path.substr(separator + 1);
  // Searched after the directory is cut off, so a dot in a folder name does no harm; ".png" alone
  // gives an empty stem.
  const size_t dot = stem.find_last_of('.');
  if (dot != std::string::npos) stem.erase(dot);
  return stem;
}

std::string fileDirectory(const std::string& path) {
  std::string copy = path;
  for (char& c : copy) {
    if (c == '\\') c = '/';
  }
  const size_t slash = copy.find_last_of('/');
  if (slash == std::string::npos) return std::string();
  copy.erase(slash + 1);
  return copy;
}

std::string formatPath(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list measure;
  // Measuring uses up a va_list, so it runs on a copy and `args` stays fresh for the real
  // formatting.
  va_copy(measure, args);
  const int length = std::vsnprintf(nullptr, 0, format, measure);
  va_end(measure);
  std::string result;
  // An empty or failed format leaves the result empty.
  if (length > 0) {
    // vsnprintf writes the terminating zero too; the string drops it again.
    std::vector<char> text(static_cast<size_t>(length) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    result.assign(text.data(), static_cast<size_t>(length));
  }
  va_end(args);
  return result;
}

std::string boundaryMapPath(const std::string& input) {
  return formatPath("%s%s_pb_map.jpg", fileDirectory(input).c_str(), fileStem(input).c_str());
}

}  // namespace ormisk

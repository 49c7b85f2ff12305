// Names of the files Ormisk reads and writes.
//
// A path is split the way the boundary-map tool names its output: the
// directory part (slashes only, ending in a slash) and the stem (the file
// name without its last extension). Backslashes count as separators too, so
// Windows-style paths name the same files. Every function returns a new
// std::string: paths of any length are handled in full.
#pragma once

#include <string>

namespace ormisk {

// The file name of `path` without its directory and without its last
// extension: the text after the last slash or backslash (all of `path` when
// there is none), cut at its last dot when it holds one.
// "data/a.b.c.jpg" -> "a.b.c", "data/img" -> "img", "my.dir/img" -> "img".
std::string fileStem(const std::string& path);

// The directory part of `path`: every backslash turned into a slash, then the
// text up to and including the last slash; empty when there is no separator.
// "C:\\data\\img.png" -> "C:/data/", "img.jpg" -> "".
std::string fileDirectory(const std::string& path);

// printf-style formatting into a string of whatever length the result needs
// ("%s%s_pb_map.jpg" with a directory and a stem names a boundary map).
std::string formatPath(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The boundary map's path for an input image: "%s%s_pb_map.jpg" formatted
// from `fileDirectory(input)` and `fileStem(input)`.
std::string boundaryMapPath(const std::string& input);

}  // namespace ormisk

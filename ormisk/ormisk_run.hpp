// The Ormisk program: one boundary map per argument, its messages and exit
// statuses.
//
// Two tiers: the pipeline (boundary_map.hpp) prints only progress lines and
// reports failures as exceptions; processImage turns them into a MapStatus;
// runOrmisk prints the failure lines, waits for Enter where the program must,
// and returns the exit status for main.
#pragma once

#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ormisk/ormisk_options.hpp"

namespace ormisk {

// Exit statuses of Ormisk (the shell sees 255, 254, 253).
constexpr int exitSuccess = 0;
constexpr int exitNoArgument = -1;
constexpr int exitNotLoaded = -2;
constexpr int exitNotWritten = -3;

// What became of one argument.
enum class MapStatus {
  written,     // the map is in place
  notLoaded,   // the image could not be read, or its working set not allocated
  notWritten,  // the map was computed but could not be written
};

// Writes `image` as a JPEG (OpenCV's default settings) at `path` so that the
// file is either the complete new map or what was there before: the JPEG is
// encoded in memory and written through an atomic output (common/atomic_file).
// Returns false, leaving no temporary behind, when any step fails.
bool writeMapFile(const std::string& path, const cv::Mat& image);

// The same with the encoding chosen by `extension` (".jpg" or ".png"), each at
// OpenCV's default settings.
bool writeMapFile(const std::string& path, const cv::Mat& image, const char* extension);

// One argument: prints "Load %s" with the path, loads it in forced-colour
// mode, prints "\t\t\tDONE\n", runs the pipeline with its progress lines and
// writes the map at boundaryMapPath(path). A missing or undecodable file, one
// that is not a regular file, a JPEG that ends before its end marker
// (image_loading.hpp), one OpenCV refuses (such as a header with oversized
// dimensions) or an image whose working set cannot be allocated gives
// notLoaded; nothing of it
// outlives the call but the generator's state.
MapStatus processImage(const std::string& path);

// The same under `settings`: the generator restarted first when independent,
// the precise pipeline when precise, every file of mapPaths written. The
// paths that could not be written are added to `unwritten` (notWritten when
// any was), and, when `reasons` is given, the errno of each to it (0 when the
// system gave none, as for an encoder's refusal).
MapStatus processImage(const std::string& path, const OrmiskSettings& settings,
                       std::vector<std::string>& unwritten, std::vector<int>* reasons = nullptr);

// Prints "PRESS ENTER TO EXIT\n", flushes standard output and reads exactly
// one byte of standard input (unbuffered, so runs sharing one input take one
// answer each). End of input or a read error ends the wait.
void waitForEnter();

// The whole run over the command-line arguments (program name excluded);
// returns the exit status. No argument: "INPUT ERROR: need the name of the
// image in the command line\n", wait, -1. An image not loaded: "ERROR: could
// not load %s\n", wait, -2, later arguments untouched. A map not written:
// "ERROR: could not write %s\n" with the map's path, then on with the next
// argument and -3 at the end. Each processed image ends with an empty line.
// Standard output is flushed before every wait and before returning.
int runOrmisk(const std::vector<std::string>& paths);

// The same under `settings` (default settings: exactly the run above). With
// an output folder, before any image is loaded: two inputs with one map name
// print "INPUT ERROR: <a> and <b> both give the map <map>\n" and give -1; a
// folder that cannot be made prints "ERROR: could not create the folder
// <dir>\n" and gives -3; neither waits. Each map file not written gets its
// own "ERROR: could not write" line.
int runOrmisk(const std::vector<std::string>& paths, const OrmiskSettings& settings);

// The whole program over its arguments (program name excluded): parses the
// options (ormisk_options.hpp), prints the help or the version (status 0) or
// the refusal (-1, no wait), and runs on the --threads count, else on
// `defaultThreads` (0: one per core). Nothing process-wide is set.
int runOrmiskCommand(const std::vector<std::string>& args, int defaultThreads = 0);

}  // namespace ormisk

// The boundary map of an image, and the run of Ormisk over its arguments.
//
// The pipeline of one image: forced-colour load, chroma-disk image, 3 x 3
// median prefilter, three float planes on the 0..1 scale, their integral
// sums, random rectangle-pair contrast (maxHalf 3, drawing from the process
// generator), normalise, smooth through an 8-bit image (3 x 3 median),
// normalise, threshold at 0.01, 8-bit image, save as "%s%s_pb_map.jpg"
// beside the input.
//
// Two tiers: the pipeline functions return a status and print only the
// progress lines; runOrmisk prints the failure lines, waits for Enter where
// the program must, and returns the exit status for main.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ormisk/float_planes.hpp"

// Exit statuses of Ormisk (the shell sees 255, 254, 253).
constexpr int kExitSuccess = 0;
constexpr int kExitNoArgument = -1;
constexpr int kExitNotLoaded = -2;
constexpr int kExitNotWritten = -3;

// Largest rectangle half-size and median half-sizes of the pipeline.
constexpr int kMaxHalf = 3;
constexpr int kPrefilterHalfSize = 1;
constexpr int kSmoothHalfSize = 1;
// Map values not greater than this (compared in double) become 0.
constexpr double kMapThreshold = 0.01;

// What became of one argument.
enum class MapStatus {
  written,     // the map is in place
  notLoaded,   // the image could not be read, or its working set not allocated
  notWritten,  // the map was computed but could not be written
};

// Everything one image needs, made at once so that an image too large for
// memory fails before any stage runs. Released when the value goes.
struct MapWorkingSet {
  cv::Mat chroma;     // 8-bit 3-channel chroma-disk image, median-filtered in place
  PlaneStack planes;  // chroma-disk channels 0, 1, 2 on the 0..1 scale
  PlaneStack sums;    // their integral sums
  FloatPlane map;     // contrast score, then normalised, smoothed, thresholded
  cv::Mat boundary;   // 8-bit 1-channel: the final map * 255
};

// --- create ----------------------------------------------------------------

// The working set of a width x height image. Throws std::bad_alloc or
// cv::Exception when memory cannot be had.
MapWorkingSet makeWorkingSet(int width, int height);

// --- process ---------------------------------------------------------------

// Every map value that is not greater than 0.01 (compared in double) becomes
// 0, NaN included; other values stay.
void thresholdMap(float* plane, int width, int height);

// Runs the pipeline from the loaded 8-bit BGR image `colour` to the 8-bit
// boundary image, which it returns (it is work.boundary). `work` must be
// makeWorkingSet(colour.cols, colour.rows). When `progress` is not null the
// stage lines "compute features", "\t\tDONE\n", "compute acc arrays",
// "\t\tDONE\n" are printed on it (and flushed) as the stages run. Draws
// 180 * W * H numbers from processGenerator(). Throws std::bad_alloc or
// cv::Exception when a scratch image cannot be had.
cv::Mat computeBoundaryMap(const cv::Mat& colour, MapWorkingSet& work, std::FILE* progress);

// The same with its own working set and no progress lines.
cv::Mat boundaryMap(const cv::Mat& colour);

// Writes `image` as a JPEG (OpenCV's default settings) at `path` so that the
// file is either the complete new map or what was there before: the JPEG is
// encoded in memory, written to a temporary file in the same directory and
// renamed over `path`. Returns false, leaving no temporary behind, when any
// step fails.
bool writeMapFile(const std::string& path, const cv::Mat& image);

// One argument: prints "Load %s" with the path, loads it in forced-colour
// mode, prints "\t\t\tDONE\n", runs the pipeline with its progress lines and
// writes the map at boundaryMapPath(path). A missing or undecodable file, one
// OpenCV refuses (such as a header with oversized dimensions) or an image
// whose working set cannot be allocated gives notLoaded; nothing of it
// outlives the call but the generator's state.
MapStatus processImage(const std::string& path);

// --- the program -----------------------------------------------------------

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

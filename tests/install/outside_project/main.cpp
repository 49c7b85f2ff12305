// outside LABELFILE IMAGE MAP: prints "<width> <height> <nRegions> <sum of the
// file's 1-based labels>" of a label file read with the segmentation readers,
// and writes the boundary map of IMAGE at MAP as Ormisk would. It opens
// OpenCV's namespace, as many users do: the libraries' names (tulvane::Point
// among them) stay in their own namespaces and clash with none of cv's.
#include <cstdint>
#include <cstdio>

#include "formats/images/image_codecs.hpp"
#include "formats/segmentation/segmentation_paths.hpp"
#include "ormisk/boundary_map.hpp"
#include "ormisk/ormisk_run.hpp"

using namespace cv;

int main(int argc, char** argv) {
  if (argc != 4) {
    std::puts("usage: outside LABELFILE IMAGE MAP");
    return 2;
  }
  tulvane::LabelMap labels;
  int32_t width = 0, height = 0, nRegions = 0;
  const tulvane::ReadStatus status =
      tulvane::loadLabelFile(argv[1], labels, width, height, nRegions);
  if (status != tulvane::ReadStatus::ok) {
    std::fputs(tulvane::readFailureLine(status, argv[1], true).c_str(), stdout);
    return 1;
  }
  const Point origin(0, 0);  // cv::Point, unambiguous beside tulvane::Point
  (void)origin;
  int64_t sum = 0;
  for (int32_t label : labels) sum += label + 1;  // 0-based in memory
  std::printf("%d %d %d %lld\n", width, height, nRegions, static_cast<long long>(sum));

  const Mat colour = tulvane::readImage(argv[2], tulvane::ReadMode::colour);
  if (colour.empty() || !ormisk::writeMapFile(argv[3], ormisk::boundaryMap(colour))) {
    std::printf("cannot make the map of %s\n", argv[2]);
    return 1;
  }
  return 0;
}

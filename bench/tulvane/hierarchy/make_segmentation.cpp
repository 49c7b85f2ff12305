// make_segmentation DIR IMAGE REGIONS [WIDTH HEIGHT]: writes a generated
// hierarchical segmentation (segmentation_generator.hpp) of REGIONS regions at
// level 0, WIDTH x HEIGHT pixels (640 x 480 when not given), into DIR in the
// files the hierarchy builder reads.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/tulvane/hierarchy/segmentation_generator.hpp"

using namespace tulvane;

int main(int argc, char** argv) {
  if (argc != 4 && argc != 6) {
    std::fprintf(stderr, "usage: make_segmentation DIR IMAGE REGIONS [WIDTH HEIGHT]\n");
    return 2;
  }
  const int32_t regions = std::atoi(argv[3]);
  const int32_t width = argc == 6 ? std::atoi(argv[4]) : 640;
  const int32_t height = argc == 6 ? std::atoi(argv[5]) : 480;
  if (regions < 1 || width < 1 || height < 1 || width > 10000 || height > 10000) {
    std::fprintf(stderr, "make_segmentation: REGIONS, WIDTH and HEIGHT must be positive\n");
    return 2;
  }
  const GeneratedSegmentation s = generateSegmentation(width, height, regions, uint32_t(regions));
  if (!writeSegmentation(s, argv[1], argv[2])) {
    std::fprintf(stderr, "make_segmentation: cannot write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}

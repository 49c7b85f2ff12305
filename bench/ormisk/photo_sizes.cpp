// Writes the sample photograph resized as the benchmarks resize it, one PNG
// per size, into a folder: photo_sizes FOLDER WxH [WxH ...]. Used by
// time_program.sh. Prints one line and returns 1 on any failure.
#include <cstdio>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::printf("usage: photo_sizes FOLDER WxH [WxH ...]\n");
    return 1;
  }
  const cv::Mat full = cv::imread(SAMPLES_DIR "/images/coffee.png", cv::IMREAD_COLOR);
  if (full.empty()) {
    std::printf("sample photograph missing\n");
    return 1;
  }
  for (int i = 2; i < argc; ++i) {
    int width = 0, height = 0;
    if (std::sscanf(argv[i], "%dx%d", &width, &height) != 2 || width <= 0 || height <= 0) {
      std::printf("not a size: %s\n", argv[i]);
      return 1;
    }
    cv::Mat resized;
    cv::resize(full, resized, cv::Size(width, height));
    const std::string path = std::string(argv[1]) + "/coffee_" + argv[i] + ".png";
    if (!cv::imwrite(path, resized)) {
      std::printf("could not write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

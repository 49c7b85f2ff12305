/*
 * Turns a list of arguments into boundary map files, and failures into console lines and an exit
 * status. runOrmiskCommand parses the arguments, runOrmisk walks the paths, and processImage takes
 * one picture from its file to its map files. A picture that cannot be loaded ends the run at
 * once, while an unwritten map is remembered in the status and the loop goes on. The images of a
 * run draw from the shared processGenerator(), so the order of the paths affects the maps unless
 * the independent setting restarts it.
 */
#include "ormisk/ormisk_run.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <new>

#include "common/atomic_file.hpp"
#include "common/console.hpp"
#include "common/output_folder.hpp"
#include "common/version.hpp"
#include "formats/images/image_codecs.hpp"
#include "formats/images/image_loading.hpp"
#include "ormisk/boundary_map.hpp"
#include "ormisk/path_names.hpp"
#include "ormisk/random_generator.hpp"

namespace ormisk {

using namespace tulvane;

bool writeMapFile(const std::string& path, const cv::Mat& image, const char* extension) {
  std::vector<uint8_t> bytes;
  if (!encodeImage(extension, image, bytes)) return false;
  // Built from both iterators, so zero bytes inside the encoded picture are kept.
  const std::string text(bytes.begin(), bytes.end());
  return writeFileAtomically(path, text, ".ormisk-") == AtomicWrite::ok;
}

bool writeMapFile(const std::string& path, const cv::Mat& image) {
  return writeMapFile(path, image, ".jpg");
}

MapStatus processImage(const std::string& path, const OrmiskSettings& settings,
                       std::vector<std::string>& unwritten, std::vector<int>* reasons) {
  // A fresh generator has state 1, so the map no longer depends on the images before it.
  if (settings.independent) processGenerator() = RandomGenerator{};
  printNow("Load " + path);
  try {
    // Returning here, or at the type check below, leaves the "Load" line without its DONE.
    if (!imageFileLoadable(path)) return MapStatus::notLoaded;
    cv::Mat colour = readImage(path, ReadMode::colour);
    if (colour.empty() || colour.type() != CV_8UC3) return MapStatus::notLoaded;
    MapWorkingSet work = makeWorkingSet(colour.cols, colour.rows, settings.precise);
    printNow("\t\t\tDONE\n");
    const cv::Mat boundary = computeBoundaryMap(colour, work, stdout, settings.precise,
                                                processGenerator(), settings.threads);
    MapStatus status = MapStatus::written;
    for (const std::string& map : mapPaths(path, settings)) {
      // mapPaths gives names ending in .jpg or .png, so the last four characters pick the encoder.
      const bool png = map.compare(map.size() - 4, 4, ".png") == 0;
      // Cleared so that a failure which sets no errno is recorded as 0, not as the leftover of an
      // earlier call.
      errno = 0;
      if (!writeMapFile(map, boundary, png ? ".png" : ".jpg")) {
        // errno is read before `unwritten` grows. Both vectors gain one entry per failure, and
        // runOrmisk pairs reasons[k] with unwritten[k].
        if (reasons) reasons->push_back(errno);
        unwritten.push_back(map);
        status = MapStatus::notWritten;
      }
    }
    return status;
  } catch (const cv::Exception&) {
    return MapStatus::notLoaded;
  } catch (const std::bad_alloc&) {
    return MapStatus::notLoaded;
  }
}

MapStatus processImage(const std::string& path) {
  std::vector<std::string> unwritten;
  return processImage(path, OrmiskSettings{}, unwritten);
}

void waitForEnter() {
  printNow("PRESS ENTER TO EXIT\n");
  readOneByte();
}

namespace {

// Why `path` could not be loaded, on standard error after the line that
// standard output keeps as it always was: the system's reason, or what the
// file is instead of a picture.
void printLoadCause(const std::string& line, const std::string& path) {
  struct stat info;
  if (stat(path.c_str(), &info) != 0) {
    printReason(line, errno);
    return;
  }
  // A file the codec module was asked for, when the module is missing or
  // broken: which one, and where it was looked for.
  const std::string module = S_ISREG(info.st_mode) ? codecModuleProblem() : std::string();
  // The codec module is named before the picture is blamed, and for regular files alone.
  const std::string cause = S_ISDIR(info.st_mode)    ? "a folder, not a picture"
                            : !S_ISREG(info.st_mode) ? "not a regular file"
                            : !module.empty()        ? module
                                              : "not a picture that can be read, or cut short";
  // Dropping the line's final newline lets the cause follow it: "ERROR: could not load a: a
  // folder, not a picture".
  const std::string text = line.substr(0, line.size() - 1) + ": " + cause + "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

int runOrmisk(const std::vector<std::string>& paths, const OrmiskSettings& settings) {
  if (paths.empty()) {
    printNow("INPUT ERROR: need the name of the image in the command line\n");
    waitForEnter();
    return exitNoArgument;
  }
  std::string first, second, map;
  // Tested ahead of makeOutputFolder, so a refused run creates no folder.
  if (findSharedMapName(paths, settings, first, second, map)) {
    printNow("INPUT ERROR: " + first + " and " + second + " both give the map " + map + "\n");
    return exitNoArgument;
  }
  if (!settings.outDir.empty()) {
    const FolderProblem folder = makeOutputFolder(settings.outDir);
    if (folder.failed) {
      printNow(std::string(folder.created ? "ERROR: could not create the folder "
                                          : "ERROR: could not write into the folder ") +
               settings.outDir + ": " + folderErrorText(folder.error) + "\n");
      return exitNotWritten;
    }
  }
  int status = exitSuccess;
  for (const std::string& path : paths) {
    std::vector<std::string> unwritten;
    std::vector<int> reasons;
    const MapStatus result = processImage(path, settings, unwritten, &reasons);
    if (result == MapStatus::notLoaded) {
      printNow("ERROR: could not load " + path + "\n");
      printLoadCause("ERROR: could not load " + path + "\n", path);
      waitForEnter();
      // Replaces an exitNotWritten noted for an earlier image; maps already written stay in place.
      return exitNotLoaded;
    }
    for (size_t k = 0; k < unwritten.size(); ++k) {
      const std::string line = "ERROR: could not write " + unwritten[k] + "\n";
      printReason(line, reasons[k]);
      printNow(line);
      status = exitNotWritten;
    }
    printNow("\n");
  }
  return status;
}

int runOrmisk(const std::vector<std::string>& paths) { return runOrmisk(paths, OrmiskSettings{}); }

// A thread setting of 0 means --threads was absent, since the parser accepts 1 and up, and then
// defaultThreads applies. Help, version and refusal return before a folder or image is touched.
int runOrmiskCommand(const std::vector<std::string>& args, int defaultThreads) {
  OrmiskCommand command = parseOrmiskCommand(args);
  switch (command.action) {
    case OrmiskAction::help:
      printNow(ormiskUsage());
      return exitSuccess;
    case OrmiskAction::version:
      printNow(versionLine("Ormisk"));
      return exitSuccess;
    case OrmiskAction::refused:
      printNow(command.error);
      return exitNoArgument;
    case OrmiskAction::run:
      break;
  }
  // Where fewer threads can start (a process limit, a small address space),
  // fewer are used: the maps are the same on any number.
  if (command.settings.threads == 0) command.settings.threads = defaultThreads;
  return runOrmisk(command.paths, command.settings);
}

}  // namespace ormisk

/*
 * Loads the display library at run time and wraps the calls to its one entry point.
 * loadDisplayLibrary comes first: it returns the function pointer that askDisplay and
 * writeBuildPictures then need. Each call passes one request struct holding the interface version,
 * an operation and its arguments, and the answer is a result code.
 */
#include "tulvane/hierarchy/display/display_library.hpp"

#include <new>

#include <dlfcn.h>

#include "common/program_modules.hpp"

namespace tulvane {

const char* const displayLibraryName = DISPLAY_LIBRARY_NAME;

std::vector<std::string> displayLibraryCandidates(const std::string& programDir) {
  return moduleCandidates(programDir, "tulvane", displayLibraryName);
}

// The first candidate that exists decides: if it cannot be used, later ones are not tried. On
// failure the result is null and `failureLine` is a full line with its newline.
TulvaneDisplayEntry loadDisplayLibrary(std::string& failureLine) {
  const std::vector<std::string> candidates = displayLibraryCandidates(programDirectory());
  for (const std::string& path : candidates) {
    if (!moduleFileExists(path)) continue;
    if (moduleCutShort(path)) {
      failureLine = "Cannot load the display library " + path + ": the file is cut short\n";
      return nullptr;
    }
    // RTLD_NOW makes unresolved symbols fail here and not in a later call. The handle is not
    // closed, as the returned pointer leads into the library.
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
      // dlerror may return null, which must not be added to a string.
      const char* reason = dlerror();
      failureLine = "Cannot load the display library " + path + ": " +
                    (reason ? reason : "unknown reason") + "\n";
      return nullptr;
    }
    void* entry = dlsym(library, tulvaneDisplayEntryName);
    if (entry == nullptr) {
      failureLine = "Cannot load the display library " + path + ": no entry point " +
                    tulvaneDisplayEntryName + "\n";
      return nullptr;
    }
    const TulvaneDisplayEntry display = reinterpret_cast<TulvaneDisplayEntry>(entry);
    // Asks the library to accept this interface version before any real request is sent.
    TulvaneDisplayRequest check{};
    check.interfaceVersion = tulvaneDisplayInterface;
    check.operation = tulvaneDisplayCheck;
    if (display(&check) != tulvaneDisplayOk) {
      failureLine = "Cannot load the display library " + path + ": made for another version\n";
      return nullptr;
    }
    return display;
  }
  if (candidates.empty()) {
    failureLine = std::string("Cannot load the display library ") + displayLibraryName +
                  ": the program's directory is unknown\n";
    return nullptr;
  }
  // The list is not empty here. Cutting after the last slash turns "/a/lib/x.so" into "/a/lib/".
  const std::string& installed = candidates.back();
  failureLine = std::string("Cannot load the display library ") + displayLibraryName +
                ": not beside the program or in " + installed.substr(0, installed.rfind('/') + 1) +
                "\n";
  return nullptr;
}

TulvaneDisplayRequest displayRequest(TulvaneDisplayOperation operation) {
  // The braces set all other fields to zero or null, so callers fill in only what their operation
  // uses.
  TulvaneDisplayRequest request{};
  request.interfaceVersion = tulvaneDisplayInterface;
  request.operation = operation;
  request.view = tulvaneDisplayNoView;
  return request;
}

int32_t askDisplay(TulvaneDisplayEntry display, TulvaneDisplayRequest& request) {
  const int32_t result = display(&request);
  // Lack of memory arrives as a code and becomes an exception here. Other codes go back to the
  // caller.
  if (result == tulvaneDisplayOutOfMemory) throw std::bad_alloc();
  return result;
}

LoadedPhoto::~LoadedPhoto() {
  // Without a photo there is nothing to release. Otherwise the library gets it back through the
  // same request.
  if (request.photo == nullptr) return;
  request.operation = tulvaneDisplayReleasePhoto;
  display(&request);
}

BuildFailure writeBuildPictures(TulvaneDisplayEntry display, void* photo,
                                const HierarchyBuild& build, const std::string& imageName,
                                const BuildPictures& pictures, AtomicOutputSet& outputs) {
  // The request only borrows these strings and objects, which outlive the call. A null path stands
  // for a picture that was not asked for.
  TulvaneDisplayRequest request = displayRequest(tulvaneDisplayShow);
  request.photo = photo;
  request.build = &build;
  request.imageName = imageName.c_str();
  request.renderPath = pictures.render.empty() ? nullptr : pictures.render.c_str();
  request.renderLayout = pictures.layout;
  request.renderStyle = pictures.style;
  request.renderLine = pictures.line;
  request.htmlPath = pictures.html.empty() ? nullptr : pictures.html.c_str();
  request.outputs = &outputs;
  switch (askDisplay(display, request)) {
    case tulvaneDisplayRenderUnwritable:
      return BuildFailure{true, "Cannot open file " + pictures.render + " for writing\n", false};
    case tulvaneDisplayPageUnwritable:
      return BuildFailure{true, "Cannot open file " + pictures.html + " for writing\n", false};
    default:
      return BuildFailure{};
  }
}

}  // namespace tulvane

// Finding and opening the display library (display/display_plugin.hpp), which
// the command loads only when a view, a render picture or a page is asked for.
#pragma once

#include <string>
#include <vector>

#include "common/program_modules.hpp"
#include "tulvane/hierarchy/display/display_plugin.hpp"
#include "tulvane/hierarchy/tree/build_routine.hpp"

namespace tulvane {

// The file name of the display library.
extern const char* const displayLibraryName;

// Where the display library is looked for, in order: beside the program (the
// build tree), then in the installed layout <prefix>/libexec/tulvane/ for a
// program in <prefix>/bin/. None when `programDir` is not an absolute path:
// a library is never looked for relative to the working directory.
std::vector<std::string> displayLibraryCandidates(const std::string& programDir);

// Opens the first candidate that exists, checks that it speaks this
// program's interface version and returns its entry point. On
// failure returns null and sets `failureLine` to the one line to print:
//   "Cannot load the display library <name>: not beside the program or in <dir>\n"
//   "Cannot load the display library <name>: the program's directory is unknown\n"
//   "Cannot load the display library <path>: the file is cut short\n"
//   "Cannot load the display library <path>: <the loader's reason>\n"
//   "Cannot load the display library <path>: made for another version\n"
// The library stays loaded until the program ends.
TulvaneDisplayEntry loadDisplayLibrary(std::string& failureLine);

// ---- asking the library ------------------------------------------------------

// A request of `operation` with every other field empty (no view).
TulvaneDisplayRequest displayRequest(TulvaneDisplayOperation operation);

// Asks the display library; running out of memory there is running out of
// memory here (std::bad_alloc is thrown).
int32_t askDisplay(TulvaneDisplayEntry display, TulvaneDisplayRequest& request);

// The photograph the display library read, released when the value goes.
struct LoadedPhoto {
  TulvaneDisplayEntry display = nullptr;
  TulvaneDisplayRequest request = displayRequest(tulvaneDisplayReadPhoto);
  LoadedPhoto() = default;
  LoadedPhoto(const LoadedPhoto&) = delete;
  LoadedPhoto& operator=(const LoadedPhoto&) = delete;
  ~LoadedPhoto();
};

// The render picture and the page of a build, as TulvaneHierarchy's --render
// and --html make them.
struct BuildPictures {
  std::string render;  // the picture's path; empty for none
  std::string html;    // the page's path; empty for none
  int32_t layout = 0;  // a RenderLayout
  int32_t style = 0;   // a RenderStyle
  int32_t line = 0;    // the clear lines' base width, 0 for the default
};

// Asks `display` for the picture and the page of `build` (over `photo`, a
// photograph it read, when not null; titled `imageName`) as outputs of
// `outputs`. Fails with "Cannot open file %s for writing\n" naming the one
// that cannot be made; running out of memory throws std::bad_alloc.
BuildFailure writeBuildPictures(TulvaneDisplayEntry display, void* photo,
                                const HierarchyBuild& build, const std::string& imageName,
                                const BuildPictures& pictures, AtomicOutputSet& outputs);

}  // namespace tulvane

// The display layer as a library loaded at run time: one plain C entry point
// taking a small request record.
//
// The program links neither the window toolkit nor the image codecs, which
// cost it some 150 shared objects and a tenth of a second at every start; it
// opens the display library (a module built from this layer) only when a
// view, a render picture or a page is asked for, and asks it for each of
// these steps through `tulvaneHierarchyDisplay`:
//   readPhoto     reads `photoPath`; hands back the picture as `photo`, with
//                 its size, or `photoUnreadable`;
//   show          after the build: the render picture into `renderPath`, the
//                 page into `htmlPath` (each when not null; as outputs of the
//                 set `outputs` when it is not null, which the program then
//                 commits with the hierarchy files), then the view `view`
//                 (when not `noView`), over `photo` when not null;
//   releasePhoto  releases `photo` and sets it to null;
//   check         nothing: ok when the library speaks this interface version.
// The library prints nothing and ends nothing: every failure is a result for
// the command to report. Both sides are built from one source tree, so the
// record may point to the build's C++ records.
#pragma once

#include <cstdint>

namespace tulvane {
struct AtomicOutputSet;
struct HierarchyBuild;
}  // namespace tulvane

extern "C" {

// Changed whenever the record or the operations change; a library of another
// version refuses every request.
constexpr int32_t tulvaneDisplayInterface = 3;

enum TulvaneDisplayOperation : int32_t {
  tulvaneDisplayReadPhoto = 1,
  tulvaneDisplayShow = 2,
  tulvaneDisplayReleasePhoto = 3,
  tulvaneDisplayCheck = 4,
};

enum TulvaneDisplayResult : int32_t {
  tulvaneDisplayOk = 0,
  tulvaneDisplayPhotoUnreadable,
  tulvaneDisplayRenderUnwritable,
  tulvaneDisplayPageUnwritable,
  tulvaneDisplayOutOfMemory,
  tulvaneDisplayBadRequest,  // another interface version, an unknown operation
};

// `view` when no view is asked for; otherwise a TreeDisplay value.
constexpr int32_t tulvaneDisplayNoView = -1;

struct TulvaneDisplayRequest {
  int32_t interfaceVersion;  // tulvaneDisplayInterface
  int32_t operation;         // TulvaneDisplayOperation
  const char* photoPath;     // readPhoto
  void* photo;               // out of readPhoto; in to show, releasePhoto
  int32_t photoWidth;        // out of readPhoto
  int32_t photoHeight;
  const tulvane::HierarchyBuild* build;  // show
  const char* imageName;                 // show: the page's title
  int32_t view;                          // show: tulvaneDisplayNoView or a TreeDisplay
  const char* renderPath;                // show: null for no picture
  int32_t renderLayout;                  // show: a RenderLayout
  int32_t renderStyle;                   // show: a RenderStyle
  int32_t renderLine;                    // show: the clear lines' base width, 0 for the default
  const char* htmlPath;                  // show: null for no page
  tulvane::AtomicOutputSet* outputs;     // show: null to write the picture and page alone
};

// The entry point's name and type.
constexpr const char* tulvaneDisplayEntryName = "tulvaneHierarchyDisplay";
using TulvaneDisplayEntry = int32_t (*)(TulvaneDisplayRequest* request);

// Carries out one request; returns a TulvaneDisplayResult.
int32_t tulvaneHierarchyDisplay(TulvaneDisplayRequest* request);

}  // extern "C"

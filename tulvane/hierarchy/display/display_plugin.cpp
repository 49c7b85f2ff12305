// The entry point of the display library (display_plugin.hpp).
#include "tulvane/hierarchy/display/display_plugin.hpp"

#include <new>
#include <stdexcept>

#include <opencv2/core.hpp>

#include "tulvane/hierarchy/display/display_options.hpp"
#include "tulvane/hierarchy/display/tree_display.hpp"
#include "tulvane/hierarchy/display/tree_html.hpp"
#include "tulvane/hierarchy/display/tree_render.hpp"
#include "tulvane/hierarchy/tree/built_hierarchy.hpp"

namespace tulvane {

namespace {

int32_t readPhotoRequest(TulvaneDisplayRequest& request) {
  if (request.photoPath == nullptr) return tulvaneDisplayBadRequest;
  cv::Mat photo = readPhoto(request.photoPath);
  if (photo.empty()) return tulvaneDisplayPhotoUnreadable;
  request.photoWidth = photo.cols;
  request.photoHeight = photo.rows;
  // The heap-allocated header takes over the pixels without copying them and belongs to the caller
  // until a release request. If the allocation throws, the size is already filled in but `photo`
  // is untouched.
  request.photo = new cv::Mat(std::move(photo));
  return tulvaneDisplayOk;
}

int32_t showRequest(const TulvaneDisplayRequest& request) {
  if (request.build == nullptr) return tulvaneDisplayBadRequest;
  const HierarchyBuild& build = *request.build;
  // Copying a cv::Mat shares its pixels, so the caller's photograph is not duplicated; with no
  // photograph an empty Mat goes to the writers below.
  const cv::Mat photo = request.photo ? *static_cast<const cv::Mat*>(request.photo) : cv::Mat();
  const int32_t width = build.levels.width, height = build.levels.height;
  // The steps run in the order picture, page, view, and the first failure returns at once: an
  // unwritable picture means no page and no window.
  if (request.renderPath != nullptr) {
    const EdgeNode* root = build.tree.root;
    const int line = request.renderLine;
    // Panels are tested first, so the style has no effect on them. Any other unknown layout or
    // style value ends up as the plain single picture, which takes no line width.
    const cv::Mat picture = request.renderLayout == static_cast<int32_t>(RenderLayout::panels)
                                ? renderHierarchyPanels(root, width, height, photo, line)
                            : request.renderStyle == static_cast<int32_t>(RenderStyle::clear)
                                ? renderHierarchyClear(root, width, height, photo, line)
                                : renderHierarchy(root, width, height, photo);
    const bool written = request.outputs != nullptr
                             ? writePngIntoSet(picture, request.renderPath, *request.outputs)
                             : writePngAtomically(picture, request.renderPath);
    if (!written) return tulvaneDisplayRenderUnwritable;
  }
  if (request.htmlPath != nullptr) {
    const std::string name = request.imageName ? request.imageName : "";
    const bool written =
        request.outputs != nullptr
            ? writeHierarchyPageIntoSet(build.tree.root, width, height, photo, name,
                                        request.htmlPath, *request.outputs)
            : writeHierarchyPage(build.tree.root, width, height, photo, name, request.htmlPath);
    if (!written) return tulvaneDisplayPageUnwritable;
  }
  // Runs last because it waits for keys. Its result is dropped, so leaving the view with Escape
  // still counts as ok.
  if (request.view != tulvaneDisplayNoView)
    runTreeDisplay(static_cast<TreeDisplay>(request.view), build);
  return tulvaneDisplayOk;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t tulvaneHierarchyDisplay(
    TulvaneDisplayRequest* request) {
  // The version is checked before any other field is read, since a record of another version may
  // be laid out differently.
  if (request == nullptr || request->interfaceVersion != tulvaneDisplayInterface)
    return tulvaneDisplayBadRequest;
  // Nothing but a result leaves the library.
  try {
    switch (request->operation) {
      case tulvaneDisplayReadPhoto:
        return readPhotoRequest(*request);
      case tulvaneDisplayShow:
        return showRequest(*request);
      case tulvaneDisplayReleasePhoto:
        // Must delete through the type that readPhotoRequest allocated. Deleting null does
        // nothing, so with the pointer cleared a repeated release of the same record is harmless.
        delete static_cast<cv::Mat*>(request->photo);
        request->photo = nullptr;
        return tulvaneDisplayOk;
      case tulvaneDisplayCheck:
        return tulvaneDisplayOk;
      default:
        return tulvaneDisplayBadRequest;
    }
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  } catch (const cv::Exception&) {
    // The imaging library's only failure here is a picture it cannot allocate.
  }
  // Reached only from the handlers above, as every case of the switch returns.
  return tulvaneDisplayOutOfMemory;
}

}  // namespace tulvane

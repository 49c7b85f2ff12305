// TulvaneHierarchy: builds and writes the edge hierarchy of one segmented image.
//
//   TulvaneHierarchy [--labels DIR] [--regions DIR] [--out DIR] [--image NAME]
//                    [--view points|labels|regions] [--render FILE.png] [--html FILE.html]
//                    [--photo IMAGE]
//
// Exit status 0 when both files are written, -1 (255) on every failure;
// running out of memory prints "Out of memory\n".
#include <cstdio>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "tulvane/hierarchy/display/tree_html.hpp"
#include "tulvane/hierarchy/hierarchy_build.hpp"
#include "tulvane/hierarchy/program_exit.hpp"
#include "tulvane/hierarchy/tree_display.hpp"
#include "tulvane/hierarchy/tree_render.hpp"

namespace {

const char* const usage =
    "Usage: TulvaneHierarchy [--labels DIR] [--regions DIR] [--out DIR] [--image NAME]\n"
    "Builds the edge hierarchy of one segmented image and writes NAME.edge and\n"
    "NAME.nodamat into the output directory.\n"
    "  --labels DIR   label files, DIR/NAME/NAME_<t>.label for t = 5, 10, ..., 255 (default labels/)\n"
    "  --regions DIR  region table DIR/NAME.region and correspondence DIR/NAME.corr (default regions/)\n"
    "  --out DIR      output directory (default hierarchy/)\n"
    "  --image NAME   image name, the stem of every file name (default 28075)\n"
    "  --view KIND    then show the hierarchy node by node in the window \"tree\", KIND\n"
    "                 points, labels or regions; any key shows the next picture,\n"
    "                 Escape ends the walk (needs a display)\n"
    "  --render FILE  then draw every node's edge, coloured by depth, with a legend,\n"
    "                 into the PNG picture FILE\n"
    "  --html FILE    then write FILE, a self-contained web page to explore the\n"
    "                 hierarchy in a browser\n"
    "  --photo IMAGE  draw the --render picture and the --html page over this photograph\n"
    "  --help         this text\n";

[[noreturn]] void usageError(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputs(usage, stdout);
  std::fflush(stdout);
  std::exit(-1);
}

}  // namespace

int main(int argc, char** argv) {
  HierarchySettings settings;
  std::string view, render, html, photo;
  for (int k = 1; k < argc; ++k) {
    const std::string option = argv[k];
    if (option == "--help") {
      std::fputs(usage, stdout);
      std::fflush(stdout);
      return 0;
    }
    std::string* target = nullptr;
    if (option == "--labels") target = &settings.labelsDir;
    else if (option == "--regions") target = &settings.regionsDir;
    else if (option == "--out") target = &settings.hierarchyDir;
    else if (option == "--image") target = &settings.imageName;
    else if (option == "--view") target = &view;
    else if (option == "--render") target = &render;
    else if (option == "--html") target = &html;
    else if (option == "--photo") target = &photo;
    else usageError("Unknown argument " + option + "\n");
    if (k + 1 >= argc) usageError("Missing value after " + option + "\n");
    *target = argv[++k];
  }
  // Everything that can fail before the build is checked before it.
  TreeView kind = TreeView::points;
  if (!view.empty() && !parseTreeView(view, kind)) usageError("Unknown view " + view + "\n");
  if (!photo.empty() && render.empty() && html.empty()) usageError("--photo needs --render\n");
  if (!view.empty() && !displayAvailable()) exitAtOnce("Cannot open a window: no display\n");
  const cv::Mat picture = photo.empty() ? cv::Mat() : readPhoto(photo);
  if (!photo.empty() && picture.empty()) exitAtOnce("Cannot open file " + photo + " for reading\n");
  BuildInspector inspect;
  if (!view.empty() || !render.empty() || !html.empty()) {
    inspect = [&](const HierarchyBuild& build) {
      if (!render.empty() &&
          !writePngAtomically(renderHierarchy(build.tree.root, build.levels.width,
                                              build.levels.height, picture),
                              render)) {
        exitAtOnce("Cannot open file " + render + " for writing\n");
      }
      if (!html.empty() &&
          !writeHierarchyPage(build.tree.root, build.levels.width, build.levels.height, picture,
                              settings.imageName, html)) {
        exitAtOnce("Cannot open file " + html + " for writing\n");
      }
      if (!view.empty()) runTreeView(kind, build);
    };
  }
  try {
    return buildEdgeHierarchy(settings, inspect);
  } catch (const std::bad_alloc&) {
    // A segmentation too large for this machine (the adjacency matrix of a
    // level grows with the square of its region count).
  } catch (const std::length_error&) {
  }
  std::fputs("Out of memory\n", stdout);
  std::fflush(stdout);
  return -1;
}

#include "tulvane/hierarchy/hierarchy_command.hpp"

#include <new>
#include <stdexcept>

#include "common/console.hpp"
#include "common/version.hpp"
#include "tulvane/hierarchy/display/display_probe.hpp"
#include "tulvane/hierarchy/display/tree_display.hpp"
#include "tulvane/hierarchy/display/tree_html.hpp"
#include "tulvane/hierarchy/display/tree_render.hpp"
#include "tulvane/hierarchy/tree/build_routine.hpp"

const char* const hierarchyUsage =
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
    "  --help         this text\n"
    "  --version      the program's version\n";

namespace {

int usageError(const std::string& line) {
  printNow(line + hierarchyUsage);
  return -1;
}

int refuse(const std::string& line) {
  printNow(line);
  return -1;
}

}  // namespace

int runHierarchyCommand(const std::vector<std::string>& args) {
  HierarchySettings settings;
  std::string view, render, html, photo;
  for (size_t k = 0; k < args.size(); ++k) {
    const std::string& option = args[k];
    if (option == "--help") {
      printNow(hierarchyUsage);
      return 0;
    }
    if (option == "--version") {
      printNow(versionLine("TulvaneHierarchy"));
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
    else return usageError("Unknown argument " + option + "\n");
    if (k + 1 >= args.size()) return usageError("Missing value after " + option + "\n");
    *target = args[++k];
  }
  // Everything that can fail before the build is checked before it.
  TreeDisplay kind = TreeDisplay::points;
  if (!view.empty() && !parseTreeDisplay(view, kind)) return usageError("Unknown view " + view + "\n");
  if (!photo.empty() && render.empty() && html.empty())
    return usageError("--photo needs --render\n");
  if (!view.empty() && !displayAvailable()) return refuse("Cannot open a window: no display\n");
  try {
    const cv::Mat picture = photo.empty() ? cv::Mat() : readPhoto(photo);
    if (!photo.empty() && picture.empty())
      return refuse("Cannot open file " + photo + " for reading\n");
    // The picture and the page appear together with the two files, or none
    // of them does.
    BuildOutputs more;
    if (!render.empty() || !html.empty()) {
      more = [&](const HierarchyBuild& build, AtomicOutputSet& outputs) {
        if (!render.empty() &&
            !writePngIntoSet(renderHierarchy(build.tree.root, build.levels.width,
                                             build.levels.height, picture),
                             render, outputs))
          return BuildFailure{true, "Cannot open file " + render + " for writing\n", false};
        if (!html.empty() &&
            !writeHierarchyPageIntoSet(build.tree.root, build.levels.width, build.levels.height,
                                       picture, settings.imageName, html, outputs))
          return BuildFailure{true, "Cannot open file " + html + " for writing\n", false};
        return BuildFailure{};
      };
    }
    BuildInspector inspect;
    if (!view.empty()) {
      inspect = [&](const HierarchyBuild& build) {
        runTreeDisplay(kind, build);
        return BuildFailure{};
      };
    }
    return buildEdgeHierarchy(settings, inspect, more);
  } catch (const std::bad_alloc&) {
    // A segmentation too large for this machine.
  } catch (const std::length_error&) {
  }
  return refuse("Out of memory\n");
}

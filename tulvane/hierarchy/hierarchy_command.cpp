/*
 * Turns the command line into one run of the hierarchy build. The arguments are first collected as
 * text, then checked together, so the order in which options are given does not matter to the
 * checks between them. Next the outputs are tested and, if a view, picture or page is wanted, the
 * display library is opened and the photograph read through it. Only then does the build start,
 * with two callbacks that add the pictures to its output set and show the view. Refusals print
 * their line and return -1; otherwise the build's own result is returned.
 */
#include "tulvane/hierarchy/hierarchy_command.hpp"

#include <climits>
#include <cstdint>
#include <new>
#include <stdexcept>

#include <opencv2/core/utility.hpp>

#include "common/command_line.hpp"
#include "common/console.hpp"
#include "common/output_folder.hpp"
#include "common/text_format.hpp"
#include "common/version.hpp"
#include "formats/segmentation/segmentation_paths.hpp"
#include "tulvane/hierarchy/display/display_library.hpp"
#include "tulvane/hierarchy/display/display_options.hpp"
#include "tulvane/hierarchy/display/display_probe.hpp"
#include "tulvane/hierarchy/tree/build_routine.hpp"

namespace tulvane {

// One row per option: name, kind, smallest and largest value, help text. The range counts for the
// whole-number rows, where parseCount relies on it; --render-line is a text row, so its range is
// checked by parseRenderLine instead. A new row that takes a value also needs its own branch in
// runHierarchyCommand.
const OptionTable hierarchyOptionTable = {
    {"--labels", OptionKind::text, 0, 0,
     "  --labels DIR   label files, DIR/NAME/NAME_<t>.label for t = 5, 10, ..., 255 (default "
     "labels/)\n"},
    {"--regions", OptionKind::text, 0, 0,
     "  --regions DIR  region table DIR/NAME.region and correspondence DIR/NAME.corr (default "
     "regions/)\n"},
    {"--out", OptionKind::text, 0, 0, "  --out DIR      output directory (default hierarchy/)\n"},
    {"--image", OptionKind::text, 0, 0,
     "  --image NAME   image name, the stem of every file name (default 28075)\n"},
    {"--threads", OptionKind::whole, 1, double(maxThreadCount),
     "  --threads N    read and extract the levels on up to N threads (default one per\n"
     "                 core; 1: no other thread at all); the files are the same for every N\n"},
    {"--max-edges", OptionKind::whole, 1, double(INT32_MAX),
     "  --max-edges N  refuse a level with more than N edges (default 100000)\n"},
    {"--view", OptionKind::text, 0, 0,
     "  --view KIND    then show the hierarchy node by node in the window \"tree\", KIND\n"
     "                 points, labels or regions; any key shows the next picture,\n"
     "                 Escape ends the walk (needs a display)\n"},
    {"--render", OptionKind::text, 0, 0,
     "  --render FILE  then draw every node's edge, coloured by depth, with a legend,\n"
     "                 into the PNG picture FILE (a name ending in .png)\n"},
    {"--render-layout", OptionKind::text, 0, 0,
     "  --render-layout single|panels\n"
     "                 single (the default): every depth on one canvas, the shallowest\n"
     "                 on top; panels: one panel per depth, over the shallower ones faint\n"},
    {"--render-style", OptionKind::text, 0, 0,
     "  --render-style plain|clear\n"
     "                 plain (the default): one pixel per point; clear: over the photograph\n"
     "                 dimmed, lines with a dark halo, deep depths on top and thicker\n"},
    {"--render-line", OptionKind::text, 0, 0,
     "  --render-line N\n"
     "                 base line width of the clear style and the panels, 1 to 64\n"},
    {"--html", OptionKind::text, 0, 0,
     "  --html FILE    then write FILE, a self-contained web page to explore the\n"
     "                 hierarchy in a browser\n"},
    {"--photo", OptionKind::text, 0, 0,
     "  --photo IMAGE  draw the --render picture and the --html page over this photograph,\n"
     "                 of the label maps' size\n"},
    {"--photo-resize", OptionKind::flag, 0, 0,
     "  --photo-resize resize a photograph of another size to the label maps' size\n"},
    {"--help", OptionKind::flag, 0, 0, "  --help         this text\n"},
    {"--version", OptionKind::flag, 0, 0, "  --version      the program's version\n"},
};

// Built from the table above, so it must stay below it: objects at namespace scope in one source
// file are initialised in the order of their definitions.
const std::string hierarchyUsageText =
    "Usage: TulvaneHierarchy [--labels DIR] [--regions DIR] [--out DIR] [--image NAME]\n"
    "Builds the edge hierarchy of one segmented image and writes NAME.edge and\n"
    "NAME.nodamat into the output directory.\n" +
    optionHelp(hierarchyOptionTable);

// Points into hierarchyUsageText, which is const and lives as long as the program, so the pointer
// stays valid.
const char* const hierarchyUsage = hierarchyUsageText.c_str();

namespace {

// For a malformed command line: the usage text follows the reason. A well-formed request that
// cannot be carried out goes through refuse, which prints the reason alone.
int usageError(const std::string& line) {
  printNow(line + hierarchyUsage);
  return -1;
}

int refuse(const std::string& line) {
  printNow(line);
  return -1;
}

// A count: decimal digits only, in the option's range.
bool parseCount(const std::string& name, const std::string& text, int32_t& count) {
  double value = 0;
  // The name must be a row of the table, since the result of the lookup is used at once. On
  // failure `count` keeps its old value.
  if (!optionValueFits(*findOption(hierarchyOptionTable, name), text, value)) return false;
  // A double holds every int32_t exactly, and the largest limit in the table for a count is
  // INT32_MAX, so the conversion loses nothing.
  count = int32_t(value);
  return true;
}

// The line refusing a photograph of another size than the label maps (those
// of level 0, which every level shares), or nothing. A label file that does
// not tell its size is left to the build, which fails on it.
std::string photoSizeRefusal(const HierarchySettings& settings, const std::string& photo,
                             const TulvaneDisplayRequest& read) {
  int32_t width = 0, height = 0;
  if (loadLabelFileSize(labelFilePath(withTrailingSlashes(settings), 0), width, height) !=
      ReadStatus::ok)
    return "";
  // Both sides must match: a photograph of 480 x 320 is refused for label maps of 320 x 480,
  // though the pixel counts are equal.
  if (read.photoWidth == width && read.photoHeight == height) return "";
  return "Photograph " + photo + " is " + sizeText(read.photoWidth, read.photoHeight) +
         ", the label maps " + sizeText(width, height) + ": --photo-resize resizes it\n";
}

}  // namespace

// Returns 0 after --help or --version, -1 when the run is refused, and otherwise what
// buildEdgeHierarchy returns.
int runHierarchyCommand(const std::vector<std::string>& args) {
  HierarchySettings settings;
  std::string view, render, html, photo, layout, style, line, threads, maxEdges;
  bool photoResize = false;
  bool threadsGiven = false;   // else one thread per core
  bool maxEdgesGiven = false;  // else maxNEdges
  // These record that the option was present even if its value is empty, so an empty style or
  // width still goes to its parser. An empty view or layout is instead treated as not given.
  bool styleGiven = false, lineGiven = false;
  for (size_t k = 0; k < args.size(); ++k) {
    OptionArgument read;
    const OptionRead step = readOption(hierarchyOptionTable, args, k, read);
    const std::string& option = read.name;
    switch (step) {
      case OptionRead::notOption:
        return usageError("Unknown argument " + args[k] + "\n");
      case OptionRead::unknown:
        return refuse(unknownOptionLine(args[k], hierarchyOptionTable));
      case OptionRead::missingValue:
        return usageError("Missing value after " + option + "\n");
      case OptionRead::unwantedValue:
        return usageError(option + " takes no value\n");
      case OptionRead::taken:
      case OptionRead::badValue:  // numbers are checked below, after every option is read
        break;
    }
    // Acts at once, so later arguments are not read. Number ranges are checked only after the
    // loop, so a bad count before --help does not stop the help.
    if (option == "--help") {
      printNow(hierarchyUsage);
      return 0;
    }
    if (option == "--version") {
      printNow(versionLine("TulvaneHierarchy"));
      return 0;
    }
    if (option == "--photo-resize") {
      photoResize = true;
      continue;
    }
    // Where the value of this option goes. A repeated option overwrites the earlier value, so the
    // last one counts.
    std::string* target = nullptr;
    if (option == "--labels")
      target = &settings.labelsDir;
    else if (option == "--regions")
      target = &settings.regionsDir;
    else if (option == "--out")
      target = &settings.hierarchyDir;
    else if (option == "--image")
      target = &settings.imageName;
    else if (option == "--view")
      target = &view;
    else if (option == "--render")
      target = &render;
    else if (option == "--render-layout")
      target = &layout;
    else if (option == "--render-style") {
      target = &style;
      styleGiven = true;
    } else if (option == "--render-line") {
      target = &line;
      lineGiven = true;
    } else if (option == "--html")
      target = &html;
    else if (option == "--photo")
      target = &photo;
    else if (option == "--threads") {
      target = &threads;
      threadsGiven = true;
    } else {  // --max-edges
      // The branch for whatever is left: a value option added to the table without a branch above
      // would end up here as the edge limit.
      target = &maxEdges;
      maxEdgesGiven = true;
    }
    *target = read.value;
  }
  // Everything that can fail before the build is checked before it.
  if (!isImageName(settings.imageName)) return usageError(badImageNameLine(settings.imageName));
  // Without the option the settings keep their own default and nothing is parsed.
  if (threadsGiven && !parseCount("--threads", threads, settings.threads))
    return usageError("Bad number of threads " + threads + "\n");
  if (maxEdgesGiven && !parseCount("--max-edges", maxEdges, settings.maxEdges))
    return usageError("Bad number of edges " + maxEdges + "\n");
  TreeDisplay kind = TreeDisplay::points;
  if (!view.empty() && !parseTreeDisplay(view, kind))
    return usageError("Unknown view " + view + "\n");
  // A photograph is therefore accepted only along with a picture or a page, which also ensures
  // that the display library is open when the photograph is read below.
  if (!photo.empty() && render.empty() && html.empty())
    return usageError("--photo needs --render\n");
  if (photoResize && photo.empty()) return usageError("--photo-resize needs --photo\n");
  RenderLayout renderLayout = RenderLayout::single;
  if (!layout.empty() && !parseRenderLayout(layout, renderLayout))
    return usageError("Unknown render layout " + layout + "\n");
  if (!layout.empty() && render.empty()) return usageError("--render-layout needs --render\n");
  RenderStyle renderStyle = RenderStyle::plain;
  if (styleGiven && !parseRenderStyle(style, renderStyle))
    return usageError("Unknown render style " + style + "\n");
  if (styleGiven && render.empty()) return usageError("--render-style needs --render\n");
  int renderLine = 0;  // the size's default
  if (lineGiven && !parseRenderLine(line, renderLine))
    return usageError("Bad render line width " + line + "\n");
  // Compares the parsed values, so it must follow the parsing of both layout and style. With
  // --render-layout panels a width is accepted even in the plain style; with neither option given
  // it is refused.
  if (lineGiven && renderStyle == RenderStyle::plain && renderLayout == RenderLayout::single)
    return usageError("--render-line needs --render-style clear or --render-layout panels\n");
  // The picture is a PNG; another ending would name a format it is not in.
  if (!render.empty() && !isPngName(render))
    return usageError("--render needs a name ending in .png: " + render + "\n");
  // Only the view needs a display; a picture or a page can be made on a machine without one.
  if (!view.empty() && !displayAvailable()) return refuse("Cannot open a window: no display\n");
  // An output that cannot be written fails now, with the line its write would
  // print, rather than after the build; so do two outputs that are one file.
  const HierarchySettings slashed = withTrailingSlashes(settings);
  // Compares the paths the build will write, slashes already added, so that a --render or --html
  // name equal to one of the build's own files is caught too.
  const std::string shared = sharedOutputLine({{"--out", edgeFilePath(slashed)},
                                               {"--out", hierarchyFilePath(slashed)},
                                               {"--render", render},
                                               {"--html", html}});
  if (!shared.empty()) return refuse(shared + "\n");
  for (const std::string& path :
       {edgeFilePath(slashed), hierarchyFilePath(slashed), render, html}) {
    // An output that was not asked for has an empty path and is passed over.
    const FolderProblem unusable = path.empty() ? FolderProblem{} : checkOutputFile(path, false);
    if (!unusable.failed) continue;
    const std::string line = "Cannot open file " + path + " for writing\n";
    printReason(line, unusable.error);
    return refuse(line);
  }
  // The window toolkit and the image codecs come with the display library,
  // opened only when it is needed.
  TulvaneDisplayEntry display = nullptr;
  // Must come before the photograph is read, because the library does the reading. A plain build
  // never looks for the library and so runs where it is not installed.
  if (!view.empty() || !render.empty() || !html.empty()) {
    std::string failure;
    if ((display = loadDisplayLibrary(failure)) == nullptr) return refuse(failure);
  }
  try {
    // Declared outside the callbacks because the picture callback reads its photograph during the
    // build; it has to live until buildEdgeHierarchy returns.
    LoadedPhoto picture;
    if (!photo.empty()) {
      picture.display = display;
      // The request holds a bare pointer into `photo`, so that string must not change while the
      // request is in use.
      picture.request.photoPath = photo.c_str();
      if (askDisplay(display, picture.request) != tulvaneDisplayOk)
        return refuse("Cannot open file " + photo + " for reading\n");
      // With --photo-resize any size is accepted and the label file is not opened here.
      const std::string refused =
          photoResize ? "" : photoSizeRefusal(settings, photo, picture.request);
      if (!refused.empty()) return refuse(refused);
    }
    // The picture and the page appear together with the two files, or none
    // of them does; the view comes once they are in place.
    BuildOutputs more;
    // Stays empty when neither output is wanted. Both callbacks capture local variables by
    // reference, so they are valid only during the build call below.
    if (!render.empty() || !html.empty()) {
      more = [&](const HierarchyBuild& build, AtomicOutputSet& outputs) {
        BuildPictures pictures;
        pictures.render = render;
        pictures.html = html;
        // Layout and style travel as plain integers, so the numbering of the enums must agree with
        // what the receiving side expects.
        pictures.layout = static_cast<int32_t>(renderLayout);
        pictures.style = static_cast<int32_t>(renderStyle);
        pictures.line = renderLine;
        return writeBuildPictures(display, picture.request.photo, build, settings.imageName,
                                  pictures, outputs);
      };
    }
    BuildInspector inspect;
    if (!view.empty()) {
      // The answer to the show request is not examined, so it does not change what the callback
      // returns.
      inspect = [&](const HierarchyBuild& build) {
        TulvaneDisplayRequest request = displayRequest(tulvaneDisplayShow);
        request.build = &build;
        request.view = static_cast<int32_t>(kind);
        askDisplay(display, request);
        return BuildFailure{};
      };
    }
    // The views walk the label maps and the region records' pixels; the
    // build keeps them only for those.
    settings.keepLabelMaps = !view.empty() && kind == TreeDisplay::labels;
    // With the points view, or with no view, both flags are false.
    settings.keepRegionPoints = !view.empty() && kind == TreeDisplay::regions;
    return buildEdgeHierarchy(settings, inspect, more);
  } catch (const std::bad_alloc&) {
    // A segmentation too large for this machine.
  } catch (const std::length_error&) {
  }
  // Reached only from the two handlers, as every path through the try block returns. length_error
  // is what a standard container throws when asked for more elements than it can ever hold, so it
  // gets the same line as a failed allocation.
  return refuse("Out of memory\n");
}

}  // namespace tulvane

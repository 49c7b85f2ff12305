/*
 * Turns photographs into boundary maps stored as PNG files, in two stages that share one
 * EdgesOptions. Parsing fills it through the option table, which also supplies the help text, and
 * stops at the first problem with one line of error text. Running then loads the model and makes
 * the output folder once, before handling the photos as indexed tasks that share the model and
 * settings. A photo's failure is kept as text until the tasks are over and only then sets the exit
 * status.
 */
#include "tulvane/edges/edges_command.hpp"

#include <cstdlib>
#include <thread>

#include "common/atomic_file.hpp"
#include "common/command_line.hpp"
#include "common/output_folder.hpp"
#include "common/task_runner.hpp"
#include "formats/images/image_codecs.hpp"
#include "formats/images/image_loading.hpp"
#include "tulvane/edges/edge_detector.hpp"

namespace tulvane {

// Only --jobs has a numeric kind, with its range checked by the table reader. --gain is text
// because its fraction is parsed and bounded in parseEdgesOptions.
const OptionTable edgesOptionTable = {
    {"--out", OptionKind::text, 0, 0,
     "  --out DIR     the folder of the maps (made when missing)\n"},
    {"--model", OptionKind::text, 0, 0,
     "  --model FILE  the detector's model (default: the installed tulvane_edges.model)\n"},
    {"--jobs", OptionKind::whole, 1, double(maxJobCount),
     "  --jobs N      photos at once, 1..1024 (default: every core)\n"},
    {"--no-thin", OptionKind::flag, 0, 0, "  --no-thin     the strengths before thinning\n"},
    {"--half-scale", OptionKind::flag, 0, 0,
     "  --half-scale  average with the strengths of the photo at half size\n"},
    {"--gain", OptionKind::text, 0, 0,
     "  --gain G      the factor on the mean vote before clamping to 1 (default 4)\n"},
    {"--help", OptionKind::flag, 0, 0, "  --help        this text\n"},
    {"--version", OptionKind::flag, 0, 0, "  --version     the program's version\n"},
};

// Built from edgesOptionTable during static initialisation, so it must stay below the table in
// this file.
const std::string edgesUsageText =
    "Usage: TulvaneEdges --out DIR [--model FILE] [--jobs N] [--no-thin] [--gain G] PHOTO...\n"
    "Writes the learned boundary detector's map of each photo as DIR/<stem>_edges.png.\n" +
    optionHelp(edgesOptionTable);

// Points into edgesUsageText, which must therefore outlive it and stay unchanged.
const char* const edgesUsage = edgesUsageText.c_str();

// Arguments are taken left to right, so --help or --version returns at once, before the checks for
// --out and a photo, while a bad option ahead of it still fails.
bool parseEdgesOptions(const std::vector<std::string>& args, EdgesOptions& options, bool& help,
                       bool& version, std::string& error) {
  help = false;
  version = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--") {
      options.photos.insert(options.photos.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                            args.end());
      break;
    }
    OptionArgument option;
    switch (readOption(edgesOptionTable, args, i, option)) {
      case OptionRead::notOption:
        options.photos.push_back(a);
        continue;
      case OptionRead::unknown:
        error = unknownOptionLine(a, edgesOptionTable);
        // The caller ends the line itself, so the last character of the ready-made line is
        // dropped.
        error.pop_back();
        return false;
      case OptionRead::missingValue:
        error = "Option " + option.name + " needs a value";
        return false;
      case OptionRead::unwantedValue:
        error = option.name + " takes no value";
        return false;
      case OptionRead::badValue:  // --jobs
        error = "--jobs takes a number from 1 to " + std::to_string(maxJobCount) + ", not " +
                option.value;
        return false;
      case OptionRead::taken:
        break;
    }
    const std::string& name = option.name;
    const std::string& v = option.value;
    if (name == "--help") {
      help = true;
      return true;
    } else if (name == "--version") {
      version = true;
      return true;
    } else if (name == "--out") {
      options.out = v;
    } else if (name == "--model") {
      options.model = v;
    } else if (name == "--jobs") {
      options.jobs = static_cast<int>(option.number);
    } else if (name == "--gain") {
      char* end = nullptr;
      const double g = std::strtod(v.c_str(), &end);
      // Text such as "2x" stops strtod at the x and is refused. Empty text would leave end on the
      // terminator, hence its own test, and the negated comparison also refuses NaN.
      if (v.empty() || *end != '\0' || !(g > 0.0) || g > 1000.0) {
        error = "--gain takes a number above 0 and at most 1000, not " + v;
        return false;
      }
      options.gain = static_cast<float>(g);
    } else if (name == "--half-scale") {
      options.halfScale = true;
    } else {  // --no-thin
      // Reached by whatever name the branches above do not handle, so a new table entry needs its
      // own branch or it would switch thinning off.
      options.thin = false;
    }
  }
  if (options.out.empty()) {
    error = "--out DIR is needed";
    return false;
  }
  if (options.photos.empty()) {
    error = "No photo given";
    return false;
  }
  return true;
}

std::string edgeMapPath(const std::string& dir, const std::string& photo) {
  std::string name =
      photo.substr(photo.find_last_of('/') == std::string::npos ? 0 : photo.find_last_of('/') + 1);
  const size_t dot = name.find_last_of('.');
  // "a/b.tar.jpg" gives "b.tar_edges.png"; a name whose only dot comes first, such as ".scan",
  // keeps it whole.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return dir + "/" + name + "_edges.png";
}

int runEdges(const EdgesOptions& options, std::ostream& out, std::ostream& err) {
  EdgeModel model;
  std::string error;
  // The model is read before the folder is made, so a bad model leaves no new folder behind.
  const bool loaded = options.model.empty() ? loadInstalledEdgeModel(model, error)
                                            : readEdgeModel(options.model, model, error);
  if (!loaded) {
    err << error << "\n";
    return 254;
  }
  const FolderProblem folder = makeOutputFolder(options.out);
  if (folder.failed) {
    err << folderProblemLine(folder) << "\n";
    return 254;
  }
  int jobs = options.jobs;
  // hardware_concurrency may return 0 when the count is unknown; one job is then used.
  if (jobs <= 0) jobs = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  // One slot per photo: each task writes only its own, so no lock is needed and the messages come
  // out in argument order.
  std::vector<std::string> failures(options.photos.size());
  EdgeSettings settings;
  settings.thin = options.thin;
  settings.gain = options.gain;
  settings.halfScale = options.halfScale;
  runIndexedTasks(options.photos.size(), jobs, [&](size_t i) {
    const std::string& photo = options.photos[i];
    try {
      cv::Mat image;
      // A file that is not loadable leaves the image empty, so both kinds of failure meet in the
      // next test.
      if (imageFileLoadable(photo)) image = readImage(photo, ReadMode::colour);
      if (image.empty()) {
        failures[i] = "Cannot read the photo " + photo;
        return true;
      }
      const std::vector<float> e = detectEdges(model, image, settings);
      std::vector<uint8_t> bytes;
      if (!encodeImage(".png", edgeMapImage(e, image.cols, image.rows), bytes)) {
        failures[i] = "Cannot encode the map of " + photo;
        return true;
      }
      const std::string path = edgeMapPath(options.out, photo);
      if (writeFileAtomically(path, std::string(bytes.begin(), bytes.end())) != AtomicWrite::ok)
        failures[i] = "Cannot write " + path;
    } catch (const std::bad_alloc&) {
      failures[i] = "Out of memory on the photo " + photo;
    }
    return true;
  });
  int status = 0;
  for (const std::string& f : failures)
    if (!f.empty()) {
      err << f << "\n";
      status = 254;
    }
  (void)out;
  return status;
}

}  // namespace tulvane

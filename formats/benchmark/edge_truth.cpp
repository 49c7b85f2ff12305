/*
 * Finds binary edge pictures in a folder listing and turns them into one boundary image per human.
 * One check refuses a listing that mixes kinds of ground truth; the search then collects the paths
 * of a stem, and the reader decodes those paths in the order given. The search needs the listing's
 * file names sorted, because it uses binary search. Finding no picture for a stem is a success
 * with an empty source, which becomes an error only when it is read.
 */
#include "formats/benchmark/edge_truth.hpp"

#include <algorithm>
#include <set>

#include "common/text_format.hpp"

namespace tulvane {

namespace {

bool endsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

std::string joinPath(const std::string& dir, const std::string& name) {
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

// The number k of `<stem>_<k>.png`, or -1.
int64_t humanNumber(const std::string& name, const std::string& stem) {
  const std::string head = stem + "_";
  // The name must be longer than prefix and ending together, so at least one character is left and
  // stoll below never gets an empty string.
  if (name.size() <= head.size() + 4 || name.compare(0, head.size(), head) != 0 ||
      !endsWith(name, ".png"))
    return -1;
  const std::string digits = name.substr(head.size(), name.size() - head.size() - 4);
  // Eighteen digits fit in int64_t, so stoll cannot overflow. Leading zeros pass: a_1.png and
  // a_01.png both give 1, which findEdgeTruth reports as a clash.
  if (digits.size() > 18 ||
      !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return -1;
  return std::stoll(digits);
}

}  // namespace

bool checkEdgeTruthFolder(const TruthFolder& folder, std::string& error) {
  for (const std::string& name : folder.files)
    if (endsWith(name, ".mat") || endsWith(name, ".tif") || endsWith(name, ".tiff")) {
      error = "Edge ground truth folder " + folder.dir + " also holds " + name +
              ": one kind of ground truth per folder";
      return false;
    }
  if (!folder.folders.empty()) {
    error = "Edge ground truth folder " + folder.dir + " also holds the folder " +
            folder.folders[0] + ": one kind of ground truth per folder";
    return false;
  }
  return true;
}

bool findEdgeTruth(const TruthFolder& folder, const std::string& stem, TruthSource& source,
                   std::string& error) {
  source = TruthSource{};
  const bool single = std::binary_search(folder.files.begin(), folder.files.end(), stem + ".png");
  std::vector<std::pair<int64_t, std::string>> numbered;
  const std::string head = stem + "_";
  // In a sorted listing the names that begin with head stand together, so the walk stops at the
  // first one without it. For stem a the range also holds a_b_1.png, which humanNumber turns down
  // because b_1 is not a number.
  for (auto it = std::lower_bound(folder.files.begin(), folder.files.end(), head);
       it != folder.files.end() && it->compare(0, head.size(), head) == 0; ++it) {
    const int64_t k = humanNumber(*it, stem);
    if (k >= 0) numbered.push_back({k, *it});
  }
  if (single && !numbered.empty()) {
    error = "Ground truth for image " + stem + " is given more than once in " + folder.dir + ": " +
            stem + ".png and " + numbered[0].second;
    return false;
  }
  // Name order would put a_10.png before a_2.png, so the pairs are ordered by number. This also
  // makes equal numbers neighbours, which the duplicate test below depends on.
  std::sort(numbered.begin(), numbered.end());
  for (size_t k = 1; k < numbered.size(); ++k)
    if (numbered[k].first == numbered[k - 1].first) {
      error = "Edge images " + joinPath(folder.dir, numbered[k - 1].second) + " and " +
              joinPath(folder.dir, numbered[k].second) + " are the same human of image " + stem;
      return false;
    }
  if (single) source = {TruthKind::numberedImages, {joinPath(folder.dir, stem + ".png")}};
  if (!numbered.empty()) {
    source.kind = TruthKind::numberedImages;
    for (const auto& [k, name] : numbered) source.paths.push_back(joinPath(folder.dir, name));
  }
  return true;
}

std::vector<std::string> edgeTruthStems(const TruthFolder& folder) {
  std::set<std::string> stems;
  for (const std::string& name : folder.files) {
    if (!endsWith(name, ".png") || name.size() <= 4) continue;
    const std::string base = name.substr(0, name.size() - 4);
    const size_t cut = base.find_last_of('_');
    // Cutting at the last underscore gives a_b for a_b_3.png. A name such as _3.png has nothing
    // before the underscore and keeps its whole base, _3, as the stem.
    if (cut != std::string::npos && cut > 0 && humanNumber(name, base.substr(0, cut)) >= 0)
      stems.insert(base.substr(0, cut));
    else
      stems.insert(base);
  }
  return std::vector<std::string>(stems.begin(), stems.end());
}

bool readEdgeTruth(const TruthSource& source, std::vector<HumanSegmentation>& humans,
                   std::string& error) {
  humans.clear();
  if (source.paths.empty()) {
    error = "No ground truth";
    return false;
  }
  for (const std::string& path : source.paths) {
    StrengthMap image;
    if (!readStrengthMap(path, image, error)) {
      humans.clear();
      return false;
    }
    double other = 0;
    HumanSegmentation human;
    human.boundaries =
        BoundaryImage{image.width, image.height, std::vector<uint8_t>(image.values.size(), 0)};
    for (size_t i = 0; i < image.values.size(); ++i) {
      const double v = image.values[i];
      if (v == 0) continue;
      // The first nonzero value is remembered in other and each later one must equal it, so 0 with
      // 255 passes and 0 with 1 and 2 is refused. An all-zero picture passes as a human without
      // boundaries.
      if (other != 0 && v != other) {
        error = "Edge image " + path +
                " holds more than two values: not a binary edge image (a label image?)";
        humans.clear();
        return false;
      }
      other = v;
      human.boundaries.pixels[i] = 1;
    }
    if (!humans.empty() && (image.width != humans[0].boundaries.width ||
                            image.height != humans[0].boundaries.height)) {
      error = "Human segmentations differ in size in " + path + ": " +
              sizeText(image.width, image.height) + " and " +
              sizeText(humans[0].boundaries.width, humans[0].boundaries.height);
      humans.clear();
      return false;
    }
    humans.push_back(std::move(human));
  }
  return true;
}

}  // namespace tulvane

// Folders and names: which maps, ground truths and level files belong to
// which image, and the humans of a ground truth.
#include "formats/benchmark/truth_files.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>

#include "common/text_format.hpp"

namespace tulvane {

namespace fs = std::filesystem;

namespace {

// The size test comes first because the subtraction in the compare is unsigned and would wrap for
// a name shorter than the ending.
bool endsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// The limit of 18 digits keeps the value below 10^18, within int64_t, so the std::stoll in
// numberedName cannot throw. A sign, a space or an empty string is refused too.
bool allDigits(const std::string& s) {
  return !s.empty() && s.size() <= 18 &&
         std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string joinPath(const std::string& dir, const std::string& name) {
  // An empty folder gives the bare name; adding the slash would turn a relative name into one at
  // the root.
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

bool isLabelImageName(const std::string& name) {
  return endsWith(name, ".png") || endsWith(name, ".tif") || endsWith(name, ".tiff");
}

// The part of `name` between `stem_` and the image ending when it is a number.
bool numberedName(const std::string& name, const std::string& stem, const std::string& ending,
                  int64_t& number) {
  const std::string head = stem + "_";
  // The strict size comparison leaves at least one character for the number and keeps the substr
  // length below from wrapping. With stem "a_1", "a_1_2.png" yields "2"; with stem "a" the middle
  // is "1_2", which allDigits refuses.
  if (name.size() <= head.size() + ending.size() || name.compare(0, head.size(), head) != 0 ||
      !endsWith(name, ending))
    return false;
  const std::string digits = name.substr(head.size(), name.size() - head.size() - ending.size());
  if (!allDigits(digits)) return false;
  // Leading zeros vanish here: "07" and "7" give the same number. `number` is written only on
  // success.
  number = std::stoll(digits);
  return true;
}

// Appends to the lists without clearing them, so callers pass empty ones. Directory order is
// unspecified; the sorting at the end is what the binary searches in findTruth rely on.
bool listFolder(const std::string& dir, std::vector<std::string>& files,
                std::vector<std::string>* folders, std::string& error) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) {
    error = "Cannot list folder " + dir;
    return false;
  }
  // A failed increment turns the iterator into the end iterator, so the loop stops and the test of
  // `ec` after it reports the failure rather than passing on a partial list.
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    // A separate code, so that an entry whose type cannot be read (a dangling link, say) lands in
    // neither list without failing the whole listing.
    std::error_code kind;
    const std::string name = it->path().filename().string();
    if (it->is_directory(kind)) {
      if (folders != nullptr) folders->push_back(name);
    } else if (it->is_regular_file(kind)) {
      files.push_back(name);
    }
  }
  if (ec) {
    error = "Cannot list folder " + dir;
    return false;
  }
  std::sort(files.begin(), files.end());
  if (folders != nullptr) std::sort(folders->begin(), folders->end());
  return true;
}

}  // namespace

// ---- folders ------------------------------------------------------------------------

bool listMaps(const std::string& dir, const std::vector<std::string>& suffixes,
              std::vector<MapFile>& maps, std::string& error) {
  maps.clear();
  std::vector<std::string> files;
  if (!listFolder(dir, files, nullptr, error)) return false;
  // The ordered map both detects two files for one stem and hands the maps out in byte order of
  // their stems.
  std::map<std::string, std::string> byStem;
  for (const std::string& name : files) {
    // The first suffix that matches decides the stem, so their order matters: "a_pb_map.png" gives
    // "a_pb" if "_map.png" is listed before "_pb_map.png", and "a" if after.
    for (const std::string& suffix : suffixes) {
      if (name.size() <= suffix.size() || !endsWith(name, suffix)) continue;
      const std::string stem = name.substr(0, name.size() - suffix.size());
      const std::string path = joinPath(dir, name);
      auto [it, fresh] = byStem.emplace(stem, path);
      // emplace keeps the earlier entry, so `it->second` is still the other file's path for the
      // message.
      if (!fresh) {
        error = "Maps " + it->second + " and " + path + " are both for image " + stem;
        return false;
      }
      break;
    }
  }
  for (const auto& [stem, path] : byStem) maps.push_back({stem, path});
  return true;
}

bool listTruthFolder(const std::string& dir, TruthFolder& folder, std::string& error) {
  folder = TruthFolder{};
  folder.dir = dir;
  return listFolder(dir, folder.files, &folder.folders, error);
}

bool findTruth(const TruthFolder& folder, const std::string& stem, TruthSource& source,
               std::string& error) {
  source = TruthSource{};
  std::vector<TruthSource> found;
  if (std::binary_search(folder.files.begin(), folder.files.end(), stem + ".mat"))
    found.push_back({TruthKind::matFile, {joinPath(folder.dir, stem + ".mat")}});

  // Numbered images: all names starting with "<stem>_" lie together in sorted order.
  std::vector<std::pair<int64_t, std::string>> numbered;
  const std::string head = stem + "_";
  // The run also holds names of longer stems, such as "a_b_1.png" for stem "a"; numberedName drops
  // those.
  for (auto it = std::lower_bound(folder.files.begin(), folder.files.end(), head);
       it != folder.files.end() && it->compare(0, head.size(), head) == 0; ++it) {
    int64_t k;
    // At most one ending fits a name, since "x.tiff" does not end with ".tif"; no file is added
    // twice.
    for (const char* ending : {".png", ".tif", ".tiff"})
      if (numberedName(*it, stem, ending, k)) numbered.push_back({k, *it});
  }
  if (!numbered.empty()) {
    // Sorted by number because the folder list is in byte order, where "a_10.png" comes before
    // "a_2.png". Equal numbers fall back to name order.
    std::sort(numbered.begin(), numbered.end());
    TruthSource s{TruthKind::numberedImages, {}};
    for (const auto& [k, name] : numbered) s.paths.push_back(joinPath(folder.dir, name));
    found.push_back(s);
  }

  if (std::binary_search(folder.folders.begin(), folder.folders.end(), stem)) {
    const std::string sub = joinPath(folder.dir, stem);
    std::vector<std::string> files;
    if (!listFolder(sub, files, nullptr, error)) return false;
    TruthSource s{TruthKind::folder, {}};
    for (const std::string& name : files)
      if (isLabelImageName(name)) s.paths.push_back(joinPath(sub, name));
    // A folder without label images does not count as a form, so it does not clash with a .mat
    // file of the same stem.
    if (!s.paths.empty()) found.push_back(s);
  }

  if (found.size() > 1) {
    error = "Ground truth for image " + stem + " is given more than once in " + folder.dir;
    return false;
  }
  if (!found.empty()) source = found[0];
  return true;
}

bool findLevels(const std::string& levelsDir, const std::string& stem,
                std::vector<LevelFile>& levels, std::string& error) {
  levels.clear();
  const std::string sub = joinPath(levelsDir, stem);
  std::vector<std::string> files;
  if (!listFolder(sub, files, nullptr, error)) return false;
  // Keyed by number, so levels come out as 2, 10 rather than in byte order, and "a_3.label" beside
  // "a_03.png" is refused as the same level.
  std::map<int64_t, std::string> byLevel;
  for (const std::string& name : files) {
    int64_t t;
    for (const char* ending : {".label", ".png"}) {
      if (!numberedName(name, stem, ending, t)) continue;
      const std::string path = joinPath(sub, name);
      auto [it, fresh] = byLevel.emplace(t, path);
      if (!fresh) {
        error = "Level files " + it->second + " and " + path + " have the same level";
        return false;
      }
    }
  }
  if (byLevel.empty()) {
    error = "No level files " + stem + "_<t>.label or .png in " + sub;
    return false;
  }
  for (const auto& [t, path] : byLevel) levels.push_back({t, path});
  return true;
}

bool listLevelStems(const std::string& levelsDir, std::vector<std::string>& stems,
                    std::string& error) {
  std::vector<std::string> files;
  stems.clear();
  // The sub-folder names go straight into `stems`, sorted by listFolder; the file names are
  // collected only because it requires a list for them.
  return listFolder(levelsDir, files, &stems, error);
}

bool readTruth(const TruthSource& source, std::vector<HumanSegmentation>& humans,
               std::string& error) {
  humans.clear();
  if (source.kind == TruthKind::none || source.paths.empty()) {
    error = "No ground truth";
    return false;
  }
  if (source.kind == TruthKind::matFile) {
    if (!readMatTruth(source.paths[0], humans, error)) return false;
  } else {
    for (const std::string& path : source.paths) {
      HumanSegmentation human;
      if (!readLabelImage(path, human.segmentation, error)) {
        humans.clear();
        return false;
      }
      humans.push_back(std::move(human));
    }
  }
  // A human's size: its boundaries', or its labels' where the file gave none.
  const auto widthOf = [](const HumanSegmentation& h) {
    return h.boundaries.width > 0 ? h.boundaries.width : h.segmentation.width;
  };
  const auto heightOf = [](const HumanSegmentation& h) {
    // Tests the width, as widthOf does, so that both dimensions come from the same image.
    return h.boundaries.width > 0 ? h.boundaries.height : h.segmentation.height;
  };
  // Comparing each with the first is enough for all to agree; a single human passes unchecked.
  for (size_t k = 1; k < humans.size(); ++k) {
    if (widthOf(humans[k]) != widthOf(humans[0]) || heightOf(humans[k]) != heightOf(humans[0])) {
      // A .mat source has one path for all its humans, so indexing by k would run past the end;
      // for images, human k was read from path k.
      const std::string& where =
          source.kind == TruthKind::matFile ? source.paths[0] : source.paths[k];
      // The message is built before `humans` is cleared because it still reads their sizes.
      error = "Human segmentations differ in size in " + where + ": " +
              sizeText(widthOf(humans[k]), heightOf(humans[k])) + " and " +
              sizeText(widthOf(humans[0]), heightOf(humans[0]));
      humans.clear();
      return false;
    }
  }
  return true;
}

bool listTruthStems(const TruthFolder& folder, std::vector<std::string>& stems,
                    std::string& error) {
  // Candidates are only guesses from names; findTruth below decides which really have ground
  // truth, so a folder without label images or a file such as "a_1.txt" drops out there.
  std::vector<std::string> candidates = folder.folders;
  for (const std::string& name : folder.files) {
    const size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) continue;
    const std::string ending = name.substr(dot);
    if (ending == ".mat") {
      candidates.push_back(name.substr(0, dot));
      continue;
    }
    // The last underscore splits off the number, so "a_1_2.png" proposes stem "a_1", in agreement
    // with numberedName.
    const size_t underscore = name.find_last_of('_');
    if (underscore == std::string::npos || underscore == 0 || underscore + 1 >= dot) continue;
    // The first non-digit after the underscore is the last dot exactly when everything between is
    // digits; the test above has ruled out an empty number.
    if (name.find_first_not_of("0123456789", underscore + 1) == dot)
      candidates.push_back(name.substr(0, underscore));
  }
  std::sort(candidates.begin(), candidates.end());
  // Several numbered images propose their stem once each; unique removes only neighbours, hence
  // the sort before it.
  candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
  stems.clear();
  for (const std::string& stem : candidates) {
    TruthSource source;
    if (!findTruth(folder, stem, source, error)) return false;
    if (source.kind != TruthKind::none) stems.push_back(stem);
  }
  return true;
}

}  // namespace tulvane

/*
 * Writes one shard's counts and scores as line-based text, reads such text back, and merges a set
 * of shards into a single result. The text starts with four header lines, then holds boundary and
 * region records, and ends with a closing line that shows it is complete. parseShardRows checks
 * each line's form before the values are used; gatherShards then checks that the shards belong
 * together, that none is missing or repeated, and that the image totals match. gatherShards relies
 * on ranges the parser has enforced, above all an index below the count. Writer and reader must
 * change together, since fields are known only by position.
 */
#include "tulvane/evaluate/evaluate_shards.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>

namespace tulvane {

namespace {

// Hexadecimal floating point keeps all bits of the double, so strtod in real() gives back the same
// value. A rounded decimal could change the merged results and break the exact maxDist comparison
// in gatherShards.
std::string exact(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%a", v);
  return text;
}

// Whitespace-separated words of a line; the stem is the rest of its line.
std::vector<std::string> words(const std::string& line, size_t n, std::string* rest = nullptr) {
  std::vector<std::string> out;
  size_t at = 0;
  while (out.size() < n && at < line.size()) {
    while (at < line.size() && line[at] == ' ') ++at;
    // With n = 2, "boundary my image" would give two words and leave "image"; with n = 1 the rest
    // is "my image", so a stem may contain spaces as long as it comes last.
    size_t end = line.find(' ', at);
    if (end == std::string::npos) end = line.size();
    if (end > at) out.push_back(line.substr(at, end - at));
    at = end;
  }
  if (rest != nullptr) *rest = at + 1 < line.size() ? line.substr(at + 1) : std::string();
  return out;
}

// Digits only, so a sign, a space or an empty word is refused. Eighteen digits always fit in
// int64_t, so strtoll cannot overflow.
bool whole(const std::string& text, int64_t& value) {
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  value = std::strtoll(text.c_str(), nullptr, 10);
  return true;
}

// The whole word must be consumed: "0x1p-1" gives 0.5, while "0.5x" is refused.
bool real(const std::string& text, double& value) {
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return !text.empty() && end == text.c_str() + text.size();
}

}  // namespace

std::string shardFileName(int index, int count) {
  return "shard_" + std::to_string(index) + "_of_" + std::to_string(count) + ".rows";
}

// Expects counts to run parallel to boundaryStems, regions to regionStems, and scores to levels. A
// boundary record does not state its number of "c" lines: the reader takes it from the settings
// line, so each image needs exactly `thresholds` counts.
std::string shardRowsText(const ShardRows& rows) {
  std::ostringstream out;
  out << "tulvane-evaluate-shard 1\n"
      << "shard " << rows.index << " " << rows.count << "\n"
      << "settings " << rows.thresholds << " " << exact(rows.maxDist) << "\n"
      << "images " << rows.boundaryImages << " " << rows.regionImages << "\n";
  for (size_t i = 0; i < rows.boundaryStems.size(); ++i) {
    out << "boundary " << rows.boundaryStems[i] << "\n";
    for (const BoundaryCounts& c : rows.counts[i])
      out << "c " << c.cntR << " " << c.sumR << " " << c.cntP << " " << c.sumP << "\n";
  }
  for (size_t i = 0; i < rows.regionStems.size(); ++i) {
    const ImageRegionScores& image = rows.regions[i];
    out << "region " << image.levels.size() << " " << exact(image.bestCnt) << " " << image.bestSum
        << " " << rows.regionStems[i] << "\n";
    for (size_t k = 0; k < image.levels.size(); ++k) {
      const RegionScores& s = image.scores[k];
      out << "l " << image.levels[k] << " " << exact(s.coveringCnt) << " " << s.coveringSum << " "
          << exact(s.machineCnt) << " " << s.machineSum << " " << exact(s.pri) << " "
          << exact(s.voi) << " " << exact(s.fop.precision) << " " << exact(s.fop.recall) << "\n";
    }
  }
  out << "end\n";
  return out.str();
}

// On failure `rows` may be partly filled and must not be used.
bool parseShardRows(const std::string& text, const std::string& path, ShardRows& rows,
                    std::string& error) {
  rows = ShardRows{};
  std::vector<std::string> lines;
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    if (end == std::string::npos) break;  // a line cut short: the file is incomplete
    lines.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  // Takes a zero-based index and reports it one-based; it returns false so that a check can set
  // the error and leave in one statement.
  const auto bad = [&](size_t line) {
    error =
        "File " + path + " is no shard of an evaluation (line " + std::to_string(line + 1) + ")";
    return false;
  };
  // Five lines are the least: four headers and "end". A shard without images is therefore valid,
  // and the loop below does not run for it.
  if (lines.size() < 5 || lines[0] != "tulvane-evaluate-shard 1" || lines.back() != "end")
    return bad(0);
  int64_t a = 0, b = 0;
  std::vector<std::string> w = words(lines[1], 3);
  // The index runs from 0 to count - 1. The upper bound keeps both within int and limits the table
  // gatherShards sizes by count.
  if (w.size() != 3 || w[0] != "shard" || !whole(w[1], a) || !whole(w[2], b) || b < 1 || a >= b ||
      b > 99999999)
    return bad(1);
  rows.index = int(a);
  rows.count = int(b);
  w = words(lines[2], 3);
  if (w.size() != 3 || w[0] != "settings" || !whole(w[1], a) || a < 1 || a > 1000 ||
      !real(w[2], rows.maxDist))
    return bad(2);
  rows.thresholds = int(a);
  w = words(lines[3], 3);
  if (w.size() != 3 || w[0] != "images" || !whole(w[1], a) || !whole(w[2], b)) return bad(3);
  rows.boundaryImages = size_t(a);
  rows.regionImages = size_t(b);
  size_t k = 4;
  // Stops before the last line, which is known to be "end".
  while (k + 1 < lines.size()) {
    std::string stem;
    w = words(lines[k], 1, &stem);
    if (w.size() == 1 && w[0] == "boundary" && !stem.empty()) {
      // The counts and the closing line must still fit. With 3 thresholds and the record at index
      // 4, the counts take 5 to 7 and "end" is at 8 or later, so fewer than 9 lines are refused
      // before any is read.
      if (k + 1 + size_t(rows.thresholds) >= lines.size()) return bad(k);
      std::vector<BoundaryCounts> counts;
      for (int t = 0; t < rows.thresholds; ++t) {
        const std::vector<std::string> c = words(lines[++k], 5);
        BoundaryCounts n;
        if (c.size() != 5 || c[0] != "c" || !whole(c[1], n.cntR) || !whole(c[2], n.sumR) ||
            !whole(c[3], n.cntP) || !whole(c[4], n.sumP))
          return bad(k);
        counts.push_back(n);
      }
      rows.boundaryStems.push_back(stem);
      rows.counts.push_back(std::move(counts));
      // k stands on the record's last count line here; this step moves it to the next record.
      ++k;
      continue;
    }
    // The line is split again because a region record has three numbers before its stem. The level
    // count is checked against the lines left, so a huge number cannot drive the loop past the
    // end.
    w = words(lines[k], 4, &stem);
    ImageRegionScores image;
    int64_t nLevels = 0;
    if (w.size() != 4 || w[0] != "region" || !whole(w[1], nLevels) || !real(w[2], image.bestCnt) ||
        !whole(w[3], image.bestSum) || stem.empty() || k + 1 + size_t(nLevels) >= lines.size())
      return bad(k);
    for (int64_t l = 0; l < nLevels; ++l) {
      const std::vector<std::string> s = words(lines[++k], 10);
      RegionScores r;
      int64_t level = 0;
      if (s.size() != 10 || s[0] != "l" || !whole(s[1], level) || !real(s[2], r.coveringCnt) ||
          !whole(s[3], r.coveringSum) || !real(s[4], r.machineCnt) || !whole(s[5], r.machineSum) ||
          !real(s[6], r.pri) || !real(s[7], r.voi) || !real(s[8], r.fop.precision) ||
          !real(s[9], r.fop.recall))
        return bad(k);
      image.levels.push_back(level);
      image.scores.push_back(r);
    }
    rows.regionStems.push_back(stem);
    rows.regions.push_back(std::move(image));
    ++k;
  }
  return true;
}

// The shards may come in any order, but each index must be below its count. A failure leaves
// `whole` empty, as it is filled only after all checks.
bool gatherShards(const std::vector<ShardRows>& shards, ShardRows& whole, std::string& error) {
  whole = ShardRows{};
  if (shards.empty()) {
    error = "No shards to collect";
    return false;
  }
  const ShardRows& first = shards[0];
  std::vector<bool> seen(size_t(first.count), false);
  std::map<std::string, size_t> boundaryAt, regionAt;  // stem: shard
  for (size_t s = 0; s < shards.size(); ++s) {
    const ShardRows& shard = shards[s];
    // This must come before the lookup in `seen`, which is sized by the first shard's count: only
    // an equal count keeps the index inside it.
    if (shard.count != first.count || shard.thresholds != first.thresholds ||
        shard.maxDist != first.maxDist || shard.boundaryImages != first.boundaryImages ||
        shard.regionImages != first.regionImages) {
      error = "Shard " + std::to_string(shard.index) + "/" + std::to_string(shard.count) +
              " is not of the set of shard " + std::to_string(first.index) + "/" +
              std::to_string(first.count) + " (other settings or images)";
      return false;
    }
    if (seen[size_t(shard.index)]) {
      error = "Shard " + std::to_string(shard.index) + "/" + std::to_string(shard.count) +
              " is given twice";
      return false;
    }
    seen[size_t(shard.index)] = true;
    // emplace does not replace an entry, so a stem met before is an error rather than a silent
    // overwrite.
    for (const std::string& stem : shard.boundaryStems)
      if (!boundaryAt.emplace(stem, s).second) {
        error = "Image " + stem + " is in two shards";
        return false;
      }
    for (const std::string& stem : shard.regionStems)
      if (!regionAt.emplace(stem, s).second) {
        error = "Image " + stem + " is in two shards";
        return false;
      }
  }
  for (size_t k = 0; k < seen.size(); ++k)
    if (!seen[k]) {
      error = "Shard " + std::to_string(k) + "/" + std::to_string(first.count) + " is missing";
      return false;
    }
  // All indices can be present and images still be lacking. The totals are those of the whole set,
  // not of one shard: for 5 images, two shards may hold 3 and 2.
  if (boundaryAt.size() != first.boundaryImages || regionAt.size() != first.regionImages) {
    error = "The shards hold fewer images than their set";
    return false;
  }
  // The merged rows count as a set of one shard.
  whole.count = 1;
  whole.thresholds = first.thresholds;
  whole.maxDist = first.maxDist;
  whole.boundaryImages = first.boundaryImages;
  whole.regionImages = first.regionImages;
  // The map iterates in ascending stem order, so the result does not depend on the order of the
  // shards. The search always succeeds, as the stem was taken from this very shard, and its
  // position also selects the counts.
  for (const auto& [stem, s] : boundaryAt) {
    const ShardRows& shard = shards[s];
    const size_t i =
        size_t(std::find(shard.boundaryStems.begin(), shard.boundaryStems.end(), stem) -
               shard.boundaryStems.begin());
    whole.boundaryStems.push_back(stem);
    whole.counts.push_back(shard.counts[i]);
  }
  for (const auto& [stem, s] : regionAt) {
    const ShardRows& shard = shards[s];
    const size_t i = size_t(std::find(shard.regionStems.begin(), shard.regionStems.end(), stem) -
                            shard.regionStems.begin());
    whole.regionStems.push_back(stem);
    whole.regions.push_back(shard.regions[i]);
  }
  return true;
}

}  // namespace tulvane

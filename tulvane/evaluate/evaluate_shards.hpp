// The rows of one shard of an evaluation, and the shards gathered again.
//
// `TulvaneEvaluate --shard K/N --out DIR` evaluates the images at 0-based
// positions p with p % N == K (maps and level folders each counted in stem
// order) and writes their raw rows, before any summary, into
// DIR/shard_K_of_N.rows: per image its boundary counts at every threshold and
// its region scores at every level, numbers exact (hexadecimal floats). On a
// cluster each array task writes its shard; `--collect DIR...` then reads
// every shard of the set from the folders given, checks that they are one
// set (the same settings and image counts, each shard once, no image twice,
// none missing) and puts the rows together in stem order: the summaries,
// table and files are those of one unsharded run.
//
// The file, one record a line:
//   tulvane-evaluate-shard 1
//   shard K N
//   settings THRESHOLDS MAXDIST
//   images NBOUNDARY NREGION           (of the whole set)
//   boundary STEM                      then THRESHOLDS lines "c cntR sumR cntP sumP"
//   region NLEVELS BESTCNT BESTSUM STEM  then NLEVELS lines
//                                      "l LEVEL coveringCnt coveringSum machineCnt machineSum pri
//                                      voi"
//   end
#pragma once

#include <string>
#include <vector>

#include "tulvane/evaluate/boundary_benchmark.hpp"
#include "tulvane/evaluate/region_measures.hpp"

namespace tulvane {

struct ShardRows {
  int index = 0;
  int count = 0;
  int thresholds = 0;
  double maxDist = 0;
  size_t boundaryImages = 0;  // of the whole set
  size_t regionImages = 0;
  std::vector<std::string> boundaryStems;
  std::vector<std::vector<BoundaryCounts>> counts;  // per image, per threshold
  std::vector<std::string> regionStems;
  std::vector<ImageRegionScores> regions;  // levels not yet aligned
};

// The file name of shard K of N: "shard_K_of_N.rows".
std::string shardFileName(int index, int count);

// The file's text.
std::string shardRowsText(const ShardRows& rows);

// Reads the text of `path`; false with a line naming the file on anything
// else than such a file (memory bounded by the text's length).
bool parseShardRows(const std::string& text, const std::string& path, ShardRows& rows,
                    std::string& error);

// The shards of one set put together in stem order; false with a line when
// they are not one whole set.
bool gatherShards(const std::vector<ShardRows>& shards, ShardRows& whole, std::string& error);

}  // namespace tulvane

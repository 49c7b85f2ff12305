// The edge hierarchy of a segmentation made in this process, built from its
// levels one at a time with the builder's own steps (edge extraction, tree
// construction, the ".edge" and ".nodamat" writers), so that the files are
// byte for byte those TulvaneHierarchy writes from the label files and tables
// of the same levels.
//
// The builder reads the levels before the first single-region level; they are
// made here from the coarsest to the finest, each level's label map and edges
// released once the level is in the tree, so the peak is the tree, one label
// map and one level's edges at a time (a few at once on several threads, see
// below) beside the builder's owner map and canvas: linear in the pixels,
// whatever the number of levels.
#pragma once

#include <cstdint>
#include <functional>

#include "common/atomic_file.hpp"
#include "tulvane/hierarchy/tree/build_routine.hpp"
#include "tulvane/segment/level_cuts.hpp"

namespace tulvane {

// Fills `labels` with the label map of level `level` of the plan.
using LevelMaker = std::function<void(int32_t level, LabelMap& labels)>;

// Builds the hierarchy of `plan`'s levels and writes <hierarchyDir><image>.edge
// and .nodamat of `settings` into `outputs` (committed by the caller, with
// whatever else belongs with them). The region table the ".edge" file looks
// regions up in is the plan's: record k has regionId k + 1. `numNodes` gets
// the node count, root included. Failures are the build routine's:
// "error more than maxNEdges", the output checks and writes. Up to `threads`
// levels (0: one per core this process may run on) are extracted at once, fewer on
// large images so that about 2^25 pixels of label maps are in flight at most, and one for every
// 2^20 pixels of a level at most (a smaller level is done sooner on one thread); `makeLevel` is
// called on this thread only. The bytes are the same for every count.
BuildFailure writePlanHierarchy(const LevelPlan& plan, const LevelMaker& makeLevel,
                                const HierarchySettings& settings, AtomicOutputSet& outputs,
                                int32_t& numNodes, int32_t threads = 0,
                                const BuildOutputs& more = nullptr);

}  // namespace tulvane

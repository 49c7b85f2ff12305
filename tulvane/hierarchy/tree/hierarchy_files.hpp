// The output files of the edge hierarchy.
//
// All integers are 32-bit signed little-endian, whatever the host.
//   ".edge":     N (node count, root included), then per node in increasing
//                id: id, the regionId of each of its two regions (record
//                corr[seg][r1] and corr[seg][r2] of the region table; record 0
//                for the root), nPts, and the points, x then y. The root's
//                record is 16 bytes (id 0, nPts 0).
//   ".nodamat":  N, then N x N bytes row-major: byte p * N + c is 1 when node
//                c is a child of node p, else 0.
//
// The stream writers check their input before writing a byte; the path
// writers write through an atomic output (common/atomic_file.hpp), so a
// failure leaves no file behind and an earlier file of that name as it was.
// The set writers add the file to an output set, where it appears only when
// the whole set is committed.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "common/atomic_file.hpp"
#include "formats/segmentation/segmentation.hpp"
#include "tulvane/hierarchy/tree/edge_tree.hpp"

namespace tulvane {

enum class WriteStatus {
  ok,
  cannotOpen,   // the output (its temporary file) could not be created
  cannotWrite,  // a write, the close or the final rename failed; nothing is left behind
  badLookUp,    // a node's region is not in the correspondence or region table
  badTree,      // a node's point count or id is impossible (ids must be 0..N-1)
};

// ---- on streams -------------------------------------------------------------
// Nothing is written when the input is refused; otherwise cannotWrite when
// the stream fails.

WriteStatus writeEdges(std::ostream& out, const EdgeHierarchy& tree,
                       const std::vector<RegionRecord>& regions, const CorrTable& corr);

// Row by row: the N x N matrix is never held whole.
WriteStatus writeHierarchy(std::ostream& out, const EdgeHierarchy& tree);

// ---- by path ----------------------------------------------------------------

WriteStatus writeEdgeFile(const EdgeHierarchy& tree, const std::vector<RegionRecord>& regions,
                          const CorrTable& corr, const std::string& path);
WriteStatus writeHierarchyFile(const EdgeHierarchy& tree, const std::string& path);

// ---- into an output set -------------------------------------------------------
// The file is written in full into `set`; committing the set puts it in place.
// A refused or failed file stays in the set as a failed output, so that
// committing the set fails too.

WriteStatus writeEdgeFile(const EdgeHierarchy& tree, const std::vector<RegionRecord>& regions,
                          const CorrTable& corr, const std::string& path, AtomicOutputSet& set);
WriteStatus writeHierarchyFile(const EdgeHierarchy& tree, const std::string& path,
                               AtomicOutputSet& set);

// ---- sizes --------------------------------------------------------------------
// The bytes each file of `tree` takes, known before it is written: 4 + the
// node records (16 + 8 * nPts each) for ".edge", 4 + N * N for ".nodamat".

uint64_t edgeFileSize(const EdgeHierarchy& tree);
uint64_t hierarchyFileSize(const EdgeHierarchy& tree);

}  // namespace tulvane

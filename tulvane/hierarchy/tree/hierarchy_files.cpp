/*
 * Serialises an edge hierarchy into its two binary files and predicts their sizes. Both stream
 * writers work in two passes: the first checks the whole tree and refuses it before a byte goes
 * out, and the second writes, relying on what the first established. The path and set overloads
 * wrap the same stream writers, so they differ only in how the output is opened and finished. The
 * edge writer follows the order of the node list, while the matrix writer first indexes the nodes
 * by id.
 */
#include "tulvane/hierarchy/tree/hierarchy_files.hpp"

#include <algorithm>
#include <cstdint>

#include "common/atomic_file.hpp"
#include "common/binary_writer.hpp"

namespace tulvane {

namespace {

// The regionId behind label `label` of level `seg`, or false when a table
// does not hold it. The root (seg -1) takes record 0.
bool lookUpRegionId(const std::vector<RegionRecord>& regions, const CorrTable& corr, int32_t seg,
                    int32_t label, int32_t& regionId) {
  // Held in 64 bits so that a negative table entry stays negative and is caught by the range check
  // below, before any conversion to size_t.
  int64_t position = 0;
  if (seg != -1) {
    if (seg < 0 || size_t(seg) >= corr.size()) return false;
    const std::vector<int32_t>& row = corr[size_t(seg)];
    if (label < 0 || size_t(label) >= row.size()) return false;
    // With seg 2 and label 5, an entry corr[2][5] of 7 selects regions[7], whose regionId is the
    // result.
    position = row[size_t(label)];
  }
  if (position < 0 || size_t(position) >= regions.size()) return false;
  regionId = regions[size_t(position)].regionId;
  return true;
}

bool streamFailed(std::ostream& out) {
  // Flushing first brings out a failure that is still hidden behind buffered bytes; the state test
  // alone could miss it.
  out.flush();
  return !out;
}

template <typename Write>
WriteStatus writeAtomically(const std::string& path, Write write) {
  AtomicOutput output;
  if (!openAtomicOutput(output, path)) return WriteStatus::cannotOpen;
  AtomicStreamBuffer buffer(output);
  std::ostream stream(&buffer);
  const WriteStatus status = write(stream);
  if (status != WriteStatus::ok) {
    // The flag must be set before finishing, so that the refused output is not put in place. The
    // finish result is ignored because the caller needs the writer's own status.
    output.failed = true;
    finishAtomicOutput(output);
    return status;
  }
  return finishAtomicOutput(output) ? WriteStatus::ok : WriteStatus::cannotWrite;
}

template <typename Write>
WriteStatus writeIntoSet(AtomicOutputSet& set, const std::string& path, Write write) {
  AtomicOutput* output = openInOutputSet(set, path);
  if (output == nullptr) return WriteStatus::cannotOpen;
  AtomicStreamBuffer buffer(*output);
  std::ostream stream(&buffer);
  const WriteStatus status = write(stream);
  if (status != WriteStatus::ok) {
    output->failed = true;
    return status;
  }
  // A write error shows at this file, not at the commit of the set.
  return flushAtomicOutput(*output) ? WriteStatus::ok : WriteStatus::cannotWrite;
}

}  // namespace

WriteStatus writeEdges(std::ostream& out, const EdgeHierarchy& tree,
                       const std::vector<RegionRecord>& regions, const CorrTable& corr) {
  WriteStatus refused = WriteStatus::ok;
  // Checks every node up to the first bad one; returning false ends the walk. The point count is
  // compared with the stored points because the second pass indexes pts up to nPts.
  forEachInList(tree.nodes, [&](const EdgeNode* node) {
    int32_t id = 0;
    if (!lookUpRegionId(regions, corr, node->seg, node->r1, id) ||
        !lookUpRegionId(regions, corr, node->seg, node->r2, id))
      refused = WriteStatus::badLookUp;
    else if (node->nPts < 0 || size_t(node->nPts) > node->pts.size())
      refused = WriteStatus::badTree;
    return refused == WriteStatus::ok;
  });
  if (refused != WriteStatus::ok) return refused;

  std::string bytes;
  appendInt32(bytes, tree.nodes->count);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  forEachInList(tree.nodes, [&](const EdgeNode* node) {
    int32_t first = 0;
    int32_t second = 0;
    // The results can be ignored: the first pass made the same two look-ups for this node and they
    // succeeded.
    lookUpRegionId(regions, corr, node->seg, node->r1, first);
    lookUpRegionId(regions, corr, node->seg, node->r2, second);
    // One buffer serves all nodes, so it is emptied for each record.
    bytes.clear();
    appendInt32(bytes, node->id);
    appendInt32(bytes, first);
    appendInt32(bytes, second);
    appendInt32(bytes, node->nPts);
    for (int32_t k = 0; k < node->nPts; ++k) {
      appendInt32(bytes, node->pts[size_t(k)].x);
      appendInt32(bytes, node->pts[size_t(k)].y);
    }
    out.write(bytes.data(), std::streamsize(bytes.size()));
  });
  return streamFailed(out) ? WriteStatus::cannotWrite : WriteStatus::ok;
}

WriteStatus writeHierarchy(std::ostream& out, const EdgeHierarchy& tree) {
  const int32_t n = tree.nodes->count;
  // Rows are indexed by id, so the ids must be exactly 0..N-1.
  std::vector<const EdgeNode*> byId(size_t(n), nullptr);
  bool valid = true;
  forEachInList(tree.nodes, [&](const EdgeNode* node) {
    // The list has n items, so if each id is in range and none repeats, every slot of byId is
    // filled. The loops below dereference the slots without a null test on that ground.
    if (node->id < 0 || node->id >= n || byId[size_t(node->id)] != nullptr)
      valid = false;
    else
      byId[size_t(node->id)] = node;
  });
  if (valid) {
    for (const EdgeNode* node : byId)
      forEachInList(node->children, [&](const EdgeNode* child) {
        // Comparing pointers, not just ids, also refuses a child that is missing from the node
        // list but carries the id of a listed node.
        if (child->id < 0 || child->id >= n || byId[size_t(child->id)] != child) valid = false;
      });
  }
  if (!valid) return WriteStatus::badTree;

  std::string bytes;
  appendInt32(bytes, n);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  std::string row(size_t(n), '\0');
  for (const EdgeNode* node : byId) {
    // The row is reused, so without this reset the children of earlier nodes would show up again.
    std::fill(row.begin(), row.end(), '\0');
    // With N = 3 and node 0 as parent of nodes 1 and 2, row 0 is 0, 1, 1.
    forEachInList(node->children, [&](const EdgeNode* child) { row[size_t(child->id)] = 1; });
    out.write(row.data(), std::streamsize(row.size()));
  }
  return streamFailed(out) ? WriteStatus::cannotWrite : WriteStatus::ok;
}

WriteStatus writeEdgeFile(const EdgeHierarchy& tree, const std::vector<RegionRecord>& regions,
                          const CorrTable& corr, const std::string& path) {
  return writeAtomically(path,
                         [&](std::ostream& out) { return writeEdges(out, tree, regions, corr); });
}

WriteStatus writeHierarchyFile(const EdgeHierarchy& tree, const std::string& path) {
  return writeAtomically(path, [&](std::ostream& out) { return writeHierarchy(out, tree); });
}

WriteStatus writeEdgeFile(const EdgeHierarchy& tree, const std::vector<RegionRecord>& regions,
                          const CorrTable& corr, const std::string& path, AtomicOutputSet& set) {
  return writeIntoSet(set, path,
                      [&](std::ostream& out) { return writeEdges(out, tree, regions, corr); });
}

WriteStatus writeHierarchyFile(const EdgeHierarchy& tree, const std::string& path,
                               AtomicOutputSet& set) {
  return writeIntoSet(set, path, [&](std::ostream& out) { return writeHierarchy(out, tree); });
}

uint64_t edgeFileSize(const EdgeHierarchy& tree) {
  uint64_t bytes = 4;
  forEachInList(tree.nodes, [&](const EdgeNode* node) {
    // A root without points plus one node of 12 points gives 4 + 16 + (16 + 96) = 132 bytes.
    bytes += 16 + 8 * uint64_t(node->nPts < 0 ? 0 : node->nPts);
  });
  return bytes;
}

uint64_t hierarchyFileSize(const EdgeHierarchy& tree) {
  // Widened before squaring: 70000 nodes need 4900000004 bytes, which does not fit in 32 bits.
  const uint64_t n = uint64_t(tree.nodes->count < 0 ? 0 : tree.nodes->count);
  return 4 + n * n;
}

}  // namespace tulvane

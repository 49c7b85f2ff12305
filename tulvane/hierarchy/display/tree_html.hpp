// A web page of a whole edge hierarchy, to explore in a browser: one
// self-contained HTML file (no network access, no outside script or font),
// the hierarchy and the photograph inline.
//
// The page is the template display/html/tree_page.html with the script
// display/html/tree_page.js and the hierarchy's data, one JSON object, put in
// place of its two markers; both files are built into the program. The data:
//   {"image": NAME, "width": W, "height": H,
//    "depthColours": ["#rrggbb", ...],      depth 1 .. the deepest, as safeDepthColour
//    "photo": "data:image/png;base64,..."   or "" for a black canvas,
//    "nodes": [                             pre-order, the root first
//      {"id": 0, "depth": 0, "parent": -1, "children": [...], "seg": -1,
//       "r1": 0, "r2": 0, "points": [x0, y0, x1, y1, ...]}, ...]}
// Pre-order is the order of the `points` view: a node, then each of its
// children in `children` order; the root has depth 0, its children depth 1.
// Points are written as the nodes hold them, those off the canvas included.
// The photograph is the one `renderHierarchy` draws on (resized to W x H with
// area interpolation when its size differs), encoded as PNG. Same hierarchy,
// photograph and name: same bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "common/atomic_file.hpp"
#include "tulvane/hierarchy/tree/edge_tree.hpp"

namespace tulvane {

// One node as the page lists it.
struct PageNode {
  const EdgeNode* node;
  int depth;       // 0 for the root
  int32_t parent;  // the parent's id, -1 for the root
};

// ---- query --------------------------------------------------------------------

// Every node from `root` on (the root included) in pre-order, with its depth;
// empty when `root` is none.
std::vector<PageNode> pageNodes(const EdgeNode* root);

// `text` as a JSON string, quotes included. Quote, backslash, control
// characters and "<" (so the data cannot end its script block) are escaped;
// bytes that are not UTF-8 become U+FFFD.
std::string jsonString(const std::string& text);

// Standard base64 (RFC 4648, with "=" padding) of `bytes`.
std::string base64Encode(const std::string& bytes);

// ---- create -------------------------------------------------------------------

// The PNG bytes of `photo` as the page shows it on a width x height canvas:
// resized with area interpolation when its size differs; empty when `photo`
// is empty or cannot be encoded.
std::string photoPng(const cv::Mat& photo, int32_t width, int32_t height);

// The data block of the page (see above). `photoPngBytes` may be empty.
std::string hierarchyJson(const EdgeNode* root, int32_t width, int32_t height,
                          const std::string& imageName, const std::string& photoPngBytes);

// The whole page of the hierarchy below `root` on a width x height canvas,
// over `photo` when it is not empty.
std::string hierarchyPage(const EdgeNode* root, int32_t width, int32_t height, const cv::Mat& photo,
                          const std::string& imageName);

// ---- write --------------------------------------------------------------------

// Writes `hierarchyPage` to `path` atomically (common/atomic_file.hpp): `path`
// is either the whole new page or untouched. False on failure.
bool writeHierarchyPage(const EdgeNode* root, int32_t width, int32_t height, const cv::Mat& photo,
                        const std::string& imageName, const std::string& path);

// The same as one more output of `set`, which appears only when the whole set
// is committed. False when the output cannot be created or the photograph
// cannot be encoded.
bool writeHierarchyPageIntoSet(const EdgeNode* root, int32_t width, int32_t height,
                               const cv::Mat& photo, const std::string& imageName,
                               const std::string& path, AtomicOutputSet& set);

}  // namespace tulvane

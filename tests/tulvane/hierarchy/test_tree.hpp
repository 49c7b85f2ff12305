// A small edge hierarchy built by attachment in a test, released at its end.
#pragma once

#include <cstdint>
#include <vector>

#include "tulvane/hierarchy/edge_tree.hpp"

struct TestTree {
  EdgeHierarchy* tree = createTree();
  EdgeNode* root = nullptr;
  TestTree() {
    root = createNode(0);
    root->seg = -1;
    attachNode(tree, root, nullptr);
  }
  ~TestTree() { destroyTree(tree); }
  TestTree(const TestTree&) = delete;
  TestTree& operator=(const TestTree&) = delete;

  // Attaches a node with these points under `parent`; returns it.
  EdgeNode* add(EdgeNode* parent, const std::vector<Point>& pts, int32_t seg = 0, int32_t r1 = 0,
                int32_t r2 = 1) {
    EdgeNode* node = createNode(static_cast<int32_t>(pts.size()));
    for (size_t k = 0; k < pts.size(); ++k) node->pts[k] = pts[k];
    node->seg = seg;
    node->r1 = r1;
    node->r2 = r2;
    attachNode(tree, node, parent);
    return node;
  }
};

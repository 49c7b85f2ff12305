/*
 * Builds, prunes and releases a tree of edge nodes, and supplies the doubly linked lists it rests
 * on. Each attached node is held by an item in the tree's flat node list and, unless it is the
 * root, by another in its parent's child list, so pruning has to unlink both before the node is
 * freed. Lists own their items but not the nodes these point to. Two file-wide counters follow
 * every allocation and release of items and nodes.
 */
#include "tulvane/hierarchy/tree/edge_tree.hpp"

#include <cstdio>

#include "common/program_exit.hpp"

namespace tulvane {

namespace {

// Heap records alive right now; single-threaded like the rest of the builder.
int64_t liveItems = 0;
int64_t liveNodes = 0;

// Finds the first of the `count` items whose payload is `node`, or none.
ListItem* findItem(const NodeList* list, const EdgeNode* node) {
  // The walk is bounded by `count`, so it ends before the tail sentinel, whose payload is null.
  ListItem* item = list->head->next;
  for (int32_t k = 0; k < list->count; ++k, item = item->next) {
    if (item->data == node) return item;
  }
  return nullptr;
}

}  // namespace

// ---- create ---------------------------------------------------------------

EdgeHierarchy* createTree(EdgeHierarchy* tree) {
  if (!tree) tree = new EdgeHierarchy;
  tree->root = nullptr;
  tree->nodes = createList();
  return tree;
}

// A count of zero or less gives no points. The node belongs to no tree until `attachNode` links
// it.
EdgeNode* createNode(int32_t n) {
  EdgeNode* node = new EdgeNode;
  node->id = 0;
  node->nPts = n;
  node->pts.assign(n > 0 ? static_cast<size_t>(n) : 0, Point{0, 0});
  node->r1 = 0;
  node->r2 = 0;
  node->seg = 0;
  node->parent = nullptr;
  node->children = createList();
  ++liveNodes;
  return node;
}

void attachNode(EdgeHierarchy* tree, EdgeNode* node, EdgeNode* parent) {
  node->parent = parent;
  if (parent) {
    listPushBack(parent->children, createListItem(node));
  } else {
    tree->root = node;
  }
  // The id is the list's length before the append: the first node attached gets 0, the next 1.
  node->id = tree->nodes->count;
  listPushBack(tree->nodes, createListItem(node));
}

// ---- prune and release ----------------------------------------------------

void destroyNode(EdgeNode* node) {
  // Frees the child list's items but not the children, which the caller must release or still hold
  // elsewhere.
  destroyList(node->children);
  delete node;
  --liveNodes;
}

void detachFromParent(EdgeNode* node) {
  if (!node->parent) exitAfterKey("Trying to remove child from a NULL parent\n");
  NodeList* siblings = node->parent->children;
  if (ListItem* item = findItem(siblings, node)) listUnlink(siblings, item);
}

void removeFromTree(EdgeHierarchy* tree, EdgeNode* node) {
  if (tree->nodes->count == 0) exitAfterKey("Trying to remove node from an empty tree\n");
  if (ListItem* item = findItem(tree->nodes, node)) listUnlink(tree->nodes, item);
}

// Children go before their parent. The node needs a parent itself: on a root, `detachFromParent`
// ends the program.
void removeSubtree(EdgeHierarchy* tree, EdgeNode* node) {
  // Each call unlinks its child from `node->children`, so the front moves on.
  const int32_t k = node->children->count;
  for (int32_t i = 0; i < k; ++i) removeSubtree(tree, node->children->head->next->data);
  detachFromParent(node);
  removeFromTree(tree, node);
  destroyNode(node);
}

// Leaves the items in the tree's node list pointing at freed nodes, so that list must not be
// followed afterwards; `destroyTree` drops it next.
void destroySubtree(EdgeNode* node) {
  forEachInList(node->children, [](EdgeNode* child) { destroySubtree(child); });
  destroyNode(node);
}

void destroyTree(EdgeHierarchy* tree) {
  if (tree->root) destroySubtree(tree->root);
  destroyList(tree->nodes);
  delete tree;
}

// ---- lists ----------------------------------------------------------------

NodeList* createList(NodeList* list) {
  // The two sentinels spare push and unlink any special case at the ends. They count as live
  // items, so an empty list adds 2, but not in `count`.
  if (!list) list = new NodeList;
  list->head = createListItem(nullptr);
  list->tail = createListItem(nullptr);
  list->head->next = list->tail;
  list->tail->prev = list->head;
  list->count = 0;
  return list;
}

ListItem* createListItem(EdgeNode* data) {
  ListItem* item = new ListItem{data, nullptr, nullptr};
  ++liveItems;
  return item;
}

void listPushFront(NodeList* list, ListItem* item) {
  if (!list) exitAfterKey("List has not been allocated properly\n");
  ListItem* first = list->head->next;
  item->prev = list->head;
  item->next = first;
  first->prev = item;
  list->head->next = item;
  ++list->count;
}

void listPushBack(NodeList* list, ListItem* item) {
  if (!list) exitAfterKey("List has not been allocated properly\n");
  ListItem* last = list->tail->prev;
  item->next = list->tail;
  item->prev = last;
  last->next = item;
  list->tail->prev = item;
  ++list->count;
}

void listPopFront(NodeList* list) {
  if (list->count == 0) exitAfterKey("Trying to remove from head of empty list\n");
  listUnlink(list, list->head->next);
}

void listPopBack(NodeList* list) {
  if (list->count == 0) exitAfterKey("Trying to remove from tail of empty list\n");
  listUnlink(list, list->tail->prev);
}

void listUnlink(NodeList* list, ListItem* item) {
  item->prev->next = item->next;
  item->next->prev = item->prev;
  // Release comes before the decrement because `releaseListItem` ends the program at a count of 0:
  // for the last item it must still see 1.
  releaseListItem(list, item);
  --list->count;
}

void releaseListItem(NodeList* list, ListItem* item) {
  if (list->count == 0) exitAfterKey("Trying to remove from empty list\n");
  delete item;
  --liveItems;
}

void destroyList(NodeList* list) {
  ListItem* item = list->head->next;
  while (list->count > 0) {
    // The successor is read before the item holding the link is deleted.
    ListItem* next = item->next;
    releaseListItem(list, item);
    --list->count;
    item = next;
  }
  // The sentinels are no items of the list: released directly.
  delete list->head;
  delete list->tail;
  liveItems -= 2;
  delete list;
}

void printList(const NodeList* list) {
  forEachInList(list, [](const EdgeNode* node) { std::printf("%d ", node->nPts); });
  std::printf("\n");
}

// ---- query ----------------------------------------------------------------

int64_t liveListItemCount() { return liveItems; }

int64_t liveEdgeNodeCount() { return liveNodes; }

// Unlike `destroyTree`, this keeps the `EdgeHierarchy` object itself, and the nulled list pointer
// makes a second call do nothing.
void releaseHierarchy(EdgeHierarchy& tree) {
  if (tree.nodes == nullptr) return;
  // Every attached node is in `nodes` exactly once, whatever the tree's shape.
  std::vector<EdgeNode*> all;
  all.reserve(size_t(tree.nodes->count));
  forEachInList(tree.nodes, [&](EdgeNode* node) { all.push_back(node); });
  // Nodes are freed in list order without recursion, which works because `destroyNode` never
  // follows its children.
  for (EdgeNode* node : all) destroyNode(node);
  destroyList(tree.nodes);
  tree.nodes = nullptr;
  tree.root = nullptr;
}

}  // namespace tulvane

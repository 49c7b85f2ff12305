// Edge hierarchy: a rooted tree of edge nodes, and the node lists it is made of.
//
// Each `EdgeNode` carries one boundary edge (a run of pixel points) taken from
// one level of a hierarchical segmentation, and the two regions that the edge
// separates at that level. Besides the parent and child links the hierarchy
// keeps one list of all its nodes, `nodes`, in the order in which they were
// attached; that order numbers the nodes (`id` 0, 1, 2, ...) and is the order
// in which the output files list them.
//
// Child sets and the list of all nodes are `NodeList`s: doubly linked lists
// with a head and a tail sentinel, whose links (`ListItem`) refer to nodes
// without owning them. Following `next` from `head` passes `count` items and
// reaches `tail`; following `prev` from `tail` passes the same items in reverse
// and reaches `head`.
//
// Ownership: the hierarchy owns its nodes; a node owns its `pts` and its
// `children` list (the links, not the child nodes). Only the subtree and
// hierarchy release operations release nodes. Every record is its own heap
// block; an operation that takes an optional record fills it when given and
// allocates a new one (owned by the caller) when given none.
//
// Misuse (see each operation) prints the system's fixed message on standard
// output, waits for one character from standard input and ends the program
// with exit status -1 (program_exit.hpp). Running out of memory throws
// std::bad_alloc to the caller.
#pragma once

#include <cstdint>
#include <type_traits>
#include <vector>

#include "formats/segmentation/point.hpp"

namespace tulvane {

struct EdgeNode;

// One link of a list. `data` is nullptr in the two sentinels.
struct ListItem {
  EdgeNode* data;
  ListItem* next;  // nullptr in the tail sentinel
  ListItem* prev;  // nullptr in the head sentinel
};

struct NodeList {
  ListItem* head;  // owned sentinel; head->next is the first item, or tail
  ListItem* tail;  // owned sentinel; tail->prev is the last item, or head
  int32_t count;   // items between the sentinels
};

struct EdgeNode {
  int32_t id;              // nodes the hierarchy held when this one was attached
  int32_t nPts;            // points of the edge
  std::vector<Point> pts;  // room for exactly the count given at creation
  int32_t r1;              // first region separated, a 0-based label of level `seg`
  int32_t r2;              // second region
  int32_t seg;             // level the edge was taken from; -1 for the root
  EdgeNode* parent;        // nullptr for the root
  NodeList* children;      // owned list, in attach order
};

struct EdgeHierarchy {
  EdgeNode* root;   // the node most recently attached without a parent
  NodeList* nodes;  // owned list of every node, in attach order
};

// ---- create ---------------------------------------------------------------

// Sets `tree` (a new record when nullptr) to: no root, an empty `nodes` list.
EdgeHierarchy* createTree(EdgeHierarchy* tree = nullptr);

// A new node with `nPts` = n and room for n points (contents are the
// caller's to set; they start at (0, 0)), no parent and an empty child list.
// `id` is given by `attachNode`; `r1`, `r2`, `seg` are the creator's to set
// (they start at 0). A negative n is kept in `nPts` but gets no room.
EdgeNode* createNode(int32_t n);

// Sets the node's parent; appends it to the parent's children, or makes it the
// hierarchy's root when there is no parent; numbers it with the current count
// of `nodes`; appends it to `nodes`.
void attachNode(EdgeHierarchy* tree, EdgeNode* node, EdgeNode* parent);

// ---- prune and release ----------------------------------------------------

// Releases the node's points, its child list (links only) and the node.
// Touches neither the parent's list nor the hierarchy's list.
void destroyNode(EdgeNode* node);

// Unlinks the node from its parent's children (first match from the front);
// the node keeps its `parent` value. Misuse: no parent,
// "Trying to remove child from a NULL parent\n".
void detachFromParent(EdgeNode* node);

// Unlinks the node from the hierarchy's `nodes` (first match from the front).
// Misuse: empty `nodes`, "Trying to remove node from an empty tree\n".
void removeFromTree(EdgeHierarchy* tree, EdgeNode* node);

// Removes and releases the node and everything below it, post-order, keeping
// the rest of the hierarchy consistent. Fails like `detachFromParent` on the
// root, after its descendants are gone.
void removeSubtree(EdgeHierarchy* tree, EdgeNode* node);

// Releases the node and everything below it, children first, unlinking nothing.
void destroySubtree(EdgeNode* node);

// For a hierarchy whose record `createTree` allocated: `destroySubtree` on the
// root (when there is one), then releases the `nodes` list and the record.
// A former root (a parentless node attached before the current root) is not
// below the root: release it first with `destroySubtree`. A hierarchy in the
// caller's own storage is released by `destroySubtree` on its root and
// `destroyList` on its `nodes`.
void destroyTree(EdgeHierarchy* tree);

// ---- lists ----------------------------------------------------------------

// Sets `list` (a new record when nullptr) to two new linked sentinels, count 0.
NodeList* createList(NodeList* list = nullptr);

// A new link with the payload (or nullptr), unlinked.
ListItem* createListItem(EdgeNode* data);

// Insert a link at the front / back. Misuse: no list,
// "List has not been allocated properly\n".
void listPushFront(NodeList* list, ListItem* item);
void listPushBack(NodeList* list, ListItem* item);

// Unlink and release the first / last link; the payload is untouched. Misuse:
// empty list, "Trying to remove from head of empty list\n" /
// "Trying to remove from tail of empty list\n".
void listPopFront(NodeList* list);
void listPopBack(NodeList* list);

// Unlinks and releases `item`, count - 1; the payload is untouched.
void listUnlink(NodeList* list, ListItem* item);

// Releases the link's storage without unlinking it or changing the count.
// Misuse: empty list, "Trying to remove from empty list\n".
void releaseListItem(NodeList* list, ListItem* item);

// Releases every link once (payloads untouched), both sentinels and the list
// record, which must be a heap record (as `createList` with nullptr makes).
void destroyList(NodeList* list);

// Prints each payload's `nPts` with "%d ", then "\n", on standard output.
void printList(const NodeList* list);

// Releases the hierarchy kept in the caller's storage (every node of `nodes`,
// whatever the tree's shape, and the list itself) and leaves it empty; an
// empty one is left as it is. Unlike destroyTree it also covers a former root.
void releaseHierarchy(EdgeHierarchy& tree);

// ---- query ----------------------------------------------------------------

// Calls `visit(node)` for the payloads of the `count` items from the front.
// A `visit` that returns bool ends the walk by returning false; the result is
// false then, and true when every item was visited.
template <typename Visit>
bool forEachInList(const NodeList* list, Visit visit) {
  const ListItem* item = list->head->next;
  for (int32_t k = 0; k < list->count; ++k, item = item->next) {
    if constexpr (std::is_same_v<decltype(visit(item->data)), bool>) {
      if (!visit(item->data)) return false;
    } else {
      visit(item->data);
    }
  }
  return true;
}

// Releases the hierarchy kept in the caller's storage (every node of `nodes`,
// whatever the tree's shape, and the list itself) and leaves it empty; an
// empty one is left as it is. Unlike destroyTree it also covers a former root.
void releaseHierarchy(EdgeHierarchy& tree);

// ---- query ----------------------------------------------------------------

// Links (sentinels included) and nodes made and not yet released, over the
// whole program: lets tests see that each record is released exactly once.
int64_t liveListItemCount();
int64_t liveEdgeNodeCount();

}  // namespace tulvane

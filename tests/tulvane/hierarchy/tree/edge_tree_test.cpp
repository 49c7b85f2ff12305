/*
 * Checks the doubly linked list, the edge nodes and the tree built on both, comparing links, ids
 * and live-record counters with expected values. Tests of valid use mostly work in the test
 * process: they build a list or a SmallTree, change it, walk the lists with expectListHolds, then
 * release all records and compare counters with the start. Calls that print or end the process go
 * through runInChild, so the parent can compare output, exit status and input use. Payloads are
 * not owned by lists, so nodes are released apart from the links that point at them.
 */
#include "tulvane/hierarchy/tree/edge_tree.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/process.hpp"
#include "tests/support/sanitizer.hpp"

using namespace tulvane;

namespace {

using test_support::ChildResult;
using test_support::runInChild;

using test_support::endsWithoutReleasing;

// Walks the list both ways and checks it holds exactly `expected`, in order,
// between two payload-less sentinels.
void expectListHolds(const NodeList* list, const std::vector<const EdgeNode*>& expected) {
  // A failed ASSERT returns from this helper only, not from the test that called it. A caller that
  // goes on using the list in a loop has to ask HasFatalFailure itself.
  ASSERT_NE(list, nullptr);
  ASSERT_NE(list->head, nullptr);
  ASSERT_NE(list->tail, nullptr);
  EXPECT_EQ(list->count, static_cast<int32_t>(expected.size()));
  EXPECT_EQ(list->head->prev, nullptr);
  EXPECT_EQ(list->head->data, nullptr);
  EXPECT_EQ(list->tail->next, nullptr);
  EXPECT_EQ(list->tail->data, nullptr);
  const ListItem* item = list->head->next;
  for (size_t k = 0; k < expected.size(); ++k) {
    ASSERT_NE(item, list->tail) << "forward walk ends early at item " << k;
    EXPECT_EQ(item->data, expected[k]) << "forward item " << k;
    EXPECT_EQ(item->next->prev, item) << "forward item " << k;
    item = item->next;
  }
  EXPECT_EQ(item, list->tail);
  item = list->tail->prev;
  // The decrement sits in the condition because k is unsigned: size 3 visits 2, 1, 0, and size 0
  // skips the loop without wrapping.
  for (size_t k = expected.size(); k-- > 0;) {
    ASSERT_NE(item, list->head) << "backward walk ends early at item " << k;
    EXPECT_EQ(item->data, expected[k]) << "backward item " << k;
    EXPECT_EQ(item->prev->next, item) << "backward item " << k;
    item = item->prev;
  }
  EXPECT_EQ(item, list->head);
}

// Fails the test when the records made since construction are not all released.
struct LiveRecordCheck {
  // Both counters are read when the object is constructed, so it has to be declared before the
  // first record a test makes. Comparing with this baseline rather than with zero keeps records
  // made earlier out of the result.
  int64_t items = liveListItemCount();
  int64_t nodes = liveEdgeNodeCount();
  void expectAllReleased() const {
    EXPECT_EQ(liveListItemCount(), items);
    EXPECT_EQ(liveEdgeNodeCount(), nodes);
  }
};

// A root with three children: ids 0 (root), 1, 2, 3.
struct SmallTree {
  // There is no destructor: a test that makes a SmallTree has to release it, usually with
  // destroyTree.
  EdgeHierarchy* tree = createTree();
  EdgeNode* root = createNode(0);
  // The point counts 3, 1, 2 differ from the ids 1, 2, 3 that attaching gives, so a mix-up of the
  // two shows.
  EdgeNode* a = createNode(3);
  EdgeNode* b = createNode(1);
  EdgeNode* c = createNode(2);
  SmallTree() {
    attachNode(tree, root, nullptr);
    attachNode(tree, a, root);
    attachNode(tree, b, root);
    attachNode(tree, c, root);
  }
};

TEST(NodeList, NewListHasTwoLinkedSentinelsAndDestroyReleasesOnlyThem) {
  LiveRecordCheck live;
  NodeList* list = createList();
  expectListHolds(list, {});
  EXPECT_EQ(list->head->next, list->tail);
  EXPECT_EQ(list->tail->prev, list->head);
  EXPECT_EQ(liveListItemCount(), live.items + 2);
  destroyList(list);
  live.expectAllReleased();
}

TEST(NodeList, CreateListFillsAGivenRecord) {
  LiveRecordCheck live;
  // The count starts at 7 so that the empty-list check passes only if createList resets a record
  // it is handed.
  NodeList* record = new NodeList{nullptr, nullptr, 7};
  EXPECT_EQ(createList(record), record);
  expectListHolds(record, {});
  destroyList(record);
  live.expectAllReleased();
}

TEST(NodeList, CreateListItemIsUnlinked) {
  EdgeNode* node = createNode(1);
  ListItem* item = createListItem(node);
  EXPECT_EQ(item->data, node);
  EXPECT_EQ(item->next, nullptr);
  EXPECT_EQ(item->prev, nullptr);
  delete item;  // never linked: released as plain heap storage
  destroyNode(node);
}

TEST(NodeList, PushFrontAndBackThenPopBothEnds) {
  LiveRecordCheck live;
  EdgeNode* x = createNode(1);
  EdgeNode* y = createNode(2);
  NodeList* list = createList();
  listPushFront(list, createListItem(x));
  listPushBack(list, createListItem(y));
  expectListHolds(list, {x, y});
  listPopFront(list);
  expectListHolds(list, {y});
  EXPECT_EQ(list->head->next->prev, list->head);
  EXPECT_EQ(list->head->next->next, list->tail);
  listPopBack(list);
  expectListHolds(list, {});
  // Payloads are untouched by the pops.
  EXPECT_EQ(x->nPts, 1);
  EXPECT_EQ(y->nPts, 2);
  // Releases the links only; x and y are still live and need their own destroyNode before the
  // counters match again.
  destroyList(list);
  destroyNode(x);
  destroyNode(y);
  live.expectAllReleased();
}

TEST(NodeList, DestroyListOfThreeReleasesFiveLinksAndKeepsPayloads) {
  LiveRecordCheck live;
  std::vector<EdgeNode*> nodes = {createNode(4), createNode(5), createNode(6)};
  NodeList* list = createList();
  for (EdgeNode* n : nodes) listPushBack(list, createListItem(n));
  // Read after the nodes exist, because each node brings a children list with two sentinels of its
  // own. The drop then covers just this list: 3 items + 2 sentinels = 5.
  const int64_t before = liveListItemCount();
  destroyList(list);
  EXPECT_EQ(liveListItemCount(), before - 5);
  EXPECT_EQ(liveEdgeNodeCount(), live.nodes + 3);
  for (size_t k = 0; k < nodes.size(); ++k) EXPECT_EQ(nodes[k]->nPts, int32_t(4 + k));
  for (EdgeNode* n : nodes) destroyNode(n);
  live.expectAllReleased();
}

// Random pushes, pops and unlinks against a std::deque, with both walks
// checked after every step.
TEST(NodeList, MatchesADequeOverRandomOperations) {
  LiveRecordCheck live;
  std::vector<EdgeNode*> payloads;
  for (int k = 0; k < 8; ++k) payloads.push_back(createNode(k));
  NodeList* list = createList();
  std::deque<const EdgeNode*> reference;
  // A fixed seed makes each run repeat the same steps, so a failing step number can be reproduced.
  uint32_t state = 12345;
  auto next = [&](uint32_t bound) {
    // Unsigned arithmetic wraps modulo 2^32, which is well defined. The upper half is used because
    // the low bits of such a generator repeat quickly. The first draw gives state 3554416254,
    // shifted 54236, and with bound 2 the result is 0: a push at the front.
    state = state * 1103515245u + 12345u;
    return (state >> 16) % bound;
  };
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    // An empty list may only be pushed to, since popping from it ends the process. Drawing from
    // 0..1 instead of 0..4 keeps the step valid.
    const uint32_t op = reference.empty() ? next(2) : next(5);
    // Drawn on every step, even when the operation ignores it. With eight payloads the same node
    // often sits in the list several times, so links have to be told apart by item and not by
    // payload.
    EdgeNode* payload = payloads[next(uint32_t(payloads.size()))];
    if (op == 0) {
      listPushFront(list, createListItem(payload));
      reference.push_front(payload);
    } else if (op == 1) {
      listPushBack(list, createListItem(payload));
      reference.push_back(payload);
    } else if (op == 2) {
      listPopFront(list);
      reference.pop_front();
    } else if (op == 3) {
      listPopBack(list);
      reference.pop_back();
    } else {
      // The reference is not empty here, because operation 4 comes only from next(5); a bound of 0
      // would divide by zero. The result is below the size, so the walk stops on a real item,
      // never on the tail sentinel.
      const uint32_t at = next(uint32_t(reference.size()));
      ListItem* item = list->head->next;
      for (uint32_t k = 0; k < at; ++k) item = item->next;
      listUnlink(list, item);
      reference.erase(reference.begin() + at);
    }
    expectListHolds(list, std::vector<const EdgeNode*>(reference.begin(), reference.end()));
    // Stops after a broken walk, so that later steps don't follow damaged links.
    if (HasFatalFailure()) break;
  }
  destroyList(list);
  for (EdgeNode* n : payloads) destroyNode(n);
  live.expectAllReleased();
}

TEST(EdgeNode, CreateNodeMakesRoomForItsPoints) {
  struct Case {
    int32_t n;
    size_t room;
  };
  // A negative count is kept in nPts but makes no room: -3 gives nPts -3 and an empty pts.
  for (const Case& c : {Case{0, 0}, Case{1, 1}, Case{17, 17}, Case{-3, 0}}) {
    SCOPED_TRACE(c.n);
    EdgeNode* node = createNode(c.n);
    EXPECT_EQ(node->nPts, c.n);
    EXPECT_EQ(node->pts.size(), c.room);
    for (const Point& p : node->pts) EXPECT_EQ(p, (Point{0, 0}));
    EXPECT_EQ(node->r1, 0);
    EXPECT_EQ(node->r2, 0);
    EXPECT_EQ(node->seg, 0);
    EXPECT_EQ(node->parent, nullptr);
    expectListHolds(node->children, {});
    destroyNode(node);
  }
}

TEST(EdgeHierarchy, CreateTreeFillsAGivenRecordOrMakesOne) {
  LiveRecordCheck live;
  // A non-null root in the given record shows that createTree overwrites it. The old node is not
  // released by that, so the test still destroys it below.
  EdgeNode* stale = createNode(0);
  EdgeHierarchy own{stale, nullptr};
  EXPECT_EQ(createTree(&own), &own);
  EXPECT_EQ(own.root, nullptr);
  expectListHolds(own.nodes, {});
  destroyList(own.nodes);
  destroyNode(stale);

  EdgeHierarchy* made = createTree();
  EXPECT_EQ(made->root, nullptr);
  expectListHolds(made->nodes, {});
  destroyTree(made);
  live.expectAllReleased();
}

TEST(EdgeHierarchy, AttachNumbersNodesInAttachOrder) {
  LiveRecordCheck live;
  {
    SmallTree t;
    EXPECT_EQ(t.tree->root, t.root);
    EXPECT_EQ(t.root->id, 0);
    EXPECT_EQ(t.a->id, 1);
    EXPECT_EQ(t.b->id, 2);
    EXPECT_EQ(t.c->id, 3);
    EXPECT_EQ(t.root->parent, nullptr);
    for (EdgeNode* n : {t.a, t.b, t.c}) EXPECT_EQ(n->parent, t.root);
    expectListHolds(t.tree->nodes, {t.root, t.a, t.b, t.c});
    expectListHolds(t.root->children, {t.a, t.b, t.c});
    expectListHolds(t.a->children, {});
    destroyTree(t.tree);
  }
  live.expectAllReleased();
}

TEST(EdgeHierarchy, SecondParentlessNodeBecomesRoot) {
  LiveRecordCheck live;
  SmallTree t;
  EdgeNode* second = createNode(0);
  attachNode(t.tree, second, nullptr);
  EXPECT_EQ(t.tree->root, second);
  // The id is the number of nodes already in the tree: four were attached before, so the fifth
  // gets 4.
  EXPECT_EQ(second->id, 4);
  EXPECT_EQ(second->parent, nullptr);
  expectListHolds(t.tree->nodes, {t.root, t.a, t.b, t.c, second});
  expectListHolds(t.root->children, {t.a, t.b, t.c});
  // The former root is not below the new root: released by hand.
  destroySubtree(t.root);
  destroyTree(t.tree);
  live.expectAllReleased();
}

TEST(EdgeHierarchy, RemoveSubtreeOfANodeWithTwoLeavesDropsThree) {
  LiveRecordCheck live;
  SmallTree t;
  EdgeNode* leaf1 = createNode(1);
  EdgeNode* leaf2 = createNode(1);
  attachNode(t.tree, leaf1, t.b);
  attachNode(t.tree, leaf2, t.b);
  EdgeNode* grandchild = createNode(1);
  attachNode(t.tree, grandchild, t.c);
  // Four nodes from SmallTree plus leaf1, leaf2 and grandchild, which took the ids 4, 5 and 6.
  ASSERT_EQ(t.tree->nodes->count, 7);
  const int64_t nodesBefore = liveEdgeNodeCount();

  removeSubtree(t.tree, t.b);
  // The three are t.b and its two leaves. None of these pointers may be used from here on.
  EXPECT_EQ(liveEdgeNodeCount(), nodesBefore - 3);
  expectListHolds(t.tree->nodes, {t.root, t.a, t.c, grandchild});
  expectListHolds(t.root->children, {t.a, t.c});
  expectListHolds(t.c->children, {grandchild});

  // Ids are not reused: the next node gets the current count.
  EdgeNode* late = createNode(0);
  attachNode(t.tree, late, t.a);
  // 7 - 3 = 4 nodes remained, so the new one gets 4, the number leaf1 had. Remaining nodes are not
  // renumbered: grandchild keeps 6 although it is now fourth in the list, so an id is not a
  // position.
  EXPECT_EQ(late->id, 4);
  EXPECT_EQ(grandchild->id, 6);
  destroyTree(t.tree);
  live.expectAllReleased();
}

TEST(EdgeHierarchy, RemoveSubtreeOfALeafUnlinksItEverywhere) {
  LiveRecordCheck live;
  SmallTree t;
  removeSubtree(t.tree, t.c);
  expectListHolds(t.tree->nodes, {t.root, t.a, t.b});
  expectListHolds(t.root->children, {t.a, t.b});
  destroyTree(t.tree);
  live.expectAllReleased();
}

TEST(EdgeHierarchy, NodeNotFoundLeavesListsAsTheyWere) {
  LiveRecordCheck live;
  SmallTree t;
  EdgeNode* stranger = createNode(0);
  stranger->parent = t.a;  // claims a parent whose list does not hold it
  // The children list of t.a is empty, yet the call returns. That differs from releaseListItem and
  // listUnlink, which end the process when given an empty list.
  detachFromParent(stranger);
  expectListHolds(t.a->children, {});
  removeFromTree(t.tree, stranger);
  expectListHolds(t.tree->nodes, {t.root, t.a, t.b, t.c});
  EXPECT_EQ(stranger->parent, t.a);
  destroyNode(stranger);
  destroyTree(t.tree);
  live.expectAllReleased();
}

TEST(EdgeHierarchy, DetachFromParentKeepsTheParentValue) {
  LiveRecordCheck live;
  SmallTree t;
  // Only the parent's list changes; the tree's own list still holds the node until removeFromTree.
  // Both steps are needed before destroyNode, or a list would keep a link to a released node.
  detachFromParent(t.b);
  EXPECT_EQ(t.b->parent, t.root);
  expectListHolds(t.root->children, {t.a, t.c});
  removeFromTree(t.tree, t.b);
  expectListHolds(t.tree->nodes, {t.root, t.a, t.c});
  destroyNode(t.b);
  destroyTree(t.tree);
  live.expectAllReleased();
}

TEST(EdgeHierarchy, TreeInCallerStorageIsReleasedBySubtreeAndList) {
  LiveRecordCheck live;
  EdgeHierarchy tree;
  createTree(&tree);
  EdgeNode* root = createNode(0);
  attachNode(&tree, root, nullptr);
  EdgeNode* child = createNode(2);
  attachNode(&tree, child, root);
  attachNode(&tree, createNode(3), child);
  // destroySubtree releases the nodes, destroyList only the links in `nodes`, so it takes both to
  // bring the two counters back.
  destroySubtree(tree.root);
  destroyList(tree.nodes);
  live.expectAllReleased();
}

TEST(EdgeHierarchy, PrintListPrintsPointCountsNotIds) {
  struct Case {
    std::vector<int32_t> counts;
    std::string printed;
  };
  for (const Case& c :
       {Case{{12, 0}, "12 0 \n"}, Case{{}, "\n"}, Case{{-1, 7, 100}, "-1 7 100 \n"}}) {
    // Printing happens in a child so that its output can be compared as a string. Each count is
    // followed by a space and the list by one newline. For counts 12 and 0 the ids are 1 and 2, so
    // printing ids would give "1 2 " instead.
    const ChildResult r = runInChild([&] {
      EdgeHierarchy* tree = createTree();
      EdgeNode* root = createNode(5);
      attachNode(tree, root, nullptr);
      for (int32_t n : c.counts) attachNode(tree, createNode(n), root);
      printList(root->children);
      destroyTree(tree);
    });
    EXPECT_EQ(r.output, c.printed);
    EXPECT_EQ(r.status, 0);
  }
}

// ---- misuse ---------------------------------------------------------------

struct Misuse {
  // Becomes the last part of the test name, so it has to be unique and made of letters, digits or
  // underscores.
  const char* name;
  // Expected to end the process, so it is run only inside a child.
  std::function<void()> body;
  // Compared with the child's whole output, newline included; any extra text fails the test.
  std::string message;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Misuse. Without it the parameter would be shown as raw bytes.
void PrintTo(const Misuse& m, std::ostream* os) { *os << m.name; }

class EdgeTreeMisuse : public ::testing::TestWithParam<Misuse> {};

// Prints the message, waits for exactly one key, exits -1: the one-byte input
// is read, the two-byte input is not read to its end, and end of input ends
// the wait too.
TEST_P(EdgeTreeMisuse, PrintsMessageWaitsForOneKeyAndExitsMinusOne) {
  const Misuse& m = GetParam();
  struct Input {
    std::string bytes;
    bool consumed;
  };
  for (const Input& in : {Input{"\n", true}, Input{"k\n", false}, Input{"", true}}) {
    // The size identifies the case (1, 2 or 0) where the bytes themselves would print as line
    // breaks or nothing.
    SCOPED_TRACE(in.bytes.size());
    const ChildResult r = runInChild(
        [&] {
          // Has to come before the body, which ends the process and lets nothing after it run.
          endsWithoutReleasing();
          m.body();
        },
        in.bytes);
    EXPECT_EQ(r.output, m.message);
    // The parent sees only the low eight bits of the exit value, so -1 arrives as 255.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.inputConsumed, in.consumed);
  }
}

Misuse misuses[] = {
    {"DetachWithoutParent", [] { detachFromParent(createNode(1)); },
     "Trying to remove child from a NULL parent\n"},
    {"RemoveFromEmptyTree", [] { removeFromTree(createTree(), createNode(1)); },
     "Trying to remove node from an empty tree\n"},
    {"PushFrontOnNoList", [] { listPushFront(nullptr, createListItem(nullptr)); },
     "List has not been allocated properly\n"},
    {"PushBackOnNoList", [] { listPushBack(nullptr, createListItem(nullptr)); },
     "List has not been allocated properly\n"},
    {"AttachUnderNodeWithoutList",
     [] {
       // With its children list taken away, the parent makes attachNode fail with the same message
       // as a push onto a null list.
       EdgeNode* parent = createNode(0);
       parent->children = nullptr;
       attachNode(createTree(), createNode(1), parent);
     },
     "List has not been allocated properly\n"},
    {"PopFrontOfEmpty", [] { listPopFront(createList()); },
     "Trying to remove from head of empty list\n"},
    {"PopBackOfEmpty", [] { listPopBack(createList()); },
     "Trying to remove from tail of empty list\n"},
    {"ReleaseFromEmpty", [] { releaseListItem(createList(), createListItem(nullptr)); },
     "Trying to remove from empty list\n"},
    {"UnlinkFromEmpty",
     [] {
       // A link pushed onto one list and unlinked through another, empty one.
       NodeList* full = createList();
       ListItem* item = createListItem(nullptr);
       listPushBack(full, item);
       // The item has valid neighbours in the other list; what counts is that the list passed here
       // is empty.
       listUnlink(createList(), item);
     },
     "Trying to remove from empty list\n"},
};

INSTANTIATE_TEST_SUITE_P(EdgeTree, EdgeTreeMisuse, ::testing::ValuesIn(misuses),
                         [](const ::testing::TestParamInfo<Misuse>& info) {
                           return std::string(info.param.name);
                         });

// What the hierarchy looks like when the program ends, printed on exit.
const EdgeHierarchy* treeAtExit = nullptr;
// Set in the child once its tree is complete, so that the difference at exit counts only the nodes
// released by the call under test.
int64_t nodesAtStart = 0;

// An atexit handler takes no arguments, hence the two globals. The tree is still there to read
// because exit does not unwind the stack and no one has destroyed it. The cast makes the 64-bit
// difference match %lld on platforms where int64_t is long.
void printStateAtExit() {
  std::printf("nodes %d, released %lld\n", treeAtExit->nodes->count,
              static_cast<long long>(nodesAtStart - liveEdgeNodeCount()));
}

TEST(EdgeHierarchyMisuse, RemoveSubtreeOnRootFailsAfterRemovingDescendants) {
  const ChildResult r = runInChild(
      [] {
        endsWithoutReleasing();
        SmallTree t;
        attachNode(t.tree, createNode(1), t.a);
        treeAtExit = t.tree;
        nodesAtStart = liveEdgeNodeCount();
        // Registered inside the child, so the parent test process does not print this line when it
        // ends.
        std::atexit(printStateAtExit);
        // The descendants go first; only then does detaching the root fail for want of a parent.
        // The failure message is printed before exit runs the handler, which fixes the order of
        // the two output lines.
        removeSubtree(t.tree, t.root);
      },
      "\n");
  // Four descendants are gone; the root stays in `nodes`, unreleased.
  EXPECT_EQ(r.output, "Trying to remove child from a NULL parent\nnodes 1, released 4\n");
  EXPECT_EQ(r.status, 255);
  EXPECT_TRUE(r.inputConsumed);
}

}  // namespace

// The program node tree: the structural view of a program that waveform handling reads.
#pragma once

#include "awg/backend/PlayConfig.h"
#include "awg/support/Arena.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexal::awg {

class Waveform;
struct CachePointer;
class ProgramNode;

/// Kinds of program node, one bit each.
enum ProgramNodeType : int32_t {
  nodeLoad = 1,
  nodePlay = 2,
  nodeBranch = 4,
  nodeLoop = 8,
  nodeSetVar = 16,
  nodeRate = 32,
  nodeLock = 64,
  nodeUnlock = 128,
  nodeSyncHollen = 256,
  nodeTable = 512,
  nodeWtrig = 1024,
  nodeDummyPlay = 2048,
  nodeSetPrecomp = 4096,
  nodeSyncIstrov = 8192,
  nodePlainLoad = 16384,
};

/// Name of one node kind; "unknown" for any other value, combinations included.
std::string nodeTypeName(int type);

/// What the load placement keeps of a load or a play. Only such nodes get
/// it: the many other nodes of a long program carry one pointer instead, so
/// that the tree takes a quarter less memory and every walk over it reads
/// that much less.
struct LoadPlacement {
  int32_t parts = 1;
  uint32_t budget = 0;
  /// Of a load: its block of the waveform cache, given by the cache simulation.
  std::shared_ptr<CachePointer> cachePointer;
  /// Of a play: its load (read through ProgramNode::lockLoad).
  ProgramNode* loadLink = nullptr;
  int32_t addressRegister = -1;
  int32_t cacheRegister = -1;
  /// Of a load: the plays it loads for (read through alive()).
  std::vector<ProgramNode*> plays;
  int32_t releaseMode = 3;
  int32_t hoistCount = 0;
  bool preloadFlag = false;
};

/// One node of the program node tree. The compilation's NodeArena owns every
/// node; the links are plain pointers. The tree runs forwards (next, branches,
/// body); `previous` points back at the node that holds this one. A node taken
/// out of the tree is released: the links that only point at it (a previous
/// link, a play's load, a load's plays) read it as none (see alive()).
class ProgramNode {
 public:
  ProgramNode(ProgramNodeType kind, int32_t asmId) : kind(kind), asmID(asmId) {
    // An if with else, the most common branch, holds two paths: one block
    // for both instead of growing through one.
    if (kind == nodeBranch) branches.reserve(2);
  }
  ProgramNode(const ProgramNode&) = delete;
  ProgramNode& operator=(const ProgramNode&) = delete;
  // The fields every walk of the tree reads or writes come first, so that a
  // walk over a long program touches few cache lines of each node.
  ProgramNodeType kind;
  int32_t asmID;
  ProgramNode* next = nullptr;
  ProgramNode* body = nullptr;
  std::vector<ProgramNode*> branches;
  ProgramNode* previous = nullptr;
  /// Taken out of the tree for good.
  bool released = false;
  std::shared_ptr<Waveform> waveform;
  // play configuration
  int32_t channelMask = -1;
  int32_t rate = 0;
  int32_t outputMask = 0;
  int32_t markerBits = 0;
  int32_t configBits = 0;
  int32_t precompFlags = 0;
  int32_t globalRate = -1;
  int32_t precomp = 0;
  bool outputFlag = false;
  bool indexed = false;
  bool noWaveform = false;
  /// Of a loop node: no guard can skip the first iteration, so the body runs at
  /// least once (the load placement relies on it when it compares play
  /// configurations around a loop).
  bool alwaysEntered = false;
  /// Of a branch node: one of its paths holds no nodes (an if without else, a
  /// path whose code made none, a switch without default), or the load
  /// placement removed such an empty path.
  bool emptyAlternative = false;

  int32_t indexRegister = -1;
  int32_t playLength = 0;
  int32_t lengthRegister = -1;
  int32_t tableIndex = -1;
  std::vector<std::shared_ptr<Waveform>> coreWaveforms;
  int32_t wtrigValue = 0;

  /// The load placement's fields of the node; those of a new node when it has none.
  const LoadPlacement& placed() const { return placement_ ? *placement_ : unplaced(); }
  /// The load placement's fields of the node, made on first use.
  LoadPlacement& placing() {
    if (!placement_) placement_ = std::make_unique<LoadPlacement>();
    return *placement_;
  }

  /// The node's play configuration (`indexed` included, though it is no part
  /// of a configuration's identity).
  PlayConfig playConfig() const;
  /// Sets the eight fields of the play configuration; `indexed` stays.
  void setPlayConfig(const PlayConfig& config);
  /// Whether the node has the unknown configuration of a new node.
  bool hasUnknownConfig() const;

  /// "Node (asm id N, type NAME)".
  std::string toString() const;

  /// The last node of the sequence that starts here.
  ProgramNode* last();
  /// The node that holds this one; none for a root or when it was released.
  ProgramNode* holder() const;
  /// The node's load; none when unset or released.
  ProgramNode* lockLoad() const;

  /// On the holder: replaces the link that holds `old` by `replacement`.
  void replaceChild(const ProgramNode* old, ProgramNode* replacement);
  /// Puts `inserted` in front of this node in its sequence.
  void insertBefore(ProgramNode* inserted);
  /// Takes this node out of its sequence and releases it and its inner
  /// sequences; with `keep`, the node itself stays unreleased (its caller
  /// releases it later).
  void unlink(bool keep = false);
  /// Swaps this node with `following`, the node right after it.
  void swapWithPredecessor(ProgramNode* following);
  /// A new node, in `arena`, of the same kind and entry with the waveform and register fields.
  ProgramNode* clone(ObjectArena<ProgramNode>& arena) const;

 private:
  static const LoadPlacement& unplaced();

  std::unique_ptr<LoadPlacement> placement_;
};

/// The program nodes of one compilation, destroyed with it.
using NodeArena = ObjectArena<ProgramNode>;

/// The node a link that only points at it reaches: none when it was released.
inline ProgramNode* alive(ProgramNode* node) { return node && !node->released ? node : nullptr; }

inline ProgramNode* ProgramNode::holder() const { return alive(previous); }
inline ProgramNode* ProgramNode::lockLoad() const { return placement_ ? alive(placement_->loadLink) : nullptr; }

/// The last node of a chain (the node itself when it has no next).
ProgramNode* lastNode(ProgramNode* node);
/// Hangs chain `chain` at the end of the loop body of `head`.
void appendToBody(ProgramNode* head, ProgramNode* chain);
/// As appendToBody; the chain's first node takes the entry id of the node it follows.
void appendToBodyTakingId(ProgramNode* head, ProgramNode* chain);
/// Sets every previous link of the tree below `root`, depth first.
void linkPreviousPointers(ProgramNode* root);

/// Asks for the memory of the nodes made a few after `node`. A compilation's
/// nodes lie side by side in its NodeArena in the order they were made, which
/// is about the order every walk over the tree visits them; a long program's
/// tree is larger than the caches, and a walk that follows the links alone
/// waits on memory at every node. Only a hint: the addresses are never read,
/// whatever lies there (past the end of a block, nothing of the arena).
inline void prefetchNodesAfter(const ProgramNode* node) {
  constexpr uintptr_t distance = 6 * sizeof(ProgramNode);
  const uintptr_t ahead = reinterpret_cast<uintptr_t>(node) + distance;
  // The links and the fields every walk reads come first.
  __builtin_prefetch(reinterpret_cast<const void*>(ahead));
  __builtin_prefetch(reinterpret_cast<const void*>(ahead + 64));
}

}  // namespace vexal::awg

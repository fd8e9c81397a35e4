/*
 * Implements the editing of the program tree: inserting, removing, swapping and copying nodes
 * while the forward links and the back links stay in step. The edits find their place through
 * holder(), so linkPreviousPointers() has to run on a newly built tree before them. They then
 * share replaceChild(), which changes the one forward link that holds a node and points the
 * replacement back. Removed nodes are marked released and not freed, which lets links that still
 * point at them read as none.
 */
#include "awg/backend/ProgramNode.h"

#include "awg/messages/ErrorMessages.h"
#include "awg/support/AwgCompilerError.h"

#include <algorithm>
#include <vector>

namespace vexal::awg {

std::string nodeTypeName(int type) {
  switch (type) {
  case nodeLoad: return "load";
  case nodePlay: return "play";
  case nodeBranch: return "branch";
  case nodeLoop: return "loop";
  case nodeSetVar: return "setvar";
  case nodeRate: return "rate";
  case nodeLock: return "lock";
  case nodeUnlock: return "unlock";
  case nodeSyncHollen: return "sync_hollen";
  case nodeTable: return "table";
  case nodeWtrig: return "wtrig";
  case nodeDummyPlay: return "dummyplay";
  case nodeSetPrecomp: return "setprecomp";
  case nodeSyncIstrov: return "sync_istrov";
  case nodePlainLoad: return "plainload";
  default: return "unknown";
  }
}

const LoadPlacement& ProgramNode::unplaced() {
  // One shared set of defaults serves the nodes without a placement. It is handed out as const, so
  // no node can change it for the others.
  static const LoadPlacement none;
  return none;
}

std::string ProgramNode::toString() const {
  return "Node (asm id " + std::to_string(asmID) + ", type " + nodeTypeName(kind) + ")";
}

PlayConfig ProgramNode::playConfig() const {
  return {channelMask, rate, outputMask, outputFlag, markerBits, configBits, precompFlags, indexed, noWaveform};
}

void ProgramNode::setPlayConfig(const PlayConfig& c) {
  // The load placement gives every node of a long program its configuration,
  // most of them the one they hold already: left alone, their memory need
  // not be written back.
  if (sameConfiguration(playConfig(), c)) return;
  channelMask = c.channelMask;
  rate = c.rate;
  outputMask = c.outputMask;
  outputFlag = c.outputFlag;
  markerBits = c.markerBits;
  configBits = c.configBits;
  precompFlags = c.precompFlags;
  noWaveform = c.noWaveform;
}

bool ProgramNode::hasUnknownConfig() const { return sameConfiguration(playConfig(), unknownPlayConfig()); }

ProgramNode* ProgramNode::last() { return lastNode(this); }

ProgramNode* lastNode(ProgramNode* node) {
  while (node && node->next) node = node->next;
  return node;
}

// Looks for the old node in next, then in the branches, then in the body. A null replacement
// erases an alternative instead of leaving a null entry. The old node's own links stay as they
// are, so callers can still read them.
void ProgramNode::replaceChild(const ProgramNode* old, ProgramNode* replacement) {
  auto branch = std::find(branches.begin(), branches.end(), old);
  if (next == old) {
    next = replacement;
  } else if (kind == nodeBranch && branch != branches.end()) {
    if (replacement)
      *branch = replacement;
    else
      branches.erase(branch);
  } else if (body == old) {
    body = replacement;
  }
  if (replacement) replacement->previous = this;
}

void ProgramNode::insertBefore(ProgramNode* inserted) {
  inserted->next = this;
  inserted->previous = previous;
  if (ProgramNode* h = holder()) h->replaceChild(this, inserted);
  // Comes last, because holder() above reads the old previous link. The inserted node's next is
  // overwritten, so it must be a single node and not the head of a chain.
  previous = inserted;
}

void ProgramNode::unlink(bool keep) {
  ProgramNode* h = holder();
  if (next) {
    if (h) {
      next->previous = previous;
      h->replaceChild(this, next);
    }
    // Cleared even when there is no holder. A walk that may unlink its current node has to read
    // next beforehand, as simulateCache() does.
    next = nullptr;
  } else if (h) {
    h->replaceChild(this, nullptr);
  }
  // The inner sequences first: they leave a holder that is still in place.
  if (body) body->unlink();
  for (auto& alternative : branches) {
    ProgramNode* first = alternative;
    // Cleared before the inner call: the alternative's unlink() goes through replaceChild() on
    // this node, which would otherwise find the entry and change the vector this loop runs over.
    alternative = nullptr;
    if (first) first->unlink();
  }
  if (!keep) released = true;
}

void ProgramNode::swapWithPredecessor(ProgramNode* following) {
  if (following->holder() != this) throw AwgCompilerError(ErrorMessages::format(156, ErrorMessages::get(158)));
  if (kind == nodeBranch || kind == nodeLoop) {
    // Branches and loops do not pass on their own entry id. The nearest node before them of
    // another kind provides it, if its id is positive; otherwise the moved node keeps its own.
    ProgramNode* before = holder();
    while (before && (before->kind == nodeBranch || before->kind == nodeLoop)) before = before->holder();
    if (before && before->asmID > 0) following->asmID = before->asmID;
  } else {
    following->asmID = asmID;
  }
  // Saved before following->next is overwritten. With a holder in front, A B C becomes B A C, and
  // the last call links A to C in both directions.
  ProgramNode* afterFollowing = following->next;
  if (ProgramNode* h = holder()) h->replaceChild(this, following);
  following->next = this;
  previous = following;
  replaceChild(following, afterFollowing);
}

// The copy stands outside the tree: its links, play configuration and playLength are those of a
// new node. Of the placement, only the parts, plays and registers are taken, so it has no load
// link and no cache block.
ProgramNode* ProgramNode::clone(NodeArena& arena) const {
  ProgramNode* copy = arena.make(kind, asmID);
  copy->waveform = waveform;
  copy->coreWaveforms = coreWaveforms;
  if (placement_) {
    LoadPlacement& placement = copy->placing();
    placement.parts = placement_->parts;
    placement.plays = placement_->plays;
    placement.cacheRegister = placement_->cacheRegister;
    placement.addressRegister = placement_->addressRegister;
  }
  copy->indexRegister = indexRegister;
  copy->lengthRegister = lengthRegister;
  copy->wtrigValue = wtrigValue;
  return copy;
}

// Sets forward links only. The chain's previous links have to be set later, as
// linkPreviousPointers() does.
void appendToBody(ProgramNode* head, ProgramNode* chain) {
  if (!head || !chain) return;
  if (!head->body)
    head->body = chain;
  else
    lastNode(head->body)->next = chain;
}

void appendToBodyTakingId(ProgramNode* head, ProgramNode* chain) {
  if (!head || !chain) return;
  if (!head->body) {
    chain->asmID = head->asmID;
    head->body = chain;
  } else {
    ProgramNode* tail = lastNode(head->body);
    // With a body ending in entry 7, the chain's first node becomes 7 too; with an empty body it
    // takes the id of the head.
    chain->asmID = tail->asmID;
    tail->next = chain;
  }
}

void linkPreviousPointers(ProgramNode* root) {
  // An explicit stack instead of recursion, so that a long sequence cannot exhaust the call stack.
  std::vector<ProgramNode*> pending;
  if (root) pending.push_back(root);
  while (!pending.empty()) {
    ProgramNode* node = pending.back();
    pending.pop_back();
    prefetchNodesAfter(node);
    if (node->next) {
      node->next->previous = node;
      pending.push_back(node->next);
    }
    for (ProgramNode* alternative : node->branches)
      if (alternative) {
        alternative->previous = node;
        pending.push_back(alternative);
      }
    if (node->body) {
      node->body->previous = node;
      pending.push_back(node->body);
    }
  }
}

}  // namespace vexal::awg

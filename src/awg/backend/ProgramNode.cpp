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

ProgramNode::~ProgramNode() {
  prefetchNodesAfter(this);
  std::shared_ptr<ProgramNode> chain = std::move(next);
  while (chain && chain.use_count() == 1) chain = std::move(chain->next);
}

const LoadPlacement& ProgramNode::unplaced() {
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

std::shared_ptr<ProgramNode> ProgramNode::last() { return lastNode(shared_from_this()); }

std::shared_ptr<ProgramNode> lastNode(const std::shared_ptr<ProgramNode>& node) {
  // Along the links themselves: no count changes on the way.
  const std::shared_ptr<ProgramNode>* current = &node;
  while (*current && (*current)->next) current = &(*current)->next;
  return *current;
}

void ProgramNode::replaceChild(const std::shared_ptr<ProgramNode>& old,
                               const std::shared_ptr<ProgramNode>& replacement) {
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
  if (replacement) replacement->previous = weak_from_this();
}

void ProgramNode::insertBefore(const std::shared_ptr<ProgramNode>& inserted) {
  std::shared_ptr<ProgramNode> self = shared_from_this();  // bad_weak_ptr when not owned
  inserted->next = self;
  inserted->previous = previous;
  if (auto holder = previous.lock()) holder->replaceChild(self, inserted);
  previous = inserted;
}

void ProgramNode::unlink() {
  std::shared_ptr<ProgramNode> self = shared_from_this();  // keeps this node alive while it is detached
  auto holder = previous.lock();
  if (next) {
    if (!holder) {
      next.reset();
    } else {
      std::shared_ptr<ProgramNode> following = next;
      following->previous = previous;
      holder->replaceChild(self, following);
      next.reset();
    }
  } else if (holder) {
    holder->replaceChild(self, nullptr);
  }
  if (body) body->unlink();
  for (auto& alternative : branches) {
    std::shared_ptr<ProgramNode> first = std::move(alternative);
    alternative.reset();
    if (first) first->unlink();
  }
}

void ProgramNode::swapWithPredecessor(const std::shared_ptr<ProgramNode>& following) {
  std::shared_ptr<ProgramNode> self = shared_from_this();
  if (following->previous.lock() != self) throw AwgCompilerError(ErrorMessages::format(156, ErrorMessages::get(158)));
  if (kind == nodeBranch || kind == nodeLoop) {
    std::shared_ptr<ProgramNode> before = previous.lock();
    while (before && (before->kind == nodeBranch || before->kind == nodeLoop)) before = before->previous.lock();
    if (before && before->asmID > 0) following->asmID = before->asmID;
  } else {
    following->asmID = asmID;
  }
  std::shared_ptr<ProgramNode> afterFollowing = following->next;
  if (auto holder = previous.lock()) holder->replaceChild(self, following);
  following->next = self;
  previous = following;
  replaceChild(following, afterFollowing);
}

std::shared_ptr<ProgramNode> ProgramNode::clone() const {
  auto copy = std::make_shared<ProgramNode>(kind, asmID);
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

void appendToBody(const std::shared_ptr<ProgramNode>& head, const std::shared_ptr<ProgramNode>& chain) {
  if (!head || !chain) return;
  if (!head->body)
    head->body = chain;
  else
    lastNode(head->body)->next = chain;
}

void appendToBodyTakingId(const std::shared_ptr<ProgramNode>& head, const std::shared_ptr<ProgramNode>& chain) {
  if (!head || !chain) return;
  if (!head->body) {
    chain->asmID = head->asmID;
    head->body = chain;
  } else {
    auto tail = lastNode(head->body);
    chain->asmID = tail->asmID;
    tail->next = chain;
  }
}

void linkPreviousPointers(const std::shared_ptr<ProgramNode>& root) {
  // The links that hold the nodes, not copies of them: the walk changes no
  // use count, and each node is read once.
  std::vector<const std::shared_ptr<ProgramNode>*> pending;
  if (root) pending.push_back(&root);
  while (!pending.empty()) {
    const std::shared_ptr<ProgramNode>& node = *pending.back();
    pending.pop_back();
    prefetchNodesAfter(node.get());
    if (node->next) {
      node->next->previous = node;
      pending.push_back(&node->next);
    }
    for (const auto& alternative : node->branches)
      if (alternative) {
        alternative->previous = node;
        pending.push_back(&alternative);
      }
    if (node->body) {
      node->body->previous = node;
      pending.push_back(&node->body);
    }
  }
}

}  // namespace vexal::awg

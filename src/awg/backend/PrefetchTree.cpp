// Load placement, first part: the root, the loads of the plays, the used
// waveforms, the widths, alignment and division, and the FIFO fixed slots.
#include "awg/backend/Prefetch.h"

#include "awg/messages/ErrorMessages.h"
#include "awg/support/AwgCompilerError.h"
#include "awg/waveforms/Waveform.h"
#include "awg/waveforms/Wavetable.h"

#include <algorithm>
#include <stdexcept>

namespace vexal::awg {
namespace {

/// The loops around a node of a depth-first walk, innermost first.
struct LoopChain {
  // Chains are immutable and shared. Entering a body puts one link in front of the chain outside
  // it, so the visits waiting on the stack keep theirs unchanged.
  ProgramNode* loop;
  std::shared_ptr<const LoopChain> outer;
};

bool isPlayOrTable(const ProgramNode& n) { return n.kind == nodePlay || n.kind == nodeTable; }

}  // namespace

Prefetch::Prefetch(const AWGCompilerConfig& config, const DeviceConstants& constants, AsmCommands& commands,
                   Wavetable& wavetable, Counter newRegister, LabelMaker makeLabel, MessageCallback message)
    : config_(config),
      constants_(constants),
      commands_(commands),
      newRegister_(std::move(newRegister)),
      makeLabel_(std::move(makeLabel)),
      cache_(std::make_shared<Cache>(constants.cacheSize, constants.cacheGranularity, config.directMemory)),
      usedWaveforms_(static_cast<size_t>(config.coreCount)),
      usedSets_(static_cast<size_t>(config.coreCount)),
      message_(std::move(message)),
      wavetable_(wavetable),
      budget_(wavetable.budget()) {}

bool Prefetch::cancelled() const { return budget_.cancelled(); }

Prefetch::NodePtr Prefetch::makeNode(ProgramNodeType kind, int32_t asmId) {
  // The nodes the placement adds (loads, register writes in loop bodies) lie
  // beside the others of the compilation, in the order they are made.
  return commands_.makeNode(kind, asmId);
}

bool Prefetch::multiCore() const { return config_.coreCount > 1 && config_.deviceType == DeviceType::DORVIK; }

// Picks the register that matters in the current memory mode and returns it for writing, which
// creates the node's placement if it has none. registerIn() picks the same field for reading,
// creates nothing and gives -1 for a node without a placement.
int32_t& Prefetch::registerOf(ProgramNode& node) const {
  LoadPlacement& placement = node.placing();
  return config_.directMemory ? placement.addressRegister : placement.cacheRegister;
}

int32_t Prefetch::registerIn(const ProgramNode& node) const {
  return config_.directMemory ? node.placed().addressRegister : node.placed().cacheRegister;
}

void Prefetch::buildTree(NodePtr first, Assembler& rootEntry) {
  // The root is a load without a waveform. It gives the first program node a holder, so that a
  // load can be inserted in front of that node like anywhere else.
  root_ = makeNode(nodeLoad, rootEntry.id);
  rootEntry.node = root_;
  root_->next = first;
  root_->placing().budget = constants_.cacheSize;
  // Must follow the setting of root_->next: insertBefore() and unlink() work through the previous
  // links made here.
  linkPreviousPointers(root_);
}

const std::vector<Prefetch::WaveformPtr>& Prefetch::getUsedWaveforms(size_t core) const {
  if (core >= usedWaveforms_.size()) throw std::out_of_range("invalid vector subscript");
  return usedWaveforms_[core];
}

// Lists a waveform under the core that uses it. The vector keeps the order of first use and the
// set keeps duplicates out. A node with one waveform entry per core is listed core by core, with
// null entries skipped; otherwise its single waveform goes to the configured core.
void Prefetch::addUsedWaveform(ProgramNode& node, bool markForLoad) {
  auto use = [&](const WaveformPtr& w, size_t core) {
    // The flag is only ever raised here, so a use that needs no load does not undo an earlier one
    // that does.
    w->load = w->load || markForLoad;
    if (core >= usedWaveforms_.size()) throw std::out_of_range("invalid vector subscript");
    if (usedSets_[core].insert(w.get()).second) usedWaveforms_[core].push_back(w);
  };
  if (node.coreWaveforms.size() == config_.coreCount) {
    for (size_t core = 0; core < node.coreWaveforms.size(); ++core)
      if (node.coreWaveforms[core]) use(node.coreWaveforms[core], core);
  } else if (node.waveform) {
    use(node.waveform, static_cast<size_t>(config_.coreIndex));
  }
}

// Makes a load for a play or table and ties the two together: the play links to the load, the load
// lists the play, and both name the same new register. Returns null when the node already has a
// living load or needs none. The caller must put the result into the tree.
Prefetch::NodePtr Prefetch::makeLoadFor(ProgramNode& node) {
  if (!isPlayOrTable(node) || node.lockLoad() || node.noWaveform) return nullptr;
  const int32_t reg = newRegister_();
  auto load = makeNode(nodeLoad, node.asmID);
  load->waveform = node.waveform;
  load->indexRegister = node.indexRegister;
  registerOf(*load) = reg;
  node.placing().loadLink = load;
  registerOf(node) = reg;
  load->placing().plays.push_back(&node);
  addUsedWaveform(*load, true);
  return load;
}

bool Prefetch::sameLoad(const ProgramNode& a, const ProgramNode& b) const {
  return a.waveform == b.waveform && a.placed().parts == b.placed().parts && a.indexRegister == b.indexRegister;
}

// Hands the plays of one load over to another and takes the first out of the tree. Each living
// play gets the target's link and register together, since a play must name the register its load
// uses. A target that is itself linked to a load takes over no plays, but the old load is still
// unlinked.
void Prefetch::mergeLoads(NodePtr old, NodePtr target, bool keepOld) {
  if (!old || !target || old->kind != nodeLoad || target->kind != nodeLoad) return;
  for (const auto& entry : old->placed().plays) {
    if (target->lockLoad()) continue;
    if (ProgramNode* play = alive(entry)) {
      play->placing().loadLink = target;
      registerOf(*play) = registerIn(*target);
    }
    const ProgramNode* playNode = alive(entry);
    // Keeps a play from being listed twice in the target. Released entries match nothing and are
    // carried over, so readers of the list must go through alive().
    bool present = std::any_of(target->placed().plays.begin(), target->placed().plays.end(), [&](ProgramNode* p) {
      const ProgramNode* live = alive(p);
      return live && live == playNode;
    });
    if (!present) target->placing().plays.push_back(entry);
  }
  old->unlink(keepOld);
}

// Finds a play of the waveform at or below the start, looking along next before bodies and
// branches. Tables do not count.
Prefetch::NodePtr Prefetch::findNextPlay(NodePtr start, const WaveformPtr& waveform) const {
  std::vector<NodePtr> stack{start};
  while (!stack.empty()) {
    NodePtr n = stack.back();
    stack.pop_back();
    if (!n) return nullptr;
    if (n->kind == nodePlay && n->waveform == waveform) return n;
    for (const auto& alternative : n->branches) stack.push_back(alternative);
    if (n->body) stack.push_back(n->body);
    // An unlock of this waveform ends the path: plays behind it in that sequence are outside the
    // locked stretch.
    if (n->next && !(n->kind == nodeUnlock && n->waveform == waveform)) stack.push_back(n->next);
  }
  return nullptr;
}

uint32_t Prefetch::loadSize(const ProgramNode& load) const {
  if (!load.waveform || load.placed().parts == 0) return 0;
  // The division rounds down: 4096 in 4 parts gives 1024 for one part. Zero parts were turned away
  // above.
  return load.waveform->getMemorySize() / static_cast<uint32_t>(load.placed().parts);
}

// Net cache need of a node and everything reachable from it. Loads count up and plays that release
// their block count down, with all alternatives of a branch summed together.
uint32_t Prefetch::cacheDemand(const ProgramNode& node) const {
  uint32_t total = 0;
  std::vector<const ProgramNode*> stack{&node};
  while (!stack.empty()) {
    const ProgramNode* n = stack.back();
    stack.pop_back();
    if (n->waveform && (n->kind == nodeLoad || (n->kind == nodePlay && n->placed().releaseMode != 0))) {
      const Waveform& w = *n->waveform;
      const uint32_t amount =
          n->playLength != 0 ? static_cast<uint32_t>(n->playLength) * w.signal.channels : w.getMemorySize();
      const uint32_t own = n->placed().parts != 0 ? amount / static_cast<uint32_t>(n->placed().parts) : 0;
      // Subtraction relies on unsigned wrap-around, so the visiting order does not matter: a play
      // of 1000 met first gives 4294966296, and the load of 1000 met later brings the total back
      // to 0.
      total += n->kind == nodeLoad ? own : 0u - own;
    }
    if (n->next) stack.push_back(n->next);
    if (n->body) stack.push_back(n->body);
    for (ProgramNode* alternative : n->branches)
      if (alternative) stack.push_back(alternative);
  }
  return total;
}

// Depth-first walk that gives plays and tables their loads, collects the plays that have a
// waveform for alignAndDivide(), and finds the widest point of the tree. buildTree() must have
// run, since the walk starts at root_ and inserts nodes through the previous links.
void Prefetch::attachLoads(std::vector<ProgramNode*>& plays) {
  using Chain = std::shared_ptr<const LoopChain>;
  // The widths go along with the walk instead of into the nodes: a path has
  // the width of the node holding it, and each alternative of a branch node
  // adds one. Only where that raises an alternative's width above the one a
  // node starts with does the count go on below it, so that branches under
  // an alternative which raises nothing are not counted.
  struct Visit {
    ProgramNode* node;
    Chain loops;
    int32_t width;
    bool counted;
  };
  constexpr int32_t initialWidth = 1;
  std::vector<Visit> stack;
  stack.push_back({root_, nullptr, initialWidth, true});
  int32_t maxWidth = maxWidth_;
  bool syncs = false;
  auto push = [&stack](NodePtr n, const Chain& loops, int32_t width, bool counted) {
    if (n) stack.push_back({n, loops, width, counted});
  };
  while (!stack.empty()) {
    auto [node, loops, width, counted] = std::move(stack.back());
    stack.pop_back();
    prefetchNodesAfter(node);
    switch (node->kind) {
    case nodeLoad:
      if (node->waveform && node->placed().plays.empty()) addUsedWaveform(*node, true);
      break;
    case nodePlay:
    case nodeTable:
      // The load lands in front of the node, behind the walk, so it is not visited again.
      if (NodePtr load = makeLoadFor(*node)) node->insertBefore(load);
      if (node->kind == nodePlay && !node->noWaveform && node->waveform) plays.push_back(node);
      push(node->next, loops, width != 0 ? width : 1, counted);
      continue;
    case nodeBranch: {
      auto& alternatives = node->branches;
      const auto before = alternatives.size();
      alternatives.erase(std::remove(alternatives.begin(), alternatives.end(), nullptr), alternatives.end());
      // Remembered because the null entry is gone afterwards, while propagatePlayConfig() must
      // still know that a path through the branch changes nothing.
      if (alternatives.size() != before) node->emptyAlternative = true;
      if (alternatives.empty()) {
        // Out of the tree, but not released: its entry still holds it.
        if (ProgramNode* holder = node->holder()) holder->replaceChild(node, node->next);
        push(node->next, loops, width, counted);
        continue;
      }
      // Three alternatives at width 2 give 3 + 2 - 1 = 4: the branch replaces one of the paths by
      // three. A single alternative at width 1 stays at 1, so branches nested in it are not
      // counted.
      const int32_t widened = static_cast<int32_t>(alternatives.size()) + width - 1;
      if (counted) maxWidth = std::max(maxWidth, widened);
      push(node->next, loops, width, counted);
      for (const auto& alternative : alternatives) push(alternative, loops, widened, counted && initialWidth < widened);
      continue;
    }
    case nodeLoop:
      push(node->next, loops, width, counted);
      push(node->body, std::make_shared<const LoopChain>(LoopChain{node, loops}), width, counted);
      continue;
    case nodeSetVar:
      // Every enclosing loop writes the register again at the start of its body.
      for (const LoopChain* l = loops.get(); l; l = l->outer.get())
        if (l->loop->body) {
          // The copies go in front of body heads the walk has already passed, so they are not
          // visited and cannot be copied again.
          auto copy = makeNode(nodeSetVar, node->asmID);
          copy->indexRegister = node->indexRegister;
          l->loop->body->insertBefore(copy);
        }
      break;
    case nodeLock:
      if (!config_.directMemory) {
        NodePtr shared = nullptr;
        NodePtr current = node;
        while ((current = findNextPlay(current->next, node->waveform))) {
          if (NodePtr load = current->lockLoad()) load->unlink();
          if (!shared) {
            // The first play that needs a load gets it in front of the lock and under the lock's
            // asmID. When the walk reaches that play later, makeLoadFor() sees the link and makes
            // no second load.
            shared = makeLoadFor(*current);
            if (shared) {
              shared->asmID = node->asmID;
              node->insertBefore(shared);
            }
          } else {
            mergeLoads(current->lockLoad(), shared);
            shared->asmID = node->asmID;
          }
        }
      }
      break;
    case nodeSyncHollen: syncs = true; break;
    case nodeDummyPlay: addUsedWaveform(*node, true); break;
    case nodePlainLoad: addUsedWaveform(*node, false); break;
    default: break;
    }
    push(node->next, loops, width, counted);
  }
  maxWidth_ = maxWidth;
  syncsPresent_ = syncs;
}

// Brings waveform lengths to what the device accepts and divides what is too large for its share
// of the cache. It needs the final maxWidth_, which must not be zero, because each of the parallel
// paths is granted an equal share.
void Prefetch::alignAndDivide(const std::vector<ProgramNode*>& plays) {
  const uint32_t share = constants_.cacheSize / static_cast<uint32_t>(maxWidth_);
  const uint32_t half = constants_.cacheSize / 2;
  for (ProgramNode* node : plays) {
    Waveform& w = *node->waveform;
    Signal& s = w.signal;
    // An empty waveform stays empty and is not raised to the minimum length.
    if (s.length != 0) {
      const uint64_t granularity = std::max<uint32_t>(constants_.waveLengthGranularity, 1);
      // Rounds up to the granularity, then applies the minimum. With a granularity of 16 and a
      // minimum of 32, a length of 100 becomes 112, and 10 becomes first 16 and then 32. A
      // granularity of zero counts as 1 to keep the division valid.
      const uint64_t aligned =
          std::max<uint64_t>((s.length + granularity - 1) / granularity * granularity, constants_.minWaveLength);
      if (aligned != s.length) {
        // A placeholder, or a text file without samples so far, has nothing to pad. Only its
        // length is changed.
        const bool pending = s.placeholder || (w.kind == WaveformKind::TextFile && s.samples.empty());
        if (!pending) wavetable_.padSamples(w, aligned);
        s.length = aligned;
      }
    }
    const uint32_t size = w.getMemorySize();
    const auto width = static_cast<uint32_t>(maxWidth_);
    uint32_t parts = 1;
    // A part ends up smaller than half the cache divided by the width. With a cache of 4096 and
    // width 2, a size of 3000 exceeds the share of 2048 and gives 6000 / 2048 + 1 = 3 parts of
    // 1000, below 1024. A play with its own length is judged by that length instead.
    if (size > share && node->playLength == 0) parts = size * width / half + 1;
    const uint32_t played = s.channels * static_cast<uint32_t>(node->playLength);
    if (played > share) parts = played * width / half + 1;
    if (parts > 1) {
      node->placing().parts = static_cast<int32_t>(parts);
      node->placing().addressRegister = newRegister_();
      if (NodePtr load = node->lockLoad()) {
        // Load and play must agree on the address register and the number of parts, so both are
        // copied across together.
        load->placing().addressRegister = node->placed().addressRegister;
        load->placing().parts = node->placed().parts;
      }
    }
  }
}

void Prefetch::analyzeTree() {
  // One walk attaches the loads and counts the widths; the plays it passes
  // are aligned and divided after it, once the widest point is known.
  std::vector<ProgramNode*> plays;
  attachLoads(plays);
  alignAndDivide(plays);
}

// Decides which played waveforms get a fixed allocation. Bodies and alternatives are visited
// before the nodes behind them, the last alternative first, and that order settles which play
// counts as the first.
void Prefetch::updateTree() {
  std::vector<ProgramNode*> stack{root_};
  bool first = true;
  // Widened before multiplying, so that the page products cannot overflow 32 bits.
  const uint64_t fifoLimit = uint64_t{constants_.maxFifoWavePages} * constants_.cachePageSize;
  const uint64_t longPlay = uint64_t{constants_.longPlayPages} * constants_.cachePageSize;
  while (!stack.empty()) {
    ProgramNode* node = stack.back();
    stack.pop_back();
    if (node->next) stack.push_back(node->next);
    if (node->kind == nodeBranch) {
      for (ProgramNode* alternative : node->branches)
        if (alternative) stack.push_back(alternative);
    } else if (node->kind == nodeLoop && node->body) {
      stack.push_back(node->body);
    }
    if (node->kind != nodePlay || !node->waveform || node->waveform->fixedAllocation) continue;
    Waveform& w = *node->waveform;
    // Waveforms below the limit are fixed, and so is the first one met, whatever its size. With a
    // limit of 4096, an allocation of 4095 is fixed, while 4096 has to pass the search below.
    if (w.allocationSize < fifoLimit || first) {
      w.fixedAllocation = true;
      first = false;
      continue;
    }
    // For a large waveform the search goes back through predecessors and enclosing nodes. A long
    // play ends it without a fixed allocation; a play whose waveform is not fixed, or a branch or
    // loop, ends it with one. Plays with fixed waveforms are passed over, and reaching the root
    // leaves the waveform unfixed.
    for (NodePtr a = node->holder(); a; a = a->holder()) {
      if (a->kind == nodePlay) {
        // Length in bytes: 2048 samples of 16 bits are 4096. A play without a length of its own
        // counts as 0 and is not long.
        if (uint64_t{constants_.bitsPerSample} * static_cast<uint32_t>(a->playLength) / 8 > longPlay) break;
        if (a->waveform && !a->waveform->fixedAllocation) {
          w.fixedAllocation = true;
          break;
        }
        continue;
      }
      if (a->kind == nodeBranch || a->kind == nodeLoop) {
        w.fixedAllocation = true;
        break;
      }
    }
  }
}

}  // namespace vexal::awg

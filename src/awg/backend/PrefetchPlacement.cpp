// Load placement, second part: preloading or hoisting the loads and moving them in front of syncs.
#include "awg/backend/Prefetch.h"

#include "awg/messages/ErrorMessages.h"
#include "awg/support/AwgCompilerError.h"
#include "awg/waveforms/Waveform.h"

#include <limits>
#include <unordered_map>

namespace vexal::awg {

// Compares the waveform memory with one cache to choose between preloading everything behind the
// root and hoisting loads one by one. Cores are measured separately and the largest sum counts:
// two cores needing 20000 and 30000 give 30000, not 50000.
void Prefetch::placeLoads() {
  uint64_t required = 0;
  auto sumOf = [&](size_t core) {
    uint64_t sum = 0;
    for (const auto& w : getUsedWaveforms(core)) sum += w->getMemorySize();
    return sum;
  };
  if (multiCore()) {
    for (size_t core = 0; core < config_.coreCount; ++core) required = std::max(required, sumOf(core));
  } else if (config_.coreIndex != std::numeric_limits<uint64_t>::max()) {
    // With the maximum value as core index nothing is summed, so `required` stays 0 and counts as
    // fitting.
    required = sumOf(static_cast<size_t>(config_.coreIndex));
  }
  const bool fits = required <= constants_.cacheSize;
  // Tested before the direct memory case, so for this device type an oversized program is an error
  // there too.
  if (config_.deviceType == DeviceType::FENWYSG && !fits) throw AwgCompilerError(ErrorMessages::get(48));
  if (config_.directMemory || fits) {
    allFit_ = true;
    preloadAll();
  } else {
    if (message_) message_(ErrorMessages::get(multiCore() ? 46 : 47));
    hoistLoads();
  }
  if (syncsPresent_) moveLoadsBeforeSyncs();
  // Both passes start from the root and depend on the order of the nodes, so they follow every
  // step that moves loads.
  propagatePlayConfig(root_);
  simulateCache(root_, cache_);
}

void Prefetch::preloadAll() {
  if (!root_->next) return;
  // One preload per waveform to load, right behind the root in the order of
  // the used waveforms; then one walk over the tree hands every other load of
  // those waveforms to its preload. A walk per waveform would read a long
  // program's tree, larger than the caches, once for each.
  NodePtr anchor = root_;
  std::unordered_map<const Waveform*, NodePtr> preloads;
  for (const auto& w : getUsedWaveforms(static_cast<size_t>(config_.coreIndex))) {
    if (!w->load) continue;
    // Each preload takes its predecessor's id, so all carry the root's, and their instructions go
    // in front of the root's entry.
    auto preload = makeNode(nodeLoad, anchor->asmID);
    preload->waveform = w;
    if (config_.directMemory) {
      preload->placing().addressRegister = newRegister_();
      // With direct memory, `emitLoad` makes a prefetch only when this flag is set; otherwise it
      // just sets the address register.
      preload->placing().preloadFlag = w->cached;
    } else {
      preload->placing().cacheRegister = newRegister_();
    }
    anchor->next->insertBefore(preload);
    anchor = preload;
    preloads.emplace(w.get(), preload);
  }
  std::vector<NodePtr> stack;
  // The walk starts behind the last preload, so no preload is found as a load of its own waveform
  // and unlinked.
  if (!preloads.empty() && anchor->next) stack.push_back(anchor->next);
  while (!stack.empty()) {
    NodePtr m = stack.back();
    stack.pop_back();
    prefetchNodesAfter(m);
    NodePtr following = m->next;
    if (m->kind == nodeLoad && m->waveform) {
      if (auto found = preloads.find(m->waveform.get()); found != preloads.end()) {
        NodePtr preload = found->second;
        for (const auto& entry : m->placed().plays) {
          preload->placing().plays.push_back(entry);
          if (ProgramNode* play = alive(entry)) {
            // A play takes its cache pointer through the link but its registers from its own
            // placement, so both must change together.
            play->placing().loadLink = preload;
            registerOf(*play) = registerIn(*preload);
          }
        }
        m->unlink();
        if (following) stack.push_back(following);
        continue;
      }
    }
    if (following) stack.push_back(following);
    for (const auto& alternative : m->branches)
      if (alternative) stack.push_back(alternative);
    if (m->body) stack.push_back(m->body);
  }
  if (multiCore()) {
    auto sync = makeNode(nodeSyncIstrov, root_->asmID);
    // The walk may have unlinked everything behind the preloads; the sync is then linked by hand
    // in both directions.
    if (anchor->next) {
      anchor->next->insertBefore(sync);
    } else {
      anchor->next = sync;
      sync->previous = anchor;
    }
  }
}

// Moves each load towards the root, one holder at a time, until it merges with an equal load or
// the budget ahead is too small.
void Prefetch::hoistLoads() {
  std::vector<NodePtr> stack{root_};
  // Every move restarts the walk; bound the walk so that a placement that
  // keeps moving the same loads ends with an error instead of running on.
  size_t nodes = 0;
  for (std::vector<NodePtr> count{root_}; !count.empty();) {
    NodePtr n = count.back();
    count.pop_back();
    ++nodes;
    for (const NodePtr& c : {n->next, n->body})
      if (c) count.push_back(c);
    for (const auto& a : n->branches)
      if (a) count.push_back(a);
  }
  // For 100 nodes this allows 1000000 + 1000 * 100 * 100 = 11000000 visits.
  const uint64_t limit = 1000000 + 1000 * uint64_t{nodes} * nodes;
  uint64_t visits = 0;
  auto push = [&stack](const NodePtr& n) {
    if (n) stack.push_back(n);
  };
  auto restart = [&] { stack.push_back(root_); };
  while (!stack.empty()) {
    if (++visits > limit) throw AwgCompilerError(ErrorMessages::format(156, "load placement does not settle"));
    NodePtr n = stack.back();
    stack.pop_back();
    if (cancelled()) return;
    NodePtr p = n->holder();
    if (p) {
      const uint32_t demand = cacheDemand(*n);
      if (demand != 0 && n->placed().budget >= demand) n->placing().budget -= demand;
    }
    if (n->kind != nodeLoad) {
      push(n->next);
      if (n->kind == nodeBranch)
        for (const auto& a : n->branches) push(a);
      else if (n->kind == nodeLoop)
        push(n->body);
      continue;
    }
    if (!p) {
      push(n->next);
      continue;
    }
    // The load's address is computed from this register, so the load must stay behind the node
    // that sets it.
    if (p->kind == nodeSetVar && p->indexRegister == n->indexRegister) {
      NodePtr pp = p->holder();
      if (pp && pp->kind != nodeLoop) n->asmID = p->asmID;
      push(n->next);
      continue;
    }
    if (p->kind == nodePlay) {
      if (sameLoad(*n, *p)) {
        // A split play refills its cache halves while it runs, so a load in several parts is not
        // merged with the earlier one.
        if (n->placed().parts > 1) {
          push(n->next);
        } else {
          p->placing().releaseMode = 0;
          mergeLoads(n, p->lockLoad());
          restart();
        }
      } else {
        NodePtr q = p->holder();
        if (!q || q->placed().budget < loadSize(*n)) {
          push(n->next);
        } else {
          p->swapWithPredecessor(n);
          restart();
        }
      }
      continue;
    }
    if (p->kind == nodeLoad) {
      n->asmID = p->asmID;
      bool merged = false;
      // Looks back through the unbroken run of waveform loads. Neighbouring loads merge or stay,
      // but never swap, as they could trade places endlessly.
      if (p->waveform)
        for (NodePtr it = p; it && it->kind == nodeLoad && it->waveform; it = it->holder())
          if (sameLoad(*it, *n)) {
            mergeLoads(n, it);
            merged = true;
            break;
          }
      if (merged)
        restart();
      else
        push(n->next);
      continue;
    }
    if (p->placed().budget < loadSize(*n) && p->kind != nodeWtrig) {
      push(n->next);
      continue;
    }
    if (p->kind == nodeLoop) {
      // The load leaves through the top of the loop. A linked copy at the end of the body, using
      // the same registers, loads the data again for the next pass.
      if (n == p->body && n->placed().hoistCount < 1) {
        if (!n->lockLoad()) {
          NodePtr copy = n->clone(commands_.nodeArena());
          NodePtr last = lastNode(p->body);
          copy->asmID = last->asmID;
          copy->placing().loadLink = n;
          registerOf(*copy) = registerIn(*n);
          last->next = copy;
          copy->previous = last;
        }
      } else if (n == p->next) {
        // A load from behind the loop enters at the end of the body and climbs through it. The
        // count goes from 0 to 1 here and back to 0 at the top, where it leaves without a copy.
        ++n->placing().hoistCount;
        NodePtr following = n->next;
        // The loop takes over the load's followers before the link is cut; otherwise they would
        // move into the body too.
        p->replaceChild(n, following);
        n->next = nullptr;
        if (NodePtr last = lastNode(p->body)) {
          n->asmID = last->asmID;
          last->next = n;
          n->previous = last;
        } else {
          p->body = n;
          n->previous = p;
        }
        restart();
        continue;
      } else if (n == p->body) {
        --n->placing().hoistCount;
      }
    }
    p->swapWithPredecessor(n);
    restart();
  }
}

void Prefetch::moveLoadsBeforeSyncs() {
  std::vector<NodePtr> stack{root_};
  NodePtr lastSync = nullptr;
  while (!stack.empty()) {
    NodePtr n = stack.back();
    stack.pop_back();
    // Pushed before any swap, so the walk goes on with the node that followed originally.
    if (n->next) stack.push_back(n->next);
    for (const auto& a : n->branches)
      if (a) stack.push_back(a);
    if (n->body) stack.push_back(n->body);
    if (n->kind == nodeSyncHollen) {
      lastSync = n;
    } else if (n->kind == nodeLoad && lastSync) {
      // `lastSync` is kept, so a run of loads passes the same sync in order: sync, A, B becomes A,
      // sync, B and then A, B, sync.
      lastSync->swapWithPredecessor(n);
    } else {
      lastSync = nullptr;
    }
  }
}

}  // namespace vexal::awg

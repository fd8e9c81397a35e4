// Load placement, last steps: play configurations, the cache simulation and the tree dump.
#include "awg/backend/Prefetch.h"

#include "awg/messages/ErrorMessages.h"
#include "awg/support/AwgCompilerError.h"
#include "awg/waveforms/Waveform.h"

#include <iomanip>
#include <ostream>

namespace vexal::awg {
namespace {

/// Sets a field only where it differs (see ProgramNode::setPlayConfig).
void assignIfDifferent(int32_t& field, int32_t value) {
  if (field != value) field = value;
}

}  // namespace

// Walks one sequence and carries three values from node to node: the play configuration, the
// global rate and precomp. Branches and loop bodies are walked by recursion, which is why the last
// node is returned: the caller reads from it the configuration at the end of that path. A null
// start gives null, so callers check a path before they use the result.
Prefetch::NodePtr Prefetch::propagatePlayConfig(NodePtr start) {
  if (!start) return nullptr;
  PlayConfig current = start->playConfig();
  int32_t rate = start->globalRate;
  int32_t precomp = start->precomp;
  NodePtr last = start;
  // Along the links that hold the nodes: the walk changes no link.
  for (const NodePtr* link = &start; *link; link = &(*link)->next) {
    NodePtr s = *link;
    last = s;
    prefetchNodesAfter(s);
    switch (s->kind) {
    case nodePlay:
    case nodeTable:
      assignIfDifferent(s->globalRate, rate);
      // A rate of -1 means the play names no rate of its own and takes the global one. This comes
      // before playConfig() is read below, so the configuration passed on holds the resolved rate
      // and the new precompFlags.
      if (s->rate == -1) s->rate = rate;
      assignIfDifferent(s->precomp, precomp);
      s->precompFlags = precomp;
      current = s->playConfig();
      if (s->kind == nodePlay) {
        // A channelMask of -1 marks that no play has been recorded yet. The first play sets the
        // reference, and a later play that differs from it turns samePlayConfig_ off for the rest
        // of the walk.
        if (firstPlayConfig_.channelMask == -1) {
          firstPlayConfig_ = current;
          firstPlay_ = s;
          samePlayConfig_ = true;
        } else if (!sameConfiguration(current, firstPlayConfig_)) {
          samePlayConfig_ = false;
        }
      }
      break;
    case nodeBranch: {
      assignIfDifferent(s->globalRate, rate);
      assignIfDifferent(s->precomp, precomp);
      // The incoming configuration is the reference as long as an empty path exists, because that
      // path leaves it unchanged. Without an empty path, the end of the first alternative replaces
      // it.
      PlayConfig reference = current;
      bool agree = true;
      bool first = true;
      for (const auto& g : s->branches) {
        if (!g) continue;
        // The recursive call takes its start values from the head node, so they must be put there
        // first. A play keeps its own configuration, and a rate or setPrecomp node keeps the value
        // it is about to introduce.
        if (g->kind != nodePlay) g->setPlayConfig(current);
        if (g->kind != nodeRate) assignIfDifferent(g->globalRate, rate);
        if (g->kind != nodeSetPrecomp) assignIfDifferent(g->precomp, precomp);
        const NodePtr end = propagatePlayConfig(g);
        if (first && !s->emptyAlternative) reference = end->playConfig();
        first = false;
        if (!sameConfiguration(end->playConfig(), reference) || end->hasUnknownConfig()) agree = false;
      }
      // If two paths end with rates 0 and 2, the configuration after the branch depends on the
      // path taken, so the node and those behind it get the unknown one. It is also unknown when a
      // path ends unknown.
      s->setPlayConfig(agree ? reference : unknownPlayConfig());
      current = s->playConfig();
      break;
    }
    case nodeLoop:
      s->setPlayConfig(current);
      assignIfDifferent(s->globalRate, rate);
      assignIfDifferent(s->precomp, precomp);
      if (s->body) {
        if (s->body->kind != nodePlay) s->body->setPlayConfig(current);
        // What holds after the loop is what its body ends with, so this result replaces the
        // configuration set on the loop node above and goes on to the next node.
        current = propagatePlayConfig(s->body)->playConfig();
        s->setPlayConfig(current);
      }
      break;
    case nodeRate:
      s->setPlayConfig(current);
      // Here globalRate is read and not written: this node is the source of the rate for the nodes
      // after it in the sequence.
      rate = s->globalRate;
      assignIfDifferent(s->precomp, precomp);
      break;
    case nodeSetPrecomp:
      s->setPlayConfig(current);
      assignIfDifferent(s->globalRate, rate);
      precomp = s->precomp;
      break;
    default:
      s->setPlayConfig(current);
      assignIfDifferent(s->globalRate, rate);
      assignIfDifferent(s->precomp, precomp);
      break;
    }
  }
  return last;
}

// Depth-first search from the root by waveform identity, not by content. The next link is pushed
// last and so popped first, which means a load further along a sequence is found before one inside
// a body or a branch.
Prefetch::NodePtr Prefetch::findLoadOfWaveform(const WaveformPtr& waveform) const {
  std::vector<NodePtr> stack{root_};
  while (!stack.empty()) {
    NodePtr n = stack.back();
    stack.pop_back();
    if (n->kind == nodeLoad && n->waveform == waveform) return n;
    for (const auto& a : n->branches)
      if (a) stack.push_back(a);
    if (n->body) stack.push_back(n->body);
    if (n->next) stack.push_back(n->next);
  }
  return nullptr;
}

// Plays a sequence through against a model of the cache: loads allocate blocks or refresh them,
// plays release them. The block a load gets is kept in its cachePointer, where the plays find it
// through lockLoad().
void Prefetch::simulateCache(NodePtr start, const std::shared_ptr<Cache>& cache) {
  // A load merged into another leaves the tree, and stays unreleased until
  // the walk ends (or fails): the plays it loads for find it up to there.
  struct ReleasedAtEnd {
    std::vector<NodePtr> nodes;
    ~ReleasedAtEnd() {
      for (ProgramNode* n : nodes) n->released = true;
    }
  } detached;
  for (ProgramNode *s = start, *following; s; s = following) {
    // Read before the node is handled, since mergeLoads() unlinks s and that clears its next link.
    following = s->next;
    prefetchNodesAfter(s);
    switch (s->kind) {
    case nodeLoad: {
      if (!s->waveform) break;
      const Waveform& w = *s->waveform;
      if (NodePtr origin = s->lockLoad()) {
        // A block divided into two or more parts is simply shared with the load it came from. The
        // cache is neither asked nor refreshed for it.
        if (origin->placed().cachePointer && origin->placed().cachePointer->parts >= 2) {
          s->placing().cachePointer = origin->placed().cachePointer;
          break;
        }
        if (cache->contains(origin->placed().cachePointer)) {
          cache->refresh(origin->placed().cachePointer);
          // The waveform is still in the cache, so a second load of it is not needed and its plays
          // go to the first one found. When s is itself that first load it stays in the tree.
          if (NodePtr first = findLoadOfWaveform(s->waveform); first != s) {
            detached.nodes.push_back(s);
            mergeLoads(s, first, true);
          }
          break;
        }
      }
      NodePtr play = s->placed().plays.empty() ? nullptr : alive(s->placed().plays.front());
      const auto width = static_cast<uint32_t>(maxWidth_);
      if (!allFit_) {
        if (!play) break;
        // When not everything fits, only the played stretch is allocated: 2 channels and a
        // playLength of 1024 request 2 * 1024 * 2 = 4096. The first entry in the load's plays
        // decides this, and a load without a living play there gets no block.
        if (play->playLength != 0) {
          s->placing().cachePointer = cache->allocate(
              s->waveform, w.signal.channels * static_cast<uint32_t>(play->playLength) * 2, width, false);
          break;
        }
      }
      s->placing().cachePointer = cache->allocate(s->waveform, w.getMemorySize(), width, allFit_);
      break;
    }
    case nodePlay:
    case nodeTable:
      if (NodePtr load = s->lockLoad())
        cache->release(load->placed().cachePointer, s->placed().releaseMode);
      else if (!s->noWaveform)
        throw AwgCompilerError(ErrorMessages::format(156, "play without load"));
      break;
    case nodeBranch:
      // Each alternative works on its own copy of the cache as it was at the branch. What one path
      // allocates or releases is not seen by the other paths or by the nodes after the branch; a
      // loop body is treated the same way.
      for (const auto& a : s->branches)
        if (a) simulateCache(a, std::make_shared<Cache>(*cache));
      break;
    case nodeLoop:
      if (s->body) simulateCache(s->body, std::make_shared<Cache>(*cache));
      break;
    case nodeLock:
      // The mark sits on the waveform and not in a cache copy, so a lock inside a branch still
      // holds once the walk has left that branch.
      if (s->waveform) s->waveform->placementMark = true;
      break;
    case nodeUnlock:
      if (s->waveform) s->waveform->placementMark = false;
      break;
    default: break;
    }
  }
}

void Prefetch::printTree(std::ostream& out, NodePtr start, int indent) {
  // Integers print in hexadecimal from here on: asmID 26 appears as 1a, and an unset register of
  // -1 as ffffffff.
  out << std::hex;
  const std::string pad(static_cast<size_t>(std::max(indent, 0)), ' ');
  auto lineStart = [&](const ProgramNode& n) {
    out << "[" << std::setfill(' ') << std::setw(8) << n.outputMask << "]" << pad;
  };
  auto position = [&](const ProgramNode& n) {
    if (n.placed().cachePointer) out << " @ " << n.placed().cachePointer->position;
  };
  for (NodePtr s = start ? start : root_; s; s = s->next) {
    lineStart(*s);
    const std::string name = s->waveform ? s->waveform->name : std::string();
    switch (s->kind) {
    case nodeLoad:
      if (!s->waveform) {
        out << "load asmID " << s->asmID << "\n";
        break;
      }
      out << "load " << name << " (" << s->placed().parts << ")";
      position(*s);
      out << " with R" << registerIn(*s) << " asmID " << s->asmID;
      {
        bool any = false;
        // The heading is printed with the first living play, so a load whose plays are all
        // released shows none.
        for (const auto& p : s->placed().plays)
          if (ProgramNode* play = alive(p)) {
            if (!any) out << " pointing to asmID ";
            any = true;
            out << play->asmID << " ";
          }
      }
      out << "(" << cacheDemand(*s) << "," << s->placed().budget << ")\n";
      break;
    case nodePlay:
    case nodeTable: {
      const bool table = s->kind == nodeTable;
      if (!s->waveform) {
        out << (table ? "table\n" : "play\n");
        break;
      }
      out << (table ? "table " : "play ") << name << " (" << s->placed().parts << ")";
      position(*s);
      if (NodePtr load = s->lockLoad()) {
        position(*load);
        out << " (load-asmID " << load->asmID << ")";
      }
      out << " with R" << (table ? s->placed().cacheRegister : registerIn(*s)) << " asmID " << s->asmID << " rate "
          << s->rate << " globalRate " << s->globalRate << " precompFlags " << s->precompFlags << "\n";
      break;
    }
    case nodePlainLoad:
      if (!s->waveform)
        out << "plainload asmID " << s->asmID << "\n";
      else
        out << "plainload " << name << " (" << s->placed().parts << ") with R" << registerIn(*s) << " asmID "
            << s->asmID << "\n";
      break;
    case nodeBranch: {
      bool first = true;
      for (const auto& a : s->branches) {
        // Must be skipped: printTree() takes a null start as the root, so a null alternative would
        // print the whole tree again inside itself. The body check of the loop case guards against
        // the same thing.
        if (!a) continue;
        // The first alternative continues the line already begun. The others start their own, with
        // ten blanks for the bracketed mask, which is eight digits and two brackets wide.
        if (!first) out << std::string(10, ' ') << pad;
        first = false;
        out << "branch\n";
        printTree(out, a, indent + 2);
      }
      break;
    }
    case nodeLoop:
      if (s->body) {
        out << "loop\n";
        printTree(out, s->body, indent + 2);
      }
      break;
    case nodeSetVar:
      out << "setvar "
          << " R" << s->indexRegister << " asmID " << s->asmID << "\n";
      break;
    case nodeRate: out << "rate " << s->globalRate << "\n"; break;
    case nodeLock: out << "lock " << name << "\n"; break;
    case nodeUnlock: out << "unlock " << name << "\n"; break;
    case nodeSyncHollen: out << "sync_hollen\n"; break;
    case nodeWtrig: out << "wtrig " << s->wtrigValue << "\n"; break;
    case nodeDummyPlay: out << "dummyPlay asmID " << s->asmID << "\n"; break;
    case nodeSetPrecomp: out << "setPrecomp " << s->precompFlags << "\n"; break;
    case nodeSyncIstrov: out << "sync_istrov asmID " << s->asmID << "\n"; break;
    // A kind outside the enum ends this sequence; the levels above go on printing.
    default: return;
    }
  }
}

}  // namespace vexal::awg

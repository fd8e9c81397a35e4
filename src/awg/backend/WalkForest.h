// The links a timing walk takes from each element, and the latest walk that
// took each of them, answered without walking again.
#pragma once

#include "awg/support/Arena.h"

#include <cstdint>
#include <vector>

namespace vexal::awg {

/// The elements of a flow graph that links leave ("nodes", numbered from 0),
/// each with the one link a walk of one direction takes from it when nothing
/// it leads to was seen yet: its first link that is not "never" (or its last,
/// for walks that take the links last-first). Following those links from a
/// node gives the node's closing path, which ends at the first node whose
/// link leads back onto the path (or that has none). The links of such a
/// path are a node's "way up" in a forest whose roots are the nodes without
/// a link and the cycles the links close; so that marking a closing path is
/// one step and asking a link's latest mark is a range of the forest's
/// layout, whatever the length of the paths.
class WalkForest {
 public:
  static constexpr uint32_t none = static_cast<uint32_t>(-1);

  /// Over the nodes' links: `link[x]` the link the walk takes from node x
  /// (`none`: it has none), `next[x]` the node that link enters (`none`: it
  /// enters an element without links, or there is no link). The arrays live
  /// in `memory`, as long as the forest.
  WalkForest(BlockMemory& memory, std::vector<uint32_t, BlockAllocator<uint32_t>> link,
             std::vector<uint32_t, BlockAllocator<uint32_t>> next);

  uint32_t link(uint32_t node) const { return link_[node]; }
  uint32_t next(uint32_t node) const { return next_[node]; }
  size_t size() const { return link_.size(); }

  /// Marks the closing path from the node with `stamp`, which must exceed
  /// every stamp marked before. Returns the forest levels it touched.
  uint32_t mark(uint32_t node, uint64_t stamp);
  /// The latest stamp of a closing path that took the node's link (0: none).
  uint64_t latest(uint32_t node) const;

 private:
  /// The largest stamp marked on the nodes laid out in [from, to).
  uint64_t latestIn(uint32_t from, uint32_t to) const;

  std::vector<uint32_t, BlockAllocator<uint32_t>> link_;
  std::vector<uint32_t, BlockAllocator<uint32_t>> next_;
  /// The layout: the nodes whose closing paths pass a node that is on no
  /// cycle lie in [place_[x], end_[x]); a node on a cycle has the nodes of
  /// its own tree there (those whose paths enter the cycle at it), and the
  /// trees of its whole cycle lie in [cycleFrom_[x], cycleTo_[x]).
  std::vector<uint32_t, BlockAllocator<uint32_t>> place_;
  std::vector<uint32_t, BlockAllocator<uint32_t>> end_;
  std::vector<uint32_t, BlockAllocator<uint32_t>> cycleFrom_;
  std::vector<uint32_t, BlockAllocator<uint32_t>> cycleTo_;
  /// Stamps by place, with the maxima of their ranges above them (a tree of
  /// maxima over 2n slots, the places at n and up).
  std::vector<uint64_t, BlockAllocator<uint64_t>> stamps_;
};

}  // namespace vexal::awg

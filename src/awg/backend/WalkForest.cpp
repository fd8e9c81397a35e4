#include "awg/backend/WalkForest.h"

#include <algorithm>
#include <utility>

namespace vexal::awg {

WalkForest::WalkForest(BlockMemory& memory, std::vector<uint32_t, BlockAllocator<uint32_t>> link,
                       std::vector<uint32_t, BlockAllocator<uint32_t>> next)
    : link_(std::move(link)),
      next_(std::move(next)),
      place_(link_.size(), 0, BlockAllocator<uint32_t>(memory)),
      end_(link_.size(), 0, BlockAllocator<uint32_t>(memory)),
      cycleFrom_(link_.size(), none, BlockAllocator<uint32_t>(memory)),
      cycleTo_(link_.size(), none, BlockAllocator<uint32_t>(memory)),
      stamps_(2 * link_.size(), 0, BlockAllocator<uint64_t>(memory)) {
  const auto n = static_cast<uint32_t>(link_.size());
  BlockAllocator<uint32_t> words(memory);
  // The cycles: a path followed from a node not yet reached that meets
  // itself closes one. `state` is 0 for nodes not reached, 1 on the path
  // being followed, 2 for nodes whose path is known.
  std::vector<uint8_t, BlockAllocator<uint8_t>> state(n, 0, BlockAllocator<uint8_t>(memory));
  std::vector<uint8_t, BlockAllocator<uint8_t>> onCycle(n, 0, BlockAllocator<uint8_t>(memory));
  std::vector<uint32_t, BlockAllocator<uint32_t>> path(words);
  for (uint32_t start = 0; start < n; ++start) {
    uint32_t x = start;
    while (x != none && state[x] == 0) {
      state[x] = 1;
      path.push_back(x);
      x = next_[x];
    }
    if (x != none && state[x] == 1)
      for (uint32_t y = x;; y = next_[y]) {
        onCycle[y] = 1;
        if (next_[y] == x) break;
      }
    for (const uint32_t y : path) state[y] = 2;
    path.clear();
  }
  // The forest the other way round: a node off the cycles hangs below the
  // node its link enters. Children are kept grouped by parent.
  std::vector<uint32_t, BlockAllocator<uint32_t>> firstChild(n + 1, 0, words);
  for (uint32_t x = 0; x < n; ++x)
    if (!onCycle[x] && next_[x] != none) ++firstChild[next_[x] + 1];
  for (uint32_t x = 0; x < n; ++x) firstChild[x + 1] += firstChild[x];
  std::vector<uint32_t, BlockAllocator<uint32_t>> children(firstChild[n], 0, words);
  {
    std::vector<uint32_t, BlockAllocator<uint32_t>> filled(firstChild.begin(), firstChild.end() - 1, words);
    for (uint32_t x = 0; x < n; ++x)
      if (!onCycle[x] && next_[x] != none) children[filled[next_[x]]++] = x;
  }
  // Each tree laid out in preorder, without recursion: the nodes below a node
  // follow it.
  uint32_t at = 0;
  std::vector<std::pair<uint32_t, uint32_t>, BlockAllocator<std::pair<uint32_t, uint32_t>>> stack(
      (BlockAllocator<std::pair<uint32_t, uint32_t>>(memory)));
  const auto layTree = [&](uint32_t root) {
    place_[root] = at++;
    stack.emplace_back(root, firstChild[root]);
    while (!stack.empty()) {
      auto& [x, child] = stack.back();
      if (child < firstChild[x + 1]) {
        const uint32_t c = children[child++];
        place_[c] = at++;
        stack.emplace_back(c, firstChild[c]);
      } else {
        end_[x] = at;
        stack.pop_back();
      }
    }
  };
  for (uint32_t x = 0; x < n; ++x)
    if (!onCycle[x] && next_[x] == none) layTree(x);
  // The trees of a cycle's nodes side by side, in the cycle's order.
  for (uint32_t x = 0; x < n; ++x) {
    if (!onCycle[x] || cycleFrom_[x] != none) continue;
    const uint32_t from = at;
    uint32_t y = x;
    do {
      layTree(y);
      y = next_[y];
    } while (y != x);
    do {
      cycleFrom_[y] = from;
      cycleTo_[y] = at;
      y = next_[y];
    } while (y != x);
  }
}

uint32_t WalkForest::mark(uint32_t node, uint64_t stamp) {
  // The stamp is the newest: every range above the place takes it.
  uint32_t levels = 0;
  for (size_t k = place_[node] + link_.size(); k >= 1; k /= 2, ++levels) stamps_[k] = stamp;
  return levels;
}

uint64_t WalkForest::latestIn(uint32_t from, uint32_t to) const {
  uint64_t latest = 0;
  for (size_t l = from + link_.size(), r = to + link_.size(); l < r; l /= 2, r /= 2) {
    if (l & 1) latest = std::max(latest, stamps_[l++]);
    if (r & 1) latest = std::max(latest, stamps_[--r]);
  }
  return latest;
}

uint64_t WalkForest::latest(uint32_t node) const {
  if (link_[node] == none) return 0;
  if (cycleFrom_[node] == none) return latestIn(place_[node], end_[node]);
  // On a cycle, every path entering it takes the node's link but the paths
  // entering at the node that link leads to: those end at this node.
  const uint32_t entry = next_[node];
  return std::max(latestIn(cycleFrom_[node], place_[entry]), latestIn(end_[entry], cycleTo_[node]));
}

}  // namespace vexal::awg

/*
 * Applies one operation to every node of a tree and keeps the chunk counts of the nodes in step.
 * Copying and both kinds of transfer share `mergeInto`, which walks source and target together in
 * path order and leaves the chunk work to the nodes. Splitting goes the other way, spreading the
 * pieces of each chosen node over several trees.
 */
#include "nodes/tree/CoreNodeTree.h"

#include <algorithm>

#include "foundation/utilities/PathUtil.h"

namespace vexal {

uint64_t CoreNodeTree::chunkCount() const { return nodes_.empty() ? 0 : nodes_.begin()->second->chunkCount(); }

void CoreNodeTree::growAll() {
  for (auto& [path, node] : nodes_) node->growBy(1);
}

void CoreNodeTree::shiftBuffers() {
  for (auto& [path, node] : nodes_) node->shiftBuffer();
}

void CoreNodeTree::clearLastBuffers() {
  for (auto& [path, node] : nodes_)
    if (node->chunkCount() > 0) node->clearLastBuffer();
}

bool CoreNodeTree::alignStarts() {
  // The first pass finds the latest start; the second cuts every node to it.
  uint64_t start = 0;
  for (auto& [path, node] : nodes_) node->alignToTimestamp(start);
  bool aligned = true;
  // The call stands left of `&&` so that every node is still cut after one has reported false.
  for (auto& [path, node] : nodes_) aligned = node->alignToTimestamp(start) && aligned;
  return aligned;
}

void CoreNodeTree::copyTo(CoreNodeTree& target) const { mergeInto(target, chunkCount(), Walk::copy); }

void CoreNodeTree::transfer(CoreNodeTree& target, uint64_t count) { mergeInto(target, count, Walk::transfer); }

void CoreNodeTree::transferAndClear(CoreNodeTree& target, uint64_t count) {
  mergeInto(target, count, Walk::transferAndClear);
}

// `const` covers only the map: the nodes are reached through shared pointers, and a transfer
// changes them.
void CoreNodeTree::mergeInto(CoreNodeTree& target, uint64_t count, Walk walk) const {
  // An empty source leaves the target as it is; its nodes do not grow, whatever `count` says.
  if (nodes_.empty()) return;
  Map& into = target.nodes_;
  // A target node the source has no node for still takes part in the step: it grows by as many
  // chunks as the others receive, or leaves the tree when a transfer finds it holding nothing.
  auto keepInStep = [&](Map::iterator position) {
    if (walk != Walk::copy && position->second->empty()) return into.erase(position);
    position->second->growBy(count);
    return std::next(position);
  };
  // Both maps are sorted, so one pass suffices: with source a, c and target b, c, a is inserted
  // before b, b is kept in step, and c is merged.
  auto position = into.begin();
  for (const auto& [path, source] : nodes_) {
    while (position != into.end() && position->first < path) position = keepInStep(position);
    if (position == into.end() || position->first != path)
      position = into.emplace_hint(position, path, source->cloneEmpty());
    qvNode& destination = *position->second;
    switch (walk) {
    case Walk::copy: source->copyTo(destination, count); break;
    case Walk::transfer: source->transfer(destination, count); break;
    case Walk::transferAndClear: source->transferAndClear(destination, count); break;
    }
    // Steps past the node just served, or `keepInStep` would grow it a second time.
    ++position;
  }
  while (position != into.end()) position = keepInStep(position);
}

void CoreNodeTree::split(std::vector<CoreNodeTree>& output, const std::vector<std::string>& paths,
                         const std::vector<StreamingTransition>& transitions) const {
  for (const auto& [path, node] : nodes_) {
    if (std::find(paths.begin(), paths.end(), path) == paths.end()) continue;
    std::vector<std::shared_ptr<qvNode>> pieces;
    node->split(pieces, transitions, extractDeviceFromPath(path));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      // Trees are added on demand: a node with three pieces needs three, while a node with one
      // appears only in the first.
      if (output.size() < i + 1) output.emplace_back();
      output[i].nodes_.emplace(path, std::move(pieces[i]));
    }
  }
}

}  // namespace vexal

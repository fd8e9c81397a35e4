// The nodes of one poll, module read or save, by path, with operations on all of them at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "nodes/qvNode.h"
#include "nodes/tree/StreamingTransition.h"

namespace vexal {

/// An ordered map from node path to node; copies share the nodes.
///
/// The whole-tree operations rely on every node holding the same number of chunks, chunk i of every
/// node belonging to the same acquisition step, so the tree's chunk count is read from its first node.
class CoreNodeTree {
 public:
  using Map = std::map<std::string, std::shared_ptr<qvNode>>;
  using iterator = Map::iterator;
  using const_iterator = Map::const_iterator;

  Map& nodes() { return nodes_; }
  const Map& nodes() const { return nodes_; }

  iterator begin() { return nodes_.begin(); }
  iterator end() { return nodes_.end(); }
  const_iterator begin() const { return nodes_.begin(); }
  const_iterator end() const { return nodes_.end(); }
  iterator find(const std::string& path) { return nodes_.find(path); }
  const_iterator find(const std::string& path) const { return nodes_.find(path); }
  std::shared_ptr<qvNode>& operator[](const std::string& path) { return nodes_[path]; }
  std::size_t count(const std::string& path) const { return nodes_.count(path); }
  std::size_t size() const { return nodes_.size(); }
  bool empty() const { return nodes_.empty(); }
  void clear() { nodes_.clear(); }
  iterator erase(const_iterator position) { return nodes_.erase(position); }
  std::size_t erase(const std::string& path) { return nodes_.erase(path); }
  std::pair<iterator, bool> emplace(const std::string& path, std::shared_ptr<qvNode> node) {
    return nodes_.emplace(path, std::move(node));
  }

  /// The chunk count of the first node in path order; 0 for an empty tree.
  uint64_t chunkCount() const;
  /// Adds one chunk to every node.
  void growAll();
  /// Rotates the chunk ring of every node.
  void shiftBuffers();
  /// Empties the last chunk of every node that has one, keeping its storage, switches and time stamp
  /// continuity: a tree kept by the caller is polled again into the memory of the last window.
  void clearLastBuffers();
  /// Aligns the start of every node to the latest first time stamp; true once all agree.
  bool alignStarts();
  /// Copies the chunks of every node into `target`, whose other nodes grow by as many chunks.
  void copyTo(CoreNodeTree& target) const;
  /// Moves the oldest `count` chunks of every node into `target`.
  void transfer(CoreNodeTree& target, uint64_t count);
  /// Hands the oldest `count` chunks of every node, emptied, to `target`.
  void transferAndClear(CoreNodeTree& target, uint64_t count);
  /// Cuts the nodes of `paths` at the transitions; piece i of every node goes into output tree i.
  void split(std::vector<CoreNodeTree>& output, const std::vector<std::string>& paths,
             const std::vector<StreamingTransition>& transitions) const;

 private:
  enum class Walk { copy, transfer, transferAndClear };
  void mergeInto(CoreNodeTree& target, uint64_t count, Walk walk) const;

  Map nodes_;
};

}  // namespace vexal

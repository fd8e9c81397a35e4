// Entries kept by a 64-bit key, each key's in the order they were added.
#pragma once

#include <boost/unordered/unordered_flat_map.hpp>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <vector>

namespace vexal::awg {

/// Entries by a key (already a hash), each key's in the order added, in one
/// pool chained by position: a new key takes a slot of an open-addressing
/// table and its entries places in the pool, and no node or list of its own,
/// so that a loop that makes a new key in every iteration allocates nothing
/// per key and the whole goes at once. A key stays known once added, also
/// when its entries are all removed. Entries stay in place until removed:
/// a reference to one holds until the next `add` (or `forgetIfEmpty`).
template <typename Entry>
class KeyedChains {
 public:
  /// A key's entries: where they start and end in the pool, and how many.
  struct Chain {
    uint32_t head = none;
    uint32_t tail = none;
    uint32_t size = 0;
  };

  /// Appends the entry to the key's chain; true when the key was new.
  bool add(uint64_t key, const Entry& entry) {
    auto [chain, added] = chains_.try_emplace(key);
    uint32_t at;
    if (free_ != none) {
      at = free_;
      free_ = pool_[at].next;
      pool_[at] = Node{entry, none};
    } else {
      if (pool_.size() >= none) throw std::length_error("too many entries to chain");
      at = static_cast<uint32_t>(pool_.size());
      pool_.push_back(Node{entry, none});
    }
    Chain& c = chain->second;
    if (c.tail == none)
      c.head = at;
    else
      pool_[c.tail].next = at;
    c.tail = at;
    ++c.size;
    return added;
  }
  bool contains(uint64_t key) const { return chains_.contains(key); }
  /// The key's chain; null when nothing was ever added under it.
  Chain* find(uint64_t key) {
    auto found = chains_.find(key);
    return found == chains_.end() ? nullptr : &found->second;
  }
  /// Removes the chain's entries that `drop` picks; the others keep their order.
  template <typename Drop>
  void removeIf(Chain& chain, Drop drop) {
    uint32_t before = none;
    for (uint32_t at = chain.head; at != none;) {
      const uint32_t next = pool_[at].next;
      if (drop(pool_[at].entry)) {
        (before == none ? chain.head : pool_[before].next) = next;
        if (chain.tail == at) chain.tail = before;
        --chain.size;
        pool_[at].next = free_;
        free_ = at;
      } else {
        before = at;
      }
      at = next;
    }
  }
  /// Forgets the key if its chain holds no entry; true when it did.
  bool forgetIfEmpty(uint64_t key) {
    auto found = chains_.find(key);
    if (found == chains_.end() || found->second.size != 0) return false;
    chains_.erase(found);
    return true;
  }
  /// Calls `visit` with the chain's entries in order while it returns true.
  template <typename Visit>
  void forEach(const Chain& chain, Visit visit) const {
    for (uint32_t at = chain.head; at != none && visit(pool_[at].entry); at = pool_[at].next) {
    }
  }

 private:
  static constexpr uint32_t none = std::numeric_limits<uint32_t>::max();
  struct Node {
    Entry entry;
    uint32_t next;
  };
  boost::unordered_flat_map<uint64_t, Chain> chains_;
  std::vector<Node> pool_;
  /// Places of removed entries, chained, taken again by `add`.
  uint32_t free_ = none;
};

}  // namespace vexal::awg

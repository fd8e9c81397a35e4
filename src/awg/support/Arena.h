// The compiler's arenas: memory handed out by bumping a pointer through blocks, released all at once.
#pragma once

#include "awg/support/Alignment.h"
#include "awg/support/HugePageMemory.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <string_view>
#include <utility>
#include <vector>

namespace vexal::awg {

class CompileBudget;
struct HeldAccount;
enum class Holding : uint8_t;

/// A stretch of memory an arena's backing hands out and takes back.
struct ArenaBlock {
  char* data = nullptr;
  size_t size = 0;
};

/// The hold of an arena's blocks on a compilation's budget, as a memory pool
/// holds its blocks: every block the arena takes is held, as what the arena
/// is for, until the arena gives it back; whatever is left goes back when the
/// charge goes, to the budget's account, which it keeps alive (the budget may
/// be gone by then). An arena charged to no budget holds nothing.
class BlockCharge {
 public:
  BlockCharge() = default;
  BlockCharge(const BlockCharge&) = delete;
  BlockCharge& operator=(const BlockCharge&) = delete;
  ~BlockCharge() { release(held_); }

  /// Charges the blocks from now on, and the `alreadyTaken` bytes held
  /// before, to the budget as `what`; past its limit this throws, as
  /// CompileBudget::hold does, and nothing is charged.
  void chargeTo(CompileBudget& budget, Holding what, uint64_t alreadyTaken);
  /// Holds the bytes of a block taken; past the limit this throws and holds nothing.
  void hold(uint64_t bytes) {
    if (budget_) holdCharged(bytes);
  }
  /// Gives the bytes of a block back.
  void release(uint64_t bytes) noexcept {
    if (account_) releaseCharged(bytes);
  }

 private:
  void holdCharged(uint64_t bytes);
  void releaseCharged(uint64_t bytes) noexcept;

  CompileBudget* budget_ = nullptr;
  std::shared_ptr<HeldAccount> account_;
  Holding what_{};
  uint64_t held_ = 0;
};

/// Backing of blocks that double in size, from 16 KiB up to four huge pages:
/// below the size of a huge page from the heap, above it mapped at a
/// huge-page boundary and offered to the system for huge pages. A fresh 4 KiB
/// page costs a fault, and for a long program the faults, not the work, grew
/// fastest with its length. For memory whose size nobody can tell beforehand
/// (a syntax tree, a compilation's program nodes).
class GrowingBlocks {
 public:
  static constexpr size_t firstBlockSize = 16 * 1024;
  static constexpr size_t largestBlockSize = 4 * hugePageSize;

  /// The next block; `held` is the number of blocks the arena holds.
  ArenaBlock take(size_t held);
  /// A block of its own for a piece too large to share one.
  static ArenaBlock takeLarge(size_t size, size_t alignment) { return make(size + alignment); }
  /// A piece of more than a quarter of the next block gets a block of its own.
  bool large(size_t size, size_t alignment) const { return size + alignment > nextBlockSize_ / 4; }
  static void give(ArenaBlock block) noexcept;
  static void giveLarge(ArenaBlock block) noexcept { give(block); }

 private:
  static ArenaBlock make(size_t size);

  size_t nextBlockSize_ = firstBlockSize;
};

/// Backing of 64 KiB blocks from a pool of the thread (the blocks that the
/// thread's last arenas gave back, a few megabytes), so that a compiler made
/// for each program reuses memory that is already there; past the pool's
/// share, a huge page each. Large pieces come from the heap.
class PooledBlocks {
 public:
  static constexpr size_t blockSize = 64 * 1024;

  ArenaBlock take(size_t held);
  /// From the heap (alignments up to that of std::max_align_t).
  static ArenaBlock takeLarge(size_t size, size_t alignment);
  static bool large(size_t size, size_t /*alignment*/) { return size > blockSize / 4; }
  /// Pool blocks go back to the pool (the last given is the first taken: the
  /// next arena starts in the block filled last, the one most likely still in
  /// the cache), huge pages to the system.
  static void give(ArenaBlock block) noexcept;
  static void giveLarge(ArenaBlock block) noexcept;
};

/// Hands out memory that lives as long as the arena, by bumping a pointer
/// through the blocks of its `Backing`; everything goes back at once when the
/// arena goes. What is made in it lies in the order it was made, so that a
/// walk in that order reads memory forwards. The arena runs no destructors:
/// its users keep trivially destructible things in it, or destroy their
/// objects themselves (see ObjectArena). Charged to a compilation's budget,
/// it holds every block it takes, from when it takes it until it gives it
/// back (see BlockCharge): what is made in it needs no charge of its own.
template <typename Backing>
class Arena {
 public:
  Arena() = default;
  Arena(const Arena&) = delete;
  Arena& operator=(const Arena&) = delete;
  ~Arena() {
    for (const ArenaBlock& block : blocks_) Backing::give(block);
    for (const ArenaBlock& block : large_) Backing::giveLarge(block);
    // The charge goes after this, with everything it still holds.
  }

  /// Holds the blocks taken so far and every block taken from now on
  /// against the budget, as `what`, each until it is given back.
  void chargeTo(CompileBudget& budget, Holding what) {
    uint64_t taken = 0;
    for (const ArenaBlock& block : blocks_) taken += block.size;
    for (const ArenaBlock& block : large_) taken += block.size;
    charge_.chargeTo(budget, what, taken);
  }

  /// Room for `size` bytes at a multiple of `alignment` (a power of two).
  void* allocate(size_t size, size_t alignment) {
    char* at = alignedUp(next_, alignment);
    if (next_ && size <= static_cast<size_t>(end_ - at)) {
      next_ = at + size;
      return at;
    }
    return allocateInNewBlock(size, alignment);
  }

  /// The text, kept in the arena (nothing for an empty text).
  std::string_view keep(std::string_view text) {
    if (text.empty()) return {};
    char* data = static_cast<char*>(allocate(text.size(), 1));
    std::copy(text.begin(), text.end(), data);
    return {data, text.size()};
  }

  /// Whether the bytes lie in the part of the current block handed out so
  /// far, or in the latest large piece.
  bool holdsRecent(const char* data, size_t size) const {
    return (data >= current_ && data + size <= next_) || (data >= largeFirst_ && data + size <= largeEnd_);
  }

  /// Blocks held (large pieces apart), for tests.
  size_t blockCount() const { return blocks_.size(); }

 protected:
  bool large(size_t size, size_t alignment) const { return backing_.large(size, alignment); }

  /// Gives a large piece back before the arena goes; false when `data` is none.
  bool releaseLarge(void* data) noexcept {
    // Found from the end: a list's index grows by doubling and gives back the one made last.
    auto found = std::find_if(large_.rbegin(), large_.rend(), [data](const ArenaBlock& b) {
      return static_cast<char*>(data) >= b.data && static_cast<char*>(data) < b.data + b.size;
    });
    if (found == large_.rend()) return false;
    if (largeFirst_ >= found->data && largeFirst_ < found->data + found->size) largeFirst_ = largeEnd_ = nullptr;
    Backing::giveLarge(*found);
    charge_.release(found->size);
    large_.erase(std::next(found).base());
    return true;
  }

 private:
  void* allocateInNewBlock(size_t size, size_t alignment) {
    if (large(size, alignment)) {
      // A large piece (a long literal, a list's index) gets a block of its
      // own, and the block being filled stays current.
      // Room for the record first, so that a throw below leaves nothing unowned.
      if (large_.size() == large_.capacity()) large_.reserve(2 * large_.size() + 8);
      const ArenaBlock own = backing_.takeLarge(size, alignment);
      hold(own, &Backing::giveLarge);
      large_.push_back(own);
      char* first = alignedUp(own.data, alignment);
      largeFirst_ = first;
      largeEnd_ = first + size;
      return first;
    }
    if (blocks_.size() == blocks_.capacity()) blocks_.reserve(2 * blocks_.size() + 8);
    const ArenaBlock block = backing_.take(blocks_.size());
    hold(block, &Backing::give);
    blocks_.push_back(block);
    current_ = next_ = block.data;
    end_ = block.data + block.size;
    return allocate(size, alignment);
  }

  /// Holds a block just taken; past the budget's limit it goes back at once.
  void hold(const ArenaBlock& block, void (*give)(ArenaBlock) noexcept) {
    try {
      charge_.hold(block.size);
    } catch (...) {
      give(block);
      throw;
    }
  }

  /// Gives back what it still holds once the destructor has given the blocks back.
  BlockCharge charge_;
  Backing backing_;
  std::vector<ArenaBlock> blocks_;
  std::vector<ArenaBlock> large_;
  char* current_ = nullptr;  ///< start of the block being filled
  char* next_ = nullptr;
  char* end_ = nullptr;
  const char* largeFirst_ = nullptr;  ///< the latest large piece
  const char* largeEnd_ = nullptr;
};

/// An arena that takes pieces back before it goes: a large piece goes back to
/// the backing at once; a smaller one is handed out again for the next request
/// of its size, so that lists that shrink, or are dropped and made anew, take
/// no more memory. Alignments up to that of std::max_align_t.
template <typename Backing>
class RecyclingArena : public Arena<Backing> {
 public:
  void* allocate(size_t size, size_t alignment) {
    for (FreeList& list : free_)
      if (list.size == size && list.first && reinterpret_cast<uintptr_t>(list.first) % alignment == 0) {
        void* piece = list.first;
        list.first = *static_cast<void**>(piece);
        return piece;
      }
    return Arena<Backing>::allocate(size, alignment);
  }

  void release(void* data, size_t size) noexcept {
    if (this->large(size, 1)) {
      this->releaseLarge(data);
      return;
    }
    // A piece too small or too loosely aligned to be linked stays unused until the arena goes.
    if (size < sizeof(void*) || reinterpret_cast<uintptr_t>(data) % alignof(void*) != 0) return;
    auto list = std::find_if(free_.begin(), free_.end(), [size](const FreeList& l) { return l.size == size; });
    if (list == free_.end()) {
      try {
        free_.push_back({size, nullptr});
      } catch (const std::bad_alloc&) {
        return;  // unused until the arena goes: nothing is lost but the room
      }
      list = std::prev(free_.end());
    }
    *static_cast<void**>(data) = list->first;
    list->first = data;
  }

 private:
  /// Pieces given back, all of one size, linked through their first bytes.
  struct FreeList {
    size_t size;
    void* first;
  };
  std::vector<FreeList> free_;
};

/// Standard allocator over an arena; what it frees goes back to a recycling
/// arena and stays in any other until the arena goes.
template <typename T, typename Memory>
struct ArenaAllocator {
  using value_type = T;

  explicit ArenaAllocator(Memory& memory) : memory(&memory) {}
  template <typename U>
  ArenaAllocator(const ArenaAllocator<U, Memory>& other) : memory(other.memory) {}

  T* allocate(size_t n) { return static_cast<T*>(memory->allocate(n * sizeof(T), alignof(T))); }
  void deallocate(T* data, size_t n) noexcept {
    if constexpr (requires { memory->release(data, n); }) memory->release(data, n * sizeof(T));
  }

  template <typename U>
  bool operator==(const ArenaAllocator<U, Memory>& other) const {
    return memory == other.memory;
  }

  Memory* memory;
};

/// Objects of one type made in an arena and destroyed with it, in the order
/// they were made. Objects of one arena lie side by side (until a block is
/// full), so that walking them in the order they were made reads memory
/// forwards; each is handed out by a plain pointer that stays valid as long
/// as the arena.
template <typename T, typename Backing = GrowingBlocks>
class ObjectArena {
 public:
  ObjectArena() = default;
  ObjectArena(const ObjectArena&) = delete;
  ObjectArena& operator=(const ObjectArena&) = delete;
  ~ObjectArena() {
    for (T* object : made_) object->~T();
  }

  template <typename... Args>
  T* make(Args&&... args) {
    // Room for the record first, so that a throw below leaves nothing undestroyed.
    if (made_.size() == made_.capacity()) made_.reserve(2 * made_.size() + 64);
    T* object = new (memory_.allocate(sizeof(T), alignof(T))) T(std::forward<Args>(args)...);
    made_.push_back(object);
    return object;
  }

  size_t size() const { return made_.size(); }

  /// Holds the arena's blocks against the budget (see Arena::chargeTo).
  void chargeTo(CompileBudget& budget, Holding what) { memory_.chargeTo(budget, what); }

 private:
  Arena<Backing> memory_;
  std::vector<T*> made_;
};

/// The memory of one syntax tree: its nodes, child arrays and texts side by
/// side in the order the parser made them.
using TreeArena = Arena<GrowingBlocks>;

/// Memory for the lists of one compilation that grow with the program (the
/// flow graph's elements, links and texts, the variables of the scopes): a
/// long program has hundreds of thousands of pieces, which as separate heap
/// blocks were fetched and freed one by one, scattered over a heap that the
/// rest of the compilation had grown.
using BlockMemory = RecyclingArena<PooledBlocks>;

template <typename T>
using BlockAllocator = ArenaAllocator<T, BlockMemory>;

}  // namespace vexal::awg

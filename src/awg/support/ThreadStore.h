// Things given back on one thread, kept for the next taker on the same thread.
#pragma once

#include <cstddef>

namespace vexal::awg {

/// Keeps up to `capacity` things (memory blocks, emptied results) that their
/// users gave back, for the next user on the same thread: a compilation takes
/// and gives back many, and reused ones cost no fresh memory. The last given
/// is the first taken, the one most likely still in the cache. Things given
/// back while the thread ends, after its store is gone, are disposed of.
///
/// The kept things are a plain per-thread array, ready without being made: a
/// take or a give costs a test and a copy. Only the first give of a thread
/// makes the object that disposes of what is still kept when the thread ends.
template <typename T, size_t capacity, void (*dispose)(T*) noexcept>
class ThreadStore {
 public:
  /// A kept thing; null when none is kept.
  static T* take() noexcept {
    Kept& kept = kept_;
    return kept.count != 0 ? kept.items[--kept.count] : nullptr;
  }
  /// Keeps `item`; disposes of it when the store is full.
  static void give(T* item) noexcept {
    Kept& kept = kept_;
    if (kept.state == State::alive && kept.count != capacity) {
      kept.items[kept.count++] = item;
      return;
    }
    giveSlowly(item);
  }

  ThreadStore() = delete;

 private:
  /// Whether this thread's store is yet to be made, exists, or is gone.
  enum class State { unborn, alive, gone };

  struct Kept {
    T* items[capacity];
    size_t count;
    State state;
  };

  /// Disposes of what the thread's store still keeps when the thread ends.
  struct Ending {
    Ending() noexcept { kept_.state = State::alive; }
    ~Ending() {
      Kept& kept = kept_;
      kept.state = State::gone;
      while (kept.count != 0) dispose(kept.items[--kept.count]);
    }
  };

  /// `give` on a thread whose store is not yet made, is full or is gone.
  static void giveSlowly(T* item) noexcept {
    if (kept_.state == State::unborn) {
      static thread_local Ending ending;  // made once per thread, here
      static_cast<void>(ending);
      if (kept_.state == State::alive && kept_.count != capacity) {
        kept_.items[kept_.count++] = item;
        return;
      }
    }
    dispose(item);
  }

  static inline thread_local constinit Kept kept_{};
};

}  // namespace vexal::awg

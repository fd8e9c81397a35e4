// Things given back on one thread, kept for the next taker on the same thread.
#pragma once

#include <cstddef>
#include <vector>

namespace vexal::awg {

/// Keeps up to `capacity` things (memory blocks, emptied results) that their
/// users gave back, for the next user on the same thread: a compilation takes
/// and gives back many, and reused ones cost no fresh memory. The last given
/// is the first taken, the one most likely still in the cache. Things given
/// back while the thread ends, after its store is gone, are disposed of.
template <typename T, size_t capacity, void (*dispose)(T*) noexcept>
class ThreadStore {
 public:
  /// A kept thing; null when none is kept.
  static T* take() {
    if (state_ == State::gone) return nullptr;
    return instance().takeKept();
  }
  /// Keeps `item`; disposes of it when the store is full.
  static void give(T* item) noexcept {
    if (state_ != State::alive || !instance().keep(item)) dispose(item);
  }

  ThreadStore(const ThreadStore&) = delete;
  ThreadStore& operator=(const ThreadStore&) = delete;

 private:
  /// Whether this thread's store is yet to be made, exists, or is gone.
  enum class State { unborn, alive, gone };

  ThreadStore() {
    kept_.reserve(capacity);
    state_ = State::alive;
  }
  ~ThreadStore() {
    state_ = State::gone;
    for (T* item : kept_) dispose(item);
  }

  static ThreadStore& instance() {
    thread_local ThreadStore store;
    return store;
  }
  T* takeKept() {
    if (kept_.empty()) return nullptr;
    T* item = kept_.back();
    kept_.pop_back();
    return item;
  }
  bool keep(T* item) noexcept {
    if (kept_.size() == capacity) return false;
    kept_.push_back(item);  // within the room reserved at the start
    return true;
  }

  static inline thread_local State state_ = State::unborn;
  std::vector<T*> kept_;
};

}  // namespace vexal::awg

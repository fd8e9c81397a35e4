// Record of the memory blocks handed to C callers, so only their owner frees them and none outlives it.
#pragma once

#include <cstddef>
#include <set>

namespace vexal {

/// Tracks heap blocks handed out to C callers; frees what is still tracked when it ends.
class PointerRepository {
 public:
  PointerRepository() = default;
  PointerRepository(const PointerRepository&) = delete;
  PointerRepository& operator=(const PointerRepository&) = delete;
  ~PointerRepository();

  /// A new tracked block of size bytes; std::bad_alloc tracks nothing.
  void* allocate(std::size_t size);

  /// Frees a tracked block; an untracked address throws QVException and changes nothing.
  void deallocate(void* block);

  /// A new tracked block of size bytes in place of a tracked one, whose content is
  /// not copied. The old block is freed only once the new one exists, so a failed
  /// allocation leaves it tracked and valid.
  void* reallocate(void* block, std::size_t size);

  bool isTracked(const void* block) const;

 private:
  std::set<void*> blocks_;
};

}  // namespace vexal

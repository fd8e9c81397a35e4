#include "awg/support/HugePageMemory.h"

#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>

#include <sys/mman.h>

namespace vexal::awg {
namespace {

/// The mappings given back, kept for the next buffers of this process: the
/// system hands out fresh pages only after clearing them, and on a long
/// program the clearing took a quarter of the compilation. Neighbouring
/// mappings are joined, and a buffer takes the smallest one that holds it.
/// The kept pages are marked free, so the system can still take them back
/// when it runs short of memory (a buffer placed there then starts with
/// cleared pages again).
class KeptMappings {
 public:
  /// A kept stretch of at least `size` bytes (whole huge pages); null when none is that large.
  char* take(size_t size) {
    const std::lock_guard<std::mutex> lock(mutex_);
    auto best = kept_.end();
    for (auto k = kept_.begin(); k != kept_.end(); ++k)
      if (k->second >= size && (best == kept_.end() || k->second < best->second)) best = k;
    if (best == kept_.end()) return nullptr;
    char* data = best->first;
    const size_t rest = best->second - size;
    kept_.erase(best);
    if (rest) kept_.emplace(data + size, rest);
    bytes_ -= size;
    return data;
  }
  /// Keeps the stretch; false when that would keep more than keptHugePageLimit bytes.
  bool keep(char* data, size_t size) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (bytes_ + size > keptHugePageLimit) return false;
    madvise(data, size, MADV_FREE);
    bytes_ += size;
    auto next = kept_.lower_bound(data);
    if (next != kept_.end() && data + size == next->first) {
      size += next->second;
      next = kept_.erase(next);
    }
    if (next != kept_.begin()) {
      const auto previous = std::prev(next);
      if (previous->first + previous->second == data) {
        previous->second += size;
        return true;
      }
    }
    kept_.emplace_hint(next, data, size);
    return true;
  }
  /// Gives every kept stretch back to the system.
  void clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [data, size] : kept_) munmap(data, size);
    kept_.clear();
    bytes_ = 0;
  }
  size_t bytes() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }

 private:
  std::mutex mutex_;
  std::map<char*, size_t> kept_;  ///< by address
  size_t bytes_ = 0;
};

KeptMappings& keptMappings() {
  // Never destroyed: buffers may be given back while the process ends.
  static KeptMappings* kept = new KeptMappings;
  return *kept;
}

}  // namespace

void* mapHugePages(size_t size) {
  size = roundedToHugePages(size);
  if (size == 0) throw std::bad_alloc();
  if (char* kept = keptMappings().take(size)) return kept;
  // Map one huge page more than needed and give back the ends around the
  // aligned part: huge pages need aligned addresses.
  void* mapped = mmap(nullptr, size + hugePageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) throw std::bad_alloc();
  char* first = static_cast<char*>(mapped);
  char* aligned =
      reinterpret_cast<char*>((reinterpret_cast<uintptr_t>(first) + hugePageSize - 1) & ~(hugePageSize - 1));
  if (aligned != first) munmap(first, static_cast<size_t>(aligned - first));
  char* tail = aligned + size;
  const size_t tailSize = static_cast<size_t>(first + size + hugePageSize - tail);
  if (tailSize) munmap(tail, tailSize);
  // Only a hint: where the system has no huge pages the buffer keeps small ones.
  madvise(aligned, size, MADV_HUGEPAGE);
  return aligned;
}

void unmapHugePages(void* data, size_t size) noexcept {
  size = roundedToHugePages(size);
  if (!keptMappings().keep(static_cast<char*>(data), size)) munmap(data, size);
}

size_t keptHugePageBytes() { return keptMappings().bytes(); }

void releaseKeptHugePages() { keptMappings().clear(); }

}  // namespace vexal::awg

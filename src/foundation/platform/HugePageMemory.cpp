#include "foundation/platform/HugePageMemory.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <iterator>
#include <map>
#include <mutex>

#include <malloc.h>
#include <sys/mman.h>

namespace vexal::platform {
namespace {

/// The mappings given back, kept for the next buffers of this process: the
/// system hands out fresh pages only after clearing them, and on a long
/// program the clearing took a quarter of the compilation. Neighbouring
/// mappings are joined, and a buffer takes the smallest one that holds it,
/// a warm one first.
///
/// A stretch stays warm (as it is, its pages and their address entries in
/// place) while it may serve again soon: a stream of polls gives back and
/// takes again the same storage every few milliseconds, and marking it free
/// each time made the system flush the address caches on every poll. Once it
/// has been unused for `warmSpan`, or beyond `warmLimit` bytes of warm
/// stretches (the oldest first), it is marked free, so the system can take
/// it back when it runs short of memory (a buffer placed there then starts
/// with cleared pages again). Stretches are looked at whenever one is given
/// back or taken.
class KeptMappings {
 public:
  /// A kept stretch of at least `size` bytes (whole huge pages); null when none is that large.
  char* take(size_t size) {
    const std::lock_guard<std::mutex> lock(mutex_);
    cool(Clock::now());
    auto best = kept_.end();
    for (auto k = kept_.begin(); k != kept_.end(); ++k)
      if (k->second.size >= size && (best == kept_.end() || better(k->second, best->second))) best = k;
    if (best == kept_.end()) return nullptr;
    char* data = best->first;
    const Stretch taken = best->second;
    kept_.erase(best);
    if (taken.size > size) kept_.emplace(data + size, Stretch{taken.size - size, taken.keptAt, taken.marked});
    bytes_ -= size;
    if (!taken.marked) warmBytes_ -= size;
    return data;
  }
  /// Keeps the stretch; false when that would keep more than keptHugePageLimit bytes.
  bool keep(char* data, size_t size) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (bytes_ + size > keptHugePageLimit) return false;
    const Clock::time_point now = Clock::now();
    bytes_ += size;
    warmBytes_ += size;
    insert(data, Stretch{size, now, false});
    cool(now);
    return true;
  }
  /// Gives every kept stretch back to the system.
  void clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (const auto& [data, stretch] : kept_) munmap(data, stretch.size);
    kept_.clear();
    bytes_ = 0;
    warmBytes_ = 0;
  }
  size_t bytes() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }
  size_t warmBytes() {
    const std::lock_guard<std::mutex> lock(mutex_);
    cool(Clock::now());
    return warmBytes_;
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Stretch {
    size_t size;
    Clock::time_point keptAt;  ///< when it was given back last
    bool marked;               ///< marked free: the system may have taken its pages
  };

  /// Whether `a` serves a buffer better than `b`: a warm stretch before a marked one, then the smaller.
  static bool better(const Stretch& a, const Stretch& b) { return a.marked != b.marked ? !a.marked : a.size < b.size; }
  /// Adds the stretch, joined with neighbours in the same state.
  void insert(char* data, Stretch stretch) {
    auto next = kept_.lower_bound(data);
    if (next != kept_.end() && data + stretch.size == next->first && next->second.marked == stretch.marked) {
      stretch.size += next->second.size;
      stretch.keptAt = std::max(stretch.keptAt, next->second.keptAt);
      next = kept_.erase(next);
    }
    if (next != kept_.begin()) {
      const auto previous = std::prev(next);
      if (previous->first + previous->second.size == data && previous->second.marked == stretch.marked) {
        previous->second.size += stretch.size;
        previous->second.keptAt = std::max(previous->second.keptAt, stretch.keptAt);
        return;
      }
    }
    kept_.emplace_hint(next, data, stretch);
  }
  /// Marks free the warm stretches unused for the warm span, then the oldest ones beyond the warm limit.
  void cool(Clock::time_point now) {
    for (;;) {
      auto oldest = kept_.end();
      for (auto k = kept_.begin(); k != kept_.end(); ++k)
        if (!k->second.marked && (oldest == kept_.end() || k->second.keptAt < oldest->second.keptAt)) oldest = k;
      if (oldest == kept_.end() || (now - oldest->second.keptAt < warmSpan && warmBytes_ <= warmLimit)) return;
      char* data = oldest->first;
      Stretch stretch = oldest->second;
      kept_.erase(oldest);
      madvise(data, stretch.size, MADV_FREE);
      warmBytes_ -= stretch.size;
      stretch.marked = true;
      insert(data, stretch);
    }
  }

  std::mutex mutex_;
  std::map<char*, Stretch> kept_;  ///< by address
  size_t bytes_ = 0;
  size_t warmBytes_ = 0;
};

KeptMappings& keptMappings() {
  // Never destroyed: buffers may be given back while the process ends.
  static KeptMappings* kept = new KeptMappings;
  return *kept;
}

}  // namespace

void adviseHugePages(void* data, size_t size) noexcept {
  const uintptr_t start = reinterpret_cast<uintptr_t>(data);
  if (size < hugePageSize || start > UINTPTR_MAX - size) return;
  const uintptr_t first = (start + hugePageSize - 1) & ~uintptr_t{hugePageSize - 1};
  const uintptr_t end = (start + size) & ~uintptr_t{hugePageSize - 1};
  // Only a hint: where the system has no huge pages the buffer keeps small ones.
  if (first < end) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
}

void* mapHugePages(size_t size) {
  size = roundedToHugePages(size);
  if (size == 0 || size > SIZE_MAX - hugePageSize) throw std::bad_alloc();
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
  adviseHugePages(aligned, size);
  return aligned;
}

void unmapHugePages(void* data, size_t size) noexcept {
  size = roundedToHugePages(size);
  if (!keptMappings().keep(static_cast<char*>(data), size)) munmap(data, size);
}

size_t keptHugePageBytes() { return keptMappings().bytes(); }

size_t warmHugePageBytes() { return keptMappings().warmBytes(); }

void releaseKeptHugePages() { keptMappings().clear(); }

void returnFreeHeapPages() noexcept {
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace vexal::platform

#include "foundation/platform/HugePageMemory.h"

#include <sys/mman.h>

namespace vexal::platform {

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

void unmapHugePages(void* data, size_t size) noexcept { munmap(data, roundedToHugePages(size)); }

}  // namespace vexal::platform

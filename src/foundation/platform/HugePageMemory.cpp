#include "awg/support/HugePageMemory.h"

#include <cstdint>

#include <sys/mman.h>

namespace vexal::awg {

void* mapHugePages(size_t size) {
  size = roundedToHugePages(size);
  if (size == 0) throw std::bad_alloc();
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

void unmapHugePages(void* data, size_t size) noexcept { munmap(data, roundedToHugePages(size)); }

}  // namespace vexal::awg

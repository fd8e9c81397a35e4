#include "python/BigArrays.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <new>

#include <sys/mman.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "foundation/platform/HugePageMemory.h"
#include "python/NumpyApi.h"

namespace vexal::python {

namespace {

// Each mapping starts with its own size, so that reallocation, which is not told the old size, knows it.
// The data follow at a cache line's distance, aligned for every element type.
constexpr std::size_t kHead = 64;

void* mapData(std::size_t size) noexcept {
  if (size > SIZE_MAX - kHead) return nullptr;
  try {
    auto* mapping = static_cast<uint8_t*>(platform::mapHugePages(kHead + size));
    std::memcpy(mapping, &size, sizeof size);
    return mapping + kHead;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

std::size_t sizeOf(void* data) {
  std::size_t size = 0;
  std::memcpy(&size, static_cast<uint8_t*>(data) - kHead, sizeof size);
  return size;
}

// An array's memory goes back to the system at once: the platform keeps pages given back for the
// compiler's next buffers, and a Python process would otherwise hold hundreds of megabytes of arrays
// it freed long ago.
void unmapData(void* data) noexcept {
  if (data == nullptr) return;
  munmap(static_cast<uint8_t*>(data) - kHead, platform::roundedToHugePages(kHead + sizeOf(data)));
}

void* allocate(void*, std::size_t size) { return mapData(size); }

// Cleared here: the mapping may be pages the compiler gave back, which keep what it wrote.
void* allocateZeroed(void*, std::size_t count, std::size_t size) {
  if (size != 0 && count > SIZE_MAX / size) return nullptr;
  void* data = mapData(count * size);
  if (data != nullptr) std::memset(data, 0, count * size);
  return data;
}

void* reallocate(void*, void* data, std::size_t size) {
  if (data == nullptr) return mapData(size);
  void* moved = mapData(size);
  if (moved == nullptr) return nullptr;
  std::memcpy(moved, data, std::min(size, sizeOf(data)));
  unmapData(data);
  return moved;
}

void release(void*, void* data, std::size_t) { unmapData(data); }

PyDataMem_Handler handler = {"vexal_huge_pages", 1, {nullptr, allocate, allocateZeroed, reallocate, release}};

}  // namespace

PyObject* bigArrayMemory() {
  // Made once and kept for the life of the process: arrays made with it refer to it until they go.
  static PyObject* capsule = PyCapsule_New(&handler, "mem_handler", nullptr);
  return capsule;
}

void copyPastCaches(void* to, const void* from, std::size_t bytes) {
#if defined(__SSE2__)
  if (reinterpret_cast<uintptr_t>(to) % 16 == 0) {
    auto* out = static_cast<__m128i*>(to);
    const auto* in = static_cast<const uint8_t*>(from);
    const std::size_t vectors = bytes / 16;
    for (std::size_t i = 0; i < vectors; ++i)
      _mm_stream_si128(out + i, _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + 16 * i)));
    std::memcpy(static_cast<uint8_t*>(to) + 16 * vectors, in + 16 * vectors, bytes - 16 * vectors);
    return;
  }
#endif
  std::memcpy(to, from, bytes);
}

void finishCopies() {
#if defined(__SSE2__)
  _mm_sfence();
#endif
}

}  // namespace vexal::python

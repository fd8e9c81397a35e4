// Huge-page stretches given back and kept for the next buffers: warm while they may serve again soon.
#include "foundation/platform/HugePageMemory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace vexal::platform {
namespace {

/// The kilobytes the system counts as marked free ("LazyFree") in the mapping that holds `at`.
uint64_t lazyFreeKilobytes(const void* at) {
  const auto address = reinterpret_cast<uintptr_t>(at);
  std::ifstream smaps("/proc/self/smaps");
  bool inside = false;
  for (std::string line; std::getline(smaps, line);) {
    uintptr_t start = 0;
    uintptr_t end = 0;
    char dash = 0;
    std::istringstream range(line);
    if (range >> std::hex >> start >> dash >> end && dash == '-') {
      inside = start <= address && address < end;
    } else if (inside && line.rfind("LazyFree:", 0) == 0) {
      return std::stoull(line.substr(9));
    }
  }
  return 0;
}

TEST(KeptHugePages, StretchGivenBackStaysWarmUntilUnusedForTheWarmSpanOrBeyondTheWarmLimit) {
  releaseKeptHugePages();
  constexpr size_t size = 4 * hugePageSize;
  char* first = static_cast<char*>(mapHugePages(size));
  std::memset(first, 0x5a, size);
  unmapHugePages(first, size);
  // Given back, its pages stay as they are: the next buffer of its size takes it warm.
  EXPECT_EQ(warmHugePageBytes(), size);
  EXPECT_EQ(lazyFreeKilobytes(first), 0u);
  char* again = static_cast<char*>(mapHugePages(size));
  EXPECT_EQ(again, first);
  EXPECT_EQ(again[size - 1], 0x5a);
  unmapHugePages(again, size);

  // Warm stretches beyond the limit: the oldest is marked free for the system.
  constexpr size_t large = warmLimit;
  char* second = static_cast<char*>(mapHugePages(large));
  std::memset(second, 1, large);
  unmapHugePages(second, large);
  EXPECT_EQ(keptHugePageBytes(), size + large);
  EXPECT_LE(warmHugePageBytes(), warmLimit);

  // Unused for the warm span, the rest is marked free too.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (warmHugePageBytes() != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(warmHugePageBytes(), 0u);
  EXPECT_EQ(keptHugePageBytes(), size + large);
  releaseKeptHugePages();
  EXPECT_EQ(keptHugePageBytes(), 0u);
}

}  // namespace
}  // namespace vexal::platform

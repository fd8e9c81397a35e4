#include "awg/support/HugePageMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>
#include <numeric>
#include <vector>

namespace vexal::awg {
namespace {

struct Entry {
  uint64_t words[8];
};

using Entries = std::vector<Entry, HugePageAllocator<Entry>>;

TEST(HugePageAllocatorTest, AListGrowingPastAHugePageKeepsItsEntries) {
  // From heap buffers into mapped ones and, shrunk, back into the heap.
  Entries entries;
  const size_t count = 3 * hugePageSize / sizeof(Entry) + 17;
  for (size_t k = 0; k < count; ++k) entries.push_back({{k, k + 1, 0, 0, 0, 0, 0, k * 3}});
  for (size_t k = 0; k < count; k += 4099) {
    EXPECT_EQ(entries[k].words[0], k);
    EXPECT_EQ(entries[k].words[7], k * 3);
  }
  EXPECT_EQ(entries.back().words[1], count);
  entries.resize(10);
  entries.shrink_to_fit();
  ASSERT_EQ(entries.size(), 10u);
  EXPECT_EQ(entries[9].words[0], 9u);
}

TEST(HugePageAllocatorTest, LargeBuffersStartAtAHugePageAndAreWholeToTheRoundedSize) {
  for (size_t bytes : {hugePageSize, hugePageSize + 1, 5 * hugePageSize - 64}) {
    HugePageAllocator<char> allocator;
    char* data = allocator.allocate(bytes);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(data) % hugePageSize, 0u) << bytes;
    const size_t rounded = (bytes + hugePageSize - 1) / hugePageSize * hugePageSize;
    std::memset(data, 0x5a, rounded);
    EXPECT_EQ(data[rounded - 1], 0x5a);
    allocator.deallocate(data, bytes);
  }
}

TEST(HugePageAllocatorTest, ImpossibleSizesAreRefusedWithBadAlloc) {
  HugePageAllocator<Entry> allocator;
  EXPECT_THROW(allocator.allocate(SIZE_MAX / sizeof(Entry) + 1), std::bad_array_new_length);
  EXPECT_THROW(allocator.allocate(SIZE_MAX / sizeof(Entry)), std::bad_alloc);
  EXPECT_THROW(mapHugePages(SIZE_MAX - hugePageSize), std::bad_alloc);
}

TEST(HugePageMemoryTest, PagesGivenBackServeTheNextBuffersUpToTheLimit) {
  releaseKeptHugePages();
  ASSERT_EQ(keptHugePageBytes(), 0u);
  char* whole = static_cast<char*>(mapHugePages(4 * hugePageSize));
  std::memset(whole, 0x5a, 4 * hugePageSize);
  unmapHugePages(whole, 4 * hugePageSize);
  EXPECT_EQ(keptHugePageBytes(), 4 * hugePageSize);
  // split: the first buffer takes the front, the second the rest
  char* front = static_cast<char*>(mapHugePages(hugePageSize - 100));
  char* rest = static_cast<char*>(mapHugePages(3 * hugePageSize));
  EXPECT_EQ(front, whole);
  EXPECT_EQ(rest, whole + hugePageSize);
  EXPECT_EQ(keptHugePageBytes(), 0u);
  std::memset(rest, 1, 3 * hugePageSize);
  EXPECT_EQ(rest[3 * hugePageSize - 1], 1);
  // given back in either order, neighbours join and hold a buffer of their joint size
  unmapHugePages(rest, 3 * hugePageSize);
  unmapHugePages(front, hugePageSize - 100);
  EXPECT_EQ(mapHugePages(4 * hugePageSize), whole);
  unmapHugePages(whole, 4 * hugePageSize);
  // a buffer larger than every kept stretch is mapped afresh, and beyond the
  // limit what is given back goes to the system
  const size_t beyond = keptHugePageLimit + hugePageSize;
  char* large = static_cast<char*>(mapHugePages(beyond));
  EXPECT_EQ(keptHugePageBytes(), 4 * hugePageSize);
  large[beyond - 1] = 7;
  unmapHugePages(large, beyond);
  EXPECT_EQ(keptHugePageBytes(), 4 * hugePageSize);
  releaseKeptHugePages();
  EXPECT_EQ(keptHugePageBytes(), 0u);
}

}  // namespace
}  // namespace vexal::awg

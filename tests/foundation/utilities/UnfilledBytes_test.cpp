// Unfilled byte stores: growth keeps the stored bytes, and big stores are kept for the next ones.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "foundation/platform/HugePageMemory.h"
#include "foundation/utilities/UnfilledBytes.h"

namespace vexal {
namespace {

TEST(UnfilledBytes, ReservingKeepsTheStoredBytes) {
  struct Case {
    const char* name;
    std::size_t stored;
    std::size_t capacityBefore;
    std::size_t reserved;
    std::size_t capacityAfter;  // at least
  };
  const std::vector<Case> cases = {
      {"empty store grows", 0, 0, 100, 100},
      {"stored bytes move along", 1000, 1000, 5000, 5000},
      {"into a huge page and beyond", 3000, 3000, std::size_t{3} << 20, std::size_t{3} << 20},
      {"room enough: nothing moves", 10, 64, 32, 64},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UnfilledBytes bytes;
    bytes.reserve(c.capacityBefore);
    for (std::size_t i = 0; i < c.stored; ++i) bytes.push_back(static_cast<unsigned char>(i * 7));
    const unsigned char* before = bytes.data();
    reserveUnfilled(bytes, c.reserved);
    ASSERT_EQ(bytes.size(), c.stored);
    EXPECT_GE(bytes.capacity(), c.capacityAfter);
    if (c.reserved <= c.capacityBefore) EXPECT_EQ(bytes.data(), before);
    for (std::size_t i = 0; i < c.stored; ++i) ASSERT_EQ(bytes[i], static_cast<unsigned char>(i * 7)) << i;
  }
}

// A payload store of megabytes given back is kept for the next one instead of fresh pages.
TEST(UnfilledBytes, BigStoresAreKeptForTheNextOnes) {
  constexpr std::size_t kBytes = std::size_t{4} << 20;
  const std::size_t keptBefore = platform::keptHugePageBytes();
  {
    UnfilledBytes store;
    store.resize(kBytes);
  }
  EXPECT_GE(platform::keptHugePageBytes(), keptBefore + kBytes);
}

}  // namespace
}  // namespace vexal

// Unfilled byte stores: big stores are kept for the next ones.
#include <gtest/gtest.h>

#include <cstddef>

#include "foundation/platform/HugePageMemory.h"
#include "foundation/utilities/UnfilledBytes.h"

namespace vexal {
namespace {

// A store of megabytes given back is kept for the next one instead of fresh pages.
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

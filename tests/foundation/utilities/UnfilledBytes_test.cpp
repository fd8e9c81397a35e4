// Unfilled byte stores: big stores are kept for the next ones, and so are stores of a receive's size.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstring>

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

long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// A receive store of a megabyte given back is taken again by the next receive: its pages are in place,
// so filling it faults in nothing, where fresh heap memory faults on every page it is first written.
TEST(UnfilledBytes, ReceiveSizedStoresAreKeptWarmForTheNextOnes) {
  constexpr std::size_t kBytes = std::size_t{1} << 20;
  const unsigned char* first = nullptr;
  {
    UnfilledBytes store;
    store.resize(kBytes);
    std::memset(store.data(), 1, kBytes);
    first = store.data();
  }
  UnfilledBytes next;
  const long faultsBefore = minorFaults();
  next.resize(kBytes);
  std::memset(next.data(), 2, kBytes);
  const long faults = minorFaults() - faultsBefore;
  EXPECT_EQ(next.data(), first);
  // A fresh megabyte is 256 pages; a few faults may come from elsewhere in the process.
  EXPECT_LT(faults, 16);
}

}  // namespace
}  // namespace vexal

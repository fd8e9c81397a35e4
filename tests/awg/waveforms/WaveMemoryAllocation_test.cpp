// Wave memory allocation: fixed addresses behind the wave table header or in
// the mapped layout, the cache page table, and the FIFO allocator's placements.
#include "awg/device/DeviceConstants.h"
#include "awg/waveforms/CachePageTable.h"
#include "awg/waveforms/FifoWaveAllocator.h"
#include "awg/waveforms/WaveformExceptions.h"
#include "awg/waveforms/Wavetable.h"

#include <gtest/gtest.h>

namespace vexal::awg {
namespace {

using WaveformPtr = std::shared_ptr<Waveform>;

WaveformPtr addLoaded(Wavetable& table, uint64_t length, int32_t index = -1) {
  auto w = table.addGeneratedWaveform(Signal(std::vector<double>(length, 0.0), 1), "fixture",
                                      {Value(static_cast<int>(table.waveforms().size()))});
  w->load = true;
  w->index = index;
  return w;
}

TEST(FixedAllocation, AbsoluteLayoutPlacesByIndexBehindTheHeader) {
  DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
  CompileBudget budget;
  Wavetable table(constants, 0x1000, budget);
  WaveformPtr big = addLoaded(table, 3000, 2);   // 6000 bytes, 6016 rounded
  WaveformPtr first = addLoaded(table, 32, 0);   // 64 bytes
  WaveformPtr second = addLoaded(table, 32, 1);  // 64 bytes, fits behind the first
  WaveformPtr after = addLoaded(table, 32, 3);   // follows a waveform longer than a page
  table.setUsedWaveforms({big, first, second, after});
  table.allocate(false, false);
  // 84 + 4 x 32 bytes of header, rounded up to a page.
  EXPECT_EQ(table.dataStart(), 0x1000u + 4096u);
  EXPECT_EQ(first->address, 0x1000u + 4096u);
  EXPECT_EQ(second->address, 0x1000u + 4096u + 64u);
  EXPECT_EQ(big->address, 0x1000u + 4096u + 4096u);
  EXPECT_EQ(after->address, 0x1000u + 4096u + 12288u);
  EXPECT_EQ(first->alignment, 4096u);
  EXPECT_EQ(second->alignment, 64u);
  EXPECT_EQ(big->alignment, 4096u);
  EXPECT_EQ(after->alignment, 4096u);
  EXPECT_EQ(table.nextAddress(), 0x1000u + 4096u + 12288u + 64u);
  // Page table: the second shares the first's page, so only the first is cached there.
  EXPECT_TRUE(first->cached);
  EXPECT_FALSE(second->cached);
  EXPECT_TRUE(big->cached);
  EXPECT_TRUE(after->cached);
}

TEST(FixedAllocation, HeaderOfThreeWaveformsTakesOnePage) {
  DeviceConstants constants = getDeviceConstants(DeviceType::BRALOQA);
  CompileBudget budget;
  Wavetable table(constants, 0, budget);
  WaveformPtr a = addLoaded(table, 16, 0), b = addLoaded(table, 16, 1), c = addLoaded(table, 16, 2);
  table.setUsedWaveforms({a, b, c});
  table.allocate(false, false);
  EXPECT_EQ(a->address, 4096u);  // 84 + 3 x 32 = 180 bytes, rounded up to a page
  EXPECT_EQ(b->address, 4096u + 64u);
  EXPECT_EQ(c->address, 4096u + 128u);
}

TEST(FixedAllocation, MappedLayoutPlacesInListOrderWithoutHeader) {
  DeviceConstants constants = getDeviceConstants(DeviceType::FENWYQA);
  CompileBudget budget;
  Wavetable table(constants, 0, budget);
  WaveformPtr a = addLoaded(table, 32, 1), b = addLoaded(table, 4000, 0), c = addLoaded(table, 32, 2);
  table.setUsedWaveforms({a, b, c});
  table.allocate(false, true);
  EXPECT_EQ(table.dataStart(), 0u);
  EXPECT_EQ(a->address, 0u);
  EXPECT_EQ(b->address, 4096u);  // 8000 bytes do not fit behind a in its page
  EXPECT_EQ(c->address, 4096u + 8000u + 192u) << "a waveform longer than a page is followed on the next page";
}

TEST(CachePageTable, PlacementCutsSizesAndRefusesTakenOrOverrunningPages) {
  CachePageTable pages(16384, 4096, 2);
  EXPECT_EQ(pages.place(0, 0), 0u);
  EXPECT_EQ(pages.place(100, 9000), 8192u);  // cut to two pages' worth, which spans pages 0 to 2
  EXPECT_TRUE(pages.isMapped(4095));
  EXPECT_TRUE(pages.isMapped(8192));
  EXPECT_EQ(pages.freePages(), 1u);
  EXPECT_EQ(pages.place(16384 + 4096, 100), 0u) << "page 1 is taken";
  EXPECT_FALSE(pages.isMapped(16384)) << "page 0 holds address 0, not 16384";
  EXPECT_EQ(pages.place(12288, 4097), 0u) << "would run past the capacity";
  EXPECT_EQ(pages.place(12288, 4096), 4096u);
  EXPECT_EQ(pages.freePages(), 0u);
}

/// The FIFO allocator over a small cache of eight pages.
class FifoAllocator : public ::testing::Test {
 protected:
  FifoAllocator() {
    constants_ = getDeviceConstants(DeviceType::DORVIK);
    constants_.cacheSize = 8 * 4096;
  }
  DeviceConstants constants_;
};

TEST_F(FifoAllocator, FreePagesStepThroughTakenPagesOnePageAtATime) {
  FifoWaveAllocator allocator(constants_, 0);
  WaveBlock filler = allocator.placeAvoiding(40000, {});
  EXPECT_EQ(filler.start, 0u);
  EXPECT_FALSE(filler.cached);
  WaveBlock big = allocator.placeOnFreePages(6000);  // first candidate rounded up to two pages
  EXPECT_EQ(big.start, 40960u);
  EXPECT_TRUE(big.cached);
  WaveBlock small = allocator.placeOnFreePages(100);  // one-page steps
  EXPECT_EQ(small.start, 49152u);
  WaveBlock gap = allocator.placeAvoiding(20000, {});
  EXPECT_EQ(gap.start, 53248u);
  // From 73728 (page 2) the candidates 77824 (page 3) and 81920 (page 4) are
  // taken; 86016 maps pages 5 and 6.
  WaveBlock stepped = allocator.placeOnFreePages(6000);
  EXPECT_EQ(stepped.start, 86016u);
  EXPECT_EQ(stepped.end, 92016u);
  EXPECT_TRUE(stepped.cached);
  EXPECT_EQ(allocator.pagesOf(stepped), (std::set<uint32_t>{5, 6}));
  ASSERT_EQ(allocator.blocks().size(), 5u);
  EXPECT_EQ(allocator.blocks().back().start, 86016u);
}

TEST_F(FifoAllocator, SmallWaveformsShareAMappedPage) {
  FifoWaveAllocator allocator(constants_, 0);
  EXPECT_FALSE(allocator.placeInMappedPage(64).found) << "nothing is mapped yet";
  WaveBlock first = allocator.placeOnFreePages(100);
  EXPECT_EQ(first.start, 0u);
  WaveBlock shared = allocator.placeInMappedPage(64);
  EXPECT_TRUE(shared.found);
  EXPECT_EQ(shared.start, 128u);  // the gap start rounded up to the wave alignment
  EXPECT_FALSE(shared.cached);
  EXPECT_FALSE(allocator.placeInMappedPage(4000).found) << "the rest of the page is too small";
}

TEST_F(FifoAllocator, AFullPageTableStillGivesUncachedBlocks) {
  FifoWaveAllocator allocator(constants_, 0);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(allocator.placeOnFreePages(8192).cached);
  WaveBlock late = allocator.placeOnFreePages(8192);
  EXPECT_TRUE(late.found);
  EXPECT_FALSE(late.cached);
  EXPECT_EQ(late.start, 32768u);
}

TEST_F(FifoAllocator, AvoidingFixedPages) {
  FifoWaveAllocator allocator(constants_, 0);
  // Pages 0 and 1 are fixed: the first candidate whose two pages avoid them is page 2.
  WaveBlock block = allocator.placeAvoiding(100, {0, 1});
  EXPECT_EQ(block.start, 8192u);
  EXPECT_FALSE(block.cached);
}

TEST(FifoAllocation, FixedWaveformsFirstThenTheRest) {
  DeviceConstants constants = getDeviceConstants(DeviceType::DORVIK);
  CompileBudget budget;
  Wavetable table(constants, 100, budget);
  WaveformPtr plain = addLoaded(table, 32);
  WaveformPtr fixed = addLoaded(table, 3000);
  fixed->fixedAllocation = true;
  WaveformPtr empty = addLoaded(table, 0);
  table.setUsedWaveforms({plain, fixed, empty});
  table.assignWaveformAllocationSizes();
  EXPECT_EQ(fixed->allocationSize, 6016u);
  table.allocate(true, true);
  EXPECT_EQ(fixed->address, 8192u);  // 100 rounded up to two pages
  EXPECT_TRUE(fixed->cached);
  EXPECT_EQ(plain->address, 8192u + 6016u) << "shares the fixed waveform's last mapped page";
  EXPECT_FALSE(plain->cached);
  EXPECT_EQ(empty->address, 0u) << "nothing is placed for an empty waveform";
  EXPECT_EQ(table.nextAddress(), 8192u + 6016u + 64u);
}

TEST(FifoAllocation, RegionWithoutRoomFails) {
  DeviceConstants constants = getDeviceConstants(DeviceType::DORVIK);
  CompileBudget budget;
  Wavetable table(constants, 0xFFFF0000u, budget);
  WaveformPtr fixed = addLoaded(table, 0x10000);
  fixed->fixedAllocation = true;
  table.setUsedWaveforms({fixed});
  table.assignWaveformAllocationSizes();
  try {
    table.allocate(true, true);
    ADD_FAILURE() << "no failure";
  } catch (const WavetableException& e) {
    EXPECT_STREQ(e.what(), "Waveform allocation error: Waveforms requiring fixed allocation exceed cache memory size");
  }
  fixed->fixedAllocation = false;
  try {
    table.allocate(true, true);
    ADD_FAILURE() << "no failure";
  } catch (const WavetableException& e) {
    EXPECT_STREQ(e.what(), "Waveform allocation error: Out of memory");
  }
}

}  // namespace
}  // namespace vexal::awg

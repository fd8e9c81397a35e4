// Block memory of a compilation's lists: kept texts, pieces reused, large pieces given back, lists over it.
#include "awg/support/BlockMemory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <set>
#include <string>
#include <vector>

namespace vexal::awg {
namespace {

// Each text holds its own number and 0 to 39 plus signs, so lengths vary and a view onto the wrong
// bytes shows. The comparison waits until the last text is kept, because damage to an early one
// could come from any later block. `texts` moves its strings as it grows, so a view into them
// would not last.
TEST(BlockMemory, KeptTextsStayIntactAcrossManyBlocks) {
  BlockMemory memory;
  std::vector<std::string> texts;
  std::vector<std::string_view> kept;
  for (int k = 0; k < 20000; ++k) {
    texts.push_back("x" + std::to_string(k) + std::string(static_cast<size_t>(k % 40), '+'));
    kept.push_back(memory.keep(texts.back()));
  }
  EXPECT_GT(memory.blockCount(), 1u);
  for (size_t k = 0; k < texts.size(); ++k) ASSERT_EQ(kept[k], texts[k]) << k;
  EXPECT_TRUE(memory.keep("").empty());
}

TEST(BlockMemory, PiecesAreAlignedAndABlockGivenBackIsReusedForItsSize) {
  BlockMemory memory;
  memory.keep("abc");  // leaves the next free byte unaligned
  void* a = memory.allocate(512, 8);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
  memory.release(a, 512);
  // Must come before the next request for 512: had the 256 bytes been cut from the released piece,
  // `a` could not come back whole.
  EXPECT_NE(memory.allocate(256, 8), a);  // kept for its own size
  EXPECT_EQ(memory.allocate(512, 8), a);
  EXPECT_NE(memory.allocate(512, 8), a);
}

TEST(BlockMemory, EveryPieceGivenBackIsReusedBeforeTheMemoryGrows) {
  BlockMemory memory;
  std::set<void*> first;
  for (int k = 0; k < 1000; ++k) first.insert(memory.allocate(480, 8));
  const size_t blocks = memory.blockCount();
  for (void* piece : first) memory.release(piece, 480);
  std::set<void*> second;
  for (int k = 0; k < 1000; ++k) second.insert(memory.allocate(480, 8));
  // Compared as sets, since pieces may come back in any order. A piece handed out twice in the
  // second round would leave `second` smaller than `first`.
  EXPECT_EQ(second, first);
  EXPECT_EQ(memory.blockCount(), blocks);
}

TEST(BlockMemory, AClosedMemoryTakesNothingBack) {
  BlockMemory memory;
  void* piece = memory.allocate(480, 8);
  memory.close();
  // For `char` the count 480 is also the byte size, matching the allocation above.
  BlockAllocator<char>(memory).deallocate(static_cast<char*>(piece), 480);
  EXPECT_NE(memory.allocate(480, 8), piece);
}

TEST(BlockMemory, GrowsPastThePoolInLargerBlocksAndKeepsWhatItHolds) {
  BlockMemory memory;
  constexpr size_t pieceSize = 1024, pieces = 12 * 1024;  // 12 MB
  std::vector<uint32_t*> held;
  for (size_t k = 0; k < pieces; ++k) {
    held.push_back(static_cast<uint32_t*>(memory.allocate(pieceSize, 8)));
    std::fill_n(held.back(), pieceSize / sizeof(uint32_t), static_cast<uint32_t>(k));
  }
  // The quotient is the block count if every block had the base size, so fewer blocks means that
  // later ones are larger.
  EXPECT_LT(memory.blockCount(), pieces * pieceSize / BlockMemory::blockSize);
  for (size_t k = 0; k < pieces; ++k) {
    ASSERT_EQ(held[k][0], k);
    // First and last word are both checked, so an overlap with a neighbour at either end shows.
    ASSERT_EQ(held[k][pieceSize / sizeof(uint32_t) - 1], k);
  }
}

TEST(BlockMemory, LargePiecesHaveMemoryOfTheirOwnAndGoBackAtOnce) {
  BlockMemory memory;
  const size_t blocks = memory.blockCount();
  void* large = memory.allocate(BlockMemory::blockSize, 8);
  std::fill_n(static_cast<char*>(large), BlockMemory::blockSize, 'x');
  EXPECT_EQ(memory.blockCount(), blocks);  // not a block of the arena
  memory.release(large, BlockMemory::blockSize);
  void* small = memory.allocate(64, 8);
  EXPECT_NE(small, nullptr);
}

TEST(BlockMemory, ListsOverItKeepTheirOrderThroughErasesAndRegrowth) {
  BlockMemory memory;
  // Declared after `memory`, so the list is destroyed first and can still give its pieces back.
  std::deque<int64_t, BlockAllocator<int64_t>> list{BlockAllocator<int64_t>(memory)};
  std::deque<int64_t> expected;
  for (int64_t k = 0; k < 100000; ++k) {
    list.push_back(k);
    expected.push_back(k);
    if (k % 7 == 0 && list.size() >= 2) {
      // Erases next to the end, and below next to the front, make the deque shift entries on
      // either side. At k = 0 the list has one entry and nothing is erased.
      list.erase(list.end() - 2);
      expected.erase(expected.end() - 2);
    }
    if (k % 1000 == 999) {
      list.erase(list.begin() + 3);
      expected.erase(expected.begin() + 3);
    }
    if (k % 5000 == 4999)
      for (int n = 0; n < 300; ++n) {
        list.pop_back();
        expected.pop_back();
      }
  }
  // Sizes must match first, as `std::equal` reads as many entries from `expected` as `list` has.
  ASSERT_EQ(list.size(), expected.size());
  EXPECT_TRUE(std::equal(list.begin(), list.end(), expected.begin()));
}

}  // namespace
}  // namespace vexal::awg

// The flow graph's memory: kept texts, list blocks reused, large pieces given back, lists over it.
#include "awg/backend/FlowGraphMemory.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace vexal::awg {
namespace {

TEST(FlowGraphMemory, KeptTextsStayIntactAcrossManyBlocks) {
  FlowGraphMemory memory;
  std::vector<std::string> texts;
  // The views must point into the memory's own copies: the vector of strings moves its elements as
  // it grows, which would leave views of short strings dangling.
  std::vector<std::string_view> kept;
  for (int k = 0; k < 20000; ++k) {
    texts.push_back("x" + std::to_string(k) + std::string(static_cast<size_t>(k % 40), '+'));
    kept.push_back(memory.keep(texts.back()));
  }
  // Makes sure the texts really crossed from one block into another; otherwise the comparison
  // below would prove little.
  EXPECT_GT(memory.blockCount(), 1u);
  for (size_t k = 0; k < texts.size(); ++k) ASSERT_EQ(kept[k], texts[k]) << k;
  EXPECT_TRUE(memory.keep("").empty());
}

TEST(FlowGraphMemory, PiecesAreAlignedAndABlockGivenBackIsReusedForItsSize) {
  FlowGraphMemory memory;
  memory.keep("abc");  // leaves the next free byte unaligned
  void* a = memory.allocate(512, 8);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 8, 0u);
  memory.release(a, 512);
  EXPECT_NE(memory.allocate(256, 8), a);  // kept for its own size
  EXPECT_EQ(memory.allocate(512, 8), a);
  // The one piece given back has been handed out again, so a further request of that size must get
  // a different address.
  EXPECT_NE(memory.allocate(512, 8), a);
}

TEST(FlowGraphMemory, LargePiecesHaveMemoryOfTheirOwnAndGoBackAtOnce) {
  FlowGraphMemory memory;
  const size_t blocks = memory.blockCount();
  void* large = memory.allocate(FlowGraphMemory::blockSize, 8);
  // Writes every byte, so a piece shorter than asked for can show up.
  std::fill_n(static_cast<char*>(large), FlowGraphMemory::blockSize, 'x');
  EXPECT_EQ(memory.blockCount(), blocks);  // not a block of the arena
  memory.release(large, FlowGraphMemory::blockSize);
  void* small = memory.allocate(64, 8);
  EXPECT_NE(small, nullptr);
}

TEST(FlowGraphMemory, ListsOverItKeepTheirOrderThroughErasesAndRegrowth) {
  FlowGraphMemory memory;
  // The memory is declared before the list and so outlives it, as the list still gives its pieces
  // back when destroyed.
  std::deque<int64_t, FlowGraphAllocator<int64_t>> list{FlowGraphAllocator<int64_t>(memory)};
  std::deque<int64_t> expected;
  for (int64_t k = 0; k < 100000; ++k) {
    list.push_back(k);
    expected.push_back(k);
    // The erases near the end, near the front and the runs of pops make the list shrink and grow
    // at its edges. At k = 7 the value 6 goes; at k = 999 the value 3. Pushes far outnumber
    // removals, so no pop meets an empty list.
    if (k % 7 == 0 && list.size() >= 2) {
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
  ASSERT_EQ(list.size(), expected.size());
  EXPECT_TRUE(std::equal(list.begin(), list.end(), expected.begin()));
}

}  // namespace
}  // namespace vexal::awg

// Arenas of a compilation: kept texts, pieces reused, large pieces given back, lists and objects in them.
#include "awg/support/Arena.h"
#include "awg/support/CompileBudget.h"
#include "awg/support/ThreadStore.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace vexal::awg {
namespace {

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
  EXPECT_EQ(second, first);
  EXPECT_EQ(memory.blockCount(), blocks);
}

// Lists over the memory that go before it give their pieces back as they
// go (no protocol for their owner): the next lists of the same sizes reuse
// them instead of growing the memory.
TEST(BlockMemory, ListsThatGoFirstGiveTheirPiecesBack) {
  BlockMemory memory;
  using List = std::deque<int64_t, BlockAllocator<int64_t>>;
  auto fill = [&memory] {
    auto list = std::make_unique<List>(BlockAllocator<int64_t>(memory));
    for (int64_t k = 0; k < 20000; ++k) list->push_back(k);
    return list;
  };
  fill().reset();
  const size_t blocks = memory.blockCount();
  for (int round = 0; round < 5; ++round) {
    auto list = fill();
    EXPECT_EQ(list->back(), 19999);
  }
  EXPECT_EQ(memory.blockCount(), blocks);
}

TEST(BlockMemory, GrowsPastThePoolInLargerBlocksAndKeepsWhatItHolds) {
  BlockMemory memory;
  constexpr size_t pieceSize = 1024, pieces = 12 * 1024;  // 12 MB
  std::vector<uint32_t*> held;
  for (size_t k = 0; k < pieces; ++k) {
    held.push_back(static_cast<uint32_t*>(memory.allocate(pieceSize, 8)));
    std::fill_n(held.back(), pieceSize / sizeof(uint32_t), static_cast<uint32_t>(k));
  }
  EXPECT_LT(memory.blockCount(), pieces * pieceSize / PooledBlocks::blockSize);
  for (size_t k = 0; k < pieces; ++k) {
    ASSERT_EQ(held[k][0], k);
    ASSERT_EQ(held[k][pieceSize / sizeof(uint32_t) - 1], k);
  }
}

TEST(BlockMemory, LargePiecesHaveMemoryOfTheirOwnAndGoBackAtOnce) {
  BlockMemory memory;
  const size_t blocks = memory.blockCount();
  void* large = memory.allocate(PooledBlocks::blockSize, 8);
  std::fill_n(static_cast<char*>(large), PooledBlocks::blockSize, 'x');
  EXPECT_EQ(memory.blockCount(), blocks);  // not a block of the arena
  memory.release(large, PooledBlocks::blockSize);
  void* small = memory.allocate(64, 8);
  EXPECT_NE(small, nullptr);
}

TEST(BlockMemory, ListsOverItKeepTheirOrderThroughErasesAndRegrowth) {
  BlockMemory memory;
  std::deque<int64_t, BlockAllocator<int64_t>> list{BlockAllocator<int64_t>(memory)};
  std::deque<int64_t> expected;
  for (int64_t k = 0; k < 100000; ++k) {
    list.push_back(k);
    expected.push_back(k);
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

/// Counts its destructions, to show that each object goes exactly once.
struct Counted {
  explicit Counted(int& gone) : gone(&gone) {}
  ~Counted() { ++*gone; }
  int* gone;
  std::vector<int> held = std::vector<int>(3, 1);  // memory of its own, which must go back too
};

/// Throws from its constructor on the `failAt`-th object.
struct Failing {
  Failing(int& made, int& gone, int failAt) : gone(&gone) {
    if (++made == failAt) throw std::runtime_error("refused");
  }
  ~Failing() { ++*gone; }
  int* gone;
};

// An arena charged to a budget holds every block it takes, from when it
// takes it until it gives it back, as what it is for; a block that would take
// the budget past its limit is given back at once, and everything goes back
// with the arena, even when the budget is gone before it.
TEST(BlockMemory, AChargedArenaHoldsEachBlockUntilItGivesItBack) {
  constexpr uint64_t block = PooledBlocks::blockSize;
  CompileLimits limits;
  limits.heldMemory = 3 * block;
  auto budget = std::make_unique<CompileBudget>();
  budget->start(limits, 0);
  const std::shared_ptr<HeldAccount> account = budget->account();
  auto memory = std::make_unique<BlockMemory>();
  memory->allocate(64, 8);  // taken before the charge, held from it on
  memory->chargeTo(*budget, Holding::flowGraph);
  EXPECT_EQ(budget->held(Holding::flowGraph), block);
  void* large = memory->allocate(block, 8);
  EXPECT_EQ(budget->held(Holding::flowGraph), 2 * block);
  memory->release(large, block);
  EXPECT_EQ(budget->held(Holding::flowGraph), block);
  auto fillTo = [&](size_t blocks) {
    while (memory->blockCount() < blocks) memory->allocate(block / 4, 8);
  };
  fillTo(2);
  EXPECT_EQ(budget->held(), 2 * block);
  fillTo(3);
  EXPECT_EQ(budget->held(), 3 * block);
  EXPECT_THROW(fillTo(4), CompileLimitException);
  EXPECT_EQ(memory->blockCount(), 3u);
  EXPECT_EQ(budget->held(), 3 * block);
  budget.reset();
  memory.reset();
  EXPECT_EQ(account->total, 0u);

  // Objects are held by their arena's blocks as well.
  CompileBudget objects;
  {
    ObjectArena<std::string> arena;
    arena.chargeTo(objects, Holding::programNodes);
    arena.make("x");
    EXPECT_EQ(objects.held(Holding::programNodes), GrowingBlocks::firstBlockSize);
  }
  EXPECT_EQ(objects.held(), 0u);
}

// Objects of an object arena live side by side in the order they were made,
// keep their addresses as the arena grows over many blocks, and are destroyed
// once each with the arena; one whose constructor throws is neither kept nor
// destroyed.
TEST(ObjectArenaTest, ObjectsStayPutAndGoOnceWithTheArena) {
  int gone = 0;
  {
    ObjectArena<Counted> arena;
    std::vector<Counted*> made;
    for (int k = 0; k < 100000; ++k) made.push_back(arena.make(gone));
    EXPECT_EQ(arena.size(), made.size());
    EXPECT_EQ(reinterpret_cast<char*>(made[1]) - reinterpret_cast<char*>(made[0]),
              static_cast<ptrdiff_t>(sizeof(Counted)));
    EXPECT_EQ(std::set<Counted*>(made.begin(), made.end()).size(), made.size());
    for (Counted* c : made) ASSERT_EQ(c->held.size(), 3u);
    EXPECT_EQ(gone, 0);
  }
  EXPECT_EQ(gone, 100000);

  int made = 0, failedGone = 0;
  {
    ObjectArena<Failing> arena;
    arena.make(made, failedGone, 3);
    arena.make(made, failedGone, 3);
    EXPECT_THROW(arena.make(made, failedGone, 3), std::runtime_error);
    arena.make(made, failedGone, 3);
    EXPECT_EQ(arena.size(), 3u);
  }
  EXPECT_EQ(failedGone, 3);
}

int disposed = 0;
void countDisposed(int* item) noexcept {
  ++disposed;
  delete item;
}
using Store = ThreadStore<int, 2, countDisposed>;

// A thread keeps what it gave back up to the store's capacity and hands out
// the last given first; what does not fit, and what the store holds when the
// thread ends, is disposed of. Another thread has a store of its own.
TEST(ThreadStoreTest, KeepsUpToItsCapacityPerThreadAndDisposesOfTheRest) {
  disposed = 0;  // counted anew when the test is repeated
  std::thread([] {
    EXPECT_EQ(Store::take(), nullptr);
    int* a = new int(1);
    int* b = new int(2);
    Store::give(a);
    Store::give(b);
    Store::give(new int(3));
    EXPECT_EQ(disposed, 1);
    std::thread([] { EXPECT_EQ(Store::take(), nullptr); }).join();
    EXPECT_EQ(Store::take(), b);
    Store::give(b);
  }).join();
  EXPECT_EQ(disposed, 3);
}

}  // namespace
}  // namespace vexal::awg

// The waveform cache model: positions, gaps, splitting, direct mode and delayed release.
#include "awg/backend/Cache.h"
#include "awg/waveforms/Waveform.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vexal::awg {
namespace {

// The waveform is handed a pointer to the constants, so they are static: the pointer stays good
// after the helper returns, and all the test waveforms share one copy.
std::shared_ptr<Waveform> wave(const std::string& name) {
  static const DeviceConstants constants = getDeviceConstants(DeviceType::FENWYQA);
  return std::make_shared<Waveform>(name, WaveformKind::Generated, &constants);
}

TEST(CacheTest, BlocksFollowOneAnother) {
  // With a granularity of 1 no size is rounded up, so each position is the plain sum of the sizes
  // before it: 0, 100, then 100 + 200 = 300.
  Cache c(1000, 1, false);
  EXPECT_EQ(c.allocateBlock(100, wave("a"), 0)->position, 0u);
  EXPECT_EQ(c.allocateBlock(200, wave("b"), 0)->position, 100u);
  EXPECT_EQ(c.allocateBlock(50, wave("c"), 0)->position, 300u);
  EXPECT_EQ(c.blocks().size(), 3u);
}

TEST(CacheTest, GapSearchTable) {
  struct Case {
    uint32_t size;
    int64_t position;  // -1: cache memory full
  };
  // Five blocks of 100 fill the 500, so only the two gaps can serve. 100 fits the first gap
  // exactly and 50 also takes the first; 150 fails although 200 are free in total, because block c
  // keeps the gaps apart.
  for (const Case& k : {Case{100, 100}, Case{50, 100}, Case{150, -1}}) {
    Cache c(500, 1, false);
    c.allocateBlock(100, wave("a"), 0);
    auto b = c.allocateBlock(100, wave("b"), 0);
    c.allocateBlock(100, wave("c"), 0);
    auto d = c.allocateBlock(100, wave("d"), 0);
    c.allocateBlock(100, wave("e"), 0);
    b->state = CachePointer::free;  // gap 100..199
    d->state = CachePointer::free;  // gap 300..399
    if (k.position < 0) {
      try {
        c.getBestPosition(k.size, false);
        FAIL();
      } catch (const CacheException& e) {
        EXPECT_STREQ(e.what(), "cache memory full");
      }
    } else {
      EXPECT_EQ(c.getBestPosition(k.size, false)->position, static_cast<uint32_t>(k.position));
    }
  }
}

TEST(CacheTest, FreeAndLockedBlocksDoNotLimitAndAreReplaced) {
  Cache c(300, 1, false);
  auto a = c.allocateBlock(100, wave("a"), 0);
  auto b = c.allocateBlock(100, wave("b"), 0);
  auto locked = c.allocateBlock(100, wave("l"), 0);
  // The mark alone takes this block out of the search; its state is left as allocated. The new
  // block then covers 100..249, which overlaps b at 100..199 and the locked one at 200..299, so
  // both leave the list.
  locked->waveform->placementMark = true;
  b->state = CachePointer::free;
  // no room after the last block; the search counts only block a, so the new
  // block goes behind it, over the free and the locked block
  auto n = c.allocateBlock(150, wave("n"), 0);
  EXPECT_EQ(n->position, 100u);
  EXPECT_FALSE(c.contains(locked));
  EXPECT_FALSE(c.contains(b));
  EXPECT_TRUE(c.contains(a));
  EXPECT_EQ(c.blocks().size(), 2u);
}

TEST(CacheTest, DirectModeKeepsOnlyTheLastBlock) {
  Cache c(1000, 64, true);
  c.allocateBlock(100, wave("a"), 0);
  auto b = c.allocateBlock(300, wave("b"), 0);
  EXPECT_EQ(b->position, 0u);
  // 300 is rounded up to the next multiple of 64, 5 * 64 = 320.
  EXPECT_EQ(b->size, 320u);
  ASSERT_EQ(c.blocks().size(), 1u);
  EXPECT_EQ(c.blocks()[0], b);
}

TEST(CacheTest, LargeWaveformIsSplitIntoAlternatingHalves) {
  Cache c(8192, 64, false);
  // a share of 1000: 8192 - 7192 in use, one path
  c.allocateBlock(7168, wave("big"), 0);
  c.allocateBlock(24, wave("small"), 0);
  auto split = c.allocate(wave("w"), 3000, 1, false);
  // Each half is 768 / 2 = 384 long, and 3000 needs 8 such parts (8 * 384 = 3072). The mask has
  // zeros just in the bits where the start addresses of the two halves differ.
  EXPECT_EQ(split->size, 768u);
  EXPECT_EQ(split->parts, 8u);
  EXPECT_EQ(split->toggleMask, ~(split->position ^ (split->position + 384)));
  // In an empty cache the same waveform fits its share and stays in one part.
  Cache whole(8192, 64, false);
  EXPECT_EQ(whole.allocate(wave("w"), 3000, 1, false)->parts, 1u);
}

TEST(CacheTest, ZeroShareIsAnArgumentError) {
  Cache full(1000, 1, false);
  full.allocateBlock(1000, wave("all"), 0);
  EXPECT_THROW(full.allocate(wave("w"), 10, 1, false), std::invalid_argument);
  Cache empty(1000, 1, false);
  // Here the cache has room, but the path count of 0 leaves no share to work with.
  EXPECT_THROW(empty.allocate(wave("w"), 10, 0, false), std::invalid_argument);
  // a whole load needs no share
  Cache room(1000, 1, false);
  room.allocateBlock(990, wave("most"), 0);
  EXPECT_NO_THROW(room.allocate(wave("w"), 10, 1, true));
}

TEST(CacheTest, DelayedRelease) {
  Cache c(1000, 1, false);
  auto a = c.allocateBlock(100, wave("a"), 0);
  auto b = c.allocateBlock(100, wave("b"), 0);
  // A release takes effect in two steps: the call only marks the block, and the next release, of
  // whichever block, settles the mark. A count of 3 ends in free, a count of 0 in inUse.
  c.release(a, 3);
  EXPECT_EQ(a->state, CachePointer::freeAtNextRelease);
  c.release(b, 0);
  EXPECT_EQ(a->state, CachePointer::free);
  EXPECT_EQ(b->state, CachePointer::keepAtNextRelease);
  c.release(a, 3);
  EXPECT_EQ(b->state, CachePointer::inUse);
  try {
    c.release(nullptr, 3);
    FAIL();
  } catch (const CacheException& e) {
    EXPECT_STREQ(e.what(), "tried to play a NULL pointer");
  }
  // A refresh puts the block back in use even though its latest release, with a count of 3, had
  // marked it for freeing.
  c.refresh(a);
  EXPECT_EQ(a->state, CachePointer::inUse);
}

}  // namespace
}  // namespace vexal::awg

/*
 * Exercises a repository that hands out memory blocks, remembers their addresses and refuses to
 * free or resize an address it does not hold. Refusals go through expectUntracked, so the
 * exception text and code are compared in one place. The tests on the end of life open a
 * RecordedLog first and destroy the repository in an inner scope, because a leak record is written
 * during destruction and the recorder must still be listening.
 */
#include "foundation/PointerRepository.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <new>

#include "RecordedLog.h"
#include "foundation/Exceptions.h"

namespace vexal {
namespace {

using testing::RecordedLog;

// A call that returns normally is recorded as a failure without ending the test; an exception of
// another type passes through to the test runner.
void expectUntracked(const std::function<void()>& call) {
  try {
    call();
    ADD_FAILURE() << "untracked address accepted";
  } catch (const QVException& e) {
    EXPECT_STREQ(e.what(), "Attempt to free untracked memory.");
    EXPECT_EQ(e.errorCode(), 0x8000);
  }
}

TEST(PointerRepositoryTest, TracksBlocksUntilFreed) {
  PointerRepository repository;
  void* block = repository.allocate(16);
  ASSERT_NE(block, nullptr);
  std::memset(block, 0xAB, 16);
  EXPECT_TRUE(repository.isTracked(block));
  repository.deallocate(block);
  EXPECT_FALSE(repository.isTracked(block));
  expectUntracked([&] { repository.deallocate(block); });
}

TEST(PointerRepositoryTest, RefusesForeignAndNullAddresses) {
  PointerRepository repository;
  int local = 0;
  void* tracked = repository.allocate(4);
  expectUntracked([&] { repository.deallocate(&local); });
  expectUntracked([&] { repository.deallocate(nullptr); });
  EXPECT_TRUE(repository.isTracked(tracked));
}

TEST(PointerRepositoryTest, ReallocateReplacesTheBlock) {
  PointerRepository repository;
  void* old = repository.allocate(8);
  void* other = repository.allocate(8);
  void* grown = repository.reallocate(old, 4096);
  ASSERT_NE(grown, nullptr);
  // Writes the full new size, so a block that is too short shows up under a memory checker.
  std::memset(grown, 0, 4096);
  EXPECT_TRUE(repository.isTracked(grown));
  EXPECT_TRUE(repository.isTracked(other));
  // The block may grow in place; the old address is then the new one and rightly still tracked.
  if (grown != old) {
    EXPECT_FALSE(repository.isTracked(old));
  }
  repository.deallocate(grown);
  repository.deallocate(other);
}

TEST(PointerRepositoryTest, ReallocatingAnUntrackedAddressAllocatesNothing) {
  RecordedLog log;
  {
    PointerRepository repository;
    int local = 0;
    expectUntracked([&] { repository.reallocate(&local, 64); });
  }
  // Nothing was tracked, so the repository ends without a leak record.
  EXPECT_TRUE(log.entries().empty());
}

TEST(PointerRepositoryTest, FailedReallocationKeepsTheOldBlock) {
  PointerRepository repository;
  void* block = repository.allocate(8);
  // Seven letters and the terminator fill the 8 bytes exactly.
  std::memcpy(block, "payload", 8);
  EXPECT_THROW(repository.reallocate(block, std::numeric_limits<std::size_t>::max() / 2), std::bad_alloc);
  ASSERT_TRUE(repository.isTracked(block));
  EXPECT_STREQ(static_cast<const char*>(block), "payload");
  repository.deallocate(block);
}

TEST(PointerRepositoryTest, EndOfLifeReportsAndFreesLeaks) {
  RecordedLog log;
  {
    PointerRepository repository;
    repository.allocate(1);
    void* freed = repository.allocate(2);
    repository.allocate(3);
    repository.deallocate(freed);
  }
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].first, logging::Severity::info);
  // Three blocks less the freed one leave 2, reported together in a single record.
  EXPECT_EQ(entries[0].second,
            "Memory leak detected: 2 pointers are still in repository on lifecycle end. They will be forcibly freed.");
}

TEST(PointerRepositoryTest, EmptyRepositoryEndsSilently) {
  RecordedLog log;
  { PointerRepository repository; }
  EXPECT_TRUE(log.entries().empty());
}

}  // namespace
}  // namespace vexal

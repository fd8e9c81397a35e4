/*
 * Memory blocks are obtained, resized and freed through PointerRepository, and these tests pin
 * which addresses it accepts and what it reports when it ends. Calls with an address it does not
 * hold must throw and leave its other blocks alone. Tests about the end-of-life record put the
 * repository in an inner scope, so its destructor has run before the captured console text is
 * read.
 */
#include "foundation/utilities/PointerRepository.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <limits>
#include <new>

#include "foundation/Exceptions.h"
#include "support/LoggingFixture.h"

namespace vexal {
namespace {

/// Logging to the console from the info severity on, so the end-of-life record shows.
class PointerRepositoryLogTest : public logging::testing::LoggingFixture {
 protected:
  // A fatal failure here makes GoogleTest skip the test body, so a test that expects an empty
  // console cannot pass merely because logging never started.
  void SetUp() override {
    LoggingFixture::SetUp();
    ASSERT_TRUE(logging::startLogging("unit", "", false));
    logging::setConsoleLogLevel(logging::Severity::info);
  }
};

// ADD_FAILURE records the failure without throwing, so it does not end up in the handler below. An
// exception of another type leaves the helper and fails the calling test.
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
  // The first call removed the address, so a second free is refused with an exception instead of
  // reaching the allocator.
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
  std::memset(grown, 0, 4096);
  EXPECT_TRUE(repository.isTracked(grown));
  EXPECT_TRUE(repository.isTracked(other));
  // The allocator may hand back the same address for the larger block, in which case it is still
  // rightly tracked.
  if (grown != old) {
    EXPECT_FALSE(repository.isTracked(old));
  }
  repository.deallocate(grown);
  repository.deallocate(other);
}

TEST_F(PointerRepositoryLogTest, ReallocatingAnUntrackedAddressAllocatesNothing) {
  {
    PointerRepository repository;
    int local = 0;
    expectUntracked([&] { repository.reallocate(&local, 64); });
  }
  // Nothing was tracked, so the repository ends without a leak record.
  EXPECT_EQ(console_->text(), "");
}

TEST(PointerRepositoryTest, FailedReallocationKeepsTheOldBlock) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's allocator aborts on an impossible allocation instead of throwing";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)  // clang's form of the same test
  GTEST_SKIP() << "the sanitizer's allocator aborts on an impossible allocation instead of throwing";
#endif
#endif
  PointerRepository repository;
  void* block = repository.allocate(8);
  // Seven letters and the terminator fill the eight bytes exactly, so the block can be compared as
  // a string later.
  std::memcpy(block, "payload", 8);
  EXPECT_THROW(repository.reallocate(block, std::numeric_limits<std::size_t>::max() / 2), std::bad_alloc);
  // This has to be an assertion: if the block were gone, the comparison below would read freed
  // memory.
  ASSERT_TRUE(repository.isTracked(block));
  EXPECT_STREQ(static_cast<const char*>(block), "payload");
  repository.deallocate(block);
}

TEST_F(PointerRepositoryLogTest, EndOfLifeReportsAndFreesLeaks) {
  {
    PointerRepository repository;
    repository.allocate(1);
    void* freed = repository.allocate(2);
    repository.allocate(3);
    // Three blocks less this one leave two, and the record counts pointers, not their four bytes.
    repository.deallocate(freed);
  }
  const auto written = lines(console_->text());
  ASSERT_EQ(written.size(), 1u) << console_->text();
  // Only the end of the line is compared, so whatever the logger puts before the severity does not
  // matter.
  EXPECT_TRUE(written[0].ends_with(
      "[info] Memory leak detected: 2 pointers are still in repository on lifecycle end. They will be forcibly freed."))
      << written[0];
}

TEST_F(PointerRepositoryLogTest, EmptyRepositoryEndsSilently) {
  { PointerRepository repository; }
  EXPECT_EQ(console_->text(), "");
}

TEST_F(PointerRepositoryLogTest, LeakRecordNeedsASinkThatPassesInfo) {
  // The first repository ends with a level that holds back info records, the second after logging
  // has stopped; both leave a block behind, yet neither may write.
  logging::setLogLevel(logging::Severity::status);
  {
    PointerRepository repository;
    repository.allocate(8);
  }
  logging::stopLogging();
  {
    PointerRepository repository;
    repository.allocate(8);
  }
  EXPECT_EQ(console_->text(), "");
}

}  // namespace
}  // namespace vexal

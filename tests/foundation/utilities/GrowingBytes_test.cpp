// GrowingBytes: growth keeps the bytes held and gives the room asked for; room outlives clearing.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "foundation/utilities/GrowingBytes.h"

namespace vexal {
namespace {

/// Fills `bytes` from `from` up to its size with a pattern that differs at every position.
void fill(GrowingBytes& bytes, std::size_t from) {
  for (std::size_t i = from; i < bytes.size(); ++i) bytes.data()[i] = static_cast<unsigned char>(i * 7 + i / 251);
}

bool holdsPattern(const GrowingBytes& bytes) {
  for (std::size_t i = 0; i < bytes.size(); ++i)
    if (bytes.data()[i] != static_cast<unsigned char>(i * 7 + i / 251)) return false;
  return true;
}

TEST(GrowingBytes, GrowthKeepsTheBytesAndGivesTheRoomAskedFor) {
  // Doubling from 64 KiB into sizes the allocator maps, small steps of a mapped block, one large
  // step and steps of single bytes.
  const std::vector<std::vector<std::size_t>> sequences = {
      {65536, 131072, 262144, 524288, 1048576, 2097152, 4194304},
      {300000, 300001, 304000, 307000},
      {100, 5000000},
      {1, 2, 3},
  };
  for (const auto& steps : sequences) {
    GrowingBytes bytes;
    std::size_t filled = 0;
    for (const std::size_t step : steps) {
      SCOPED_TRACE(step);
      bytes.reserve(step);
      EXPECT_EQ(bytes.capacity(), step);
      EXPECT_EQ(bytes.size(), filled);
      bytes.resize(step);
      fill(bytes, filled);
      filled = step;
      ASSERT_TRUE(holdsPattern(bytes));
    }
  }
}

TEST(GrowingBytes, ResizeWithinTheRoomAndClearKeepTheRoom) {
  GrowingBytes bytes;
  bytes.reserve(1 << 20);
  bytes.resize(1000);
  fill(bytes, 0);
  const unsigned char* at = bytes.data();
  bytes.resize(10);
  EXPECT_EQ(bytes.capacity(), 1u << 20);
  bytes.resize(1000);
  EXPECT_EQ(bytes.data(), at);
  EXPECT_TRUE(holdsPattern(bytes));
  bytes.clear();
  EXPECT_TRUE(bytes.empty());
  EXPECT_EQ(bytes.capacity(), 1u << 20);
  bytes.reserve(100);
  EXPECT_EQ(bytes.capacity(), 1u << 20);
}

TEST(GrowingBytes, SwapAndMoveHandTheStoreOver) {
  GrowingBytes large;
  large.resize(600000);
  fill(large, 0);
  GrowingBytes small;
  small.resize(50);
  fill(small, 0);
  large.swap(small);
  EXPECT_EQ(large.size(), 50u);
  EXPECT_EQ(small.size(), 600000u);
  EXPECT_TRUE(holdsPattern(large));
  EXPECT_TRUE(holdsPattern(small));
  GrowingBytes moved(std::move(small));
  EXPECT_TRUE(small.empty());
  EXPECT_EQ(small.capacity(), 0u);
  EXPECT_EQ(moved.size(), 600000u);
  moved = std::move(large);
  EXPECT_EQ(moved.size(), 50u);
  EXPECT_TRUE(holdsPattern(moved));
  // A moved-from store grows again.
  small.resize(400000);
  fill(small, 0);
  EXPECT_TRUE(holdsPattern(small));
}

}  // namespace
}  // namespace vexal

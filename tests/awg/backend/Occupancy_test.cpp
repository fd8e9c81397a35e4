// The register allocation's occupancy: a stretch is taken only when none of its positions is.
#include "awg/backend/Occupancy.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace vexal::awg {
namespace {

/// The same rule over one flag a position, read position by position.
class PlainOccupancy {
 public:
  explicit PlainOccupancy(size_t positions) : taken_(positions, false) {}
  bool take(size_t first, size_t last) {
    for (size_t p = first; p <= last; ++p)
      if (taken_[p]) return false;
    for (size_t p = first; p <= last; ++p) taken_[p] = true;
    return true;
  }

 private:
  std::vector<bool> taken_;
};

struct Take {
  size_t first;
  size_t last;
  bool taken;
};

TEST(OccupancyTest, AStretchIsTakenOnlyWhenNoneOfItsPositionsIs) {
  // Stretches that end and start at the edges of 64 and of 64 * 64
  // positions, where the levels of bits meet.
  const std::vector<Take> takes = {
      {63, 63, true},      {64, 64, true},       {62, 65, false},         {0, 62, true},
      {65, 127, true},     {128, 4095, true},    {4095, 4096, false},     {4096, 4096, true},
      {4097, 8191, true},  {8192, 300000, true}, {300000, 300001, false}, {300001, 399999, true},
      {5000, 5000, false}, {1, 399999, false},   {0, 0, false},           {399999, 399999, false},
  };
  Occupancy occupied(400000);
  for (const Take& t : takes)
    EXPECT_EQ(occupied.take(t.first, t.last), t.taken) << "[" << t.first << ", " << t.last << "]";
}

TEST(OccupancyTest, AStretchBetweenTakenOnesSeesThemThroughTheLevelsAbove) {
  // One taken position far inside a long stretch is found through the
  // levels above; a stretch beside it fits.
  for (const size_t inside : {size_t{64}, size_t{4095}, size_t{4096}, size_t{262143}, size_t{262144}}) {
    Occupancy occupied(300000);
    ASSERT_TRUE(occupied.take(inside, inside));
    EXPECT_FALSE(occupied.take(1, 299999)) << inside;
    EXPECT_TRUE(occupied.take(inside + 1, 299999)) << inside;
    EXPECT_TRUE(occupied.take(0, inside - 1)) << inside;
  }
}

TEST(OccupancyTest, ClearingFreesEveryPosition) {
  Occupancy occupied(5000);
  ASSERT_TRUE(occupied.take(0, 4999));
  occupied.clear();
  EXPECT_TRUE(occupied.take(4999, 4999));
  EXPECT_TRUE(occupied.take(0, 4998));
}

TEST(OccupancyTest, AgreesWithAFlagPerPosition) {
  // Short and long stretches over programs of every depth of levels.
  std::mt19937 random(7);
  for (const size_t positions : {size_t{1}, size_t{64}, size_t{65}, size_t{4097}, size_t{70000}}) {
    Occupancy occupied(positions);
    PlainOccupancy plain(positions);
    for (int k = 0; k < 3000; ++k) {
      const size_t first = random() % positions;
      const size_t length = k % 3 == 0 ? random() % positions : random() % 130;
      const size_t last = std::min(positions - 1, first + length);
      ASSERT_EQ(occupied.take(first, last), plain.take(first, last))
          << positions << " positions, [" << first << ", " << last << "] at " << k;
    }
  }
}

}  // namespace
}  // namespace vexal::awg

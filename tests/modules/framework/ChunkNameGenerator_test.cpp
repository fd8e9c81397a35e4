// History names: the counter, the repeated time stamp, the wrap after 999 and the time format.
#include <gtest/gtest.h>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "modules/framework/ChunkNameGenerator.h"

namespace vexal::detail {
namespace {

using boost::posix_time::ptime;
using boost::posix_time::time_from_string;

TEST(ChunkNameGeneratorTest, NamesCountEntriesAndKeepTheNameOfARepeatedTimeStamp) {
  ptime now = time_from_string("2024-03-07 14:03:22.123456");
  // Captures `now` by reference, so assigning to it below moves the generator's clock.
  ChunkNameGenerator names([&] { return now; });
  EXPECT_EQ(names.generate(0), "");  // the last time stamp starts at 0
  // The fraction is cut to four digits: .123456 gives .1234.
  EXPECT_EQ(names.generate(5), "000 14:03:22.1234");
  now = time_from_string("2024-03-07 14:03:23.000000");
  EXPECT_EQ(names.generate(5), "000 14:03:22.1234");
  EXPECT_EQ(names.generate(6), "001 14:03:23.0000");
}

TEST(ChunkNameGeneratorTest, TheNumberWrapsAfterNineHundredNinetyNine) {
  // 99 microseconds tell cutting from rounding, which would give .0001.
  ChunkNameGenerator names([] { return time_from_string("2024-03-07 09:05:07.000099"); });
  std::string name;
  // Starts at 1 because 0 would count as a repeat of the initial time stamp; entry 1 gets 000, so
  // entry 1000 gets 999.
  for (uint64_t i = 1; i <= 1000; ++i) name = names.generate(i);
  EXPECT_EQ(name, "999 09:05:07.0000");
  EXPECT_EQ(names.generate(1001), "000 09:05:07.0000");
}

TEST(ChunkNameGeneratorTest, TheHostClockGivesFourFractionalDigits) {
  ChunkNameGenerator names;
  const std::string name = names.generate(1);
  // Three digits, a space and the 13 characters of HH:MM:SS.ffff; asserted first because the
  // checks below index into the name.
  ASSERT_EQ(name.size(), 17u) << name;
  EXPECT_EQ(name.substr(0, 4), "000 ");
  EXPECT_EQ(name[6], ':');
  EXPECT_EQ(name[12], '.');
}

}  // namespace
}  // namespace vexal::detail

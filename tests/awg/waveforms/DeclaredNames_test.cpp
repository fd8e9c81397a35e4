// The names of declared waves kept without records: runs of numbers, names
// taken out of them, and names that only look like theirs.
#include "awg/waveforms/DeclaredNames.h"

#include <gtest/gtest.h>

#include <string>

namespace vexal::awg {
namespace {

TEST(DeclaredNames, NamesOfOneBaseAndLineInARowAreOneEntry) {
  DeclaredNames names;
  names.add("w", 3, 10);
  const uint64_t one = names.bytes();
  for (uint64_t number = 11; number < 10000; ++number) names.add("w", 3, number);
  EXPECT_EQ(names.bytes(), one);
  names.add("w", 3, 10001);  // a number left out starts another run
  names.add("v", 3, 10002);
  names.add("v", 4, 10003);
  EXPECT_EQ(names.bytes(), 4 * one);
}

TEST(DeclaredNames, ANameIsTakenOnceAndSplitsItsRun) {
  DeclaredNames names;
  for (uint64_t number = 0; number < 5; ++number) names.add("w", 2, number);
  const uint64_t one = names.bytes();
  EXPECT_TRUE(names.take("__w_2_2"));
  EXPECT_FALSE(names.take("__w_2_2"));
  EXPECT_EQ(names.bytes(), 2 * one);
  EXPECT_TRUE(names.take("__w_2_0"));
  EXPECT_TRUE(names.take("__w_2_1"));
  EXPECT_EQ(names.bytes(), one);
  EXPECT_TRUE(names.take("__w_2_4"));
  EXPECT_TRUE(names.take("__w_2_3"));
  EXPECT_EQ(names.bytes(), 0u);
}

TEST(DeclaredNames, NamesThatAreNotKeptAsWrittenAreNotTaken) {
  DeclaredNames names;
  names.add("a_1_2", 7, 40);
  names.add("a_1_2", 7, 41);
  names.add("x", 8, 43);
  const struct {
    const char* name;
    bool taken;
  } cases[] = {
      {"__a_1_2_7_41", true},    // a base of underscores and digits
      {"__a_1_2_7_42", false},   // a number between runs
      {"__a_1_2_8_40", false},   // another line
      {"__a_1_7_40", false},     // another base
      {"__a_1_2_7_040", false},  // a number not written as names are
      {"__a_1_2_07_40", false},
      {"__a_1_2_7_", false},
      {"_a_1_2_7_40", false},
      {"__x_8_43", true},
      {"__x_8_44", false},                    // past the last run
      {"__x_8_18446744073709551616", false},  // past 64 bits
      {"__w_1_39", false},                    // before the first run
      {"___8_43", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(names.take(c.name), c.taken) << c.name;
}

}  // namespace
}  // namespace vexal::awg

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

// A loop that declares several waves in turn at one line: one entry a wave.
TEST(DeclaredNames, NamesOfBasesTakenInTurnAreOneEntryEach) {
  DeclaredNames names;
  names.add("a", 5, 0);
  const uint64_t one = names.bytes();
  for (uint64_t number = 1; number < 30000; ++number)
    names.add(number % 3 == 0 ? "a" : number % 3 == 1 ? "b" : "c", 5, number);
  EXPECT_EQ(names.bytes(), 3 * one);
  const struct {
    const char* name;
    bool taken;
  } cases[] = {
      {"__a_5_300", true},   {"__a_5_300", false},  {"__a_5_301", false},   {"__b_5_301", true},
      {"__c_5_29999", true}, {"__b_5_29998", true}, {"__c_5_29998", false}, {"__a_5_0", true},
      {"__a_5_3", true},     {"__a_5_29997", true}, {"__a_5_30000", false}, {"__b_5_1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(names.take(c.name), c.taken) << c.name;
  // a: 6..297 and 303..29994; b: 4..298 and 304..29995; c: 2..29996
  EXPECT_EQ(names.bytes(), 5 * one);
  names.add("a", 5, 30000);  // continues a run of another step no longer
  EXPECT_EQ(names.bytes(), 6 * one);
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

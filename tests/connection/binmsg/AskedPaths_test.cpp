// Which node paths a connection's subscriptions and gets-as-poll-data cover: the data of any other is
// dropped as it arrives, so a pattern covers at least what the data server may send for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "connection/binmsg/AskedPaths.h"

namespace vexal {
namespace {

struct AskedCoverage {
  std::vector<std::string> patterns;
  std::string path;
  bool covered;
};

TEST(AskedPaths, APatternCoversItsNodeAndEveryNodeBelowItIgnoringCase) {
  const std::vector<AskedCoverage> table = {
      {{}, "/dev1234/demods/0/sample", false},
      {{"/dev1234/demods/0/sample"}, "/dev1234/demods/0/sample", true},
      {{"/DEV1234/Demods/0/Sample"}, "/dev1234/demods/0/sample", true},
      {{"/dev1234/demods/0/sample"}, "/DEV1234/DEMODS/0/SAMPLE", true},
      {{"/dev1234/demods/0/sample"}, "/dev1234/demods/1/sample", false},
      {{"/dev1234/demods/0"}, "/dev1234/demods/0/sample", true},
      {{"/dev1234/demods/0"}, "/dev1234/demods/01/sample", false},
      {{"/dev1234/demods/0/"}, "/dev1234/demods/0/sample", true},
      {{"dev1234/demods/0/sample"}, "/dev1234/demods/0/sample", true},
      {{" /dev1234/demods/0/sample\n"}, "/dev1234/demods/0/sample", true},
      {{"/dev1234/demods/*/sample"}, "/dev1234/demods/3/sample", true},
      {{"/dev1234/demods/*/sample"}, "/dev1234/demods/3/rate", false},
      {{"/dev1234/*"}, "/dev1234/demods/3/sample", true},
      {{"/dev1234/*/sample"}, "/dev1234/demods/3/sample", true},
      {{"/dev*/demods/0/sample"}, "/dev5678/demods/0/sample", true},
      {{"/dev1234/demods/0/sample", "/dev1234/auxins/0/sample"}, "/dev1234/auxins/0/sample", true},
      {{"/"}, "/dev9/anything", true},
      {{""}, "/dev9/anything", true},
      {{"*"}, "/dev9/anything", true},
      // Paths longer than any node's are decided each time, as the server chooses their length.
      {{"/dev1234/demods"}, "/dev1234/demods/" + std::string(60000, 'x'), true},
      {{"/dev1234/demods/0"}, "/dev1234/demods/" + std::string(60000, 'x'), false},
  };
  for (const AskedCoverage& row : table) {
    AskedPaths asked;
    for (const std::string& pattern : row.patterns) asked.add(pattern);
    SCOPED_TRACE(row.path);
    EXPECT_EQ(asked.covers(row.path), row.covered);
    // A second time the decision is remembered, and the same.
    EXPECT_EQ(asked.covers(row.path), row.covered);
  }
}

TEST(AskedPaths, APathRefusedBeforeIsCoveredOnceAskedForAndNothingAfterClear) {
  AskedPaths asked;
  EXPECT_FALSE(asked.covers("/dev1234/demods/1/sample"));
  asked.add("/dev1234/demods/1/sample");
  EXPECT_TRUE(asked.covers("/dev1234/demods/1/sample"));
  asked.clear();
  EXPECT_FALSE(asked.covers("/dev1234/demods/1/sample"));
}

}  // namespace
}  // namespace vexal

#include "fileformats/common/SaveFileNames.h"

#include <gtest/gtest.h>

namespace vexal {
namespace {

struct NameCase {
  std::string base;
  uint64_t index;
  std::string directory;
  std::string file;
};

TEST(SaveFileNames, NumbersCleanedBases) {
  const NameCase cases[] = {
      {"daq", 0, "daq_000", "daq_00000.h5"},
      {"daq", 7, "daq_007", "daq_00007.h5"},
      {"daq", 1234, "daq_1234", "daq_01234.h5"},
      {"daq", 123456, "daq_123456", "daq_123456.h5"},
      {"a&b", 0, "a&amp;b_000", "a&amp;b_00000.h5"},
      {"a&amp;b", 0, "a&amp;b_000", "a&amp;b_00000.h5"},
      {"x&#60;y", 0, "x&lt;y_000", "x&lt;y_00000.h5"},
      {"caf\xc3\xa9", 1, "caf\xc3\xa9_001", "caf\xc3\xa9_00001.h5"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(makeIndexedDirectoryName(c.base, c.index), c.directory) << c.base;
    EXPECT_EQ(makeIndexedFileName(c.base, c.index, "h5"), c.file) << c.base;
  }
}

}  // namespace
}  // namespace vexal

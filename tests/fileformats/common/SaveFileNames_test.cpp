/*
 * Checks how user text, node paths and grid numbers become the names used in a save. A base name
 * passes through makeIndexedDirectoryName or makeIndexedFileName, which drop characters a name
 * must not hold and append a zero-padded index. pathToFileName flattens a node path first, so that
 * its result can serve as such a base. The tests compare exact text and share no state.
 */
#include "fileformats/common/SaveFileNames.h"

#include "fileformats/common/GridNames.h"

#include <gtest/gtest.h>

namespace vexal {
namespace {

struct NameCase {
  std::string base;
  uint64_t index;
  std::string directory;
  std::string file;
};

// The index is padded to three digits for a directory and five for a file, and a longer number is
// never cut: 1234 gives daq_1234 but daq_01234.h5.
TEST(SaveFileNames, NumbersTheUsersNames) {
  // The user's characters stay: "&", "<", ">" and what reads like a reference are no markup in a file name.
  const NameCase cases[] = {
      {"daq", 0, "daq_000", "daq_00000.h5"},
      {"daq", 7, "daq_007", "daq_00007.h5"},
      {"daq", 1234, "daq_1234", "daq_01234.h5"},
      {"daq", 123456, "daq_123456", "daq_123456.h5"},
      {"R&D", 0, "R&D_000", "R&D_00000.h5"},
      {"a&amp;b", 0, "a&amp;b_000", "a&amp;b_00000.h5"},
      {"x&#60;y", 0, "x&#60;y_000", "x&#60;y_00000.h5"},
      {"<run> & \"test\" 'x'", 2, "<run> & \"test\" 'x'_002", "<run> & \"test\" 'x'_00002.h5"},
      {"&#x41;&lt;&gt;&;", 0, "&#x41;&lt;&gt;&;_000", "&#x41;&lt;&gt;&;_00000.h5"},
      {"caf\xc3\xa9", 1, "caf\xc3\xa9_001", "caf\xc3\xa9_00001.h5"},
  };
  for (const NameCase& c : cases) {
    EXPECT_EQ(makeIndexedDirectoryName(c.base, c.index), c.directory) << c.base;
    EXPECT_EQ(makeIndexedFileName(c.base, c.index, "h5"), c.file) << c.base;
  }
}

TEST(SaveFileNames, NoNameLeavesItsFolder) {
  // Separators and parent references go; a reference stays the text it is and names no separator.
  EXPECT_EQ(makeIndexedDirectoryName("../x", 0), "x_000");
  EXPECT_EQ(makeIndexedDirectoryName("a/b", 0), "ab_000");
  // A backslash counts as a separator too, on any platform.
  EXPECT_EQ(makeIndexedDirectoryName("..\\x", 2), "x_002");
  EXPECT_EQ(makeIndexedFileName("../../etc", 0, "csv"), "etc_00000.csv");
  EXPECT_EQ(makeIndexedDirectoryName("&#46;&#46;&#47;x", 0), "&#46;&#46;&#47;x_000");
  EXPECT_EQ(cleanSaveName("sweep"), "sweep");
}

// Bases holding a NUL need an explicit length, since a plain literal would end there. The literal
// after \x1f is split because the following c would otherwise be read as a hex digit.
TEST(SaveFileNames, ControlCharactersAreDropped) {
  // A NUL would end the path at the system call, so the directory would name its existing parent.
  const std::pair<std::string, std::string> cases[] = {
      {std::string("r\0u\x01n", 5), "run_000"},
      {std::string("\0", 1), "_000"},
      {"a\tb\x1f"
       "c\x7f",
       "abc_000"},
      {"&#0;z", "&#0;z_000"},
  };
  for (const auto& [base, directory] : cases) EXPECT_EQ(makeIndexedDirectoryName(base, 0), directory) << base;
  EXPECT_EQ(makeIndexedFileName("x\ny", 1, "csv"), "xy_00001.csv");
  EXPECT_EQ(cleanSaveName("caf\xc3\xa9"), "caf\xc3\xa9");
}

TEST(SaveFileNames, NodePathsBecomeFileNames) {
  // Slashes at both ends vanish, while inner slashes and dots become underscores. A path of
  // slashes alone leaves an empty name.
  const std::pair<std::string, std::string> cases[] = {
      {"/dev8/demods/0/sample/", "dev8_demods_0_sample"},
      {"///dev1/scopes/0/wave//", "dev1_scopes_0_wave"},
      {"/dev1/x.y", "dev1_x_y"},
      {"/", ""},
      {"", ""},
      {"dev1", "dev1"},
  };
  for (const auto& [path, name] : cases) EXPECT_EQ(pathToFileName(path), name) << path;
  EXPECT_EQ(makeIndexedFileName(pathToFileName("/dev8/demods/0/sample"), 3, "csv"), "dev8_demods_0_sample_00003.csv");
}

TEST(GridNames, NamesWithTheirFallbacks) {
  EXPECT_EQ(gridDirectionName(0), "forward");
  EXPECT_EQ(gridDirectionName(1), "reverse");
  EXPECT_EQ(gridDirectionName(2), "bidirectional");
  // Numbers outside 0 to 2, negative ones included, fall back to forward.
  EXPECT_EQ(gridDirectionName(3), "forward");
  EXPECT_EQ(gridDirectionName(-1), "forward");
  const char* modes[] = {"off", "nearest", "linear", "lanczos", "exact"};
  for (int32_t m = 0; m < 5; ++m) EXPECT_EQ(gridModeName(m), modes[m]);
  EXPECT_EQ(gridModeName(7), "nearest");
  EXPECT_EQ(gridModeName(-3), "nearest");
  EXPECT_EQ(gridOperationName(0), "replace");
  EXPECT_EQ(gridOperationName(1), "average");
  EXPECT_EQ(gridOperationName(5), "nearest");
}

}  // namespace
}  // namespace vexal

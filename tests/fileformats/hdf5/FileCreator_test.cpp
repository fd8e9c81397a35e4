/*
 * Checks how an HDF5FileCreator derives its paths, root attributes and creation date, without
 * opening a file. The constructor arguments feed the path and attribute checks, while the date
 * function is called directly with fixed epoch seconds. That last check changes the process-wide
 * time zone, so it must put the old one back.
 */
#include "fileformats/hdf5/HDF5FileCreator.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

namespace vexal {
namespace {

TEST(HDF5FileCreator, NamesDirectoryAndFileFromTheIndices) {
  HDF5FileCreator creator("/data/out", "sweep", 7, 3, "sweep", "BRALOLI");
  EXPECT_EQ(creator.saveDirectoryPath(), "/data/out/sweep_007");
  EXPECT_EQ(creator.filePath(), "/data/out/sweep_007/sweep_00003.h5");
  // Paths follow the current index fields, not those given at construction. The widths 3 and 5 are
  // minimums: 7 becomes "007", while 1234 and 123456 keep all their digits.
  creator.directoryIndex = 1234;
  creator.fileIndex = 123456;
  EXPECT_EQ(creator.filePath(), "/data/out/sweep_1234/sweep_123456.h5");
  // UTF-8 paths reach HDF5 as they are.
  HDF5FileCreator utf8("/data/donn\xc3\xa9"
                       "es",
                       "caf\xc3\xa9", 0, 0, "", "");
  EXPECT_EQ(utf8.filePath(), "/data/donn\xc3\xa9"
                             "es/caf\xc3\xa9_000/caf\xc3\xa9_00000.h5");
}

TEST(HDF5FileCreator, CarriesTheSevenFileAttributes) {
  const HDF5FileCreator creator("/d", "b", 0, 0, "sweep", "BRALOLI");
  const auto& attributes = creator.fileAttributes;
  ASSERT_EQ(attributes.size(), 7u);
  EXPECT_EQ(attributes.at("Quorvel HDF5 Version"), "1.0");
  EXPECT_EQ(attributes.at("Quorvel Release"), "22.02");
  EXPECT_EQ(attributes.at("Quorvel Version"), "22.02.26577");
  EXPECT_EQ(attributes.at("author"), "file created by Quorvel, Tessaline");
  EXPECT_EQ(attributes.at("devicetype"), "BRALOLI");
  EXPECT_EQ(attributes.at("module"), "sweep");
  // The date depends on the clock, so only its shape is checked; a one-digit day is padded with a
  // space.
  EXPECT_TRUE(std::regex_match(attributes.at("file creation date"),
                               std::regex(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 1-3]\d \d\d:\d\d:\d\d \d{4})")))
      << attributes.at("file creation date");
  EXPECT_FALSE(creator.extendibleDatasets);
  EXPECT_FALSE(creator.numberedGroups);
  EXPECT_FALSE(creator.file);
}

TEST(HDF5FileCreator, CreationDateIsAsctimeInLocalTime) {
  const char* saved = std::getenv("TZ");
  // Copied because a later setenv may invalidate the pointer from getenv.
  const std::string previous = saved ? saved : "";
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(fileCreationDate(0), "Thu Jan  1 00:00:00 1970");
  EXPECT_EQ(fileCreationDate(1645025437), "Wed Feb 16 15:30:37 2022");
  setenv("TZ", "<+01>-1", 1);  // a zone one hour east of UTC, as a POSIX rule
  tzset();
  EXPECT_EQ(fileCreationDate(1645025437), "Wed Feb 16 16:30:37 2022");
  if (saved)
    setenv("TZ", previous.c_str(), 1);
  else
    unsetenv("TZ");
  // Makes the C library take up the restored zone for later tests in this process.
  tzset();
}

}  // namespace
}  // namespace vexal

// Test fixture for command logs: a scratch folder, a fixed header time and file reading.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "session/LogFormatter.h"
#include "support/TempDirectory.h"

namespace vexal::test {

/// The time every test header shows: 2021/07/03 09:05:02.
inline LocalTimeSource fixedLocalTime() {
  return [] {
    return boost::posix_time::ptime(boost::gregorian::date(2021, 7, 3), boost::posix_time::time_duration(9, 5, 2));
  };
}

class CommandLogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    scratchDirectory_.emplace("vexal-cmdlog");
    scratch_ = scratchDirectory_->path();
  }
  void TearDown() override { scratchDirectory_.reset(); }

  std::string file(const std::string& name) const { return (scratch_ / name).string(); }

  static std::string readFile(const std::string& path) { return vexal::testing::readFile(path); }

  std::optional<vexal::testing::TempDirectory> scratchDirectory_;
  std::filesystem::path scratch_;
};

}  // namespace vexal::test

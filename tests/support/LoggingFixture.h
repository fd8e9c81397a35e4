// Test fixture for logging: a scratch directory, captured standard streams and logging stopped
// before and after every test.
#pragma once

#include "foundation/logging/LogStartup.h"
#include "foundation/logging/Logging.h"
#include "support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace vexal::logging::testing {

/// Redirects one standard stream into a string for the life of the object.
class StreamCapture {
 public:
  // `rdbuf` installs the string's buffer and returns the one it replaces, so a single call both
  // redirects the stream and saves what the destructor puts back.
  explicit StreamCapture(std::ostream& stream) : stream_(stream), previous_(stream.rdbuf(captured_.rdbuf())) {}
  // Runs before `captured_` is destroyed, so the stream is never left pointing at a dead buffer.
  ~StreamCapture() { stream_.rdbuf(previous_); }
  StreamCapture(const StreamCapture&) = delete;
  StreamCapture& operator=(const StreamCapture&) = delete;

  std::string text() const { return captured_.str(); }
  void clear() { captured_.str({}); }

 private:
  std::ostream& stream_;
  // Must stay declared before `previous_`: members initialize in declaration order, and the
  // initializer of `previous_` already uses this buffer.
  std::ostringstream captured_;
  std::streambuf* previous_;
};

class LoggingFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    stopLogging();
    setLogDirectory("");
    setLogLevel(Severity::status);
    scratchDirectory_.emplace("vexal-log");
    scratch_ = scratchDirectory_->path();
    // Capture begins after the calls above, so anything they print to these streams is missing
    // from the captured text.
    console_ = std::make_unique<StreamCapture>(std::clog);
    errors_ = std::make_unique<StreamCapture>(std::cerr);
    output_ = std::make_unique<StreamCapture>(std::cout);
  }

  // Logging stops first, while the captured streams and the scratch folder still exist; the folder
  // goes last.
  void TearDown() override {
    stopLogging();
    setLogDirectory("");
    setLogLevel(Severity::status);
    console_.reset();
    errors_.reset();
    output_.reset();
    scratchDirectory_.reset();
  }

  // The local date as eight digits: 5 March 2024 gives "20240305".
  static std::string today() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%Y%m%d", &local);
    return text;
  }

  static std::string readFile(const std::filesystem::path& path) { return vexal::testing::readFile(path); }

  // Names of the direct entries, subfolders included but not entered; sorted because directory
  // iteration has no specified order.
  static std::vector<std::string> fileNames(const std::filesystem::path& directory) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // A final line feed adds no empty line, but inner empty lines stay: "a\n\nb\n" gives "a", "",
  // "b", and empty text gives no lines.
  static std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      result.push_back(line);
    }
    return result;
  }

  std::optional<vexal::testing::TempDirectory> scratchDirectory_;
  std::filesystem::path scratch_;
  std::unique_ptr<StreamCapture> console_;
  std::unique_ptr<StreamCapture> errors_;
  std::unique_ptr<StreamCapture> output_;
};

}  // namespace vexal::logging::testing

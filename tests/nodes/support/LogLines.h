// Test helper: records what the library logs while it lives, with logging switched on.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/LogCapture.h"

namespace vexal::testing {

/// Switches logging on for its lifetime and collects the messages of every record.
class LogLines {
 public:
  LogLines() = default;
  LogLines(const LogLines&) = delete;
  LogLines& operator=(const LogLines&) = delete;

  /// The messages logged at `severity`, in order.
  std::vector<std::string> at(logging::Severity severity) const {
    std::vector<std::string> result;
    for (const auto& [s, text] : capture_.records())
      if (s == severity) result.push_back(text);
    return result;
  }
  std::size_t count() const { return capture_.records().size(); }

 private:
  test::LogCapture capture_;
};

}  // namespace vexal::testing

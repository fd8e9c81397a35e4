// The message list through which the impedance compensation reports to its user.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vexal {

/// Levels of the message list.
enum class CalibMessageLevel : int32_t { Info = 0, Warning = 1, Error = 2 };

/// One entry of the message list; texts may hold the HTML entities "&#8486;" and "&#956;".
struct CalibMessage {
  CalibMessageLevel level = CalibMessageLevel::Info;
  std::string text;
  bool operator==(const CalibMessage&) const = default;
};
using CalibMessages = std::vector<CalibMessage>;

/// Adds a message and logs it at status severity with the entities written as plain characters.
void addStatusMessage(CalibMessages& messages, CalibMessageLevel level, const std::string& text);

}  // namespace vexal

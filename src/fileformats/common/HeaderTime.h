// The local date and time that file headers show, and their texts.
#pragma once

#include <array>
#include <ctime>
#include <string>

namespace vexal {

/// `time` in the computer's local time; std::runtime_error "could not convert calendar time to local
/// time" when the system cannot.
std::tm localTime(std::time_t time);

/// Year ("%d"), month, day, hours, minutes and seconds ("%02d", month counted from 1).
std::array<std::string, 6> dateTimeTexts(const std::tm& time);

}  // namespace vexal

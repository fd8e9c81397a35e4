// printf-style formatting into a std::string, for the number formats that file headers prescribe.
#pragma once

#include <string>

namespace vexal {

/// The text that std::snprintf makes of `format` and the arguments ("%e", "%02d", "%1.1E" ...).
std::string printfText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vexal

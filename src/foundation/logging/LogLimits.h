// Sizes that bound what one log record may write.
#pragma once

#include <cstddef>
#include <string_view>

namespace vexal::logging {

/// The longest message a record keeps, in bytes. It lies well below the log file's rotation size, so
/// that a record always fits into a fresh file; longer messages are cut there and end in
/// logMessageCutMark.
inline constexpr std::size_t maxLogMessageBytes = 65'536;
inline constexpr std::string_view logMessageCutMark = " [cut]";

}  // namespace vexal::logging

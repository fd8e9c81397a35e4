// The built-in header template of SXM image files.
#pragma once

namespace vexal {

/// 60 lines, each ended by a line feed: the header keywords (lines 1 to 59) and the line of the channel
/// table (line 60).
extern const char* const kSxmTemplate;

}  // namespace vexal

// The default ZView template, written to the user's settings folder when none is there.
#pragma once

namespace vexal {

/// 25 lines, each ended by CR LF: the ZPLOT2 header (lines 1 to 24) and the line of one data point.
extern const char* const kZViewDefaultTemplate;

/// The file name of the user's ZView template in the settings folder.
inline constexpr const char* kZViewTemplateFileName = "savefile_template.txt";

}  // namespace vexal

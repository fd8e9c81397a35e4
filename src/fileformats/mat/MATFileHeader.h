// The 128-byte header at the start of every MAT file the library writes.
#pragma once

#include <iosfwd>
#include <string_view>

namespace vexal {

/// The descriptive text at the start of the header; the rest of its 116 bytes are spaces.
inline constexpr std::string_view kMATHeaderText = "MATLAB 5.0 MAT-file, Created by roRURE";
inline constexpr unsigned kMATHeaderSize = 128;

/// Writes the header: the text padded with spaces to 116 bytes, 8 spaces for the subsystem data offset,
/// version 0x0100 and the endian indicator "IM".
void writeMATFileHeader(std::ostream& out);

}  // namespace vexal

// Reading a program's source file: a regular file of bounded size, refused with the reason otherwise.
#pragma once

#include <cstdint>
#include <string>

namespace vexal::awg {

/// The most bytes a program's source file may have: far beyond any program written or generated for
/// the sequencer (its text is what the compiler keeps while it compiles), and a bound on what a
/// mistaken path costs before the compilation refuses it.
inline constexpr uint64_t kMaxSourceFileBytes = uint64_t{64} << 20;

/// The whole text of the source file at `path`. Throws `QVAWGCompilerException`: message 109 when
/// the path does not exist; otherwise a text naming the file and the reason, at once for anything
/// but a regular file (a named pipe is not waited for) and by its size, before it is read, for one
/// larger than `kMaxSourceFileBytes` (also when it grows past it while it is read).
std::string readSourceFile(const std::string& path);

}  // namespace vexal::awg

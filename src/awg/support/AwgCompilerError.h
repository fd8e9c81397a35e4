// The library's sequencer-compiler exception, as the compiler's back end raises it.
#pragma once

#if __has_include("foundation/Exceptions.h")
#include "foundation/Exceptions.h"

namespace vexal::awg {
using AwgCompilerError = vexal::QVAWGCompilerException;
} // namespace vexal::awg

#else
#include <stdexcept>
#include <string>

namespace vexal::awg {
/// Failure of the compiler's back end or of its device set-up, reported to the
/// compile driver with its text (the foundation's exception when it is built).
class AwgCompilerError : public std::runtime_error {
public:
  explicit AwgCompilerError(const std::string &message) : std::runtime_error(message) {}
};
} // namespace vexal::awg
#endif

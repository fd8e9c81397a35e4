// The library's sequencer-compiler exception, as the compiler's back end raises it.
#pragma once

#include "foundation/Exceptions.h"

namespace vexal::awg {

/// Failure of the compiler's back end or of its device set-up, reported to the
/// compile driver with its text.
using AwgCompilerError = vexal::QVAWGCompilerException;

}  // namespace vexal::awg

// Deprecation warnings of the Python entry.
#pragma once

namespace vexal::python {

/// Raises a DeprecationWarning (stack level 1); when the warning filters turn it into an error (for
/// example "python3 -W error"), that error propagates as a C++ exception before anything else is done,
/// instead of being left pending behind a normal return, which the interpreter reports as SystemError.
void warnDeprecated(const char* text);

}  // namespace vexal::python

// The import-time check that the running interpreter is the one the module was built for.
#pragma once

#include <optional>
#include <string>

namespace vexal::python {

/// The ImportError message when the interpreter's version text `running` does not begin with the
/// major.minor text `compiled` followed by something other than a digit ("3.11" accepts "3.11.2 ..."
/// and refuses "3.110" and "3.7.4"); nothing when it matches.
std::optional<std::string> interpreterVersionMismatch(const std::string& compiled, const std::string& running);

}  // namespace vexal::python

// The process-wide name of the client: the entry that came first, "Python" or "C".
#pragma once

#include <string>

namespace vexal {

/// Stores the text of the first caller in the process; later calls change nothing.
void setClientName(const std::string& name);
/// The stored client name; empty until `setClientName` was called.
std::string getClientName();

}  // namespace vexal

// Method names of the session commands in the script styles of the command log.
#pragma once

#include <cstdint>

namespace vexal {

/// The method a command code calls in the MATLAB, Python and .NET interfaces.
struct ScriptCommandName {
  uint32_t code;
  const char* matlab;
  const char* python;
  const char* net;
};

/// The entry of a code, or nullptr for codes without a method (the transaction codes included).
const ScriptCommandName* findScriptCommandName(uint32_t code);

}  // namespace vexal

// The import-time interpreter version check.
#include "python/InterpreterVersion.h"

namespace vexal::python {

// Takes the compiled text as a plain prefix and then looks at the one character after it: "3.1" is
// a prefix of "3.11.2", but the digit that follows makes it a mismatch.
std::optional<std::string> interpreterVersionMismatch(const std::string& compiled, const std::string& running) {
  const bool samePrefix = running.compare(0, compiled.size(), compiled) == 0;
  const bool digitFollows =
      running.size() > compiled.size() && running[compiled.size()] >= '0' && running[compiled.size()] <= '9';
  if (samePrefix && !digitFollows) return std::nullopt;
  return "Python version mismatch: module was compiled for Python " + compiled +
         ", but the interpreter version is incompatible: " + running + ".";
}

}  // namespace vexal::python

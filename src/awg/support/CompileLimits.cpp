#include "awg/support/CompileLimits.h"

namespace vexal::awg {

std::string compilerMemoryText() { return "the program needs more memory than the compiler may take"; }

std::string compilerMemoryText(const std::string& detail) { return compilerMemoryText() + ": " + detail; }

std::string evaluationStepsText(uint64_t limit) {
  return "the program needs more than " + std::to_string(limit) +
         " evaluation steps to compile, more than the compiler may take (each unrolled loop body and each expanded "
         "function call counts every time)";
}

}  // namespace vexal::awg

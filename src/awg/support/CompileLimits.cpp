/*
 * Words the errors for reached limits, from one fixed sentence for memory and one for work; a text
 * that is too long is reported as a memory error.
 */
#include "awg/support/CompileLimits.h"

namespace vexal::awg {

std::string compilerMemoryText() { return "the program needs more memory than the compiler may take"; }

std::string compilerMemoryText(const std::string& detail) { return compilerMemoryText() + ": " + detail; }

std::string compilerWorkText(const std::string& cause) {
  return "the program needs more work to compile than the compiler may do: " + cause;
}

// Compares nothing itself: 20, 16 and `upTo` give "would be up to 20 bytes long, at most 16".
std::string textLengthText(uint64_t bytes, uint64_t limit, const std::string& what, bool upTo) {
  return compilerMemoryText(what + " would be " + (upTo ? "up to " : "") + std::to_string(bytes) +
                            " bytes long, at most " + std::to_string(limit) + "; make shorter texts");
}

}  // namespace vexal::awg

// Fuzz entry point over the sequencer scanner and parser: any text must give a
// tree or messages, never a crash, hang or leak.
#include "awg/parser/Parser.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string source(reinterpret_cast<const char *>(data), size);
  size_t messages = 0;
  auto outcome = vexal::awg::parseProgram(source, [&messages](int, const std::string &) { ++messages; });
  if (outcome.root) {
    // walking the tree exercises every node the parser built
    std::string printed;
    (void)vexal::awg::cloneExpression(outcome.root);
  }
  return 0;
}

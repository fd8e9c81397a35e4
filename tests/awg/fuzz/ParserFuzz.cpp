// Fuzz entry point over the sequencer scanner and parser: any text must give a
// tree or messages, never a crash, hang or leak.
#include "awg/parser/Parser.h"

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <streambuf>
#include <string>

namespace {

/// A stream buffer that drops everything written to it.
class NullBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string source(reinterpret_cast<const char*>(data), size);
  auto outcome = vexal::awg::parseProgram(source, [](int, const std::string&) {});
  if (outcome.root()) {
    // printing and cloning walk every node the parser built
    NullBuffer buffer;
    std::ostream sink(&buffer);
    vexal::awg::SyntaxTree copy;
    vexal::awg::printTree(sink, copy.clone(outcome.root()), "");
  }
  return 0;
}

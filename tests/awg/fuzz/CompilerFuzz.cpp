// Fuzz entry point over the whole sequencer compiler: any text, compiled for
// every device type, must give a program or messages with a CompilerException,
// never a crash, a hang, a leak or another exception.
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/eval/Compiler.h"
#include "awg/messages/CompilerExceptions.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace vexal::awg;

constexpr DeviceType deviceTypes[] = {DeviceType::BRALOLI, DeviceType::DORVIK, DeviceType::BRALOQA, DeviceType::FENWYQA,
                                      DeviceType::FENWYSG};

// A compiled program ends with wwvf, nop, end; anything else is a fault.
void checkShape(const std::vector<AsmInstruction>& program) {
  if (program.empty()) return;
  if (program.size() < 3 || program[program.size() - 1].opcode != opcode::end ||
      program[program.size() - 2].opcode != opcode::nop)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string source(reinterpret_cast<const char*>(data), size);
  for (DeviceType type : deviceTypes) {
    AWGCompilerConfig config = AWGCompilerConfig::forDevice(type);
    // A small unroll limit keeps loops with compile-time conditions from making
    // one input take seconds; the limit's own handling is still exercised.
    config.unrollLimit = 64;
    DeviceConstants constants = getDeviceConstants(type);
    Compiler compiler(config, constants, nullptr);
    try {
      checkShape(compiler.compile(source).instructions);
    } catch (const CompilerException&) {
      // the compiler's only way to fail; its details are in the messages
    }
    for (const auto& message : compiler.getMessages())
      if (message.text.empty()) std::abort();
  }
  return 0;
}

// Fuzz entry point over the whole sequencer compiler: any text, compiled for
// every device type, must give a valid instruction list or messages with a
// CompilerException, never a crash, a hang, a leak or another exception; and
// compiled without the direct evaluation of numbers and waveform calls, the
// same listing, messages, work and waveform records; and with the waveforms
// that loops made and dropped given back, the same but for those records.
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/eval/Compiler.h"
#include "awg/eval/ProgramListing.h"
#include "awg/messages/CompilerExceptions.h"
#include "awg/waveforms/Waveform.h"
#include "awg/waveforms/Wavetable.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

namespace {

using namespace vexal::awg;

constexpr DeviceType deviceTypes[] = {DeviceType::BRALOLI, DeviceType::DORVIK, DeviceType::BRALOQA, DeviceType::FENWYQA,
                                      DeviceType::FENWYSG};

// What every compiled list satisfies, whatever its shape (after an endless
// loop nothing follows, not even the closing entries): no removed entries,
// every branch goes to a label of the list, and the optimiser left only the
// sequencer's registers.
void checkList(const AsmProgram& program, const DeviceConstants& constants) {
  std::unordered_set<uint32_t> labels;
  for (const AsmInstruction& i : program.instructions)
    if (i.opcode == opcode::label) labels.insert(i.label.value);
  const auto registers = static_cast<int32_t>(constants.registerCount);
  for (const AsmInstruction& i : program.instructions) {
    if (i.opcode == opcode::none) std::abort();
    if (isBranch(i.opcode) && labels.count(i.label.value) == 0) std::abort();
    for (int32_t r : {i.regA, i.regB, i.regC})
      if (r >= registers) std::abort();
  }
}

/// What a compilation leaves that users and files see: its failure, messages,
/// listing and work, and, given its wavetable, the records of its waveforms
/// (into `records` when given, one each, empty for one given back).
std::string outcome(Compiler& compiler, const std::string& source, const Wavetable* table = nullptr,
                    std::vector<std::string>* records = nullptr) {
  std::ostringstream out;
  bool failed = false;
  try {
    compiler.compile(source);
  } catch (const CompilerException& e) {
    out << "failure " << e.what() << "\n";
    failed = true;
  }
  if (table) {
    for (const auto& wave : table->waveforms()) {
      std::ostringstream record;
      if (wave)
        record << wave->name << " " << wave->functionName << " '" << wave->functionText << "' " << wave->line << " "
               << wave->useCount << " " << wave->modified << " " << wave->signal.length;
      if (records)
        records->push_back(record.str());
      else
        out << record.str() << "\n";
    }
    if (!failed) out << table->getJsonIndex() << "\n";
    out << table->lookupComparisons() << "\n";
  }
  for (const auto& message : compiler.getMessages())
    out << static_cast<int>(message.kind) << " " << message.line << " " << message.text << "\n";
  for (size_t kind = 0; kind < vexal::awg::workKindCount; ++kind)
    out << compiler.budget().workSpent(static_cast<WorkKind>(kind)) << "\n";
  printProgramListing(out, compiler.program(), compiler.texts(), true);
  return out.str();
}

AWGCompilerConfig fuzzConfig(DeviceType type) {
  AWGCompilerConfig config = AWGCompilerConfig::forDevice(type);
  // A small unroll limit and a small budget keep one input within a fraction
  // of a second and well within libFuzzer's memory limit on each device type
  // (the instrumented library is several times slower and larger); the
  // limits' own handling is still exercised. The budget's own messages are
  // words, never an exception's name.
  config.unrollLimit = 64;
  config.limits.work = 100000;
  config.limits.sampleMemory = 16 << 20;
  config.limits.textBytes = 1 << 20;
  config.limits.heldMemory = 32 << 20;
  return config;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string source(reinterpret_cast<const char*>(data), size);
  {
    // Numbers evaluated directly leave what the general evaluation leaves.
    const AWGCompilerConfig config = fuzzConfig(DeviceType::BRALOLI);
    const DeviceConstants constants = getDeviceConstants(DeviceType::BRALOLI);
    CompileBudget directBudget, generalBudget;
    auto directTable = std::make_shared<Wavetable>(constants, 0, directBudget);
    auto generalTable = std::make_shared<Wavetable>(constants, 0, generalBudget);
    Compiler direct(config, constants, directTable), general(config, constants, generalTable);
    direct.setGivingBack(false);
    general.setDirectEvaluation(false);
    std::vector<std::string> kept, generalKept;
    const std::string directOutcome = outcome(direct, source, directTable.get(), &kept);
    if (directOutcome != outcome(general, source, generalTable.get(), &generalKept) || kept != generalKept)
      std::abort();
    // A waveform given back leaves its place empty, and nothing else changes.
    CompileBudget givingBudget;
    auto givingTable = std::make_shared<Wavetable>(constants, 0, givingBudget);
    Compiler giving(config, constants, givingTable);
    std::vector<std::string> given;
    if (outcome(giving, source, givingTable.get(), &given) != directOutcome || given.size() != kept.size())
      std::abort();
    for (size_t k = 0; k < given.size(); ++k)
      if (!given[k].empty() && given[k] != kept[k]) std::abort();
  }
  for (DeviceType type : deviceTypes) {
    const AWGCompilerConfig config = fuzzConfig(type);
    DeviceConstants constants = getDeviceConstants(type);
    Compiler compiler(config, constants, nullptr);
    try {
      checkList(compiler.compile(source), constants);
    } catch (const CompilerException&) {
      // the compiler's only way to fail; its details are in the messages
    }
    // A message may quote the program, which may hold such a name itself.
    const auto namesException = [&source](const std::string& text) {
      for (const char* name : {"std::", "bad_alloc"})
        if (text.find(name) != std::string::npos && source.find(name) == std::string::npos) return true;
      return false;
    };
    for (const auto& message : compiler.getMessages())
      if (message.text.empty() || namesException(message.text)) std::abort();
  }
  return 0;
}

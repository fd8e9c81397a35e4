// The assembler: an instruction list into the sequencer's 32-bit machine words.
#pragma once

#include "awg/backend/AsmInstruction.h"
#include "awg/device/DeviceConstants.h"

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

namespace vexal::awg {

class AWGAssemblerImpl;

/// Assembles one program: resolves labels, checks every operand against its
/// format, the register count and the field widths, encodes one word per
/// instruction and keeps a listing and every error it finds. The label table
/// and the error state belong to the assembler, so assemblies on several
/// threads do not meet.
class AWGAssembler {
 public:
  /// Over the compilation's constants, which must outlive the assembler.
  explicit AWGAssembler(const DeviceConstants* constants);
  ~AWGAssembler();
  AWGAssembler(const AWGAssembler&) = delete;
  AWGAssembler& operator=(const AWGAssembler&) = delete;

  /// Assembles the program (kept for the listing); after any error writes the
  /// error text to the standard output and throws QVAWGCompilerException
  /// "Syntax error while assembling machine code". Appends the terminating word
  /// 0 unless the program ends in one. Each assembly starts without the errors
  /// and the listing of the one before.
  void assemble(AsmProgram program);
  const std::vector<uint32_t>& getProgram() const;
  /// One "Assembler Error (line: N): text" line per error; empty without errors.
  std::string getErrors() const;
  /// The listing with addresses from `offset` (hexadecimal; the stream keeps
  /// its hexadecimal mode and '0' fill).
  void printProgram(uint32_t offset) const;
  void printProgram(std::ostream& out, uint32_t offset) const;

 private:
  std::unique_ptr<AWGAssemblerImpl> impl_;
};

}  // namespace vexal::awg

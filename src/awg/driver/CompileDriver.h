// The compile driver: one sequencer program and its waveform files into one ELF program image.
#pragma once

#include "awg/backend/AWGAssembler.h"
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/eval/Compiler.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vexal::awg {

class CachedParser;
class Wavetable;

/// Compiles one program for one AWG core: registers the waveform files, runs
/// the compiler, assembles and checks the program and writes its ELF image.
/// Failures are QVAWGCompilerException; remarks are collected for `messages`.
class CompileDriver {
 public:
  /// Over a configuration that outlives the driver; "Instantiated compiler for
  /// unsupported device type" for a device type without constants.
  explicit CompileDriver(const AWGCompilerConfig& config);
  /// A temporary configuration would be gone before the first compilation.
  explicit CompileDriver(const AWGCompilerConfig&& config) = delete;
  ~CompileDriver();
  CompileDriver(const CompileDriver&) = delete;
  CompileDriver& operator=(const CompileDriver&) = delete;

  /// Every stage of a compilation asks the callback through the budget.
  void setCancelCallback(const std::shared_ptr<CancelCallback>& callback);
  /// Registers the waveform files found under the paths (directories walked),
  /// without reading them: a file is read when the program first uses it. A
  /// file or folder named more than once is looked at once; a path that names
  /// nothing, or an entry that cannot be looked at, is a warning of the
  /// compilation's messages. `listName` is what
  /// the user sets the paths with, named when they find more files than the
  /// compilation may record.
  void loadWaveforms(const std::vector<std::string>& paths, const std::string& listName = "the list of wave files");
  /// Compiles a program into the driver's table. One program per driver: a
  /// second one does not find by name the generated waveforms the first gave
  /// back (Compiler::compile).
  void compileFile(const std::string& path);
  void compileString(const std::string& source);
  /// Writes the program image. Without a program to write it removes any
  /// earlier image at the path and throws, so no stale image looks fresh.
  void writeElf(const std::string& path);
  /// The remarks of the last compile, one line each, then the assembler's errors.
  std::string messages() const;

  const std::string& listing() const { return listing_; }
  const std::vector<uint32_t>& program() const { return program_; }
  const Compiler& compiler() const { return *compiler_; }
  const Wavetable& wavetable() const { return *wavetable_; }

 private:
  void compileSource(const std::string& source);
  /// What a compilation or an image that ran out of memory ends with: the
  /// compiler's memory text, naming what the compilation held, as its
  /// message and as the failure's.
  [[noreturn]] void refuseForMemory();
  void writeImage(const std::string& path);
  bool cancelled() const;

  const AWGCompilerConfig* config_;
  DeviceConstants constants_;
  /// The compilations' budget, charged by the wavetable, the file readers and the compiler.
  CompileBudget budget_;
  std::shared_ptr<Wavetable> wavetable_;
  std::shared_ptr<CachedParser> fileCache_;
  std::unique_ptr<Compiler> compiler_;
  std::string sourcePath_;
  std::string source_;
  std::string listing_;
  std::vector<CompilerMessage> messages_;
  /// The warnings of the wave file list (a name that matches nothing), which every compilation's
  /// messages begin with.
  std::vector<CompilerMessage> listMessages_;
  AWGAssembler assembler_;
  std::vector<std::string> waveformPaths_;
  std::vector<uint32_t> program_;
  /// Whether the last compile succeeded, so that its image may be written.
  bool compiled_ = false;
};

}  // namespace vexal::awg

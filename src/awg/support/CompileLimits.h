// The budget of one sequencer compilation: how much evaluation work it may do and how many samples it may hold.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace vexal::awg {

/// What one compilation may take of the machine, beyond what the device
/// itself limits (its instructions and its memory). A short program can ask
/// for unbounded work (loops unrolled one after another, functions that call
/// each other twice per level, waveforms whose sizes multiply); the defaults
/// end every such program within about a second and a few hundred megabytes,
/// and leave every program whose result fits a device well inside.
struct CompileLimits {
  /// Evaluation steps of the whole program: each syntax-tree node evaluated
  /// counts one, every time it is evaluated again (as the body of an
  /// unrolled loop or of an expanded function), and each expansion of a user
  /// function counts `callSteps` more for the scope it sets up.
  uint64_t evaluationSteps = 2'000'000;
  uint64_t callSteps = 16;
  /// Bytes that the samples of the program's waveforms may take while the
  /// compiler holds them: a double and a marker byte per sample and channel
  /// (see `sampleMemoryBytes`). A placeholder takes none until its samples
  /// are made.
  uint64_t sampleMemory = uint64_t{256} << 20;
  /// Bytes of the longest text value. A text is held in several copies at
  /// once (a variable's, the values of the expression being evaluated) and
  /// copied several times per statement, so a text that doubles in a loop
  /// takes many times its length in memory and time.
  uint64_t textBytes = uint64_t{16} << 20;
  /// Instructions surely in the program beyond which the compilation ends
  /// at once, as the program cannot fit the device; 0 takes the device's
  /// program memory. Only a measurement of whole compilations of programs
  /// larger than any device sets another.
  uint64_t earlyInstructionLimit = 0;
};

/// Bytes the compiler holds for that many samples (over all channels).
constexpr uint64_t sampleMemoryBytes(uint64_t samples) { return samples * (sizeof(double) + 1); }

/// The compilation reached one of its limits: it ends at once, and its text
/// (which names the limit) is reported as an error at the line given, or at
/// the line being compiled when none is (-1).
class CompileLimitException : public std::exception {
 public:
  explicit CompileLimitException(std::string text, int32_t line = -1) : text_(std::move(text)), line_(line) {}
  const char* what() const noexcept override { return text_.c_str(); }
  int32_t line() const { return line_; }

 private:
  std::string text_;
  int32_t line_;
};

/// The text when the program needs more memory than the compiler may take;
/// also what a compilation that runs out of memory reports.
std::string compilerMemoryText();
/// The same, saying which part of the program asked for the memory.
std::string compilerMemoryText(const std::string& detail);
/// The text when the program needs more evaluation steps than the limit.
std::string evaluationStepsText(uint64_t limit);

}  // namespace vexal::awg

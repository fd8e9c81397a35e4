// The limits of one sequencer compilation: how much work it may do and how much memory it may hold.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace vexal::awg {

/// What one compilation may take of the machine, beyond what the device
/// itself limits (its instructions and its memory). A short program can ask
/// for unbounded work (loops unrolled one after another, functions that call
/// each other twice per level, texts copied again and again, waveforms whose
/// sizes multiply); the defaults end every such program within a few seconds
/// and a few hundred megabytes besides the samples of waveforms that fit the
/// device, and leave every program whose result fits a device inside:
/// every compile-time loop within the unroll limit whose body has up to
/// about ten simple statements. Measured on one processor of a loaded
/// machine: the 44 hostile programs without device-sized waves of the fuzz
/// corpus's seeds ended within 3.6 s of processor time through qvseq and 5.8
/// s through the AWG module (medians 0.65 and 1.0 s) and 418 MB; the loop of
/// ten statements at the unroll limit compiles in a quarter to half a second,
/// three to four times CPython's time for the same loop.
struct CompileLimits {
  /// Units of work of the whole compilation (see CompileBudget): each
  /// syntax-tree node evaluated counts one, every time it is evaluated again
  /// (as the body of an unrolled loop or of an expanded function), and each
  /// expansion of a user function counts `callUnits` more for the scope it
  /// sets up; every other kind of work is priced in `workRates`
  /// (CompileBudget.h) at about the time a node takes: 4 KiB of text copied
  /// count one, 2 KiB of a short text made, 512 bytes of a text of 128 KiB or
  /// more made in fresh memory, each argument a look-up hashes or compares,
  /// the samples a waveform function computes in that time (its registry
  /// entry), 100 input samples an `add` or `multiply` reads and a program
  /// entry that the back end works through.
  uint64_t work = 20'000'000;
  uint64_t callUnits = 16;
  /// Bytes that the samples of the program's waveforms may take while the
  /// compiler holds them: a double and a marker byte per sample and channel
  /// (see `sampleMemoryBytes`), the zeros that pad a played waveform to the
  /// device's granularity among them. A placeholder takes none until its
  /// samples are made. 0 leaves it to the device: as many samples as its wave memory
  /// holds, at most half of the machine's memory (see `deviceSampleBytes`).
  uint64_t sampleMemory = 0;
  /// Bytes of the longest text value or message. A text that doubles in a
  /// loop takes many times its length in memory and time.
  uint64_t textBytes = uint64_t{16} << 20;
  /// Bytes the compilation may hold besides the samples of its waveforms for
  /// what grows with the work it does: messages, the texts of its entries,
  /// the flow graph, the records of its waveforms and their index entries,
  /// its program entries and nodes, its variables, the long texts its
  /// values keep (see CompileBudget::keepText), its syntax tree and the
  /// values of its calls' long argument lists. What lies in an arena (the
  /// flow graph, the program nodes, the variables, the tree) counts by the arena's
  /// blocks, each from when it is taken until it is given back, the program
  /// entries by the buffers of their lists in the same way (see `Holding`).
  uint64_t heldMemory = uint64_t{256} << 20;
  /// Instructions surely in the program beyond which the compilation ends
  /// at once, as the program cannot fit the device, and beyond which its
  /// optimised program ends before its listing; 0 takes four times the
  /// device's program memory (a program up to that size is compiled whole, so
  /// that message 12 gives its count). Only a measurement of whole
  /// compilations of programs larger than any device sets another.
  uint64_t earlyInstructionLimit = 0;
};

/// Bytes the compiler holds for that many samples (over all channels).
constexpr uint64_t sampleMemoryBytes(uint64_t samples) { return samples * (sizeof(double) + 1); }

/// Which limit a compilation reached.
enum class LimitKind { memory, work };

/// The compilation reached one of its limits: it ends at once, and its text
/// (which names the limit) is reported as an error at the line given, or at
/// the line being compiled when none is (-1). Past the work limit the
/// compiler words the text itself, naming what took the work and where.
class CompileLimitException : public std::exception {
 public:
  explicit CompileLimitException(std::string text, int32_t line = -1, LimitKind kind = LimitKind::memory)
      : text_(std::move(text)),
        line_(line),
        kind_(kind) {}
  const char* what() const noexcept override { return text_.c_str(); }
  int32_t line() const { return line_; }
  LimitKind kind() const { return kind_; }

 private:
  std::string text_;
  int32_t line_;
  LimitKind kind_;
};

/// The text when the program needs more memory than the compiler may take;
/// also what a compilation that runs out of memory reports.
std::string compilerMemoryText();
/// The same, saying which part of the program asked for the memory.
std::string compilerMemoryText(const std::string& detail);
/// The text when the program needs more work than the compiler may do, with its cause.
std::string compilerWorkText(const std::string& cause);
/// The text of a text value or message (`what`) longer than the limit; `upTo`
/// when `bytes` is a bound of its length.
std::string textLengthText(uint64_t bytes, uint64_t limit, const std::string& what = "a text", bool upTo = false);

}  // namespace vexal::awg

// The exceptions of the waveform generator and of the wavetable.
#pragma once

#include "awg/messages/CompilerExceptions.h"

#include <cstdint>
#include <exception>
#include <string>

namespace vexal::awg {

namespace detail {
struct WaveformGeneratorExceptionTitle {
  static constexpr const char* text = "WaveformGenerator Exception";
};
struct WavetableExceptionTitle {
  static constexpr const char* text = "Wavetable Exception";
};
}  // namespace detail

/// A malformed call of a waveform function: a wrong argument count, a string
/// where a number belongs or the reverse, a zero width.
using WaveformGeneratorException = TitledCompilerException<detail::WaveformGeneratorExceptionTitle>;

/// Failure of a wavetable operation: an unknown or uninitialised waveform, a
/// wave index conflict, a waveform file that cannot be read, wave memory that
/// runs out.
using WavetableException = TitledCompilerException<detail::WavetableExceptionTitle>;

/// A waveform function argument whose value is out of range or names an unknown
/// waveform, with the argument's 1-based position (0 when no single argument is
/// at fault). Deliberately unrelated to WaveformGeneratorException, so that the
/// built-in functions can translate each to its own counterpart.
class WaveformGeneratorValueException : public std::exception {
 public:
  WaveformGeneratorValueException(std::string message, uint64_t argumentNumber)
      : message_(std::move(message)),
        argumentNumber_(argumentNumber) {}
  const char* what() const noexcept override {
    return message_.empty() ? "WaveformGenerator Value Exception" : message_.c_str();
  }
  uint64_t argumentNumber() const { return argumentNumber_; }

 private:
  std::string message_;
  uint64_t argumentNumber_;
};

}  // namespace vexal::awg

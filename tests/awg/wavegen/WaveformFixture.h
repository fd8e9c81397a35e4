// A wavetable and waveform generator with captured warnings, for the waveform tests.
#pragma once

#include "awg/device/DeviceConstants.h"
#include "awg/waveforms/WaveformExceptions.h"
#include "awg/waveforms/Wavetable.h"
#include "awg/wavegen/WaveformGenerator.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace vexal::awg::testing {

inline Value U(unsigned int v) { return Value(v); }
inline Value I(int v) { return Value(v); }
inline Value D(double v) { return Value(v); }
inline Value S(const char* name) { return Value(name); }

/// How a call failed: the exception class, its text and, for the value
/// exception, the argument number.
struct Failure {
  std::string kind;  ///< "generator", "value", "wavetable", or "none" when nothing was thrown
  std::string text;
  uint64_t argument = 0;
};

inline Failure failureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const WaveformGeneratorValueException& e) {
    return {"value", e.what(), e.argumentNumber()};
  } catch (const WaveformGeneratorException& e) {
    return {"generator", e.what(), 0};
  } catch (const WavetableException& e) {
    return {"wavetable", e.what(), 0};
  }
  return {"none", "", 0};
}

inline std::ostream& operator<<(std::ostream& out, const Failure& f) {
  return out << f.kind << " [" << f.text << "] argument " << f.argument;
}

inline bool operator==(const Failure& a, const Failure& b) {
  return a.kind == b.kind && a.text == b.text && a.argument == b.argument;
}

/// A DORVIK wavetable with a generator whose warnings are collected; waveforms
/// with chosen names are registered as file waveforms, whose samples need no
/// reading.
class WaveformFixture : public ::testing::Test {
 protected:
  DeviceConstants constants_ = getDeviceConstants(DeviceType::DORVIK);
  CompileBudget budget_;
  std::shared_ptr<Wavetable> table_ = std::make_shared<Wavetable>(constants_, 0, budget_);
  std::vector<std::string> warnings_;
  WaveformGenerator generator_{table_, [this](const std::string& text) { warnings_.push_back(text); }};

  /// Registers a waveform under the name and returns the name as an argument.
  Value named(const std::string& name, const Signal& signal) {
    table_->addFileWaveform(name, signal, "", WaveformKind::BinaryFile);
    return Value(name);
  }
  Value named(const std::string& name, std::vector<double> samples, uint16_t channels = 1) {
    return named(name, Signal(std::move(samples), channels));
  }

  /// The signal of a call.
  Signal run(const std::string& function, const std::vector<Value>& arguments) {
    return generator_.call(function, arguments)->signal;
  }
};

}  // namespace vexal::awg::testing

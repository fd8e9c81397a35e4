// Compensation modes of an impedance calibration, the input numbers and the texts that name them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace vexal {

/// Which reference steps a compensation uses: bits 1 short, 2 open, 4 load; 8 stands alone for three
/// loads and 16 for the instrument's internal compensation. Values outside the list can be held (a
/// user may set any mode number) and simply name no steps.
enum class ImpedanceCalibMode_enum : uint32_t {
  NONE = 0,
  S = 1,
  O = 2,
  SO = 3,
  L = 4,
  SL = 5,
  OL = 6,
  SOL = 7,
  LLL = 8,
  INTERNAL = 16,
};

/// Bit values of the steps inside a mode.
constexpr uint32_t kCalibModeShortBit = 1;
constexpr uint32_t kCalibModeOpenBit = 2;
constexpr uint32_t kCalibModeLoadBit = 4;

constexpr uint32_t modeValue(ImpedanceCalibMode_enum mode) { return static_cast<uint32_t>(mode); }

/// The text of a mode ("NONE", "S", ... "LLL", "INTERNAL"); throws `QVException` "Unknown
/// compensation mode." for any other value.
std::string impedanceCalibrationModeToString(ImpedanceCalibMode_enum mode);

/// The mode a text names, compared ignoring case; none for any other text.
std::optional<ImpedanceCalibMode_enum> impedanceCalibrationModeFromString(const std::string& text);

/// The texts of every mode as a message lists them: "NONE, S, ..., LLL or INTERNAL".
std::string impedanceCalibrationModeTexts();

/// 0 "CURRENTINPUT1", 8 "AUXIN1", 9 "AUXIN2"; throws "Invalid number for impedance input." otherwise.
std::string impedanceCurrentInputNumberToString(int64_t number);

/// 0 "VOLTAGEINPUT1", 8 "AUXIN1", 9 "AUXIN2"; throws "Invalid number for impedance input." otherwise.
std::string impedanceVoltageInputNumberToString(int64_t number);

/// The input number a current-input text names (ignoring case); throws "Invalid input type for current input.".
int64_t impedanceCurrentInputFromString(const std::string& text);

/// The input number a voltage-input text names (ignoring case); throws "Invalid input type for voltage input.".
int64_t impedanceVoltageInputFromString(const std::string& text);

/// The key of a data list, which also names a compensation step: 0 "SHORT", 1 "OPEN", 2 "LOAD" (in
/// mode LLL "LOAD0", "LOAD1", "LOAD2"), 3 "LOAD1", 4 "LOAD2", 8 "COMMONMODE", 9 "SHORT2PT",
/// 10 "LOAD2PT"; any other index throws "Unhandled zIndex when making POINTS XY identifier.".
std::string impedanceStep2String(ImpedanceCalibMode_enum mode, uint64_t index);

}  // namespace vexal

/*
 * Translates compensation modes, input numbers and step indices to and from the texts that name
 * them. Modes go through one table that serves both directions and the listing for messages, so a
 * name cannot differ between them. Current and voltage inputs share one pair of helpers and differ
 * only in the texts passed in. Numbers without a name throw, whereas an unknown mode text gives an
 * empty result.
 */
#include "impedance/ImpedanceCalibMode.h"

#include <array>
#include <utility>

#include "foundation/Exceptions.h"
#include "foundation/utilities/TextUtil.h"

namespace vexal {
namespace {

// The order here is the order in which messages list the modes. The array size must grow with each
// added mode: too many entries do not compile, and too few leave an entry with a null text.
constexpr std::array<std::pair<ImpedanceCalibMode_enum, const char*>, 10> kModeTexts{{
    {ImpedanceCalibMode_enum::NONE, "NONE"},
    {ImpedanceCalibMode_enum::S, "S"},
    {ImpedanceCalibMode_enum::O, "O"},
    {ImpedanceCalibMode_enum::SO, "SO"},
    {ImpedanceCalibMode_enum::L, "L"},
    {ImpedanceCalibMode_enum::SL, "SL"},
    {ImpedanceCalibMode_enum::OL, "OL"},
    {ImpedanceCalibMode_enum::SOL, "SOL"},
    {ImpedanceCalibMode_enum::LLL, "LLL"},
    {ImpedanceCalibMode_enum::INTERNAL, "INTERNAL"},
}};

// The dedicated input differs between current and voltage; the two auxiliary inputs are shared.
struct InputTexts {
  const char* dedicated;
  const char* invalidTypeMessage;
};
constexpr InputTexts kCurrentInput{"CURRENTINPUT1", "Invalid input type for current input."};
constexpr InputTexts kVoltageInput{"VOLTAGEINPUT1", "Invalid input type for voltage input."};
constexpr int64_t kAuxIn1 = 8;
constexpr int64_t kAuxIn2 = 9;

// Mirrors inputFromString: 0, 8 and 9 survive a round trip through their texts, and any other
// number throws.
std::string inputToString(const InputTexts& texts, int64_t number) {
  switch (number) {
  case 0: return texts.dedicated;
  case kAuxIn1: return "AUXIN1";
  case kAuxIn2: return "AUXIN2";
  default: VEXAL_THROW(QVException("Invalid number for impedance input."));
  }
}

int64_t inputFromString(const InputTexts& texts, const std::string& text) {
  if (equalsIgnoringCase(text, texts.dedicated)) return 0;
  if (equalsIgnoringCase(text, "AUXIN1")) return kAuxIn1;
  if (equalsIgnoringCase(text, "AUXIN2")) return kAuxIn2;
  VEXAL_THROW(QVException(texts.invalidTypeMessage));
}

}  // namespace

std::string impedanceCalibrationModeToString(ImpedanceCalibMode_enum mode) {
  for (const auto& [value, text] : kModeTexts)
    if (value == mode) return text;
  // Reached by numbers that were cast to the enum without a check, as effectiveCalibMode does; 9,
  // for example, has no entry.
  VEXAL_THROW(QVException("Unknown compensation mode."));
}

// Leaves the reaction to an unknown text to the caller, unlike the input parsers, which throw.
std::optional<ImpedanceCalibMode_enum> impedanceCalibrationModeFromString(const std::string& text) {
  for (const auto& [value, name] : kModeTexts)
    if (equalsIgnoringCase(text, name)) return value;
  return std::nullopt;
}

std::string impedanceCalibrationModeTexts() {
  std::string texts;
  // The first name gets no separator and the last gets " or ", so the index has to be compared
  // with both ends of the table.
  for (std::size_t k = 0; k < kModeTexts.size(); ++k)
    texts += (k == 0 ? "" : k + 1 == kModeTexts.size() ? " or " : ", ") + std::string(kModeTexts[k].second);
  return texts;
}

std::string impedanceCurrentInputNumberToString(int64_t number) { return inputToString(kCurrentInput, number); }
std::string impedanceVoltageInputNumberToString(int64_t number) { return inputToString(kVoltageInput, number); }
int64_t impedanceCurrentInputFromString(const std::string& text) { return inputFromString(kCurrentInput, text); }
int64_t impedanceVoltageInputFromString(const std::string& text) { return inputFromString(kVoltageInput, text); }

std::string impedanceStep2String(ImpedanceCalibMode_enum mode, uint64_t index) {
  // The mode changes only the names of indices 0 to 2. In mode LLL, indices 1 and 3 both give
  // "LOAD1" and 2 and 4 both give "LOAD2", so a text alone does not identify its index.
  const bool threeLoads = mode == ImpedanceCalibMode_enum::LLL;
  switch (index) {
  case 0: return threeLoads ? "LOAD0" : "SHORT";
  case 1: return threeLoads ? "LOAD1" : "OPEN";
  case 2: return threeLoads ? "LOAD2" : "LOAD";
  case 3: return "LOAD1";
  case 4: return "LOAD2";
  case 8: return "COMMONMODE";
  case 9: return "SHORT2PT";
  case 10: return "LOAD2PT";
  default: VEXAL_THROW(QVException("Unhandled zIndex when making POINTS XY identifier."));
  }
}

}  // namespace vexal

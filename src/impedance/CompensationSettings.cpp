/*
 * Works out which steps a compensation has to finish and rejects reference loads that do not suit
 * it. Combinations of short, open and load are bit sets, so such a mode's value is also its status
 * mask, while LLL and INTERNAL need masks of their own. The load check reports through both its
 * result and the caller's message list.
 */
#include "impedance/CompensationSettings.h"

#include <string>

namespace vexal {
namespace {

bool hasLoadStep(ImpedanceCalibMode_enum mode) { return (modeValue(mode) & kCalibModeLoadBit) != 0; }

// Exactly a factor of 10 is far enough: 100 and 900 Ohm are too close, 100 and 1000 Ohm are not.
bool tooClose(double a, double b) {
  const double ratio = a / b;
  return ratio > 0.1 && ratio < 10.0;
}

}  // namespace

ImpedanceCalibMode_enum effectiveCalibMode(int64_t mode, bool openStep) {
  const auto value = static_cast<ImpedanceCalibMode_enum>(static_cast<uint32_t>(mode));
  if (!openStep) return value;
  // LLL, INTERNAL and NONE fall to the default and ignore the added open step, as do modes that
  // already contain it.
  switch (value) {
  case ImpedanceCalibMode_enum::S: return ImpedanceCalibMode_enum::SO;
  case ImpedanceCalibMode_enum::L: return ImpedanceCalibMode_enum::OL;
  case ImpedanceCalibMode_enum::SL: return ImpedanceCalibMode_enum::SOL;
  default: return value;
  }
}

int64_t expectedStatusBits(ImpedanceCalibMode_enum mode, bool highImpedanceLoad) {
  int64_t bits = 0;
  switch (mode) {
  case ImpedanceCalibMode_enum::S:
  case ImpedanceCalibMode_enum::O:
  case ImpedanceCalibMode_enum::SO:
  case ImpedanceCalibMode_enum::L:
  case ImpedanceCalibMode_enum::SL:
  case ImpedanceCalibMode_enum::OL:
  case ImpedanceCalibMode_enum::SOL: bits = modeValue(mode); break;
  case ImpedanceCalibMode_enum::LLL: bits = 7; break;
  // 13 is 1 + 4 + 8, that is steps 0, 2 and 3 without step 1.
  case ImpedanceCalibMode_enum::INTERNAL: bits = 13; break;
  default: bits = 0; break;
  }
  // Among the named modes this reaches L, SL, OL and SOL, for example SOL goes from 7 to 15; LLL
  // (8) and INTERNAL (16) lack the load bit.
  if (highImpedanceLoad && hasLoadStep(mode)) bits |= 8;
  return bits;
}

bool checkLoads(const ReferenceLoads& loads, ImpedanceCalibMode_enum mode, bool highImpedanceLoad, bool currentOnAux,
                CalibMessages& messages) {
  if (mode != ImpedanceCalibMode_enum::LLL && !highImpedanceLoad) return true;
  if (highImpedanceLoad && hasLoadStep(mode) && !currentOnAux) {
    if (loads[3].r >= 98000.0) return true;
    addStatusMessage(messages, CalibMessageLevel::Info,
                     "Second load is too small. Please use a resistor >= 100k&#8486; for second load.");
    return false;
  }
  if (loads[0].c > 1e-10 || loads[1].c > 1e-10 || loads[2].c > 1e-10) return true;
  bool plausible = true;
  // Collects objections instead of returning at the first, so one call reports every problem.
  auto object = [&](const std::string& text) {
    addStatusMessage(messages, CalibMessageLevel::Info, text);
    plausible = false;
  };
  for (int n = 1; n <= 3; ++n) {
    const double r = loads[n - 1].r;
    if (r < 0.1) object("Load R" + std::to_string(n) + " is too close to the Short. Please set it above 100m&#8486;.");
    if (r > 1e8) object("Load R" + std::to_string(n) + " is too close to the Open. Please set it below 100M&#8486;.");
  }
  const double r1 = loads[0].r;
  const double r2 = loads[1].r;
  const double r3 = loads[2].r;
  if (r2 > 0.0 && tooClose(r1, r2)) object("Load values R1 and R2 are too close to each other.");
  // A load of zero or less was already objected to in the loop, so its ratios need no message of
  // their own.
  if (r3 <= 0.0) return plausible;
  if (tooClose(r1, r3)) object("Load values R1 and R3 are too close to each other.");
  if (tooClose(r2, r3)) object("Load values R2 and R3 are too close to each other.");
  return plausible;
}

}  // namespace vexal

// The predefined constants of the sequencer language, per device type.
#include "awg/device/AWGCompilerConfig.h"
#include "awg/device/DeviceConstants.h"
#include "awg/symbols/Resources.h"

#include <cmath>

namespace vexal::awg {
namespace {

struct ConstantRow {
  const char* name;
  double value;
  uint32_t deviceMask;
  int kind;
  bool isSampleRate;
};

constexpr ConstantRow constantRows[] = {
#include "awggen/PredefinedConstants.inc"
};

}  // namespace

void StaticResources::addPredefinedConstants(const AWGCompilerConfig& config, const DeviceConstants& constants) {
  const auto device = static_cast<uint32_t>(config.deviceType);
  for (const auto& row : constantRows) {
    if (!(row.deviceMask & device)) continue;
    double value = row.value;
    if (row.isSampleRate) {
      if (!std::isnan(config.sampleRate))
        value = config.sampleRate;
      else if (config.deviceType != DeviceType::DORVIK)
        value = constants.sampleRate;
      else
        continue;  // without a configured rate DORVIK has no sample-rate constant
    }
    addConstant(row.name, value, static_cast<EvalValueKind>(row.kind));
  }
}

}  // namespace vexal::awg

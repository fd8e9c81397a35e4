// The loop around one PID controller as five transfer functions: input, demodulator, PID, output and device under test.
#pragma once

#include <cstdint>

#include "control/TransferFn.h"
#include "control/pid/DeviceParams.h"
#include "control/pid/PidParams.h"

namespace vexal::pid {

/// The five continuous-time blocks of the loop in loop order (the device under test feeds the
/// input again), built from an instrument description and the advisor's settings, with a record of
/// the stage that dominates the loop's dynamics. The model never closes the loop itself.
class PidModel {
 public:
  /// Throws QVException for a PID input or output index the device type does not support.
  PidModel(const DeviceParams& deviceParams, const PidParams& params);

  PidInputSignalType_enum getInputSignalType(std::int64_t index) const;
  PidOutputSignalType_enum getOutputSignalType(std::int64_t index) const;

  /// Block 0 input, 1 demodulator, 2 PID, 3 output, 4 device under test; throws for other indices.
  const control::TransferFn& getSystemByIdx(std::uint64_t index) const;

  DeviceParams deviceParams;
  PidParams params;
  /// Sum of the time constants of the modelled stages, s.
  double totalTimeConstant = 0.0;
  /// Integrating stages of the device-under-test model (0 or 1).
  std::int64_t integratorCount = 0;
  std::int64_t dominantOrder = 1;
  double dominantTimeConstant = 0.0;
  control::TransferFn input;
  control::TransferFn demodulator;
  control::TransferFn pid;
  control::TransferFn output;
  control::TransferFn dut;

 private:
  /// A stage with a longer time constant than the dominant one so far becomes dominant.
  void offerDominant(double timeConstant, std::int64_t order);
  void buildInput(PidInputSignalType_enum type);
  void buildDemodulator(PidInputSignalType_enum type);
  void buildPid();
  void buildOutput(PidOutputSignalType_enum type);
  void buildDut();
};

}  // namespace vexal::pid

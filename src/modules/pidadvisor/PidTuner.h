// One tuning pass of the PID advisor: trial coefficients written to the running PID, judged by its error stream.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "control/StateSpace.h"
#include "control/pid/PidParams.h"
#include "foundation/utilities/PlaceholderMap.h"
#include "qvAPIEvents.h"

namespace vexal {

class ClientSession;

/// The objective of a tuning pass: writes each trial of the coefficients that "tuner/mode" selects
/// to the instrument's PID, averages the PID's error stream for "tuner/averagetime" and returns the
/// squared variance plus the squared mean. Subscribes the error stream for its lifetime.
class PidTuner {
 public:
  /// Subscribes the error stream and asks for 220000 samples per second.
  PidTuner(ClientSession& session, const std::string& device, std::uint64_t pidIndex, const pid::PidParams& params,
           const control::StopFlag* abortFlag);
  /// Unsubscribes the error stream; a failure is logged.
  ~PidTuner();
  PidTuner(const PidTuner&) = delete;
  PidTuner& operator=(const PidTuner&) = delete;

  /// The instrument's current coefficients, in mask order of "tuner/mode".
  std::vector<double> startValues();

  /// Writes x to the instrument, in mask order of "tuner/mode".
  void write(const std::vector<double>& x);

  /// Writes the trial x and measures its cost; a raised abort flag ends it with QVInterruptException.
  double operator()(const std::vector<double>& x);

  /// The trial with the lowest cost measured so far (empty before the first complete trial).
  const std::vector<double>& bestTrial() const { return bestTrial_; }

 private:
  std::string expand(const std::string& templateText) const;

  ClientSession& session_;
  PlaceholderMap paths_;
  pid::PidParams params_;
  const control::StopFlag* abortFlag_;
  std::string errorPath_;
  std::vector<double> bestTrial_;
  double bestCost_ = 0.0;
  /// The poll target, large enough for any event; allocated once per pass.
  std::unique_ptr<QVEvent> event_;
};

}  // namespace vexal

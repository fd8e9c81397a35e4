// One tuning pass of the PID advisor: trial coefficients written to the running PID, judged by its error stream.
#pragma once

#include <cstdint>
#include <functional>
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
/// squared variance plus the squared mean. The instrument keeps whatever trial was written last.
///
/// Copyable, because the optimiser takes its objective by value: copies share the poll buffer, and
/// every copy unsubscribes the error stream when it goes, so a pass unsubscribes it once per copy.
class PidTuner {
 public:
  /// Subscribes the error stream and asks for 220000 samples per second. `meanwhile` runs before every
  /// trial and between the polls of a trial: the module serves there what may be served while the
  /// pass goes on.
  PidTuner(ClientSession& session, const std::string& device, std::uint64_t pidIndex, const pid::PidParams& params,
           const control::StopFlag* abortFlag, std::function<void()> meanwhile);
  /// Unsubscribes the error stream; a failure is logged.
  ~PidTuner();
  PidTuner(const PidTuner&) = default;
  PidTuner& operator=(const PidTuner&) = delete;

  /// The instrument's current coefficients, in mask order of "tuner/mode".
  std::vector<double> startValues();

  /// Writes the trial x and measures its cost; a raised abort flag ends it with QVInterruptException.
  double operator()(const std::vector<double>& x);

 private:
  std::string expand(const std::string& templateText) const;

  ClientSession& session_;
  PlaceholderMap paths_;
  pid::PidParams params_;
  const control::StopFlag* abortFlag_;
  std::function<void()> meanwhile_;
  std::string errorPath_;
  /// The poll target, large enough for any event; allocated once per pass.
  std::shared_ptr<QVEvent> event_;
};

}  // namespace vexal

// One tuning pass of the PID advisor: trials written to the running PID and the cost of its error stream.
#include "modules/pidadvisor/PidTuner.h"

#include <algorithm>
#include <sstream>
#include <utility>

#include "control/pid/ErrorEvents.h"
#include "control/pid/ErrorStatistics.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "nodes/NodePath.h"
#include "session/ClientSession.h"

namespace vexal {
namespace {

constexpr const char* kErrorStream = "/$device$/pids/$pid$/stream/error";
// Set once in the constructor but read back in every trial, so the sample count follows the rate
// the instrument reports, not the one asked for.
constexpr const char* kStreamRate = "/$device$/pids/$pid$/stream/rate";
constexpr double kStreamSamplesPerSecond = 220000;
// Bounds a single poll, so a quiet stream still lets the loop look at the abort flag about every
// 200 ms.
constexpr std::int64_t kPollTimeoutMs = 200;

/// The PID node and log label of each coefficient.
struct CoefficientNode {
  pid::Coefficient coefficient;
  const char* path;
  const char* label;
};
// The row order gives the trial vector its meaning: startValues and the call operator both walk
// this table and skip unselected rows. With only P and D selected, x[0] is P and x[1] is D.
constexpr CoefficientNode kCoefficientNodes[] = {
    {pid::Coefficient::p, "/$device$/pids/$pid$/p", " P = "},
    {pid::Coefficient::i, "/$device$/pids/$pid$/i", " I = "},
    {pid::Coefficient::d, "/$device$/pids/$pid$/d", " D = "},
    {pid::Coefficient::dLimitTimeConstant, "/$device$/pids/$pid$/dlimittimeconstant", " D Limit TC = "},
};

/// Samples to gather for one trial: the stream rate the device applies times the averaging time.
std::uint64_t samplesPerTrial(double rate, double averageTime) {
  // At 220000 samples per second, 0.1 s of averaging gives 22000 samples.
  const double samples = rate * averageTime;
  // Nothing for a zero, negative or NaN product; never more than a day's worth at the fastest rate.
  if (!(samples >= 1.0)) return 0;
  // The cap comes before the cast because converting a double beyond the integer's range is
  // undefined; an infinite product becomes 1e12.
  return static_cast<std::uint64_t>(std::min(samples, 1e12));
}

}  // namespace

PidTuner::PidTuner(ClientSession& session, const std::string& device, std::uint64_t pidIndex,
                   const pid::PidParams& params, const control::StopFlag* abortFlag, std::function<void()> meanwhile)
    : session_(session),
      paths_("device", device),
      params_(params),
      abortFlag_(abortFlag),
      meanwhile_(std::move(meanwhile)),
      event_(std::make_shared<QVEvent>()) {
  paths_.set("pid", std::to_string(pidIndex));
  errorPath_ = expand(kErrorStream);
  session_.subscribe(NodePath(errorPath_));
  session_.setDouble(NodePath(expand(kStreamRate)), kStreamSamplesPerSecond);
}

PidTuner::~PidTuner() {
  // An exception that leaves a destructor terminates the program, so a QVException ends here as a
  // log entry.
  try {
    session_.unsubscribe(NodePath(errorPath_));
  } catch (const QVException&) {
    VEXAL_LOG(warning) << "Could not unsubscribe PID stream.";
  }
}

std::string PidTuner::expand(const std::string& templateText) const { return paths_.expand(templateText); }

std::vector<double> PidTuner::startValues() {
  std::vector<double> x;
  for (const auto& node : kCoefficientNodes)
    if (pid::isSelected(params_.tunerMode, node.coefficient))
      x.push_back(session_.getDouble(NodePath(expand(node.path))));
  return x;
}

double PidTuner::operator()(const std::vector<double>& x) {
  if (meanwhile_) meanwhile_();
  std::ostringstream trial;
  std::size_t next = 0;
  for (const auto& node : kCoefficientNodes) {
    // A vector shorter than the selection leaves the remaining coefficients untouched on the
    // instrument.
    if (!pid::isSelected(params_.tunerMode, node.coefficient) || next >= x.size()) continue;
    session_.setDouble(NodePath(expand(node.path)), x[next]);
    trial << node.label << x[next];
    ++next;
  }
  VEXAL_LOG(debug) << trial.str();

  // Belongs between the writes and the first poll, so that the samples are gathered with this
  // trial's coefficients in place.
  session_.sync();
  const std::uint64_t wanted =
      samplesPerTrial(session_.getDouble(NodePath(expand(kStreamRate))), params_.tunerAverageTime);
  pid::ErrorStatistics statistics;
  QVEvent& event = *event_;
  // A wanted count of 0 skips the loop and returns the cost of empty statistics; otherwise only
  // enough samples or an exception ends it.
  while (statistics.count() < wanted) {
    if (abortFlag_ != nullptr && abortFlag_->load()) VEXAL_THROW(QVInterruptException());
    if (meanwhile_) meanwhile_();
    session_.pollEventRaw(event, kPollTimeoutMs);
    pid::addErrorSamples(event, errorPath_, wanted, statistics);
  }
  return statistics.cost();
}

}  // namespace vexal

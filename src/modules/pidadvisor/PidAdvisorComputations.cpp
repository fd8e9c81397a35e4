// The PID advisor's computations on its module thread: advise, the loop's responses and a tuning pass.
#include <exception>
#include <functional>
#include <vector>

#include "control/NelderMead.h"
#include "control/pid/Advise.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "modules/framework/ConnectionLoss.h"
#include "modules/pidadvisor/PidAdvisorModule.h"
#include "modules/pidadvisor/PidTuner.h"

namespace vexal::detail {

namespace {

constexpr const char* kInterrupted = "PID Advisor: calculation interrupted";
constexpr const char* kIncomplete = "PID Advisor: calculation was incomplete - no result produced";

/// Logs the failure being handled as the end of an incomplete computation; `withMessage` appends the
/// text of a standard exception.
void logIncomplete(const char* incompleteText, bool withMessage) {
  try {
    throw;
  } catch (const std::exception& e) {
    if (withMessage) {
      VEXAL_LOG(warning) << incompleteText << ". " << e.what();
    } else {
      VEXAL_LOG(warning) << incompleteText;
    }
  } catch (...) {
    VEXAL_LOG(warning) << incompleteText;
  }
}

/// Runs a computation of the advisor; a failure is logged (an interruption at debug level) and gives
/// false, except a lost connection, which ends the module. `withMessage` appends the text of a
/// standard exception to the incomplete text.
bool guarded(const std::function<bool()>& computation, const char* interruptedText, const char* incompleteText,
             bool withMessage) {
  try {
    return computation();
  } catch (const QVInterruptException&) {
    VEXAL_LOG(debug) << interruptedText;
  } catch (...) {
    rethrowConnectionLoss();
    logIncomplete(incompleteText, withMessage);
  }
  return false;
}

}  // namespace

bool PidAdvisorImpl::advise() {
  return guarded(
      [this] {
        VEXAL_LOG(status) << "PID Advisor advise ...";
        updateDeviceParams();
        if (const auto timeConstant = pid::autoDemodTimeConstant(params_)) {
          params_.demodTimeConstant = *timeConstant;
          demodTimeConstantParam_.set(*timeConstant);
        }
        rateParam_.set(pid::choosePidRate(deviceParams_, params_.targetBw));
        params_.rate = rateParam_.value();
        const auto reportProgress = [this](double fraction) {
          progressParam_.set(0.05 + 0.9 * fraction);
          progress_.store(progressParam_.value());
        };
        const std::vector<double> x = pid::fitPidCoefficients(deviceParams_, params_, &interruptFlag(), reportProgress);
        const DoubleParam* handles[] = {&pParam_, &iParam_, &dParam_, &dLimitParam_};
        // Through the setters first: their reactions see the new value and mark the model changed.
        for (const auto& [coefficient, value] : pid::adviseResults(params_, deviceParams_, x)) {
          handles[static_cast<int>(coefficient)]->set(value);
          pid::coefficientField(params_, coefficient) = value;
        }
        progressParam_.set(1.0);
        progress_.store(1.0);
        return true;
      },
      kInterrupted, kIncomplete, true);
}

bool PidAdvisorImpl::computeResponses() {
  return guarded(
      [this] {
        updateDeviceParams();
        pid::computeLoopResponses(deviceParams_, params_, &interruptFlag(), responses_);
        return true;
      },
      kInterrupted, kIncomplete, true);
}

bool PidAdvisorImpl::tune() {
  return guarded(
      [this] {
        VEXAL_LOG(status) << "PID tuning ...";
        updateDeviceParams();
        PidTuner tuner(session(), deviceParam_.value(), static_cast<std::uint64_t>(indexParam_.value()), params_,
                       &interruptFlag(), [this] { serveExecute(); });
        const std::vector<double> start = tuner.startValues();
        // The optimiser's best vertex is not written back: the instrument keeps the trial it measured
        // last, also when the pass is interrupted or fails, and the next pass starts from there.
        control::nelderMead(tuner, start, pid::kOptimiserTolerance, {}, pid::kOptimiserIterations, {});
        return true;
      },
      "PID Advisor: tuning interrupted", "PID Advisor: calculation was incomplete - tuning aborted", false);
}

}  // namespace vexal::detail

// The impedance module's parameters, its message list and the small operations its parts share.
#include "modules/impedance/ImpedanceModule.h"

#include <boost/exception/errinfo_nested_exception.hpp>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/QVFolder.h"
#include "modules/sweeper/SweeperModule.h"

namespace vexal {
namespace detail {

namespace {

/// The text with the character references that the compensation's texts carry (the ohm sign of units,
/// the micro prefix) written as the characters they stand for, as the user reads them.
std::string withCharacters(std::string text) {
  static constexpr std::pair<std::string_view, std::string_view> kReferences[] = {{"&#8486;", "\u2126"},
                                                                                  {"&#956;", "\u03bc"}};
  for (const auto& [reference, character] : kReferences)
    for (auto at = text.find(reference); at != std::string::npos; at = text.find(reference, at + character.size()))
      text.replace(at, reference.size(), character);
  return text;
}

}  // namespace

ImpedanceModuleImpl::ImpedanceModuleImpl(const ModuleContext& context)
    : CoreModuleImpl(kName, context),
      sweeperContext_{.carrier = *sweeperFailures_,
                      .host = context.host,
                      .port = context.port,
                      .apiLevel = context.apiLevel,
                      .directory = context.directory,
                      .saveBase = context.saveBase,
                      .handle = context.handle},
      // Only the compensation steps use the sweeper, and they reach it through its requests: until one
      // needs it, it and its saver rest without looks of their own.
      sweeper_(std::make_unique<SweeperModule>(sweeperContext_, IdleRest::untilNeeded)) {
  ModuleParameterRegistry& p = parameters();
  const NumberParamOptions<int64_t> trigger{.limits = {0, 1}};
  p.bound("directory", mutableDirectory());
  calibrateParam_ = p.bound("calibrate", calibrate_, trigger);
  p.bound("device", device_, {.onChange = [this] { onDeviceChanged(); }});
  stepParam_ = p.bound("step", step_);
  modeParam_ = p.unbound<int64_t>("mode", 0, {.onChange = [this] { onModeChanged(); }});
  statusParam_ = p.unbound<int64_t>("status", 0, {.flags = kParamReadOnly});
  for (std::size_t n = 0; n < loads_.size(); ++n) {
    loadRParams_[n] =
        p.bound("loads/" + std::to_string(n) + "/r", loads_[n].r, {.onChange = [this, n] { onLoadChanged(n); }});
  }
  // The capacitances start at 0 F, reported and used alike.
  for (std::size_t n = 0; n < loads_.size(); ++n) {
    loadCParams_[n] =
        p.bound("loads/" + std::to_string(n) + "/c", loads_[n].c, {.onChange = [this, n] { onLoadChanged(n); }});
  }
  freqStartParam_ = p.bound("freq/start", freqStart_, {.onChange = [this] { onSweepSettingsChanged(); }});
  freqStopParam_ = p.bound("freq/stop", freqStop_, {.onChange = [this] { onSweepSettingsChanged(); }});
  freqSampleCountParam_ =
      p.bound("freq/samplecount", freqSampleCount_, {.onChange = [this] { onSweepSettingsChanged(); }});
  highImpedanceLoadParam_ = p.unbound<int64_t>("highimpedanceload", 0, {.onChange = [this] { onModeChanged(); }});
  openStepParam_ = p.unbound<int64_t>("openstep", 0, {.onChange = [this] { onModeChanged(); }});
  expectedStatusParam_ = p.unbound<int64_t>("expectedstatus", 0);
  messageParam_ = p.unbound<std::string>("message", "", {.flags = kParamReadOnly});
  commentParam_ = p.unbound<std::string>("comment", "");
  p.bound("validation", validation_);
  precisionParam_ = p.unbound<int64_t>("precision", 0, {.onChange = [this] { onPrecisionChanged(); }});
  toDeviceParam_ = p.bound("todevice", toDevice_, trigger);
  progressParam_ = p.unbound<double>("progress", 0.0, {.flags = kParamReadOnly});
  saveParam_ = p.unbound<int64_t>("save", 0, trigger);
  loadParam_ = p.unbound<int64_t>("load", 0, trigger);
  filenameParam_ = p.unbound<std::string>("filename", "");
  pathParam_ = p.unbound<std::string>("path", getDefaultSettingsDirectory());
}

ImpedanceModuleImpl::~ImpedanceModuleImpl() = default;

double ImpedanceModuleImpl::progress() { return calibrationProgress_.load(); }

void ImpedanceModuleImpl::onThreadStart() { setPriorityOfCurrentThread(threading::Runnable::Priority::Normal); }

void ImpedanceModuleImpl::onReconnected() {
  // The module's own connection was lost, most likely as the data server ended or restarted, which ends
  // the sweeper's connection too; the sweeper, resting until a step needs it, may not have met that yet
  // and would fail the next step. It is made anew on a new connection (the steps configure it every time),
  // so that the one restart renews everything the module holds; the former one ends with its thread.
  sweeper_ = std::make_unique<SweeperModule>(sweeperContext_, IdleRest::untilNeeded);
  sweeperFailures_->reset();
}

void ImpedanceModuleImpl::raiseSweeperFailure() {
  sweeper_->awaitFailedThread();
  const boost::exception_ptr failure = sweeperFailures_->pop();
  if (!failure) return;
  try {
    boost::rethrow_exception(failure);
  } catch (const QVDeviceException& handedOver) {
    // The sweeper's runner hands a lost connection over as a device failure that nests it.
    const boost::exception_ptr* nested = boost::get_error_info<boost::errinfo_nested_exception>(handedOver);
    if (nested != nullptr && *nested) boost::rethrow_exception(*nested);
    throw;
  }
}

void ImpedanceModuleImpl::addMessage(CalibMessageLevel level, const std::string& text) {
  messages_.push_back({level, text});
}

void ImpedanceModuleImpl::clearMessages() { messages_.clear(); }

std::string ImpedanceModuleImpl::buildMessageText(bool withProgress) const {
  CalibMessages shown = messages_;
  if (withProgress) {
    char percent[32];
    std::snprintf(percent, sizeof percent, "%.0f", messageProgress_ * 100.0);
    shown.push_back({CalibMessageLevel::Info, std::string("Progress: ") + percent + "%"});
  }
  std::string text;
  for (std::size_t i = 0; i < shown.size(); ++i) {
    if (i > 0) text += "\n";
    text += shown[i].text;
  }
  return text;
}

void ImpedanceModuleImpl::updateMessage(bool withProgress) {
  messageParam_.set(withCharacters(buildMessageText(withProgress)));
}

int64_t ImpedanceModuleImpl::nextStep() const {
  const int64_t done = statusBits_;
  const int64_t expected = expectedStatusParam_.value();
  if (done == expected || expected == 0) return step_;
  for (int64_t n = 0; n < 4; ++n)
    if ((expected & (int64_t{1} << n)) != 0 && (done & (int64_t{1} << n)) == 0) return n;
  return std::min<int64_t>(step_, 3);
}

ReferencePair ImpedanceModuleImpl::stepReference(uint64_t stepIndex) const {
  if (stepIndex > 3) return {0.0, 0.0};
  const ReferenceLoad& load = loads_[stepIndex];
  if (effectiveMode_ == ImpedanceCalibMode_enum::LLL || stepIndex >= 2) return {load.r, load.c};
  if (stepIndex == 0) return {0.0, 0.0};
  if (internalMode()) return {internalOpenResistance_, strayCapacitance_ + internalOpenCapacitance_};
  return {1e18, 0.0};
}

void ImpedanceModuleImpl::updateAuxFlags() {
  currentOnAux_ = currentInputSelect_ > 7;
  voltageOnAux_ = voltageInputSelect_ > 7;
}

const std::vector<CalibRange>& ImpedanceModuleImpl::compensationRanges() const {
  if (highImpedanceLoad_ && hasMode(kCalibModeLoadBit) && !currentOnAux_) return highImpedanceRanges_;
  return internalMode() ? internalRanges_ : standardRanges_;
}

}  // namespace detail

ImpedanceModule::ImpedanceModule(const ModuleContext& context)
    : CoreModule(detail::ImpedanceModuleImpl::make(context)) {}

}  // namespace vexal

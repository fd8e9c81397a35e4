#include "trigger/qvTrigger.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>

#include "foundation/Exceptions.h"
#include "foundation/utilities/NumericHelpers.h"
#include "nodes/records/EventPayload.h"
#include "qvAPIEvents.h"

namespace vexal {
namespace {

// A level search looks at the signal for this long before it reports.
constexpr double kSearchSeconds = 0.1;

}  // namespace

qvTrigger::qvTrigger(double timeBase, const TriggerSettings* settings) : timeBase_(timeBase), settings_(settings) {}

qvTrigger::~qvTrigger() = default;

void qvTrigger::process(const EventPayload& /*event*/, TriggerList& /*triggers*/, std::uint64_t /*maxEvents*/,
                        std::uint64_t /*timestamp*/) {}

bool qvTrigger::takeFoundLevel() {
  if (!settings_->findlevel || !levelFound_) return false;
  levelFound_ = false;
  searchCount_ = 0;
  return true;
}

void qvTrigger::takeTriggerSignal(SampleVector<CoreDouble>& target) {
  if (target.empty()) {
    // Hand the points over whole; the target's storage is kept for the next ones.
    std::swap(target, triggerSignal_);
  } else {
    target.insert(target.end(), triggerSignal_.begin(), triggerSignal_.end());
  }
  triggerSignal_.clear();
}

namespace {

using Kind = SignalReader::Kind;

// The signal of index `source` in a table of the signals of a record, by signal index.
SignalReader chosen(std::int64_t source, std::initializer_list<SignalReader> table, const char* kind) {
  if (source < 0 || static_cast<std::size_t>(source) >= table.size()) {
    VEXAL_THROW(QVAPIException(std::string("Illegal source for ") + kind + " trigger."));
  }
  return table.begin()[source];
}

}  // namespace

SignalReader qvTrigger::demodSignal() const {
  using R = QVDemodSample;
  const std::size_t x = offsetof(R, x);
  const std::size_t y = offsetof(R, y);
  return chosen(settings_->source,
                {{Kind::real, x, 0},
                 {Kind::real, y, 0},
                 {Kind::magnitude, x, y},
                 {Kind::angle, x, y},
                 {Kind::real, offsetof(R, frequency), 0},
                 {Kind::real, offsetof(R, phase), 0},
                 {Kind::real, offsetof(R, auxIn0), 0},
                 {Kind::real, offsetof(R, auxIn1), 0},
                 {Kind::unsigned32, offsetof(R, dioBits), 0}},
                "demodulator");
}

SignalReader qvTrigger::impedanceSignal() const {
  using R = QVImpedanceSample;
  const std::size_t re = offsetof(R, realz);
  const std::size_t im = offsetof(R, imagz);
  return chosen(settings_->source,
                {{Kind::real, re, 0},
                 {Kind::real, im, 0},
                 {Kind::magnitude, re, im},
                 {Kind::angle, re, im},
                 {Kind::real, offsetof(R, frequency), 0},
                 {Kind::real, offsetof(R, phase), 0},
                 {Kind::real, offsetof(R, param0), 0},
                 {Kind::real, offsetof(R, param1), 0}},
                "impedance");
}

SignalReader qvTrigger::auxInSignal() const {
  // Only the two channels, at the indices of the auxiliary inputs of demodulator samples.
  switch (settings_->source) {
  case 6: return {Kind::real, offsetof(QVAuxInSample, ch0), 0};
  case 7: return {Kind::real, offsetof(QVAuxInSample, ch1), 0};
  default: VEXAL_THROW(QVAPIException("Illegal source for auxin trigger."));
  }
}

bool qvTrigger::checkStartDelay(std::uint64_t t) {
  if (firstSample_) {
    firstSample_ = false;
    if (settings_->delay < 0) {
      startDelayEnd_ = t + static_cast<std::uint64_t>(doubleToInt64(-settings_->delay / timeBase_));
      return true;
    }
    startDelayActive_ = false;
    return false;
  }
  if (timestampDifference(startDelayEnd_, t) <= 0) return true;
  startDelayActive_ = false;
  return false;
}

bool qvTrigger::isHoldoffOver(std::uint64_t t) const {
  if (!triggered_) return true;
  if (skipped_ < settings_->holdoffCount) return false;
  const std::int64_t holdoff = doubleToInt64(settings_->holdoffTime / timeBase_);
  // A holdoff time of 0 holds nothing off, not even a candidate at the time of the last trigger:
  // scalar values carry no times of their own, so all elements of an event share one.
  return holdoff <= 0 || t - lastTriggerTime_ > static_cast<std::uint64_t>(holdoff);
}

void qvTrigger::findLevel(std::uint64_t t, double v) {
  if (searchCount_ == 0) {
    searchStart_ = t;
    searchMin_ = v;
    searchMax_ = v;
    searchWindow_ = static_cast<std::uint64_t>(std::max<std::int64_t>(doubleToInt64(kSearchSeconds / timeBase_), 0));
    searchCount_ = 1;
    return;
  }
  searchMin_ = std::min(searchMin_, v);
  searchMax_ = std::max(searchMax_, v);
  if (t - searchStart_ > searchWindow_) {
    const std::int64_t edge = settings_->edge;
    foundHysteresisValue_ = (searchMax_ - searchMin_) * (edge == 1 || edge == 2 ? 0.1 : 0.2);
    const bool tracking = settings_->type == 4 || settings_->type == 7;
    // Tracking levels are relative to the tracked average.
    foundLevelValue_ = tracking ? 0.0 : (searchMax_ + searchMin_) * 0.5;
    levelFound_ = true;
  }
  ++searchCount_;
}

}  // namespace vexal

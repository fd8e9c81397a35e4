// The sweep loop: one polled event per step drives the points through set, echo, settling and averaging.
#include <algorithm>
#include <boost/regex.hpp>
#include <charconv>
#include <cmath>
#include <cstring>

#include "connection/ReplyTimeout.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/platform/Platform.h"
#include "foundation/utilities/TextUtil.h"
#include "modules/framework/ConnectionLoss.h"
#include "modules/sweeper/Sweep.h"
#include "modules/sweeper/SweepPaths.h"
#include "nodes/NodePath.h"
#include "nodes/records/ByteLoad.h"
#include "nodes/records/EventPayload.h"
#include "nodes/records/RecordFields.h"
#include "qvAPITypes.h"
#include "session/ClientSession.h"

namespace vexal {
namespace {

// While no events arrive, watchGridWrite sees the clock about once per poll, so this wait also
// sets how finely the half-second limit below is kept.
constexpr std::int64_t kPollTimeoutMs = 500;
// A grid value written without waiting that the samples have not shown after this long is asked of the devices.
constexpr std::int64_t kGridAskAfterNs = 500'000'000;
constexpr double kSuppressBelowFrequency = 10.0;
constexpr std::uint64_t kSuppressTicksSeconds = 10;

// Where the sweep reads the records of an event: their stride and the byte offsets of the time stamp,
// the frequency (the value, for plain numbers) and the trigger word; zero stride for other events.
struct RecordPlaces {
  // Callers check the event type before they use the stride, because a stride of zero describes no
  // record.
  std::size_t stride = 0;
  std::size_t timestamp = 0;
  std::size_t value = 0;
  std::size_t trigger = 0;
};

RecordPlaces recordPlaces(std::uint32_t valueType) {
  switch (valueType) {
  case QV_VALUE_TYPE_DEMOD_SAMPLE:
    return {CoreDemodSample::kEventStride, fieldOffset<CoreDemodSample>("timestamp"),
            fieldOffset<CoreDemodSample>("frequency"), fieldOffset<CoreDemodSample>("trigger")};
  case QV_VALUE_TYPE_IMPEDANCE_SAMPLE:
    return {CoreImpedanceSample::kEventStride, fieldOffset<CoreImpedanceSample>("timestamp"),
            fieldOffset<CoreImpedanceSample>("frequency"), fieldOffset<CoreImpedanceSample>("trigger")};
  // Counter samples serve countAwgTriggers alone; their value offset of 0 is a filler, as
  // frequencyReached does not accept this type.
  case QV_VALUE_TYPE_COUNTER_SAMPLE:
    return {CoreCounterSample::kEventStride, fieldOffset<CoreCounterSample>("timestamp"), 0,
            fieldOffset<CoreCounterSample>("trigger")};
  case QV_VALUE_TYPE_DOUBLE_DATA_TS:
    return {CoreDouble::kEventStride, fieldOffset<CoreDouble>("timestamp"), fieldOffset<CoreDouble>("value"), 0};
  default: return {};
  }
}

/// A value as a message shows it: 15 significant digits at most, without trailing zeros.
std::string valueText(double value) {
  // A sign, 15 digits, a point and an exponent such as e-308 make 22 characters, so to_chars does
  // not run out of room.
  char text[32];
  return std::string(text, std::to_chars(text, text + sizeof text, value, std::chars_format::general, 15).ptr);
}

// strnlen bounds the read for a path that fills its array without a closing zero. Lower case gives
// one spelling for the lookup in statisticsByPath_ and for the oscillator pattern in step.
std::string eventPath(const QVEvent& event) {
  return lowerCase(std::string(event.path, strnlen(event.path, sizeof(event.path))));
}

// lowerText has to be in lower case already; the suffix alone is converted here.
bool endsWithNoCase(const std::string& lowerText, const std::string& suffix) {
  const std::string lowerSuffix = lowerCase(suffix);
  return lowerText.size() >= lowerSuffix.size() &&
         lowerText.compare(lowerText.size() - lowerSuffix.size(), lowerSuffix.size(), lowerSuffix) == 0;
}

// The echo step reads the first eight bytes of these types as a time stamp. It throws for a type
// missing here, unless it has already passed over it as one without a time.
bool hasTimestamps(std::uint32_t valueType) {
  switch (valueType) {
  case QV_VALUE_TYPE_DEMOD_SAMPLE:
  case QV_VALUE_TYPE_AUXIN_SAMPLE:
  case QV_VALUE_TYPE_DIO_SAMPLE:
  case QV_VALUE_TYPE_PWA_WAVE:
  case QV_VALUE_TYPE_DOUBLE_DATA_TS:
  case QV_VALUE_TYPE_INTEGER_DATA_TS:
  case QV_VALUE_TYPE_SCOPE_WAVE:
  case QV_VALUE_TYPE_SCOPE_WAVE_EX:
  case QV_VALUE_TYPE_BYTE_ARRAY_TS:
  case QV_VALUE_TYPE_COUNTER_SAMPLE:
  case QV_VALUE_TYPE_TREE_CHANGE_DATA:
  case QV_VALUE_TYPE_ASYNC_REPLY:
  case QV_VALUE_TYPE_VECTOR_DATA:
  case QV_VALUE_TYPE_IMPEDANCE_SAMPLE: return true;
  default: return false;
  }
}

}  // namespace

Sweep::Sweep(ClientSession& session, const SweeperSettings& settings, std::vector<SweeperDevice>& devices,
             DeviceLimits& limits, const GridNodeFacts& gridFacts, SweepHost& host, Clock clock)
    : session_(session),
      settings_(settings),
      devices_(devices),
      limits_(limits),
      gridFacts_(gridFacts),
      host_(host),
      clock_(clock ? std::move(clock) : Clock(platform::monotonicNanoseconds)),
      event_(std::make_unique<QVEvent>()) {
  event_->value = event_->data;
}

Sweep::~Sweep() = default;

double Sweep::progress() const {
  return plan_.grid.empty() ? 0.0 : static_cast<double>(pointsCompleted_) / static_cast<double>(plan_.grid.size());
}

std::optional<double> Sweep::countDown(const RemainingTime& time, std::int64_t nowNs) {
  if (std::isnan(time.estimate)) return std::nullopt;
  // The division drops the fraction. With an estimate of 100 s, a scale of 1.2 and 30.9 s gone,
  // 120 - 30 = 90 s is returned.
  const std::int64_t elapsed = (nowNs - time.reference) / 1000000000;
  if (!(time.estimate > static_cast<double>(elapsed))) return std::nullopt;
  return time.estimate * time.scale - static_cast<double>(elapsed);
}

// The event goes to the statistics of its path, and these drive runStateMachine together with
// their device. The grid watch comes first so that it also runs when the poll brings nothing.
bool Sweep::step() {
  watchGridWrite();
  session_.pollEventRaw(*event_, kPollTimeoutMs);
  if (event_->valueType == 0 || event_->count == 0) {
    // Should the poll come back at once with nothing, the short sleep keeps a caller that loops on
    // step from spinning.
    platform::sleepMilliseconds(1);
    return false;
  }
  const std::string path = eventPath(*event_);
  EventStatistics* stats = nullptr;
  const auto found = statisticsByPath_.find(path);
  if (found != statisticsByPath_.end()) {
    stats = found->second.get();
  } else {
    stats = updateStatsList(path);
  }
  if (stats == nullptr) {
    // No statistics belong to this event, but a report from the grid node itself can still confirm
    // the value. The state then moves on here, and the next event with statistics continues from
    // it.
    if (state_ == SweepStep::feedback && endsWithNoCase(path, settings_.gridNode)) {
      // Group 2 is the serial and group 3 the oscillator number: /dev12/oscs/3/freq gives dev12
      // and 3.
      static const boost::regex oscillator("(\\/(dev[0-9]+)\\/oscs\\/([0-9]+)\\/)freq$");
      boost::smatch match;
      if (boost::regex_search(path, match, oscillator)) {
        const auto device = std::find_if(devices_.begin(), devices_.end(),
                                         [&](const SweeperDevice& d) { return lowerCase(d.serial) == match[2].str(); });
        if (device != devices_.end()) {
          const std::size_t index = std::stoul(match[3].str());
          const bool reached = confirmFrequency(awaitedValue(*device), index, *device);
          VEXAL_LOG(debug) << "Oscillator " << index << " on device " << device->serial << " result " << reached;
        }
      }
    }
    return true;
  }
  if (stats->deviceIndex() >= devices_.size()) return true;  // a device the list no longer holds
  SweeperDevice& device = devices_[stats->deviceIndex()];
  // Data without time stamps borrows the time of the latest demodulator sample, which the other
  // branch records.
  if (!stats->timestamped()) {
    stats->setLastTimestamp(latestDemodTimestamp_);
  } else if (event_->valueType == QV_VALUE_TYPE_DEMOD_SAMPLE) {
    latestDemodTimestamp_ = stats->lastTimestamp();
  }
  runStateMachine(*stats, device);
  // Checked after the state machine, because setPoint may just have renewed the suppression and
  // moved nextSuppressTime on.
  if (fastMode_ && !device.imps.empty() && currentPoint_ < plan_.grid.size() &&
      plan_.grid[currentPoint_] < kSuppressBelowFrequency && device.nextSuppressTime <= stats->lastTimestamp()) {
    suppressImpedanceAutoRange(device, stats->lastTimestamp());
  }
  return true;
}

void Sweep::runStateMachine(EventStatistics& s, SweeperDevice& device) {
  // A continue runs the next state on the same event; a return leaves the state for the next
  // event. One event can thus complete a point and set the following one.
  while (true) {
    switch (state_) {
    case SweepStep::next:
      // pointsCompleted_ counts places in the scan order, which must be as long as the grid. With
      // the order 7, 3, 1 and one point completed, grid index 3 comes next.
      if (pointsCompleted_ < plan_.grid.size()) {
        currentPoint_ = scanOrder_[pointsCompleted_];
        state_ = SweepStep::set;
        continue;
      }
      std::fill(pointEchoTimestamp_.begin(), pointEchoTimestamp_.end(), 0);
      std::fill(pointSettledTimestamp_.begin(), pointSettledTimestamp_.end(), 0);
      std::fill(pointSkipped_.begin(), pointSkipped_.end(), 0);
      // This branch returns instead of continuing, so finishLoop runs on the next event.
      state_ = SweepStep::finished;
      return;
    case SweepStep::set: setPoint(s, device); return;
    case SweepStep::feedback:
      // An event that does not show the awaited value leaves the state as it is, and the next one
      // is tried.
      if (!confirmFrequency(awaitedValue(device), s.channelIndex(), device)) return;
      // The samples showed the start value: the first point is set.
      if (state_ == SweepStep::next) continue;
      // The confirming event may already hold settled samples, so it is offered to settle at once.
      if (settle(s, device)) continue;
      return;
    case SweepStep::echo: {
      // These types carry no time to date the echo with, so the state waits for another event. A
      // type in neither list is an error.
      const std::uint32_t type = event_->valueType;
      if (type == QV_VALUE_TYPE_DOUBLE_DATA || type == QV_VALUE_TYPE_INTEGER_DATA ||
          type == QV_VALUE_TYPE_SCOPE_WAVE_OLD || type == QV_VALUE_TYPE_BYTE_ARRAY ||
          type == QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD) {
        return;
      }
      if (!hasTimestamps(type)) VEXAL_THROW(QVException("Unknown event type."));
      const EventPayload payload = EventPayload::wholeDataArea(*event_);
      payload.require(0, sizeof(std::uint64_t), "time stamp");
      // setPoint has written the value and asked the devices for echoes before this state, so the
      // first time stamp seen here dates the point.
      const std::uint64_t first = detail::loadField<std::uint64_t>(payload.data(), 0);
      pointEchoTimestamp_[currentPoint_] = first;
      pointSettledTimestamp_[currentPoint_] =
          first + ticksFor(plan_.settlingTime[currentPoint_], device.timebase, false);
      // Raised before settle runs, because settle looks at issued points alone.
      pointsIssued_ += 1;
      state_ = SweepStep::settling;
      if (settle(s, device)) continue;
      return;
    }
    case SweepStep::awgIndex:
      // The result is not needed: settle must run without a new trigger too, as points issued
      // earlier may still be collecting samples.
      countAwgTriggers(device.timebase);
      if (settle(s, device)) continue;
      return;
    case SweepStep::settling:
      if (settle(s, device)) continue;
      return;
    case SweepStep::finished: finishLoop(); return;
    }
  }
}

std::uint64_t Sweep::wantedFor(const EventStatistics& s, const SweeperDevice& device) const {
  const std::size_t channel = s.channelIndex();
  if (event_->valueType == QV_VALUE_TYPE_DEMOD_SAMPLE && channel < device.demods.size()) {
    return device.demods[channel].wantedSamples;
  }
  if (event_->valueType == QV_VALUE_TYPE_IMPEDANCE_SAMPLE && channel < device.imps.size()) {
    // An impedance event uses the count worked out for the channel's current demodulator. A
    // negative index would become a huge number in the cast and fall through to the general
    // setting.
    const auto demod = static_cast<std::size_t>(device.imps[channel].currentDemod);
    if (demod < device.demods.size()) return device.demods[demod].wantedSamples;
  }
  return settings_.averagingSample;
}

// Brings the devices to the current point in a fixed order: sample counts, input ranges, sinc and
// time constant, then the grid value. The state chosen at the end decides how the sweep learns
// that the point was reached.
void Sweep::setPoint(EventStatistics& s, SweeperDevice& device) {
  const std::uint64_t p = currentPoint_;
  const double value = plan_.grid[p];
  for (SweeperDevice& d : devices_) {
    // Cleared for the new point, or confirmFrequency would take an echo of the previous value as
    // this device's agreement.
    d.echoSeen = false;
    for (SweeperDemodState& demod : d.demods) {
      if (!demod.subscribed && !demod.usedByImpedance) continue;
      demod.wantedSamples = wantedSamples(settings_.averagingSample, settings_.averagingTime, settings_.averagingTc,
                                          plan_.averagingTc[p], demod.rate);
      // Overrides the count just computed: with filterMode 0, a one-period point asks for a single
      // sample.
      if (demod.usedByImpedance && plan_.onePeriod[p] && settings_.filterMode == 0) demod.wantedSamples = 1;
    }
  }
  try {
    if (impRangeStepping_ && impCurrentInputsPlain_) {
      const std::optional<double> range =
          currentRangeForPoint(frequencyLimits_, value, lastGridValue_, pointsCompleted_ != 0);
      if (range) asyncSetOnAllDevices("raw/currins/0/rangestep/minrange", *range);
    }
    // The first point is left out, since kickImpedanceAutoRange starts the ranging there. Later
    // points trigger a range step through one shared node when both inputs are plain, else through
    // the input that is.
    if (impAutoRange_ && pointsCompleted_ != 0) {
      if (impCurrentInputsPlain_ && impVoltageInputsPlain_) {
        asyncSetOnAllDevices("raw/impedance/rangesteptrigger", std::int64_t{1});
      } else if (impCurrentInputsPlain_) {
        asyncSetOnAllDevices("currins/0/rangestep/trigger", std::int64_t{1});
      } else if (impVoltageInputsPlain_) {
        asyncSetOnAllDevices("sigins/0/rangestep/trigger", std::int64_t{1});
      }
    }
  } catch (const QVException&) {
    // Called first, so that a lost connection is not swallowed together with the failures this
    // handler forgives.
    detail::rethrowConnectionLoss();
    // Range stepping is a help for the impedance channels; a device without it still sweeps.
  }
  if (fastMode_ && settings_.bandwidthControl != 0) {
    const bool sinc = plan_.sinc[p] != 0;
    // Sinc is written on a change only, and the devices are echoed afterwards, so the switch comes
    // before the time constant and the grid value.
    if (sinc != sincOn_) {
      for (SweeperDevice& d : devices_) {
        for (std::size_t m = 0; m < d.demods.size(); ++m) {
          if (d.demods[m].subscribed || d.demods[m].usedByImpedance) {
            session_.setInt(NodePath(demodPath(d, m, "sinc")), sinc ? 1 : 0);
          }
        }
      }
      echoAllDevices();
      sincOn_ = sinc;
    }
    const double tc = plan_.timeConstant[p];
    // lastTimeConstantSet_ starts as NaN, which equals nothing, so the comparison then leads to a
    // write. Points that share a time constant skip it.
    if (!(tc == lastTimeConstantSet_)) {
      // On a rising step the grid node first goes 1 % beyond the target: for 200, 202 is sent
      // before the time constant and, outside AWG control, 200 after it.
      if (logBandwidthAuto_ && value > lastGridValue_) asyncSetOnAllDevices(settings_.gridNode, 1.01 * value);
      for (SweeperDevice& d : devices_) {
        for (std::size_t m = 0; m < d.demods.size(); ++m) {
          if (d.demods[m].subscribed || d.demods[m].usedByImpedance) {
            session_.asyncSetDouble(NodePath(demodPath(d, m, "timeconstant")), tc);
          }
        }
      }
      lastTimeConstantSet_ = tc;
    }
  }
  if (settings_.awgControl) {
    // With awgTriggerSweep set no value is written; countAwgTriggers then follows the points by
    // the index in the trigger word.
    if (!gridFacts_.awgTriggerSweep) asyncSetOnAllDevices("raw/awgs/0/sweeps/0/value", value);
    state_ = SweepStep::awgIndex;
  } else if (fastMode_) {
    if (impAutoRange_ && pointsCompleted_ == 0) {
      // For a first point of 1000 the devices are taken to 1010 before auto range is started, and
      // the write of 1000 follows.
      confirmedSetOnAllDevices(settings_.gridNode, 1.01 * value);
      kickImpedanceAutoRange();
    }
    if (sincOn_) {
      confirmedSetOnAllDevices(settings_.gridNode, value);
    } else {
      asyncSetOnAllDevices(settings_.gridNode, value);
    }
    // Accepted or not, the value must show: the devices are asked if the samples do not show it soon.
    gridWriteUnconfirmed_ = true;
    gridWrittenAt_ = clock_();
    gridWrittenAgain_ = false;
    gridValueReceived_ = false;
    expectedGridValue_ = value;
    state_ = SweepStep::feedback;
  } else {
    // Outside fast mode the first device alone receives the value. The echoes of the whole list
    // follow the write, so the echo state dates the point from after it.
    if (!devices_.empty()) session_.setDouble(NodePath(gridPath(devices_.front(), settings_.gridNode)), value);
    if (impAutoRange_ && pointsCompleted_ == 0) kickImpedanceAutoRange();
    echoAllDevices();
    state_ = SweepStep::echo;
  }
  // Updated after its uses above: the range choice and the rising-step test compare the new value
  // with the previous one.
  lastGridValue_ = value;
  // A nextSuppressTime of 0 counts as due whatever the event's time.
  if (fastMode_ && !device.imps.empty() &&
      (device.nextSuppressTime <= s.lastTimestamp() || device.nextSuppressTime == 0)) {
    suppressImpedanceAutoRange(device, s.lastTimestamp());
  }
}

// Feeds the event to the points its path has yet to finish, from nextPoint up to the last issued
// one. Returns true when the slowest path that counts has moved the sweep on by at least one
// point, which sends runStateMachine to the next point.
bool Sweep::settle(EventStatistics& s, SweeperDevice& device) {
  bool completedAny = false;
  std::uint64_t i = s.nextPoint();
  while (i < pointsIssued_ && i < scanOrder_.size()) {
    const std::uint64_t p = scanOrder_[i];
    // A skipped point gets no result, yet the counter must pass it, or the path would wait for
    // samples of a point that the trigger index jumped over.
    if (pointSkipped_[p]) {
      s.reset();
    } else {
      // The loop stops without moving nextPoint, so the next event of this path continues with the
      // same point.
      if (!s.update(*event_, pointSettledTimestamp_[p], wantedFor(s, device))) break;
      writePoint(eventPath(*event_), p, s);
      s.reset();
      completedAny = true;
    }
    i += 1;
    s.setNextPoint(i);
    // The sample index goes back to 0 so that the same event can serve the next point too, whose
    // own settled time is passed to update.
    s.setSampleIndex(0);
  }
  if (!completedAny) return false;
  // The sweep is as far as its slowest path: with 5 points issued and paths at 5, 4 and 5, 4
  // points count as completed.
  std::uint64_t completed = pointsIssued_;
  for (const auto& [path, other] : statisticsByPath_) {
    // Data that is not averaged never completes a point and must not hold the sweep back.
    if (!other->averages()) continue;
    // A demodulator that is not subscribed, such as one used for an impedance channel, does not
    // hold the sweep back.
    if (other->deviceIndex() < devices_.size() && path.find("/demods/") != std::string::npos) {
      const auto& demods = devices_[other->deviceIndex()].demods;
      if (other->channelIndex() < demods.size() && !demods[other->channelIndex()].subscribed) continue;
    }
    completed = std::min(completed, other->nextPoint());
  }
  if (completed <= pointsCompleted_) return false;
  // Must come before pointsCompleted_ is assigned, because it deducts the points from the old
  // count up to the new one.
  updateRemainingTime(completed);
  dataTimestamp_ = pointSettledTimestamp_[scanOrder_[completed - 1]];
  const auto node = results_.find(eventPath(*event_));
  if (node != results_.end()) node->second->setLastTimestamp(dataTimestamp_);
  pointsCompleted_ = completed;
  state_ = SweepStep::next;
  return true;
}

void Sweep::updateRemainingTime(std::uint64_t completed) {
  for (std::uint64_t k = pointsCompleted_; k < completed; ++k) {
    const std::uint64_t q = scanOrder_[k];
    // A one-period point costs an extra 1/f, so 2 s at 0.5 Hz; the bound keeps a zero or tiny
    // frequency out of the division.
    if (plan_.onePeriod[q] && plan_.grid[q] > 2e-7) remainingTimeEstimate_ -= 1.0 / plan_.grid[q];
    remainingTimeEstimate_ -= settings_.averagingTc * plan_.averagingTc[q] + pointOverhead_ + plan_.settlingTime[q];
  }
  if (remainingTimeEstimate_ < 0) remainingTimeEstimate_ = 0;
  double reported = remainingTimeEstimate_;
  if (!settings_.awgControl) {
    const std::int64_t now = clock_();
    remainingTimeReference_ = now;
    const double elapsed = static_cast<double>((now - sweepStartTime_) / 1000000000);
    const double done = totalSweepTimeEstimate_ - remainingTimeEstimate_;
    // The scale waits until measured and estimated time both exceed 10 s. With 30 s elapsed for 20
    // s of estimated work it becomes 1.5, and 40 s left are reported as 60 s.
    if (elapsed > 10 && done > 10) remainingTimeScale_ = elapsed / done;
    reported = remainingTimeEstimate_ * remainingTimeScale_;
  }
  host_.setRemainingTime(reported);
}

// Either tells the host that the sweep is finished, or clears the counters and per-point tables so
// that the next event starts a new loop at the first place of the scan order.
void Sweep::finishLoop() {
  loopIndex_ += 1;
  // Flagged before growAll below touches the results, while the last chunk is still the one this
  // loop wrote.
  for (auto& [path, node] : results_) {
    if (!node->empty() && node->lastChunkHeader()) node->lastChunkHeader()->setFlag(ChunkHeader::kFinished, true);
  }
  if (!settings_.endless && settings_.loopCount <= loopIndex_) {
    dataTimestamp_ = currentPoint_ < pointSettledTimestamp_.size() ? pointSettledTimestamp_[currentPoint_] : 0;
    host_.finishSweep();
    return;
  }
  pointsCompleted_ = 0;
  currentPoint_ = scanOrder_.empty() ? 0 : scanOrder_.front();
  pointsIssued_ = 0;
  // With 0, the first trigger event of the new loop is accepted whatever its time.
  lastTriggerTimestamp_ = 0;
  std::fill(pointEchoTimestamp_.begin(), pointEchoTimestamp_.end(), 0);
  std::fill(pointSettledTimestamp_.begin(), pointSettledTimestamp_.end(), 0);
  std::fill(pointSkipped_.begin(), pointSkipped_.end(), 0);
  for (auto& [path, s] : statisticsByPath_) {
    // Goes back together with pointsIssued_: a nextPoint left at the end of the grid would keep
    // settle from writing the new loop's points.
    s->setNextPoint(0);
    s->setSampleIndex(0);
  }
  // With bandwidthControl 0, the order and time constant recorded for the subscribed demodulators
  // are sent again for the new loop.
  if (settings_.bandwidthControl == 0) {
    for (SweeperDevice& d : devices_) {
      for (std::size_t m = 0; m < d.demods.size(); ++m) {
        const SweeperDemodState& demod = d.demods[m];
        if (!demod.subscribed) continue;
        session_.asyncSetInt(NodePath(demodPath(d, m, "order")), demod.order);
        session_.asyncSetDouble(NodePath(demodPath(d, m, "timeconstant")), demod.timeConstant);
      }
    }
  }
  if (settings_.awgControl) setUpAwg();
  state_ = SweepStep::next;
  remainingTimeEstimate_ = totalSweepTimeEstimate_;
  if (!settings_.awgControl) restartTimeEstimate();
  results_.growAll();
}

// The last record decides, so an earlier match does not count once the value has moved away. For
// records 10, 20, 20 and x = 20 the last one matches, and the time of the second becomes
// echoTimestamp.
bool Sweep::frequencyReached(double x, std::size_t index, SweeperDevice& device) {
  const QVEvent& event = *event_;
  const EventPayload payload = EventPayload::wholeDataArea(event);
  const std::uint32_t n = event.count;
  // Guards the n - 1 below, which would wrap to the largest unsigned value.
  if (n == 0) return false;
  const RecordPlaces at = recordPlaces(event.valueType);
  const auto firstWithin = [&](double target, double tolerance) {
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t* r = payload.element(i, at.stride);
      if (std::abs(target - detail::loadField<double>(r, at.value)) < tolerance) {
        device.echoTimestamp = detail::loadField<std::uint64_t>(r, at.timestamp);
        return;
      }
    }
  };
  const auto lastValue = [&] { return detail::loadField<double>(payload.element(n - 1, at.stride), at.value); };
  const auto lastWithin = [&](double target, double tolerance) { return std::abs(target - lastValue()) < tolerance; };
  switch (event.valueType) {
  case QV_VALUE_TYPE_DEMOD_SAMPLE:
  case QV_VALUE_TYPE_IMPEDANCE_SAMPLE: {
    std::size_t demodIndex = index;
    if (event.valueType == QV_VALUE_TYPE_IMPEDANCE_SAMPLE) {
      if (index >= device.imps.size()) return false;
      demodIndex = static_cast<std::size_t>(device.imps[index].currentDemod);
    }
    if (demodIndex >= device.demods.size() || !device.demods[demodIndex].active) return false;
    // Target and tolerance both scale with the harmonic: x = 1000 with harmonic 3 waits for 3000,
    // within three times the device's resolution.
    const auto harmonic = static_cast<double>(device.demods[demodIndex].harmonic);
    const double target = harmonic * x;
    const double tolerance = harmonic * device.frequencyResolution;
    if (!lastWithin(target, tolerance)) return false;
    firstWithin(target, tolerance);
    return true;
  }
  case QV_VALUE_TYPE_DOUBLE_DATA_TS: {
    const std::string path = eventPath(event);
    // A value from another oscillator of the device says nothing about the swept one.
    if (path != lowerCase(device.gridPath)) return false;
    VEXAL_LOG(debug) << "Frequency value " << path << ": " << lastValue();
    if (!lastWithin(x, device.frequencyResolution)) return false;
    firstWithin(x, device.frequencyResolution);
    VEXAL_LOG(debug) << "Found frequency change on oscillator " << path << " " << x;
    return true;
  }
  default: return false;
  }
}

// Turns a sample that shows the value into a change of state. It returns true both for an issued
// point and for the confirmed start value, so the caller tells them apart by the state.
bool Sweep::confirmFrequency(double x, std::size_t index, SweeperDevice& device) {
  if (!frequencyReached(x, index, device)) return false;
  if (devices_.size() > 1) {
    device.echoSeen = true;
    for (const SweeperDevice& d : devices_) {
      // The device that reports last lets the sweep go on. A device without an active demodulator
      // is not waited for, unless it is of the DORVIK family.
      if ((d.hasActiveDemod || d.family == DeviceFamily::DORVIK) && !d.echoSeen) return false;
    }
  }
  if (confirmingStart_) {
    confirmingStart_ = false;
    state_ = SweepStep::next;
    return true;
  }
  std::uint64_t echo = 0;
  // The latest arrival dates the point: with echoes at 500 and 620, settling starts at 620, after
  // the slower device has changed.
  for (const SweeperDevice& d : devices_) echo = std::max(echo, d.echoTimestamp);
  pointEchoTimestamp_[currentPoint_] = echo;
  pointsIssued_ += 1;
  pointSettledTimestamp_[currentPoint_] = echo + ticksFor(plan_.settlingTime[currentPoint_], device.timebase, true);
  state_ = SweepStep::settling;
  return true;
}

// Issues points from trigger edges in the samples. With awgTriggerSweep the index in the word also
// reveals points that were missed; without it, edges are simply counted along the scan order.
bool Sweep::countAwgTriggers(double timebase) {
  const QVEvent& event = *event_;
  const std::uint32_t type = event.valueType;
  if (type != QV_VALUE_TYPE_DEMOD_SAMPLE && type != QV_VALUE_TYPE_COUNTER_SAMPLE &&
      type != QV_VALUE_TYPE_IMPEDANCE_SAMPLE) {
    return false;
  }
  if (event.count == 0) return false;
  const EventPayload payload = EventPayload::wholeDataArea(event);
  const RecordPlaces at = recordPlaces(type);
  const std::uint64_t last =
      detail::loadField<std::uint64_t>(payload.element(event.count - 1, at.stride), at.timestamp);
  // An event that ends no later than one already handled is passed over, which keeps a second
  // stream over the same time span from issuing the points again.
  if (last <= lastTriggerTimestamp_) return false;
  const std::uint64_t points = plan_.grid.size();
  if (pointsIssued_ >= points) {
    VEXAL_LOG(status) << "Large trigger index " << pointsIssued_;
  }
  const std::uint32_t mask = gridFacts_.awgTriggerMask;
  const bool triggerSweep = gridFacts_.awgTriggerSweep;
  std::uint64_t expected = triggerSweep ? pointsIssued_ : 0;
  bool issued = false;
  for (std::uint32_t i = 0; i < event.count; ++i) {
    const std::uint8_t* record = payload.element(i, at.stride);
    const auto word = detail::loadField<std::uint32_t>(record, at.trigger);
    if (word & mask) {
      // The index sits above the lower 18 bits: a word of 0x140000 gives 5.
      const std::uint64_t index = word >> 18;
      if (triggerSweep && index > expected) {
        // With 3 points issued and index 5, skip is 2: places 3 and 4 of the scan order are marked
        // skipped, and place 5 is the one this trigger can issue.
        const std::uint64_t skip = index - expected;
        // A jump beyond the grid is not a point of this sweep: the rest of the event is left.
        if (pointsIssued_ + skip >= points) break;
        for (std::uint64_t k = 0; k < skip; ++k) pointSkipped_[scanOrder_[pointsIssued_ + k]] = 1;
        pointsIssued_ += skip;
      }
      // A point starts on the rising edge, so further records with the bit still set issue
      // nothing. The previous word is kept across events, so an edge at an event's border is found
      // too.
      if ((lastTriggerWord_ & mask) == 0 && pointsIssued_ < points) {
        const std::uint64_t p = scanOrder_[pointsIssued_];
        const std::uint64_t ts = detail::loadField<std::uint64_t>(record, at.timestamp);
        pointEchoTimestamp_[p] = ts;
        pointSettledTimestamp_[p] = ts + ticksFor(plan_.settlingTime[p], timebase, true);
        pointsIssued_ += 1;
        issued = true;
        expected = triggerSweep ? pointsIssued_ : 0;
      }
    }
    lastTriggerWord_ = word;
  }
  lastTriggerTimestamp_ = last;
  return issued;
}

void Sweep::kickImpedanceAutoRange() {
  for (SweeperDevice& device : devices_) {
    if (device.family == DeviceFamily::ARVEL) continue;
    try {
      // The range preset and the reset belong to the first point and go out before the auto range
      // requests below.
      if (pointsCompleted_ == 0) {
        if (device.family == DeviceFamily::CIMRA) {
          session_.setDouble(NodePath(relativePath(device, "currins/0/range")), 1e-6);
        }
        session_.setInt(NodePath(relativePath(device, "raw/impedance/minmaxreset")), 1);
      }
      if (impCurrentInputsPlain_) session_.setInt(NodePath(relativePath(device, "currins/0/autorange")), 1);
      if (impVoltageInputsPlain_) session_.setInt(NodePath(relativePath(device, "sigins/0/autorange")), 1);
    } catch (const QVException&) {
      detail::rethrowConnectionLoss();
      // A device without these ranges keeps its own; the sweep goes on.
    }
  }
}

void Sweep::suppressImpedanceAutoRange(SweeperDevice& device, std::uint64_t timestamp) {
  for (std::size_t i = 0; i < device.imps.size(); ++i) {
    if (device.imps[i].enabled) session_.asyncSetInt(NodePath(impedancePath(device, i, "auto/suppress")), 1);
  }
  // The next request is due ten seconds of device time after this event; step and setPoint compare
  // later time stamps with it.
  device.nextSuppressTime = timestamp + ticksFor(static_cast<double>(kSuppressTicksSeconds), device.timebase, false);
}

// A write sent at 0 s is asked about from 0.5 s on, sent again to a device that lacks it, and
// asked about once more at least 0.5 s later. If the value is still missing then, the sweep ends
// with an exception.
void Sweep::watchGridWrite() {
  if (!gridWriteUnconfirmed_) return;
  if (state_ != SweepStep::feedback || confirmingStart_) {
    gridWriteUnconfirmed_ = false;  // the samples showed it
    return;
  }
  // Samples show a value the device took within milliseconds: the question costs a round trip only where
  // they did not, once a point.
  if (clock_() - gridWrittenAt_ < kGridAskAfterNs) return;
  // Cleared before asking, so a value that the devices hold is not asked about again when the
  // samples are merely late. A repeated write sets it anew below.
  gridWriteUnconfirmed_ = false;
  bool writtenAgain = false;
  for (const SweeperDevice& device : devices_) {
    const std::string path = gridPath(device, settings_.gridNode);
    const double held = session_.getDouble(NodePath(path));
    if (std::abs(held - expectedGridValue_) < device.frequencyResolution) continue;
    const std::string write = "the sweep's write of " + valueText(expectedGridValue_) + " to " + path;
    // Accepted again and still not taken: the value never comes, and the sweep ends saying so.
    if (gridWrittenAgain_)
      VEXAL_THROW(QVAPIException("The device did not take " + write +
                                 ": the data server accepted it, but the node "
                                 "still holds " +
                                 valueText(held) + "."));
    // The device did not take the write sent without waiting (a poll passes over the server's refusal of
    // such a write): it goes again, waiting for the answer, so that a refusal or silence ends the sweep
    // with the reason instead of a wait for ever.
    writtenAgain = true;
    // Failures of the write become messages that name the value and the node. The exception leaves
    // the loop, so the remaining devices are not asked.
    try {
      session_.setDouble(NodePath(path), expectedGridValue_);
    } catch (const ApiTimeoutException&) {
      VEXAL_THROW(QVAPIException("The data server did not answer " + write + " within " +
                                     std::to_string(defaultReplyMilliseconds / 1000) + " s.",
                                 QV_ERROR_TIMEOUT));
    } catch (const ApiRefusedRequestsException& e) {
      // The refusal's message names its status; the sweep's own message adds the server's reason.
      const std::string& reason = e.refusals().empty() ? std::string() : e.refusals().front().text;
      VEXAL_THROW(QVAPIException("The data server refused " + write + ": " + e.what() +
                                     (reason.empty() ? std::string() : " The data server says: " + reason),
                                 e.errorCode()));
    } catch (const ApiServerException& e) {
      VEXAL_THROW(QVAPIException("The data server refused " + write + ": " + e.what(), e.errorCode()));
    } catch (const ApiCommandException& e) {
      // An answer that is no answer to the write (a status of code 0, a reply of the wrong kind) refused nothing.
      VEXAL_THROW(
          QVAPIException("The data server did not answer " + write + " as a write: " + e.what(), e.errorCode()));
    }
  }
  if (writtenAgain) {
    // The write that went again is looked at once more after the same while.
    gridWrittenAgain_ = true;
    gridWriteUnconfirmed_ = true;
    gridWrittenAt_ = clock_();
  }
}

void Sweep::echoAllDevices() {
  for (const SweeperDevice& device : devices_) session_.echoDevice(device.serial);
}

// Does not wait for the devices, so a caller that depends on the value has to check it later, as
// watchGridWrite does for the grid node.
void Sweep::asyncSetOnAllDevices(const std::string& relative, double value) {
  for (const SweeperDevice& device : devices_) session_.asyncSetDouble(NodePath(relativePath(device, relative)), value);
}

// Callers pass std::int64_t explicitly, as in std::int64_t{1}: a plain int converts equally well
// to double, and the call would be ambiguous.
void Sweep::asyncSetOnAllDevices(const std::string& relative, std::int64_t value) {
  for (const SweeperDevice& device : devices_) session_.asyncSetInt(NodePath(relativePath(device, relative)), value);
}

void Sweep::confirmedSetOnAllDevices(const std::string& relative, double value) {
  for (const SweeperDevice& device : devices_) {
    const NodePath path(relativePath(device, relative));
    // ARVEL devices get a set, an echo and then a read of the node as an event; the read comes
    // last so that it follows the write. The others use the synchronous set alone.
    if (device.isArvel) {
      session_.setDouble(path, value);
      session_.echoDevice(device.serial);
      session_.getAsEvent(path);
    } else {
      session_.syncSetDouble(path, value);
    }
  }
}

}  // namespace vexal

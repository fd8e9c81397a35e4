// The data acquisition module's trigger processing: continuous and manual triggers, triggers whose
// data is buffered resampled onto their grid columns, spectra attached, and the rows queued.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <optional>

#include "acquisition/DataResampler.h"
#include "acquisition/TriggerSchedule.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/PlaceholderMap.h"
#include "modules/dataacquisition/DataAcquisitionModule.h"
#include "nodes/qvData.h"

namespace vexal::detail {

namespace {

// Turns trigger events into resampled rows and queues them for the spectrum thread. A pass of
// processTriggers adds manual and continuous events to triggers_, feeds the low-pass samples to
// the detectors, checks the sample spacing and counts the events whose data has arrived. Each of
// those goes to processTrigger, which resamples the subscribed nodes into one frame, attaches the
// spectrum jobs and pushes it. The time a pass takes adjusts loadFactor_, which limits how many
// events the next one handles. completeGrid marks the grids in results_ finished and tells whether
// the requested count is reached.
int64_t monotonicNs() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// The position of `index` in the node's required indices, or nothing.
std::optional<uint64_t> positionOf(const std::vector<uint64_t>& indices, uint64_t index) {
  const auto it = std::find(indices.begin(), indices.end(), index);
  if (it == indices.end()) return std::nullopt;
  return static_cast<uint64_t>(it - indices.begin());
}

}  // namespace

void DataAcquisitionModuleImpl::scheduleContinuous() {
  const double d = settings_.duration;
  const double t = timeBase_;
  // The first call only fixes the step and takes the latest timestamp as origin; events follow
  // from the next call on.
  if (!continuousStarted_) {
    continuousStep_ = continuousStep(d, settings_.gridCols, t, bufferTime_, spectrumEnabled_ && overlapped_);
    continuousNext_ = latestTimestamp_;
    continuousStarted_ = true;
    return;
  }
  if (continuousStep_ == 0) return;
  // With a buffer time of 10, a duration of 2 and a buffer count of 3, the larger of 3 and 5 is
  // doubled to 10. The queue is cut to that before each push, so the oldest events go first.
  const uint64_t keep =
      2 * std::max<uint64_t>(bufferCount_, d > 0 ? static_cast<uint64_t>(std::max(bufferTime_ / d, 0.0)) : 0);
  // From 1000 with step 100 and latest timestamp 1250, events are queued at 1100 and 1200; 1300
  // waits until the data has passed it.
  while (continuousNext_ + continuousStep_ < latestTimestamp_) {
    while (triggers_.size() > keep) triggers_.pop_front();
    continuousNext_ += continuousStep_;
    triggers_.push_back(TriggerEvent{continuousNext_, 0});
  }
}

void DataAcquisitionModuleImpl::checkSampleSpacing() {
  std::optional<uint64_t> smallest;
  for (const auto& [path, node] : dataNodes_) {
    // Low-pass nodes are left out, so their spacing cannot become that of the grid.
    if (path.find("lowpass") != std::string::npos) continue;
    const uint64_t delta = node->lastChunkMinDelta();
    smallest = smallest ? std::min(*smallest, delta) : delta;
  }
  if (!smallest) return;
  // A spacing of 0 leaves the known spacing and the duration as they are.
  if (*smallest == 0) {
    VEXAL_LOG(status) << "Rate change detected.";
    return;
  }
  if (gridSpacingKnown_ && gridSpacing_ == *smallest) return;
  gridSpacing_ = *smallest;
  gridSpacingKnown_ = true;
  if (settings_.gridMode != 4) return;
  const double previous = settings_.duration;
  // One column per sample: 100 columns at 50 ticks with a time base of 0.001 s give 5 s.
  settings_.duration = static_cast<double>(settings_.gridCols) * static_cast<double>(gridSpacing_) * timeBase_;
  VEXAL_LOG(status) << "Updating duration to " << settings_.duration << "s (" << gridSpacing_ << ")"
                    << " to get samples on grid.";
  durationParam_.setSilent(settings_.duration);
  // Continuous events already queued were spaced for the old duration: their rows would leave gaps
  // between them. The schedule restarts below with the new spacing; only it may fill the grid.
  if (settings_.type == 0 && settings_.duration != previous) triggers_.clear();
  // Rows begun at the old duration cannot be continued at the new one, so collecting starts again
  // at row 0.
  queues_->reset();
  accumulators_.clear();
  row_ = 0;
  rowComplete_ = true;
  reconcileRecordingTime();
}

void DataAcquisitionModuleImpl::processTriggers() {
  if (manualTriggerPending_) {
    triggers_.push_back(TriggerEvent{latestTimestamp_, 0});
    manualTriggerPending_ = false;
  }
  if (settings_.type == 0 && timeBase_ > 0) scheduleContinuous();
  if (!triggeredFlag_ && !triggers_.empty()) {
    triggeredFlag_ = true;
    triggeredParam_.set(1);
  }
  const int64_t delayTicks = timeBase_ > 0 ? doubleToInt64(settings_.delay / timeBase_) : 0;
  const int64_t passStart = monotonicNs();
  // Events are queued on every call, but the work below waits for the refresh deadline.
  if (passStart <= refreshDeadline_) return;

  if (!device_.empty()) {
    const auto lowpass = dataNodes_.find(PlaceholderMap("device", device_).expand("/$device$/trigger/lowpass"));
    if (lowpass != dataNodes_.end()) {
      if (auto* node = dynamic_cast<qvData<CoreDouble>*>(lowpass->second.get()); node && node->chunkCount() > 0)
        for (auto& [path, detector] : detectors_) detector->takeTriggerSignal(node->lastDataChunk().samples);
    }
  }
  // This may empty triggers_, so it has to run before the ready events are counted.
  checkSampleSpacing();

  const int64_t minTicks = timeBase_ > 0 ? doubleToInt64(minBufferTime_ / timeBase_) : 0;
  // The slot at the ring head is the next to be overwritten, so it holds the oldest recorded
  // buffer end.
  const uint64_t bufferEnd = bufferEnds_.empty() ? 0 : bufferEnds_.at(ringHead_);
  uint64_t ready = 0;
  for (const TriggerEvent& event : triggers_) {
    // An event at 1000 with a delay of 200 ticks and a minimum buffer of 100 is ready once the
    // buffer end reaches 1150. The first event that is not ready holds back those behind it.
    const int64_t end = static_cast<int64_t>(event.timestamp) + delayTicks - minTicks / 2;
    if (end > static_cast<int64_t>(bufferEnd)) break;
    ++ready;
  }
  const uint64_t limit = eventLimit(settings_.gridRows, settings_.gridRepetitions, historyLength_, loadFactor_);
  if (ready > limit) {
    // Under overload the oldest ready events are dropped: of 12 with a limit of 8, the first 4 go.
    triggers_.erase(triggers_.begin(), triggers_.begin() + static_cast<std::ptrdiff_t>(ready - limit));
    ready = limit;
  }
  // The previewed event stays in the queue and is processed in full once its data is there.
  if (preview_ && ready == 0 && rowsDone_ == 0 && gridsCompleted_ == 0 && !triggers_.empty()) {
    processTrigger(triggers_.front(), limit, true);
  }
  for (; ready > 0; --ready) {
    processTrigger(triggers_.front(), limit, false);
    triggers_.pop_front();
  }

  dataNodes_.shiftBuffers();
  lastRefresh_ = refreshDeadline_;
  setRefreshDeadline(passStart);
  if (!bufferEnds_.empty()) {
    bufferEnds_.at(ringHead_) = latestTimestamp_;
    ringHead_ = (ringHead_ + 1) % bufferEnds_.size();
  }
  triggeredParam_.set(triggeredFlag_ ? 1 : 0);
  triggeredFlag_ = false;
  loadFactor_ = nextLoadFactor(loadFactor_, (monotonicNs() - passStart) / 1'000'000);
}

void DataAcquisitionModuleImpl::processTrigger(const TriggerEvent& event, uint64_t limit, bool previewPass) {
  const double d = settings_.duration;
  const uint64_t cols = settings_.gridCols;
  // A duration of 1 s over 100 columns at a time base of 0.001 s gives 10 ticks per column; a
  // delay of -0.2 s is then -20 columns.
  const auto e = static_cast<uint64_t>(
      std::max<int64_t>(timeBase_ > 0 ? doubleToInt64(d / (static_cast<double>(cols) * timeBase_)) : 0, 0));
  const double dcol = d > 0 ? settings_.delay / d * static_cast<double>(cols) : 0.0;
  const int64_t offset = gridOffset(settings_.gridMode, e, dcol);
  // A negative offset wraps in the cast, and the unsigned sum wraps back to the earlier timestamp.
  const uint64_t start = event.timestamp + static_cast<uint64_t>(offset);
  auto frame = std::make_shared<TriggerMetaData>(event, e, dcol);
  frame->generation = queues_->generation();
  for (const auto& [path, node] : dataNodes_) {
    const auto subscribed = subscriptions().find(path);
    if (subscribed == subscriptions().end()) continue;
    const NodeSubscription& record = subscribed->second;
    const std::vector<uint64_t>& required = record.signalIndices();
    std::shared_ptr<NodeTrigMetaData>& row = frame->nodes[path];
    if (!row) row = std::make_shared<NodeTrigMetaData>(required.size(), cols);
    const std::vector<int64_t> indices(required.begin(), required.end());
    // The resampler points to this local and to the indices, so both must outlive the accept call;
    // the spectrum jobs read the center after it.
    double center = 0.0;
    DataResampler resampler;
    resampler.target = row;
    resampler.signalIndices = &indices;
    resampler.start = start;
    resampler.step = e;
    resampler.cols = cols;
    resampler.mode = settings_.gridMode;
    resampler.frequencyOut = &center;
    resampler.preview = previewPass;
    node->accept(resampler);
    for (const auto& [key, consumer] : record.consumers()) {
      const DataAcquisitionModuleSigInfo& info = DataAcquisitionModuleSigInfo::get(consumer.sigInfo);
      if (!info.isFft) continue;
      int64_t order = 0;
      // Without a known filter the job carries order 0 and a NaN time constant.
      double tc = std::numeric_limits<double>::quiet_NaN();
      if (const std::optional<DemodulatorAddress> demod = demodulatorOfSamplePath(path)) {
        if (const DemodulatorFilterState* filter = filters_.find(demod->device, demod->demod)) {
          order = filter->order;
          tc = filter->timeConstant;
        }
      }
      // Row columns follow the position in the required indices, not the signal index: with {1, 4}
      // required, index 4 is column 1.
      const auto column = [&](uint64_t index) {
        const std::optional<uint64_t> at = positionOf(required, index);
        if (!at) {
          VEXAL_LOG(error) << "Unknown signal index, using first registered signal.";
        }
        return at.value_or(0);
      };
      SpectrumJob job;
      job.timeBase = node->timeBase();
      job.ticksPerColumn = e;
      job.imagColumn = info.signalKind == SignalKind::complex ? column(info.secondFieldIndex) : 0;
      job.realColumn = column(info.fieldIndex);
      job.kind = info.signalKind;
      job.windowType = windowType_;
      job.timeConstant = tc;
      job.order = order;
      job.centerFrequency = center;
      // Consumers that share a signal name share one job; the first one stays.
      row->spectra.try_emplace(info.signalName, std::move(job));
    }
  }
  if (queues_->toSpectra.push(std::move(frame), limit) > 0)
    VEXAL_LOG_THROTTLED(warning, 5) << "Too many triggers accumulated on processing queue. Excessive triggers dropped.";
}

bool DataAcquisitionModuleImpl::completeGrid(uint64_t timestamp, bool flag) {
  const auto done = [this] { return !endless_ && gridsCompletedMax_ >= static_cast<uint64_t>(settings_.count); };
  for (auto& [path, node] : results_) {
    // A grid that is already complete is not counted again.
    if (node->empty()) return done();
    const std::shared_ptr<ChunkHeader> header = node->lastChunkHeader();
    if (!header || header->isFinished()) return done();
    header->setFlag(ChunkHeader::kFinished, flag);
    header->changed_timestamp = timestamp;
  }
  if (!results_.empty()) {
    rowsDone_ = 0;
    ++gridsCompleted_;
    // The maximum does not fall when the running count starts lower: at 3, a count going from 0 to
    // 1 leaves it at 3.
    if (gridsCompletedMax_ < gridsCompleted_) ++gridsCompletedMax_;
  }
  return done();
}

}  // namespace vexal::detail

// The recorder's step on its thread: event intake and trigger detection, the window pass that cuts
// frames, and the hand-over of results to readers.
#include <boost/regex.hpp>

#include <chrono>
#include <string>
#include <thread>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/NumericHelpers.h"
#include "foundation/utilities/PathUtil.h"
#include "foundation/utilities/PlaceholderMap.h"
#include "foundation/utilities/TextUtil.h"
#include "modules/recorder/RecorderModule.h"
#include "modules/recorder/RecorderRules.h"
#include "nodes/NodeFactory.h"
#include "nodes/qvData.h"
#include "nodes/records/EventPayload.h"
#include "nodes/records/SampleRecords.h"
#include "trigger/TriggerFactory.h"

namespace vexal::detail {

namespace {

constexpr int64_t kPollTimeoutMs = 500;
constexpr int64_t kFinishedPollTimeoutMs = 5;
/// Frame events of continuous grids that may wait at once.
constexpr std::size_t kMaxPendingFrameEvents = 10000;
/// Live data kept per node: the window being filled and the one before.
constexpr uint64_t kLiveChunks = 2;

constexpr uint32_t kFillHoles = 1;
constexpr uint32_t kAlign = 2;
constexpr uint32_t kDetectLoss = 8;

void sleepMs(int64_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool holdsChunk(const qvNode& node) { return node.chunkCount() > 0; }

/// Streams whose samples come at a fixed interval whatever their time stamps say.
bool isEquisampledStream(const std::string& path) {
  static const boost::regex pattern(
      "/dev[0-9]+/pids/[0-9]+/stream/(error|shift|value)|/dev[0-9]+/boxcars/[0-9]+/sample");
  return boost::regex_match(path, pattern);
}

}  // namespace

void RecorderModuleImpl::step() {
  if (clearHistory_) {
    if (!resultNodes_.empty()) resizeResults(0);
    clearHistory_ = false;
    clearHistoryParam_.setSilent(0);
  }
  if (finished()) {
    if (triggeredParam_.value() != 0) {
      triggered_ = false;
      triggeredParam_.setSilent(0);
    }
    // A finished recorder drains its subscriptions and drops the data; with nothing subscribed it takes
    // what an earlier subscription left behind without a wait for more, which would only wake the
    // thread once more for nothing.
    session().pollEventRaw(*eventBuffer_, nothingCanArrive() ? 0 : kFinishedPollTimeoutMs);
    const bool delivered = eventBuffer_->valueType != QV_VALUE_TYPE_NONE && eventBuffer_->count != 0;
    rest(std::chrono::milliseconds(delivered ? 1 : 20));
  } else {
    const bool delivered = takeEvent();
    if (forceTrigger_.exchange(false)) pendingTriggers_.push_back({lastTimestamp_, 0});
    if (settings_.type == 0 && settings_.gridMode != 0) appendContinuousFrames(delivered);
    if (!triggered_ && !pendingTriggers_.empty()) {
      triggered_ = true;
      triggeredParam_.setSilent(1);
    }
    if (recorderClockNs() > windowEnd_) windowPass();
    if (!delivered) sleepMs(1);
  }
}

void RecorderModuleImpl::serveSaves() { save_->processSaveRequest(resultNodes_, deviceType_); }

bool RecorderModuleImpl::takeEvent() {
  session().pollEventRaw(*eventBuffer_, kPollTimeoutMs);
  if (eventBuffer_->valueType == QV_VALUE_TYPE_NONE || eventBuffer_->count == 0) return false;
  const EventPayload event = EventPayload::wholeDataArea(*eventBuffer_);
  const std::string path = lowerCase(std::string(event.path()));
  bool dropped = false;
  if (const auto found = liveNodes_.find(path); found == liveNodes_.end()) {
    // Raw nodes are never recorded.
    dropped = path.find("raw") != std::string::npos;
    if (!dropped) addNode(path, event.valueType(), true);
  } else {
    qvNode& live = *found->second;
    live.appendData(event);
    applyTimestampRule(live);
    if (!aligned_ && (flags_ & kAlign) != 0) aligned_ = liveNodes_.alignStarts();
  }
  const auto [lowpassPath, lowpass] = findLowpassNode();
  if (!lowpassPath.empty() && lowpass == liveNodes_.end()) addNode(lowpassPath, QV_VALUE_TYPE_DOUBLE_DATA_TS, false);
  if (!dropped && settings_.type != 0) runDetector(path, event);
  return true;
}

void RecorderModuleImpl::addNode(const std::string& path, uint32_t valueType, bool withEvent) {
  std::shared_ptr<qvNode> live = makeNode(static_cast<QVValueType_enum>(valueType), session().getApiLevel());
  if (isEquisampledStream(path)) live->setEquisampled(true);
  live->setTimeBase(session().getTimeBase(path));
  auto result = resultNodes_.find(path);
  if (result == resultNodes_.end()) result = resultNodes_.emplace(path, live->cloneEmpty()).first;
  result->second->resizeChunks(historyCount_);
  result->second->setMultiChunk(true);
  live->resizeChunks(kLiveChunks);
  live->setDetectLoss((flags_ & kDetectLoss) != 0);
  live->setFillHoles((flags_ & kFillHoles) != 0);
  // A node made without an event holds no time of its own: read as the recorder's clock, its empty
  // chunk would set the clock back to 0, and the pass after it would then keep the triggers found in
  // the data so far waiting while it drops their data from the live buffers.
  if (withEvent) live->appendData(EventPayload::wholeDataArea(*eventBuffer_));
  if (withEvent || !live->streaming()) applyTimestampRule(*live);
  liveNodes_.emplace(path, live);
  if ((flags_ & kAlign) != 0) aligned_ = liveNodes_.alignStarts();
}

void RecorderModuleImpl::applyTimestampRule(qvNode& node) {
  if (!node.streaming()) {
    node.setLastTimestamp(lastTimestamp_);
    return;
  }
  // Of an ARVEL device (and before any device is set) only demodulator and impedance streams
  // advance the recorder's clock.
  if (deviceFamily_ != DeviceFamily::ARVEL || dynamic_cast<const qvData<CoreDemodSample>*>(&node) != nullptr ||
      dynamic_cast<const qvData<CoreImpedanceSample>*>(&node) != nullptr)
    lastTimestamp_ = node.lastChunkTimestamp();
}

std::pair<std::string, CoreNodeTree::iterator> RecorderModuleImpl::findLowpassNode() {
  const std::string device = extractDeviceFromPath(settings_.nodePath);
  if (device.empty()) return {std::string(), liveNodes_.end()};
  PlaceholderMap placeholders("device", device);
  placeholders.set("index", std::to_string(settings_.triggerIndex));
  std::string path = placeholders.expand("/$device$/trigger/$index$/lowpass");
  const auto found = liveNodes_.find(path);
  return {std::move(path), found};
}

void RecorderModuleImpl::runDetector(const std::string& path, const EventPayload& event) {
  const uint64_t maxTriggers =
      static_cast<uint64_t>(settings_.gridRepetitions) * settings_.gridRows * static_cast<uint64_t>(settings_.count);
  const bool isTriggerNode = path == settings_.nodePath;
  auto found = triggers_.find(path);
  if (found == triggers_.end()) {
    // Only the trigger node gets a detector that detects; the first event of any other path is not looked at.
    const double timeBase = session().getTimeBase(path);
    std::shared_ptr<qvTrigger> detector =
        isTriggerNode ? makeTrigger(TriggerSelection::recorder, event.valueType(), timeBase, &settings_)
                      : std::make_shared<qvTrigger>(timeBase, &settings_);
    if (isTriggerNode) {
      if (settings_.findlevel) takeFoundLevel(*detector);
      detector->process(event, pendingTriggers_, maxTriggers, lastTimestamp_);
    }
    triggers_.emplace(path, std::move(detector));
    return;
  }
  qvTrigger& detector = *found->second;
  detector.process(event, pendingTriggers_, maxTriggers, lastTimestamp_);
  if (settings_.findlevel && isTriggerNode) takeFoundLevel(detector);
}

void RecorderModuleImpl::takeFoundLevel(qvTrigger& detector) {
  if (!detector.takeFoundLevel()) return;
  settings_.level = detector.foundLevel();
  settings_.setHysteresis(detector.foundHysteresis());
  settings_.findlevel = false;
  findLevelParam_.setSilent(0);
  levelParam_.setSilent(settings_.level);
  hysteresisParam_.setSilent(settings_.hysteresis);
}

void RecorderModuleImpl::appendContinuousFrames(bool delivered) {
  if (!continuousStarted_) {
    // The frame clock starts at the time of data that arrived since the reset: the recorder's clock
    // may still be far behind the device's (at its start, or after a time of being finished), and
    // starting from there would queue a frame for every frame length in between.
    if (!delivered) return;
    frameLength_ = continuousFrameLength(settings_.duration, settings_.gridCols, deviceTimebase_);
    // Without a time base there is no frame length; the clock starts once the device is known.
    if (frameLength_ == 0) return;
    continuousStarted_ = true;
    nextFrameTimestamp_ = lastTimestamp_;
    return;
  }
  while (nextFrameTimestamp_ + frameLength_ < lastTimestamp_) {
    if (pendingTriggers_.size() > kMaxPendingFrameEvents)
      VEXAL_THROW(QVException("Too many pending frame events during continuous grid transfer."));
    nextFrameTimestamp_ += frameLength_;
    pendingTriggers_.push_back({nextFrameTimestamp_, 0});
  }
}

void RecorderModuleImpl::windowPass() {
  bool recordingDone = false;
  feedLowpassNode();
  // Without a time base no frame can be placed: the triggers wait until the device is known.
  if (timeBaseKnown()) {
    const int64_t delayTicks = doubleToInt64(settings_.delay / deviceTimebase_);
    const int64_t marginTicks = doubleToInt64(kRecorderBufferMargin / deviceTimebase_);
    uint64_t due = dueTriggerCount(pendingTriggers_, delayTicks, marginTicks, processedUpTo_);
    const uint64_t keep = std::max<uint64_t>(settings_.gridRows, 1) * historyLength_;
    if (due > keep) {
      pendingTriggers_.erase(pendingTriggers_.begin(),
                             pendingTriggers_.begin() + static_cast<std::ptrdiff_t>(due - keep));
      due = keep;
    }
    bool first = true;
    for (uint64_t i = 0; i < due && !recordingDone; ++i) {
      recordingDone = !recordFrame(first, delayTicks);
      first = false;
    }
  }
  liveNodes_.shiftBuffers();
  if (settings_.type == 0 && settings_.gridMode == 0) transferContinuousData();
  windowStart_ = windowEnd_;
  windowEnd_ = recorderClockNs() + windowLengthNs(appliedBufferSize_);
  processedUpTo_ = lastTimestamp_;
  // Readers see the pass's flag before its progress, and both before the end of the recording: a
  // reader that sees the progress of this pass (or that the recording finished) then reads this pass's
  // flag, never the one of the pass before.
  triggeredParam_.setSilent(triggered_ ? 1 : 0);
  publishProgress();
  if (recordingDone) setFinished(true);
  passTriggerCount_ = triggerCount_;
  triggered_ = false;
}

void RecorderModuleImpl::feedLowpassNode() {
  const auto [path, lowpass] = findLowpassNode();
  if (lowpass == liveNodes_.end() || triggers_.empty()) return;
  auto* doubles = dynamic_cast<qvData<CoreDouble>*>(lowpass->second.get());
  for (auto& [source, detector] : triggers_) {
    if (doubles != nullptr) detector->takeTriggerSignal(doubles->lastDataChunk().samples);
  }
  lowpass->second->setLastTimestamp(lastTimestamp_);
}

bool RecorderModuleImpl::recordFrame(bool first, int64_t delayTicks) {
  const TriggerEvent trigger = pendingTriggers_.front();
  const uint64_t frameStart = trigger.timestamp + static_cast<uint64_t>(delayTicks);
  bool complete = false;
  bool recorded = false;
  for (auto& [path, live] : liveNodes_) {
    auto found = resultNodes_.find(path);
    if (found == resultNodes_.end()) {
      found = resultNodes_.emplace(path, live->cloneEmpty()).first;
      found->second->resizeChunks(historyCount_);
      found->second->setMultiChunk(true);
      found->second->setEquisampled(true);
    }
    qvNode& result = *found->second;
    if (settings_.gridMode != 0) {
      recordGridRow(path, *live, result, trigger, frameStart, complete, recorded);
    } else {
      row_ = 0;
      const uint64_t frameEnd = frameStart + static_cast<uint64_t>(doubleToInt64(settings_.duration / deviceTimebase_));
      const bool made = !settings_.retrigger || first
                            ? result.makeDataChunk(live.get(), frameStart, frameEnd, trigger.timestamp, true)
                            : result.appendToDataChunk(live.get(), frameStart, frameEnd, trigger.timestamp, true);
      if (made) {
        const std::shared_ptr<ChunkHeader> header = frameHeader(frameStart);
        header->setFlag(ChunkHeader::kFinished, true);
        header->grid_mode = static_cast<uint32_t>(settings_.gridMode);
        result.setLastChunkHeader(header);
      }
      recorded = true;
      complete = true;
    }
    if (holdsChunk(result)) result.setLastChunkTimestamp(processedUpTo_);
  }
  ++row_;
  pendingTriggers_.pop_front();
  if (recorded) {
    ++historyCount_;
    ++triggerCount_;
  }
  lastFrameTimestamp_ = lastTimestamp_;
  if (!complete) return true;
  if (completedCount_ < triggerCount_) ++completedCount_;
  return endless_ || static_cast<int64_t>(completedCount_) < settings_.count;
}

void RecorderModuleImpl::recordGridRow(const std::string& path, qvNode& live, qvNode& result,
                                       const TriggerEvent& trigger, uint64_t frameStart, bool& complete,
                                       bool& recorded) {
  const uint64_t cols = settings_.gridCols;
  const uint64_t rows = settings_.gridRows;
  const int64_t ticksPerColumn = doubleToInt64(settings_.duration / (static_cast<double>(cols) * deviceTimebase_));
  const double offset =
      settings_.delay / settings_.duration * static_cast<double>(cols) * static_cast<double>(ticksPerColumn);
  const uint64_t gridStart = trigger.timestamp + static_cast<uint64_t>(doubleToInt64(offset));
  if (awgControl_) {
    row_ = trigger.bits >> 18;
  } else if (!holdsChunk(result)) {
    row_ = 0;
  }
  if (rows != 0 && row_ >= rows) row_ %= rows;
  const auto [state, created] = gridStates_.try_emplace(path);
  ChunkMetaData& meta = state->second;
  complete = complete || (row_ == 0 && meta.maxCellCount >= settings_.gridRepetitions);
  if (complete) {
    if (holdsChunk(result)) {
      const std::shared_ptr<ChunkHeader> header = result.lastChunkHeader();
      header->setFlag(ChunkHeader::kFinished, true);
      header->changed_timestamp = frameStart;
    }
    if (!endless_ && static_cast<int64_t>(completedCount_ + 1) >= settings_.count) return;
  }
  const bool made = result.makeDataChunkResampled(&live, meta, gridStart, static_cast<uint64_t>(ticksPerColumn),
                                                  trigger.timestamp, cols, static_cast<uint32_t>(settings_.gridMode),
                                                  static_cast<uint32_t>(settings_.gridOperation), complete || created,
                                                  row_, rows, static_cast<uint32_t>(settings_.gridDirection));
  if (made) {
    const std::shared_ptr<ChunkHeader> header = frameHeader(frameStart);
    header->grid_rows = static_cast<uint32_t>(rows);
    header->grid_columns = static_cast<uint32_t>(cols);
    header->grid_mode = static_cast<uint32_t>(settings_.gridMode);
    header->grid_operation = static_cast<uint32_t>(settings_.gridOperation);
    header->grid_direction = static_cast<uint32_t>(settings_.gridDirection);
    header->grid_repetitions = settings_.gridRepetitions;
    header->grid_col_delta = static_cast<double>(ticksPerColumn) * deviceTimebase_;
    header->grid_col_offset = offset * deviceTimebase_;
    header->grid_row_delta = 1.0;
    header->grid_row_offset = 0.0;
    result.setLastChunkHeader(header);
    recorded = true;
  }
  const std::shared_ptr<ChunkHeader> header = result.lastChunkHeader();
  header->changed_timestamp = frameStart;
  header->history_active_row = static_cast<uint32_t>(row_);
}

std::shared_ptr<ChunkHeader> RecorderModuleImpl::frameHeader(uint64_t timestamp) const {
  auto header = std::make_shared<ChunkHeader>(timestamp, chunkNames_->generate(timestamp));
  header->trigger_number = triggerCount_;
  header->grid_repetitions = 1;
  return header;
}

void RecorderModuleImpl::transferContinuousData() {
  liveNodes_.transfer(resultNodes_, 1);
  liveNodes_.growAll();
  ++historyCount_;
  const uint64_t timestamp = lastTimestamp_;
  for (auto& [path, result] : resultNodes_) {
    const std::shared_ptr<ChunkHeader> header = frameHeader(timestamp);
    header->setFlag(ChunkHeader::kFinished, true);
    header->grid_mode = static_cast<uint32_t>(settings_.gridMode);
    result->setLastChunkHeader(header);
  }
  lastFrameTimestamp_ = timestamp;
}

void RecorderModuleImpl::resizeResults(uint64_t count) {
  for (auto& [path, node] : resultNodes_) node->resizeChunks(count);
  historyCount_ = count;
  gridStates_.clear();
}

void RecorderModuleImpl::handOverResults(CoreNodeTree& tree) {
  save_->saveOnRead(resultNodes_, deviceType_);
  tree.clear();
  std::swap(tree.nodes(), resultNodes_.nodes());
  // A grid that is still filling continues in a copy of the last chunk.
  for (const auto& [path, node] : tree) resultNodes_.emplace(path, node->cloneFromLastChunk());
  if (settings_.gridMode == 0 || finished()) resizeResults(0);
}

void RecorderModuleImpl::readSpecifics(CoreNodeTree& tree) {
  switch (awaitResults(tree)) {
  case ResultHandOver::Outcome::delivered: return;
  case ResultHandOver::Outcome::threadStopped:
    VEXAL_LOG(warning) << "Thread exited during transfer lock of recorder.";
    return;
  case ResultHandOver::Outcome::timedOut: VEXAL_THROW(QVAPIException(unansweredText("read")));
  }
}

}  // namespace vexal::detail

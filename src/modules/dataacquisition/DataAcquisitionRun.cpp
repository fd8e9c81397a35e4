// The data acquisition module's step: polling and recording, the trigger detectors, setting nodes
// that restart the acquisition, the reset, and the hand-over of the grids to readers.
#include <boost/regex.hpp>

#include <chrono>
#include <optional>
#include <thread>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/PathUtil.h"
#include "foundation/utilities/PlaceholderMap.h"
#include "foundation/utilities/TextUtil.h"
#include "modules/dataacquisition/DataAcquisitionModule.h"
#include "modules/framework/ModuleValueRef.h"
#include "nodes/NodeFactory.h"
#include "nodes/qvData.h"
#include "nodes/records/EventPayload.h"
#include "trigger/TriggerFactory.h"

namespace vexal::detail {

namespace {

// Upper bound on how long one step of a running acquisition blocks without data; triggers and
// grids are worked on only after that wait ends.
constexpr int64_t kPollTimeoutMs = 500;
constexpr int64_t kFinishedPollTimeoutMs = 5;

// Decides by the concrete type of the node, so the path plays no part.
bool isDemodOrImpedanceSamples(const qvNode& node) {
  return dynamic_cast<const qvData<CoreDemodSample>*>(&node) != nullptr ||
         dynamic_cast<const qvData<CoreImpedanceSample>*>(&node) != nullptr;
}

}  // namespace

// A pending history clear is served first, so it also works once the module has finished.
void DataAcquisitionModuleImpl::step() {
  if (clearHistory_) {
    if (!results_.empty()) resetGrids(0);
    clearHistory_ = false;
    clearHistoryParam_.set(0);
  }
  if (finished()) {
    if (triggeredParam_.value() != 0) {
      triggeredFlag_ = false;
      triggeredParam_.set(0);
    }
    // With nothing subscribed only what an earlier subscription left behind can be there: it is taken
    // without a wait for more, which would only wake the thread once more for nothing.
    session().pollEventRaw(*event_, nothingCanArrive() ? 0 : kFinishedPollTimeoutMs);
    // Events polled in the finished state are dropped, not recorded. An empty poll rests 20 ms;
    // otherwise 1 ms, so a backlog drains quickly.
    const bool idle = event_->valueType == QV_VALUE_TYPE_NONE || event_->count == 0;
    rest(std::chrono::milliseconds(idle ? 20 : 1));
  } else {
    // The order lets data polled in this step complete a trigger in the same step: recording fills
    // the buffers and the trigger list that processing reads.
    recordData();
    processTriggers();
    assembleGrids();
    if (event_->valueType == QV_VALUE_TYPE_NONE || event_->count == 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

void DataAcquisitionModuleImpl::serveSaves() { save_->processSaveRequest(results_, deviceType_); }

void DataAcquisitionModuleImpl::updateLatestTimestamp(const qvNode& node) {
  // A node that does not stream is stamped with the newest time seen and leaves that time
  // unchanged.
  if (!node.streaming()) {
    const_cast<qvNode&>(node).setLastTimestamp(latestTimestamp_);
    return;
  }
  // On ARVEL devices only demodulator and impedance samples move the clock; on other families
  // every streaming node does.
  if (deviceFamily_ != DeviceFamily::ARVEL || isDemodOrImpedanceSamples(node))
    latestTimestamp_ = node.lastChunkTimestamp();
}

void DataAcquisitionModuleImpl::recordData() {
  session().pollEventRaw(*event_, kPollTimeoutMs);
  if (event_->valueType == QV_VALUE_TYPE_NONE || event_->count == 0) return;
  const EventPayload event = EventPayload::wholeDataArea(*event_);
  const std::string path = lowerCase(std::string(event.path()));
  // Buffered nodes are keyed by the lower-case path, hence the conversion above. The first event
  // of a path falls through to the subscription lookup, which creates the node.
  if (const auto found = dataNodes_.find(path); found != dataNodes_.end()) {
    found->second->appendData(event);
    updateLatestTimestamp(*found->second);
  } else if (const auto subscribed = subscriptions().find(path); subscribed != subscriptions().end()) {
    const NodeSubscription& record = subscribed->second;
    if (record.consumedByCaller()) {
      // An empty map marks the first data since a reset, so the lowpass node is added once, ahead
      // of the first data node.
      if (dataNodes_.empty() && !device_.empty()) {
        const std::string lowpass = PlaceholderMap("device", device_).expand("/$device$/trigger/lowpass");
        std::shared_ptr<qvNode> node = makeNode(QV_VALUE_TYPE_DOUBLE_DATA_TS, session().getApiLevel());
        node->growBy(1);
        node->resizeChunks(bufferCount_);
        node->setTimeBase(timeBase_);
        dataNodes_[lowpass] = node;
      }
      setUpDataNode(path, event);
    }
    // The trigger node is excluded because its events are samples for the detector; treated as a
    // setting, they could restart the acquisition.
    if (record.consumedByModule() && path != settings_.nodePath) onSettingNode(path, event);
    if (!record.consumedByCaller() && !record.consumedByModule()) {
      VEXAL_LOG(warning) << "Found not subscribed node '" << path << "'.";
    }
  } else {
    VEXAL_LOG(warning) << "Found not subscribed node '" << path << "'.";
  }
  // Runs after the event is stored, so the detector sees a latest time stamp that already takes
  // this event into account.
  if (settings_.type != 0) feedTrigger(path, event);
}

void DataAcquisitionModuleImpl::setUpDataNode(const std::string& path, const EventPayload& event) {
  std::shared_ptr<qvNode> node = makeNode(*event_, session().getApiLevel());
  node->growBy(1);
  // The whole path must match, in any case: "/dev12/pids/0/stream/error" does,
  // "/dev12/demods/0/sample" does not. Being static, the expression is compiled only once.
  static const boost::regex equisampled(
      R"(/dev[0-9]+/pids/[0-9]+/stream/(error|shift|value)|/dev[0-9]+/boxcars/[0-9]+/sample)", boost::regex::icase);
  if (boost::regex_match(path, equisampled)) node->setEquisampled(true);
  node->setTimeBase(session().getTimeBase(path));
  node->resizeChunks(bufferCount_);
  // Loss detection hangs on the bit of value 8: flags 8 or 9 turn it on, 7 leaves it off.
  node->setDetectLoss((flags_ & 8) != 0);
  node->appendData(event);
  updateLatestTimestamp(*node);
  dataNodes_[path] = node;
}

// Detectors are created on the first event of a path and hold a pointer to the shared settings.
// Only the one on the trigger path processes events here.
void DataAcquisitionModuleImpl::feedTrigger(const std::string& path, const EventPayload& event) {
  const bool isTrigger = path == settings_.nodePath;
  auto found = detectors_.find(path);
  if (found == detectors_.end()) {
    const double timeBase = session().getTimeBase(path);
    std::shared_ptr<qvTrigger> detector =
        isTrigger ? makeTrigger(TriggerSelection::dataAcquisition, event.valueType(), timeBase, &settings_)
                  : std::make_shared<qvTrigger>(timeBase, &settings_);
    found = detectors_.emplace(path, std::move(detector)).first;
  }
  if (!isTrigger) return;
  qvTrigger& detector = *found->second;
  // Upper limit of triggers for the whole acquisition: count 2, 3 repetitions and 4 rows give 24.
  // The cast makes the product 64 bits wide.
  const uint64_t maxEvents = static_cast<uint64_t>(settings_.count) * settings_.gridRepetitions * settings_.gridRows;
  detector.process(event, triggers_, maxEvents, latestTimestamp_);
  // The level search runs once: its result replaces level and hysteresis, the request is cleared,
  // and the parameters are updated to show what is in use.
  if (settings_.findlevel && detector.takeFoundLevel()) {
    settings_.level = detector.foundLevel();
    settings_.setHysteresis(detector.foundHysteresis());
    settings_.findlevel = false;
    findLevelParam_.set(0);
    levelParam_.set(settings_.level);
    hysteresisParam_.set(settings_.hysteresis);
  }
}

void DataAcquisitionModuleImpl::onSettingNode(const std::string& path, const EventPayload& event) {
  const auto restart = [&] {
    VEXAL_LOG(status) << "Received update for '" << path << "' - restarting.";
    resetState();
  };
  // No result means the event is not a followed demodulator setting, and any such change restarts
  // the acquisition.
  const std::optional<DemodulatorSettingChange> change = filters_.onEvent(path, event);
  if (!change) {
    restart();
    return;
  }
  if (change->setting == DemodulatorSetting::rate) {
    VEXAL_LOG(status) << "Received update for '" << path << "' - restarting.";
    if (filters_.followed(change->address.device, change->address.demod) && spectrumEnabled_) {
      const double newRate = change->value;
      VEXAL_LOG(status) << "Detected sampling rate change on subscribed demodulator " << path << ": " << newRate
                        << " Hz";
      // A repeated report of the same rate leaves the running acquisition and its grids untouched.
      if (hasValueChanged(frequencySpan_, newRate)) {
        frequencySpan_ = newRate;
        frequencySpanParam_.set(newRate);
        resetState();
      }
    }
    return;
  }
  // What remains is a filter order or time constant, which matters for an automatic bandwidth or
  // for subscribed spectrum signals.
  if (spectrumEnabled_ && autoBandwidth_) restart();
  for (auto& [nodePath, record] : subscriptions()) {
    for (const auto& [key, consumer] : record.consumers()) {
      if (consumer.sigInfo && DataAcquisitionModuleSigInfo::get(consumer.sigInfo).isFft) {
        restart();
        break;
      }
    }
  }
}

void DataAcquisitionModuleImpl::resetState() {
  // While a transfer is in progress the whole reset is skipped, leaving grids and counters as they
  // are.
  if (transferInProgress_) return;
  if (!settings_.nodePath.empty()) {
    const std::string device = extractDeviceFromPath(settings_.nodePath);
    if (!device.empty()) deviceParam_.set(device);
  }
  transferTriggerSettings();
  roundColumnsForSpectrum();
  gridsCompleted_ = 0;
  rowsDone_ = 0;
  rowFraction_ = 0.0;
  gridsCompletedMax_ = 0;
  // Empties the queues shared with the spectrum thread, so that rows queued from before the reset
  // do not land in the new grids.
  queues_->reset();
  accumulators_.clear();
  results_.clear();
  dataNodes_.clear();
  gridSpacingKnown_ = false;
  row_ = 0;
  rowComplete_ = true;
  continuousStarted_ = false;
  triggers_.clear();
  resetGrids(0);
  detectors_.clear();
  loadFactor_ = 1.0;
  // A reset also enables the module, and the parameter is set to match.
  enabled_ = true;
  enableParam_.set(1);
  if (!device_.empty()) filters_.readFollowed(device_);
  forceSpectrumRate();
  if (!device_.empty()) session().echoDevice(device_);
  updateProgress();
}

// Trims every result node to the given number of chunks but keeps the nodes themselves, then
// restarts at row 0.
void DataAcquisitionModuleImpl::resetGrids(uint64_t keptChunks) {
  for (auto& [path, node] : results_) node->resizeChunks(keptChunks);
  queues_->reset();
  accumulators_.clear();
  row_ = 0;
  rowComplete_ = true;
}

void DataAcquisitionModuleImpl::onFinish() {
  if (!settings_.nodePath.empty()) unsubscribeInternal(settings_.nodePath);
}

void DataAcquisitionModuleImpl::handOverResults(CoreNodeTree& tree) {
  // Saving comes before the swap, which moves the grids out of the results.
  save_->saveOnRead(results_, deviceType_);
  tree.clear();
  std::swap(tree.nodes(), results_.nodes());
  for (const auto& [path, node] : tree) {
    if (node->empty()) continue;
    const std::shared_ptr<ChunkHeader> header = node->lastChunkHeader();
    // A missing header counts as unfinished. In endless overwrite mode a finished grid is copied
    // too, so that later rows write over it.
    const bool gridComplete = header && header->isFinished();
    // An unfinished grid continues to fill in a copy of its last chunk.
    if (!gridComplete || (endless_ && overwrite_)) results_[path] = node->cloneFromLastChunk();
  }
  // Once finished, the copies made above are emptied as well, since nothing more will fill them.
  if (finished()) resetGrids(0);
}

void DataAcquisitionModuleImpl::readSpecifics(CoreNodeTree& tree) {
  // A stopped thread only logs a warning and returns normally; a timeout throws.
  switch (awaitResults(tree)) {
  case ResultHandOver::Outcome::delivered: return;
  case ResultHandOver::Outcome::threadStopped:
    VEXAL_LOG(warning) << "Thread exited during transfer lock of data acquisition module.";
    return;
  case ResultHandOver::Outcome::timedOut: VEXAL_THROW(QVAPIException(unansweredText("read")));
  }
}

void DataAcquisitionModuleImpl::updateProgress() {
  const double cells = static_cast<double>(settings_.gridRepetitions) * static_cast<double>(settings_.gridRows);
  const double r = cells > 0 ? (static_cast<double>(rowsDone_) + rowFraction_) / cells : 0.0;
  // With 2 repetitions of 5 rows, 4 rows done and half of the next, r is 4.5 / 10 = 0.45. Endless
  // mode reports that; with count 3 and one grid complete, progress is 1.45 / 3, about 0.48.
  const double p = endless_ ? r : (static_cast<double>(gridsCompletedMax_) + r) / static_cast<double>(settings_.count);
  progress_.store(std::min(1.0, p));
}

}  // namespace vexal::detail

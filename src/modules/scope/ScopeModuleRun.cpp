// The scope module's step on its thread and the hand-over of its records to readers.
#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/PathUtil.h"
#include "foundation/utilities/TextUtil.h"
#include "modules/scope/ScopeModule.h"
#include "nodes/records/ByteLoad.h"
#include "nodes/records/EventPayload.h"
#include "scope/ScopeProcessorFactory.h"

namespace vexal::detail {

namespace {

// The poll in step is given a timeout of 0, so this pause is what keeps an idle module from
// spinning. Steps that receive a scope event skip it.
constexpr auto kIdleSleep = std::chrono::milliseconds(20);

// Must name the same types as the cases of handleEvent, whose default throws. Integer data belongs
// here because it carries the device clock used for waves without time stamps.
bool isScopeEvent(uint32_t valueType) {
  switch (valueType) {
  case QV_VALUE_TYPE_INTEGER_DATA:
  case QV_VALUE_TYPE_SCOPE_WAVE_OLD:
  case QV_VALUE_TYPE_SCOPE_WAVE:
  case QV_VALUE_TYPE_SCOPE_WAVE_EX:
  case QV_VALUE_TYPE_FENWY_SCOPE_VECTOR: return true;
  default: return false;
  }
}

}  // namespace

void ScopeModuleImpl::step() {
  clock_->update();
  // updateProgress raises this flag at the end of a step, so `records` shows a new count one step
  // later.
  if (settings_.recordsChanged) {
    settings_.recordsChanged = false;
    recordsParam_.set(settings_.records);
  }
  if (settings_.errorChanged) {
    settings_.errorChanged = false;
    errorParam_->setQuiet(settings_.error);
  }
  session().pollEventRaw(*event_, 0);
  // handleEvent reads element count - 1 of integer data, so an event without elements must not
  // reach it.
  if (isScopeEvent(event_->valueType) && event_->count != 0) {
    // A finished module drains the scope events without recording them.
    if (!finished()) handleEvent(EventPayload::wholeDataArea(*event_));
  } else {
    rest(kIdleSleep);
  }
  if (!settings_.unusableShot.empty()) {
    // The module runs on with the next shot; the caller learns of the dropped one at the next call.
    try {
      // Thrown and caught on the spot so that current_exception() has an exception to hand on. The
      // exchange empties the string, so a dropped shot is reported once and not again at every
      // step.
      VEXAL_THROW(QVAPIException(std::exchange(settings_.unusableShot, std::string())));
    } catch (...) {
      keepPendingException(std::current_exception());
    }
  }
  updateProgress();
}

void ScopeModuleImpl::serveSaves() { save_->processSaveRequest(results_, deviceType_); }

void ScopeModuleImpl::handleEvent(const EventPayload& event) {
  const std::string path = lowerCase(std::string(event.path()));
  const double timeBase = session().getTimeBase(path);
  const uint32_t valueType = event.valueType();
  switch (valueType) {
  case QV_VALUE_TYPE_INTEGER_DATA: {
    // Only the last element is used: with a count of 3, element 2 is read. It replaces the
    // device's estimate together with the increments added since the previous clock event.
    const uint8_t* last = event.element(event.count() - 1, sizeof(int64_t));
    deviceTimes_[extractDeviceFromPath(path)] = loadField<int64_t>(last, 0);
    return;
  }
  case QV_VALUE_TYPE_SCOPE_WAVE_OLD: {
    CoreScopeWave wave = convertScopeEventV1(event, false);
    if (apiLevelWithoutTimestamps()) {
      const std::string device = extractDeviceFromPath(path);
      const auto found = deviceTimes_.find(device);
      if (found == deviceTimes_.end()) {
        VEXAL_LOG(warning) << "Unknown approximate TS for device " << device;
      } else {
        // Each wave takes the stored time and moves it on by one, so waves arriving between two
        // clock events get distinct, rising stamps, such as 5000 and then 5001.
        const auto time = static_cast<uint64_t>(found->second++);
        wave.timestamp = time;
        wave.firstsampletimestamp = time;
        wave.triggertimestamp = time;
      }
    }
    addWave(path, timeBase, valueType, wave, false);
    return;
  }
  case QV_VALUE_TYPE_SCOPE_WAVE:
    addWave(path, timeBase, valueType, convertScopeEventV2(event, timeBase, false), false);
    return;
  case QV_VALUE_TYPE_SCOPE_WAVE_EX:
    addWave(path, timeBase, valueType, convertScopeEventV3(event, timeBase, false), false);
    return;
  case QV_VALUE_TYPE_FENWY_SCOPE_VECTOR: {
    const auto wave = eventHandlers_.at(valueType)->makeWave(event, timeBase);
    if (wave) addWave(path, timeBase, valueType, *wave, true);
    return;
  }
  default: VEXAL_THROW(QVException("Unexpected event type."));
  }
}

void ScopeModuleImpl::addWave(const std::string& path, double timeBase, uint32_t valueType, const CoreScopeWave& wave,
                              bool complete) {
  auto& node = results_[path];
  if (!node) {
    auto data = std::make_shared<ScopeNode>(true);
    data->setTimeBase(timeBase);
    data->setEquisampled(true);
    // Every chunk is a record of its own: readers and the file writers must take each of them.
    data->setMultiChunk(true);
    node = data;
  }
  auto found = records_.find(path);
  // After a reset the path's node still exists but its assembler does not, so the new processor is
  // attached to the history already there.
  if (found == records_.end()) {
    auto names = [generator = chunkNames_](uint64_t timestamp) { return generator->generate(timestamp); };
    std::shared_ptr<ScopeProcessor> processor =
        makeScopeProcessor(settings_, std::static_pointer_cast<ScopeNode>(node), std::move(names), clock_, valueType);
    found = records_.emplace(path, ScopeShotAssembler(std::move(processor))).first;
  }
  if (found->second.addBlock(wave, complete)) {
    if (const auto handler = eventHandlers_.find(valueType); handler != eventHandlers_.end())
      handler->second->recordDone(path);
    averagerRestartParam_.set(0);
  }
  // Runs for every block, not just for completed shots, so hasNewData can also notice a record
  // still in progress.
  if (!node->empty()) lastResultTimestamp_.store(node->lastChunkTimestamp());
}

void ScopeModuleImpl::updateProgress() {
  double progress = 0.0;
  uint64_t records = 0;
  for (auto& [path, assembler] : records_) {
    progress += assembler.processor().progress();
    records = std::max(records, assembler.processor().recordCount());
  }
  if (!records_.empty()) progress /= static_cast<double>(records_.size());
  progress_.store(progress);
  if (static_cast<int64_t>(records) != settings_.records) {
    settings_.records = static_cast<int64_t>(records);
    settings_.recordsChanged = true;
  }
}

void ScopeModuleImpl::handOverResults(CoreNodeTree& tree) {
  // Saving comes first, since the lines below move records out of results_.
  save_->saveOnRead(results_, deviceType_);
  tree.clear();
  if (finished()) {
    // A finished module adds no more records, so everything goes to the reader, unfinished records
    // included. The tree was just cleared, which leaves results_ empty after the swap.
    std::swap(tree.nodes(), results_.nodes());
    return;
  }
  for (auto& [path, node] : results_) {
    if (node->empty()) continue;
    // Completed records leave with the read; a record in progress (or the one record that is
    // replaced) is copied and stays.
    const uint64_t keep = node->lastChunkHeader()->isFinished() && !settings_.lastReplace ? 0 : 1;
    auto& target = tree[path];
    if (!target) target = node->cloneEmpty();
    const uint64_t chunks = node->chunkCount();
    if (keep < chunks) node->transfer(*target, chunks - keep);
    node->copyTo(*target, keep);
  }
}

// A stopped thread only logs a warning and the read returns normally; a timeout is the one outcome
// that throws.
void ScopeModuleImpl::readSpecifics(CoreNodeTree& tree) {
  switch (awaitResults(tree)) {
  case ResultHandOver::Outcome::delivered: return;
  case ResultHandOver::Outcome::threadStopped:
    VEXAL_LOG(warning) << "Thread exited during transfer lock of scope module.";
    return;
  case ResultHandOver::Outcome::timedOut: VEXAL_THROW(QVAPIException(unansweredText("read")));
  }
}

}  // namespace vexal::detail

// The zoom FFT module's step on its thread and the hand-over of its spectra to readers.
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/TextUtil.h"
#include "modules/zoomfft/ZoomFFTModule.h"
#include "nodes/qvData.h"
#include "nodes/records/ByteLoad.h"
#include "nodes/records/CoreWaves.h"
#include "nodes/records/EventPayload.h"

namespace vexal::detail {

namespace {

constexpr int64_t kPollTimeoutMs = 500;

// Whether the node's newest chunk holds a full-length spectrum (flag 8), not one being refined.
bool holdsFullSpectrum(const qvData<CoreSpectrumWave>& node) {
  if (node.chunkCount() == 0) return false;
  const auto& spectra = node.lastDataChunk().samples;
  return !spectra.empty() && (spectra.back().flags & 8) != 0;
}

}  // namespace

void ZoomFFTModuleImpl::step() {
  if (finished() || device_.empty()) {
    rest(std::chrono::milliseconds(10));
  } else {
    session().pollEventRaw(*event_, kPollTimeoutMs);
    if (event_->valueType == QV_VALUE_TYPE_NONE || event_->count == 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      const EventPayload event = EventPayload::wholeDataArea(*event_);
      const std::string path = lowerCase(std::string(event.path()));
      if (event.valueType() == QV_VALUE_TYPE_DEMOD_SAMPLE) {
        // Samples of demodulators without a calculation are not wanted.
        if (const auto found = calculations_.find(path); found != calculations_.end()) {
          addSpectrum(*found->second, path, event);
        }
      } else {
        onDemodulatorSetting(path, event);
      }
    }
  }
}

void ZoomFFTModuleImpl::serveSaves() {
  const std::lock_guard<std::mutex> lock(resultMutex_);
  save_->processSaveRequest(results_, deviceType_);
}

void ZoomFFTModuleImpl::addSpectrum(BinaryFFT& calculation, const std::string& path, const EventPayload& event) {
  calculation.addSamples(event);
  if (!calculation.prepareTransform()) return;
  calculation.doFFT();
  const std::lock_guard<std::mutex> lock(resultMutex_);
  std::shared_ptr<qvData<CoreSpectrumWave>> node;
  if (const auto found = results_.find(path); found == results_.end()) {
    node = std::make_shared<qvData<CoreSpectrumWave>>(true);
    node->setEquisampled(true);
    node->setMultiChunk(true);
    results_[path] = node;
    lastSpectrumComplete_ = false;
  } else {
    node = std::static_pointer_cast<qvData<CoreSpectrumWave>>(found->second);
    // A full spectrum after a full one starts a chunk of its own; refinements rewrite theirs.
    if (calculation.complete() && lastSpectrumComplete_) {
      results_.growAll();
      lastSpectrumComplete_ = false;
    } else if (holdsFullSpectrum(*node)) {
      // A full spectrum was counted toward the loop count: it stays until a read takes it, also when
      // a restart (a gap, or a new time constant, order or rate) begins a refinement after it.
      node->growBy(1);
      lastSpectrumComplete_ = false;
    }
  }
  if (node->chunkCount() == 0) node->growBy(1);
  auto& spectra = node->lastDataChunk().samples;
  if (spectra.empty()) spectra.emplace_back(CoreSpectrumWave::FFT, calculation.capacity());
  calculation.fillSpectrum(spectra.back());
  const uint64_t last =
      loadField<uint64_t>(event.element(event.count() - 1, sizeof(QVDemodSample)), offsetof(QVDemodSample, timeStamp));
  lastTimestamp_.store(last);
  if (calculation.complete()) {
    ++loopsDone_;
    lastSpectrumComplete_ = true;
    // Compared as unsigned numbers: a loop count of 0 finishes after the first full spectrum, like 1.
    if (!endless_ && loopsDone_ >= static_cast<uint64_t>(loopcount_)) {
      setFinished(true);
      VEXAL_LOG(status) << "Finished loop " << loopsDone_ << " out of " << loopcount_;
    }
  }
  node->setLastTimestamp(last);
  progress_.store(static_cast<double>(calculation.currentLength()) / static_cast<double>(calculation.capacity()));
}

void ZoomFFTModuleImpl::onDemodulatorSetting(const std::string& path, const EventPayload& event) {
  const std::optional<DemodulatorSettingChange> change = filters_.onEvent(path, event);
  if (!change) return;
  const auto found =
      calculations_.find("/" + change->address.device + "/demods/" + std::to_string(change->address.demod) + "/sample");
  if (found == calculations_.end()) return;
  BinaryFFT& calculation = *found->second;
  switch (change->setting) {
  case DemodulatorSetting::timeConstant: calculation.setTimeConstant(change->value); break;
  case DemodulatorSetting::order:
    calculation.setOrder(static_cast<uint64_t>(filters_.find(change->address.device, change->address.demod)->order));
    break;
  case DemodulatorSetting::rate: break;  // only that it changed matters
  }
  calculation.restart();
}

void ZoomFFTModuleImpl::handOverResults(CoreNodeTree& tree) {
  const std::lock_guard<std::mutex> lock(resultMutex_);
  save_->saveOnRead(results_, deviceType_);
  tree.clear();
  if (finished()) {
    // A finished module keeps its spectra: every read receives them all.
    tree = results_;
    return;
  }
  std::swap(tree.nodes(), results_.nodes());
  // A spectrum still being refined stays with the module, which goes on refining it in a copy of
  // the last chunk; the next read receives it again.
  if (!lastSpectrumComplete_) {
    for (const auto& [path, node] : tree) results_[path] = node->cloneFromLastChunk();
  }
}

void ZoomFFTModuleImpl::readSpecifics(CoreNodeTree& tree) {
  // A finished module's spectra are handed over by the module thread as well, so that every read saves
  // what it takes when "save/saveonread" asks for it; only a module whose thread has ended is read here.
  switch (awaitResults(tree)) {
  case ResultHandOver::Outcome::delivered: return;
  case ResultHandOver::Outcome::threadStopped:
    if (finished()) {
      const std::lock_guard<std::mutex> lock(resultMutex_);
      if (!results_.empty()) tree = results_;
      return;
    }
    VEXAL_LOG(warning) << "Thread exited during transfer lock of zoom FFT.";
    return;
  case ResultHandOver::Outcome::timedOut: VEXAL_THROW(QVAPIException(unansweredText("read")));
  }
}

}  // namespace vexal::detail

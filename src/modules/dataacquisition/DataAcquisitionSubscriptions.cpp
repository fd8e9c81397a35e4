// The data acquisition module's subscriptions: signal records of callers' subscriptions, the
// demodulators whose filters it follows, the trigger source and the trigger low-pass output.
#include <optional>
#include <string>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/PathUtil.h"
#include "foundation/utilities/PlaceholderMap.h"
#include "foundation/utilities/TextUtil.h"
#include "modules/dataacquisition/DataAcquisitionModule.h"
#include "modules/instrument/StreamPaths.h"
#include "trigger/TriggerSources.h"

namespace vexal::detail {

// Decides which signal paths the module takes in and keeps the followed demodulator filters in
// step with them. A caller's accepted demodulator sample path has its filter read if needed and
// then followed, which unsubscribing undoes; internal requests get a plain record and leave the
// filters alone both ways. A trigger settings transfer resolves the trigger node to a source,
// moves the internal subscription to it and then adds the low-pass record. Column rounding scans
// the same subscription records for spectra.
SubscriptionAcceptance DataAcquisitionModuleImpl::acceptSubscription(const PathSignalPair& request, bool internal) {
  if (internal) {
    return {true, std::make_shared<DataAcquisitionModuleSigInfo>(makePlainSigInfo(request.signalText())), {}};
  }
  // A grid holds a value per time stamp; a wave or vector has none to put there.
  if (streamsWaves(request.path()))
    return {false, nullptr, "It puts samples on its grids; it takes no waves or vectors."};
  std::string refusal;
  std::optional<SignalSelection> selection = makeSigInfo(request, &refusal);
  if (!selection) return {false, nullptr, std::move(refusal)};
  // With two filters known, demodulator 2 meets 2 >= 2 and is read, while demodulator 1 is
  // followed with the values already held.
  if (const std::optional<DemodulatorAddress> demod = demodulatorOfSamplePath(request.path())) {
    // A demodulator beyond those known is read at once; the others keep what they hold until a reset.
    if (demod->demod >= filters_.count(demod->device)) filters_.read(demod->device, demod->demod);
    VEXAL_LOG(debug) << "DemodInfos for " << demod->device << ", size = " << filters_.count(demod->device);
    filters_.follow(demod->device, demod->demod);
  }
  return {true, std::make_shared<DataAcquisitionModuleSigInfo>(std::move(*selection)), {}};
}

void DataAcquisitionModuleImpl::onUnsubscribe(const PathSignalPair& request, const std::shared_ptr<ModuleSigInfo>&,
                                              bool internal) {
  if (internal) return;
  const std::string text = request.toString();
  if (text == "*" || text == "/*") {
    filters_.unfollowAll();
    return;
  }
  // Only a request for the whole path ends the following; one that names a signal of the sample
  // leaves the filter followed.
  if (!request.signalText().empty()) return;
  if (const std::optional<DemodulatorAddress> demod = demodulatorOfSamplePath(request.path()))
    filters_.unfollow(demod->device, demod->demod);
}

void DataAcquisitionModuleImpl::transferTriggerSettings() {
  transferInProgress_ = true;
  // The flag has to fall on each way out, also when the path check below throws.
  struct ClearOnExit {
    bool& flag;
    ~ClearOnExit() { flag = false; }
  } clear{transferInProgress_};
  const std::string oldPath = settings_.nodePath;
  if (!settings_.triggernode.empty()) {
    const PathSignalPair source(settings_.triggernode);
    const std::string path = lowerCase(source.path());
    if (path.empty() || path.front() != '/')
      VEXAL_THROW(QVAPIException("The parameter 'trigger/triggernode' must be an absolute path."));
    settings_.nodePath = path;
    const PathSignalPair lowered(path, source.signalText());
    settings_.source = static_cast<int64_t>(signalIndexFromNode(lowered));
    // The hardware index is looked up for the hardware source alone; other sources carry 0.
    settings_.hwtrigsource = settings_.source == static_cast<int64_t>(kHardwareTriggerSource)
                                 ? static_cast<int64_t>(hwTriggerIndexFromNode(lowered))
                                 : 0;
    subscribeInternal(path);
  } else {
    settings_.nodePath.clear();
  }
  // The new path is subscribed before the old one is given up, and an unchanged path is not
  // dropped. An emptied trigger node leaves the new path empty, so the old subscription ends here
  // too.
  if (!oldPath.empty() && oldPath != settings_.nodePath) unsubscribeInternal(oldPath);
  addTriggerLowpassNode();
}

void DataAcquisitionModuleImpl::addTriggerLowpassNode() {
  if (settings_.type != 4 && settings_.type != 7) return;
  const std::string path = PlaceholderMap("device", device_).expand("/$device$/trigger/lowpass");
  // Repeated transfers come through here; a record already present is kept with its consumers.
  if (subscriptions().count(path) != 0) return;
  NodeSubscription record(path);
  auto [changed, consumer] = record.addConsumer("", false);
  consumer.sigInfo = std::make_shared<DataAcquisitionModuleSigInfo>(makePlainSigInfo(""));
  record.refresh();
  subscriptions().emplace(path, std::move(record));
}

void DataAcquisitionModuleImpl::roundColumnsForSpectrum() {
  bool spectrum = false;
  for (auto& [path, record] : subscriptions())
    for (const auto& [key, consumer] : record.consumers())
      if (consumer.state != kConsumerNone && DataAcquisitionModuleSigInfo::get(consumer.sigInfo).isFft) spectrum = true;
  if (!spectrum) return;
  const auto columns = static_cast<uint32_t>(spectrumColumns(settings_.gridCols));
  // A column count that already fits ends here, so the parameter is set and the message logged
  // only on a real change.
  if (columns == settings_.gridCols) return;
  settings_.gridCols = columns;
  gridColsParam_.set(columns);
  VEXAL_LOG(status) << "Found frequency domain signal. Will change column size to " << columns << ".";
}

}  // namespace vexal::detail

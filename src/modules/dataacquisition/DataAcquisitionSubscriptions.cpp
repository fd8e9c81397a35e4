// The data acquisition module's subscriptions: signal records of callers' subscriptions, the
// demodulators whose filters it follows, the trigger source and the trigger low-pass output.
#include <boost/regex.hpp>

#include <string>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/PathUtil.h"
#include "foundation/utilities/PlaceholderMap.h"
#include "foundation/utilities/TextUtil.h"
#include "modules/dataacquisition/DataAcquisitionModule.h"
#include "nodes/NodePath.h"
#include "trigger/TriggerSources.h"

namespace vexal::detail {

namespace {

const char* const kDemodSettings[] = {"/$device$/demods/$demod$/order", "/$device$/demods/$demod$/timeconstant",
                                      "/$device$/demods/$demod$/rate"};

/// The demodulator number of a demodulator sample path ("/dev1/demods/3/sample").
std::optional<uint64_t> demodIndexOfPath(const std::string& path) {
  static const boost::regex pattern(R"((\/dev[0-9]+\/demods\/([0-9]+)\/)sample$)", boost::regex::icase);
  boost::smatch match;
  if (!boost::regex_match(path, match, pattern)) return std::nullopt;
  return std::stoull(match[2].str());
}

}  // namespace

SubscriptionAcceptance DataAcquisitionModuleImpl::acceptSubscription(const PathSignalPair& request, bool internal) {
  if (internal) {
    return {true, std::make_shared<DataAcquisitionModuleSigInfo>(makePlainSigInfo(request.signalText()))};
  }
  std::optional<SignalSelection> selection = makeSigInfo(request);
  if (!selection) return {false, nullptr};
  if (const std::optional<uint64_t> n = demodIndexOfPath(request.path())) {
    const std::string device = extractDeviceFromPath(request.path());
    PlaceholderMap placeholders("device", device);
    placeholders.set("demod", std::to_string(*n));
    std::vector<DemodInfo>& demods = demodInfos(device);
    if (*n >= demods.size()) {
      demods.resize(*n + 1);
      demods[*n].timeConstant =
          session().getDouble(NodePath(placeholders.expand("/$device$/demods/$demod$/timeconstant")));
      demods[*n].order = session().getInt(NodePath(placeholders.expand("/$device$/demods/$demod$/order")));
    }
    VEXAL_LOG(debug) << "DemodInfos for " << device << ", size = " << demods.size();
    if (!demods[*n].inUse) {
      demods[*n].inUse = true;
      for (const char* setting : kDemodSettings) subscribeInternal(placeholders.expand(setting));
    }
  }
  return {true, std::make_shared<DataAcquisitionModuleSigInfo>(std::move(*selection))};
}

void DataAcquisitionModuleImpl::onUnsubscribe(const PathSignalPair& request, const std::shared_ptr<ModuleSigInfo>&,
                                              bool internal) {
  if (internal) return;
  const std::string text = request.toString();
  if (text == "*" || text == "/*") {
    for (auto& [device, demods] : demodRegistry_)
      for (DemodInfo& demod : demods) demod.inUse = false;
    return;
  }
  if (!request.signalText().empty()) return;
  const std::optional<uint64_t> n = demodIndexOfPath(request.path());
  if (!n) return;
  const std::string device = extractDeviceFromPath(request.path());
  std::vector<DemodInfo>& demods = demodInfos(device);
  if (*n >= demods.size() || !demods[*n].inUse) return;
  demods[*n].inUse = false;
  PlaceholderMap placeholders("device", device);
  placeholders.set("demod", std::to_string(*n));
  for (const char* setting : kDemodSettings) unsubscribeInternal(placeholders.expand(setting));
}

void DataAcquisitionModuleImpl::transferTriggerSettings() {
  transferInProgress_ = true;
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
    settings_.hwtrigsource = settings_.source == static_cast<int64_t>(kHardwareTriggerSource)
                                 ? static_cast<int64_t>(hwTriggerIndexFromNode(lowered))
                                 : 0;
    subscribeInternal(path);
  } else {
    settings_.nodePath.clear();
  }
  if (!oldPath.empty() && oldPath != settings_.nodePath) unsubscribeInternal(oldPath);
  addTriggerLowpassNode();
}

void DataAcquisitionModuleImpl::addTriggerLowpassNode() {
  if (settings_.type != 4 && settings_.type != 7) return;
  const std::string path = PlaceholderMap("device", device_).expand("/$device$/trigger/lowpass");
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
  if (columns == settings_.gridCols) return;
  settings_.gridCols = columns;
  gridColsParam_.set(columns);
  VEXAL_LOG(status) << "Found frequency domain signal. Will change column size to " << columns << ".";
}

}  // namespace vexal::detail

// The recorder's construction, its parameters and their reactions, its reset and its public object.
#include "modules/recorder/RecorderModule.h"

#include <chrono>
#include <cmath>

#include "fileformats/saving/SaveBackground.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/NumericHelpers.h"
#include "foundation/utilities/PlaceholderMap.h"
#include "modules/recorder/RecorderRules.h"
#include "nodes/NodePath.h"
#include "session/ApiSession.h"
#include "session/ClientName.h"

namespace vexal {
namespace detail {

// Sets up the recorder and keeps its working settings in line with its parameters. Handlers
// correct or convert a new value where needed, store it in the settings and finish with a transfer
// that resolves the trigger node and drops pending triggers. A changed trigger type or node also
// asks for a reset, while a forced trigger only raises a flag. The buffer size is raised to at
// least 1.0 before the applied size and the window end are derived from it, so its member must be
// declared ahead of theirs.
RecorderModuleImpl::RecorderModuleImpl(const ModuleContext& context, double bufferSize, int32_t flags)
    : CoreModuleImpl(RecorderModule::moduleName(), context, kName),
      eventBuffer_(std::make_unique<QVEvent>()),
      bufferSize_(bufferSize < 1.0 ? 1.0 : bufferSize),
      appliedBufferSize_(bufferSize_),
      flags_(static_cast<uint32_t>(flags)),
      windowStart_(recorderClockNs()),
      windowEnd_(windowStart_ + windowLengthNs(bufferSize_)),
      save_(std::make_unique<ModuleSave>(
          *this, SaveBackground::make("SaveBackgroundSWTrigger", context.carrier, context.saveBase), kName, "recorder",
          [this] { return holdsData(resultNodes_); })) {
  declareParameters();
  settings_.endless = endless_;
}

// Bound parameters write their member before the handler runs, so a plain transfer is enough for
// them. Unbound ones keep their value to themselves, and a handler has to copy it into the
// settings.
void RecorderModuleImpl::declareParameters() {
  // No limits: every parameter takes the full range of its type.
  ModuleParameterRegistry& p = parameters();
  const auto transfer = [this] { transferSettings(); };
  const auto triggerNode = [this] { onChangeTriggerNode(); };
  const auto bufferSize = [this] { onBufferSizeChange(); };
  // Buffer size and duration share one handler because each is checked against the other.
  bufferSizeParam_ = p.bound("buffersize", bufferSize_, {.onChange = bufferSize});
  p.bound("flags", flags_, {.onChange = transfer});
  p.bound("device", device_, {.onChange = [this] { onChangeDevice(); }});
  clearHistoryParam_ = p.bound("clearhistory", clearHistory_, {.onChange = transfer});
  p.bound("historylength", historyLength_, {.onChange = transfer});
  p.bound("endless", endless_, {.onChange = [this] { onChangeEndless(); }});
  triggeredParam_ = p.unbound<int64_t>("triggered", 0, {.flags = kParamReadOnly});
  forceTriggerParam_ = p.unbound<int64_t>("forcetrigger", 0, {.onChange = [this] { onForceTrigger(); }});
  p.bound("awgcontrol", awgControl_, {.onChange = transfer});
  // The trigger node and the deprecated path and source share a handler, which decides which of
  // them counts.
  triggerNodeParam_ = p.unbound<std::string>("0/triggernode", settings_.triggernode, {.onChange = triggerNode});
  pathParam_ = p.unbound<std::string>("0/path", settings_.path, {.flags = kParamDeprecated, .onChange = triggerNode});
  sourceParam_ = p.unbound<int64_t>("0/source", settings_.source, {.flags = kParamDeprecated, .onChange = triggerNode});
  p.bound("0/type", settings_.type, {.onChange = [this] { onChangeTriggerType(); }});
  p.bound("0/edge", settings_.edge, {.onChange = transfer});
  p.bound("0/count", settings_.count, {.onChange = transfer});
  levelParam_ = p.bound("0/level", settings_.level, {.onChange = transfer});
  hysteresisParam_ =
      p.unbound<double>("0/hysteresis", settings_.hysteresis, {.onChange = [this] { onChangeHysteresis(); }});
  findLevelParam_ = p.bound("0/findlevel", settings_.findlevel, {.onChange = transfer});
  p.bound("0/holdoff/count", settings_.holdoffCount, {.onChange = transfer});
  p.bound("0/holdoff/time", settings_.holdoffTime, {.onChange = transfer});
  delayParam_ = p.bound("0/delay", settings_.delay, {.onChange = transfer});
  durationParam_ = p.unbound<double>("0/duration", settings_.duration, {.onChange = bufferSize});
  p.bound("0/bandwidth", settings_.bandwidth, {.onChange = transfer});
  p.bound("0/bits", settings_.bits, {.onChange = transfer});
  p.bound("0/bitmask", settings_.bitmask, {.onChange = transfer});
  // Has no handler of its own: the value is picked up when the trigger node handler runs with an
  // empty trigger node.
  hwTrigSourceParam_ = p.unbound<int64_t>("0/hwtrigsource", settings_.hwtrigsource, {.flags = kParamDeprecated});
  p.bound("0/retrigger", settings_.retrigger, {.onChange = transfer});
  p.bound("0/pulse/min", settings_.pulseMin, {.onChange = transfer});
  p.bound("0/pulse/max", settings_.pulseMax, {.onChange = transfer});
  p.bound("0/eventcount/mode", settings_.eventcountMode, {.onChange = transfer});
  // The parameter is 64 bits wide and the field 32, so the handler narrows the value; grid
  // operation and direction work the same way.
  gridModeParam_ = p.unbound<int64_t>("0/grid/mode", settings_.gridMode, {.onChange = [this] {
                                        settings_.gridMode = static_cast<int32_t>(gridModeParam_.value());
                                        transferSettings();
                                      }});
  gridOperationParam_ = p.unbound<int64_t>("0/grid/operation", settings_.gridOperation, {.onChange = [this] {
                                             settings_.gridOperation =
                                                 static_cast<int32_t>(gridOperationParam_.value());
                                             transferSettings();
                                           }});
  gridColsParam_ = p.unbound<int64_t>("0/grid/cols", settings_.gridCols,
                                      {.onChange = [this] { onChangeGridCount(gridColsParam_, settings_.gridCols); }});
  gridRowsParam_ = p.unbound<int64_t>("0/grid/rows", settings_.gridRows,
                                      {.onChange = [this] { onChangeGridCount(gridRowsParam_, settings_.gridRows); }});
  gridRepetitionsParam_ =
      p.bound("0/grid/repetitions", settings_.gridRepetitions,
              {.onChange = [this] { onChangeGridCount(gridRepetitionsParam_, settings_.gridRepetitions); }});
  gridDirectionParam_ = p.unbound<int64_t>("0/grid/direction", settings_.gridDirection, {.onChange = [this] {
                                             settings_.gridDirection =
                                                 static_cast<int32_t>(gridDirectionParam_.value());
                                             transferSettings();
                                           }});
}

// The common last step of a settings change. Pending triggers are dropped because they belong to
// the settings that were just replaced.
void RecorderModuleImpl::transferSettings() {
  resolveTriggerNode(settings_, device_);
  pendingTriggers_.clear();
}

// Passes the timing in use and the requested values to the adjustment, then writes the outcome
// back to the members and parameters, so that users read the values really applied.
void RecorderModuleImpl::onBufferSizeChange() {
  // The bound member already holds a new size: the change is measured against the size in use.
  const BufferSizeAdjustment adjusted =
      adjustBufferSize({.bufferSize = appliedBufferSize_, .delay = settings_.delay, .duration = settings_.duration},
                       bufferSize_, durationParam_.value());
  const RecorderTiming& timing = adjusted.timing;
  if (adjusted.durationReplaced) {
    VEXAL_LOG(warning) << "Duration must not be smaller or equal zero. Will change it to 1 us.";
  }
  appliedBufferSize_ = timing.bufferSize;
  // Written back silently, since this parameter's handler is the method now running.
  bufferSizeParam_.setSilent(timing.bufferSize);
  // Only the end moves; the window keeps its start and takes the new length from there.
  if (adjusted.bufferChanged || adjusted.bufferResized) windowEnd_ = windowStart_ + windowLengthNs(timing.bufferSize);
  if (adjusted.bufferResized) {
    VEXAL_LOG(status) << bufferResizedText(timing.bufferSize);
  }
  // Duration is unbound, so the setting and the parameter are two separate values and both must be
  // written.
  settings_.duration = timing.duration;
  durationParam_.setSilent(timing.duration);
  delayParam_.setSilent(timing.delay);
  transferSettings();
}

// With "dev12" the timebase is read from "/dev12/system/properties/timebase". An empty device
// skips the lookups and leaves the previous type, family and timebase in place, but the trigger
// node is still resolved anew.
void RecorderModuleImpl::onChangeDevice() {
  if (!device_.empty()) {
    deviceType_ = getDeviceType(device_);
    // Derived from the type string, so the type has to be fetched first.
    deviceFamily_ = deviceFamilyFromString(deviceType_);
    const PlaceholderMap placeholders("device", device_);
    deviceTimebase_ = session().getDouble(NodePath(placeholders.expand("/$device$/system/properties/timebase")));
  }
  transferSettings();
}

void RecorderModuleImpl::onChangeEndless() {
  // The flag is held twice, in the member bound to the parameter and in the settings; this keeps
  // the two equal.
  settings_.endless = endless_;
  transferSettings();
}

// Acts as a push button: a nonzero value raises the flag and the parameter drops back to 0, ready
// for the next press. Writing 0 does nothing.
void RecorderModuleImpl::onForceTrigger() {
  if (forceTriggerParam_.value() == 0) return;
  forceTrigger_ = true;
  forceTriggerParam_.setSilent(0);
}

void RecorderModuleImpl::onChangeGridCount(IntParam& parameter, uint32_t& field) {
  // Grid counts are at least 1. The clamp must precede the unsigned cast: -3 becomes 1 here,
  // whereas the bare cast would give 4294967293.
  if (parameter.value() <= 0) parameter.setSilent(1);
  field = static_cast<uint32_t>(parameter.value());
  transferSettings();
}

void RecorderModuleImpl::onChangeHysteresis() {
  settings_.setHysteresis(hysteresisParam_.value());
  transferSettings();
}

// Results of different trigger types are not mixed: the clear request is set before the reset. The
// transfer at the end is still needed, as the reset clears the trigger list but not the pending
// triggers.
void RecorderModuleImpl::onChangeTriggerType() {
  clearHistory_ = true;
  resetStateIfRunning();
  transferSettings();
}

void RecorderModuleImpl::onChangeTriggerNode() {
  const std::string node = triggerNodeParam_.value();
  // Compared before the setting is overwritten, otherwise a change could not be seen.
  bool changed = node != settings_.triggernode;
  settings_.triggernode = node;
  // The deprecated parameters count only while no trigger node is given; a set trigger node leaves
  // their stored settings untouched.
  if (node.empty()) {
    settings_.source = sourceParam_.value();
    settings_.hwtrigsource = hwTrigSourceParam_.value();
    const std::string path = pathParam_.value();
    changed = changed || path != settings_.path;
    settings_.path = path;
  }
  // Writing the same node and path again keeps the recorded history and the running counts.
  if (!changed) return;
  clearHistory_ = true;
  resetStateIfRunning();
  transferSettings();
}

bool RecorderModuleImpl::hasNewData(uint64_t& lastTimestamp) {
  return checkNewData(lastTimestamp, lastFrameTimestamp_.load());
}

// Restarts the counting, the grid position and the trigger search. Settings, buffer window and
// pending triggers are left as they are.
void RecorderModuleImpl::resetState() {
  triggerCount_ = 0;
  completedCount_ = 0;
  passTriggerCount_ = 0;
  row_ = 0;
  continuousStarted_ = false;
  nextFrameTimestamp_ = 0;
  gridStates_.clear();
  triggers_.clear();
  // Has to follow the zeroing above, since progress is computed from the row and the completed
  // count.
  publishProgress();
  if (!device_.empty()) session().echoDevice(device_);
}

void RecorderModuleImpl::publishProgress() {
  progress_.store(recorderProgress(row_, settings_.gridRows, completedCount_, settings_.count, endless_));
}

// Must run on the module's own thread, because the priority is set for the calling thread. The
// save worker is attached here as a child.
void RecorderModuleImpl::onThreadStart() {
  setPriorityOfCurrentThread(Priority::TimeCritical);
  addChild(save_->getSaveBackground());
}

}  // namespace detail

// The public name depends on the client: "record" for Python, "trigger" for all others. It is
// evaluated at each call, so it follows the client name set at that time.
std::string RecorderModule::moduleName() { return getClientName() == "Python" ? "record" : "trigger"; }

// The size 0.0 is below the minimum, so a recorder made this way starts with a buffer size of 1.0.
RecorderModule::RecorderModule(const ModuleContext& context) : RecorderModule(context, 0.0, 1) {}

RecorderModule::RecorderModule(const ModuleContext& context, double bufferSize, int32_t flags)
    : CoreModule(detail::RecorderModuleImpl::make(context, bufferSize, flags)) {}

// Captures both values by copy, so the factory can be kept and called after this function has
// returned; each call builds a new recorder. The cast to the base pointer gives the pair the
// general module type, next to the kind used for usage statistics.
ModuleFactory recorderModuleFactory(double bufferSize, int32_t flags) {
  return [bufferSize, flags](const ModuleContext& context) {
    return std::make_pair(
        std::static_pointer_cast<SessionModule>(std::make_shared<RecorderModule>(context, bufferSize, flags)),
        RecorderModule::kUsageObjectType);
  };
}

uint64_t makeRecorderModule(ApiSession& session, double bufferSize, int32_t flags) {
  return session.makeModuleFromFactory(recorderModuleFactory(bufferSize, flags));
}

}  // namespace vexal

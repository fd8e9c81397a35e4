// The multi-device sync module's parameters, its run step with the group claim, and the node
// operations that its strategies use.
#include "modules/multidevicesync/MultiDeviceSyncModule.h"

#include <chrono>
#include <limits>

#include "foundation/logging/Logging.h"
#include "foundation/platform/Platform.h"
#include "multidevicesync/SyncArithmetic.h"
#include "nodes/NodePath.h"
#include "session/DeviceFeatures.h"

namespace vexal {
namespace detail {

namespace {

// Sleep at the end of each step that gets past the finished check. The counters below count steps,
// so 11 steps last at least 1.1 s and 21 steps at least 2.1 s, plus the time for node access.
constexpr int64_t kStepSleepMs = 100;
constexpr auto kFinishedSleep = std::chrono::milliseconds(10);
constexpr int64_t kOtherSessionSleepMs = 2000;
constexpr int64_t kLockPollMs = 10;
/// The data server answers a keep-alive with the lock at once; 5 s of polls without it is a failure.
constexpr int kLockPolls = 500;
/// Monitoring checks every 21 steps, keep-alive writes every 11.
constexpr uint16_t kMonitorSteps = 20;
// The counters are raised before they are compared with these limits, so 10 lets ten steps pass
// and acts on the eleventh.
constexpr uint16_t kKeepaliveSteps = 10;
/// The message while "group" still holds its initial -1.
constexpr const char* kNoGroupText =
    "Error: No group is set: set group to the number of a synchronisation group (0 or more).";

}  // namespace

MultiDeviceSyncModuleImpl::MultiDeviceSyncModuleImpl(const ModuleContext& context) : CoreModuleImpl(kName, context) {
  ModuleParameterRegistry& p = parameters();
  // -1 stands for no group and is also the lower limit; handleIdleState turns it away before a
  // group path is built.
  groupParam_ = p.unbound<int64_t>(
      "group", -1, {.limits = {-1, std::numeric_limits<int64_t>::max()}, .onChange = [this] { onGroupChanged(); }});
  devicesParam_ = p.bound("devices", devices, {.onChange = [this] { onDevicesChanged(); }});
  startParam_ = p.bound("start", start, {.limits = {0, 1}});
  statusParam_ = p.unbound<int64_t>("status", 0, {.flags = kParamReadOnly});
  messageParam_ = p.unbound<std::string>("message", "", {.flags = kParamReadOnly});
  recoverParam_ = p.unbound<int64_t>("recover", 0, {.limits = {0, 1}});
  phasesyncParam_ = p.bound("phasesync", phasesync, {.limits = {0, 1}});
}

void MultiDeviceSyncModuleImpl::onThreadStart() { setPriorityOfCurrentThread(Priority::Normal); }

// Parameters

void MultiDeviceSyncModuleImpl::onGroupChanged() {
  // Every group path is expanded from this map, so it has to follow the parameter.
  groupMap = PlaceholderMap("group", std::to_string(groupParam_.value()));
  // The group's own status is read again at the next idle step.
  if (groupParam_.value() >= 0 && messageParam_.value() == kNoGroupText) {
    setMessage("");
    statusParam_.set(int64_t{kStatusNew});
  }
}

void MultiDeviceSyncModuleImpl::onDevicesChanged() {
  // The two lists run in parallel: entry i of each belongs to the i-th device of the list, so they
  // are cleared and filled together.
  deviceMaps.clear();
  delayRecords.clear();
  for (const std::string& id : splitDeviceList(devices)) {
    deviceMaps.emplace_back("device", id);
    delayRecords.emplace_back();
  }
}

std::string MultiDeviceSyncModuleImpl::groupPath(const char* node) const {
  // With group 2, "LOCKED" becomes "/QV/MDS/GROUPS/2/LOCKED".
  return groupMap.expand(std::string("/QV/MDS/GROUPS/$group$/") + node);
}

// The run step

void MultiDeviceSyncModuleImpl::step() {
  if (finished()) {
    rest(kFinishedSleep);
    return;
  }
  // The state at the start of the step is kept, because the branches below may change it. The stop
  // check further down uses this copy, so a group claimed in this very step is not stopped before
  // the next one.
  const int32_t s = state;
  if ((s == kStateSynchronising || s == kStateMonitoring) && deviceCount() < 2) {
    // The device list was emptied while the devices were synchronised: the strategies need them all.
    setMessage("Error: Too few devices detected!");
    // The next step runs errorStep, which leaves the message in place and releases the group.
    state = kStateError;
  } else if (s == kStateIdle) {
    handleIdleState();
  } else if (s == kStateSynchronising) {
    const int32_t next = strategy->runSync();
    if (state != kStateError) state = next;  // a device error seen by the ready check stays
  } else if (s == kStateError) {
    errorStep();
  } else if (s == kStateMonitoring) {
    monitoringStep();
  }

  // Clearing "start" wins over whatever state the step has just chosen, an error included. LOCKED
  // is released after the strategy has stopped; if it stayed set, the next idle step would take
  // the group for one held by another session.
  if (!start && (s == kStateSynchronising || s == kStateMonitoring)) {
    setMessage("");
    setGroupStatus(kStatusNew);
    if (strategy) strategy->stopSync();
    writeInt(groupPath("LOCKED"), 0);
    state = kStateIdle;
  }
  // The current state counts here, not the copy: a step that has just claimed the group is
  // counted, one that has just stopped is not. The counter is not reset between runs, which can
  // only bring the first renewal forward.
  if (state == kStateSynchronising || state == kStateMonitoring) {
    if (++keepaliveCounter > kKeepaliveSteps) {
      writeInt(groupPath("KEEPALIVE"), 1);
      keepaliveCounter = 0;
    }
  }
  // A one-time request, served in whatever state the module is. Before a strategy has been
  // selected it is cleared without effect.
  if (phasesync) {
    if (strategy) strategy->syncOscillators();
    phasesyncParam_.set(0);
  }
  platform::sleepMilliseconds(kStepSleepMs);
}

void MultiDeviceSyncModuleImpl::errorStep() {
  // This comes before "start" is cleared: while "start" is set, setGroupStatus writes an error
  // even if the same status is already there.
  setGroupStatus(kStatusError);
  // There is no strategy when the error comes from a failed selection.
  if (strategy) strategy->stopSync();
  startParam_.set(0);
  state = kStateIdle;
  writeInt(groupPath("LOCKED"), 0);
}

void MultiDeviceSyncModuleImpl::monitoringStep() {
  if (++monitorCounter <= kMonitorSteps) return;
  monitorCounter = 0;
  // Only a state that is still monitoring becomes an error, so a state set during the check is
  // kept.
  if (strategy->checkSync())
    setGroupStatus(kStatusAlive);
  else if (state == kStateMonitoring)
    state = kStateError;
}

void MultiDeviceSyncModuleImpl::handleIdleState() {
  if (groupParam_.value() < 0) {
    // Without a group there are no group nodes to read or claim: the caller is told what to set, instead
    // of a failed read of a path that names no group.
    if (messageParam_.value() != kNoGroupText) setMessage(kNoGroupText);
    statusParam_.set(int64_t{kStatusError});
    // Otherwise a group set later would begin synchronising at once from the old request.
    if (start) startParam_.set(0);
    return;
  }
  // This module gives up its lock whenever it returns to idle, so a lock seen here belongs to
  // another session. Its status and devices are mirrored in the parameters, and "start" is not
  // looked at until the lock is gone.
  if (readInt(groupPath("LOCKED")) != 0) {
    setMessage("Devices are synchronized by another session.");
    statusParam_.set(readInt(groupPath("STATUS")));
    devicesParam_.set(readString(groupPath("DEVICES")));
    pause(kOtherSessionSleepMs);
    return;
  }
  const int64_t g = readInt(groupPath("STATUS"));
  const int64_t r = recoverParam_.value();
  const bool synchronised = g == kStatusSync || g == kStatusAlive;
  // "recover" matters only for a group at sync or alive; for any other status it falls through to
  // the ordinary start.
  if (r == 0 || !synchronised) {
    // An old message goes once the group reads as new. After an error the status differs, so the
    // error text stays readable.
    if (!start && g == kStatusNew && !messageParam_.value().empty()) messageParam_.set(std::string());
    if (!start) return;
    if (r == 0 && synchronised) setGroupStatus(kStatusNew);  // the start follows at the next idle step
    // Selected before the claim, so a device list without a strategy never locks the group.
    if (!selectStrategy()) {
      state = kStateError;
      return;
    }
    setMessage("Starting Multi-Device Sync.");
    // g is still the status read above. If the group was synchronised, this step only resets it to
    // new and returns here; the next idle step reads new and goes on to the claim.
    if (g != kStatusError && g != kStatusNew) return;
    if (!claimGroup()) return;
    setGroupStatus(kStatusSync);
    session().setString(NodePath(groupPath("DEVICES")), devices);
    // Set before prepareSync, so a state set during the preparation is not overwritten.
    state = kStateSynchronising;
    strategy->prepareSync();
    return;
  }
  // Take over the group that another session synchronised.
  if (!claimGroup()) return;
  VEXAL_LOG(debug) << "Regaining group control.";
  // Through the parameter, whose reaction rebuilds the device maps that the strategy works with.
  devicesParam_.set(readString(groupPath("DEVICES")));
  // A group left in the middle of a synchronisation cannot be monitored; the error step resets and
  // releases it.
  if (g == kStatusSync) {
    setMessage("Error during synchronization.");
    state = kStateError;
  } else if (!selectStrategy()) {
    state = kStateError;
  } else {
    // With "start" at 0 the stop check of the next step would undo the takeover.
    startParam_.set(1);
    setGroupStatus(kStatusAlive);
    setMessage("Multi-Device Sync done. Monitoring...");
    monitorCounter = 1000;  // the first monitoring step checks at once
    state = kStateMonitoring;
  }
}

bool MultiDeviceSyncModuleImpl::claimGroup() {
  writeInt(groupPath("KEEPALIVE"), 1);
  for (int poll = 0; poll < kLockPolls; ++poll) {
    // Read before sleeping, so a lock that is already there costs no wait. Otherwise this blocks
    // the module thread for 5 s or a little more.
    if (readInt(groupPath("LOCKED")) != 0) return true;
    platform::sleepMilliseconds(kLockPollMs);
  }
  setMessage("Error: Could not lock the group on the data server.");
  state = kStateError;
  return false;
}

bool MultiDeviceSyncModuleImpl::selectStrategy() {
  strategy.reset();
  strategy = selectSyncStrategy(*this);
  return strategy != nullptr;
}

void MultiDeviceSyncModuleImpl::setGroupStatus(int64_t value) {
  // The write is skipped only if both the parameter and the group's node hold the value already;
  // the node may have been changed elsewhere.
  if (statusParam_.value() == value && readInt(groupPath("STATUS")) == value && !(value == kStatusError && start))
    return;
  VEXAL_LOG(debug) << "New Status " << groupStatusName(value);
  statusParam_.set(value);
  writeInt(groupPath("STATUS"), value);
}

// Services of the strategies

int64_t MultiDeviceSyncModuleImpl::readInt(const std::string& path) { return session().getInt(NodePath(path)); }

double MultiDeviceSyncModuleImpl::readDouble(const std::string& path) { return session().getDouble(NodePath(path)); }

std::string MultiDeviceSyncModuleImpl::readString(const std::string& path) {
  return session().getString(NodePath(path));
}

void MultiDeviceSyncModuleImpl::writeInt(const std::string& path, int64_t value) {
  session().setInt(NodePath(path), value);
}

void MultiDeviceSyncModuleImpl::writeDouble(const std::string& path, double value) {
  session().setDouble(NodePath(path), value);
}

void MultiDeviceSyncModuleImpl::syncWriteInt(const std::string& path, int64_t value) {
  session().syncSetInt(NodePath(path), value);
}

void MultiDeviceSyncModuleImpl::syncDevices() { session().sync(); }

void MultiDeviceSyncModuleImpl::subscribeNode(const std::string& path) { session().subscribe(NodePath(path)); }

void MultiDeviceSyncModuleImpl::unsubscribeNode(const std::string& path) { session().unsubscribe(NodePath(path)); }

bool MultiDeviceSyncModuleImpl::pollEvents(double recordingTimeS, int64_t timeoutMs) {
  // The events are dropped; the caller learns only whether any arrived.
  CoreNodeTree events;
  session().pollInto(recordingTimeS, timeoutMs, events, 0);
  return !events.empty();
}

void MultiDeviceSyncModuleImpl::pause(int64_t milliseconds) { platform::sleepMilliseconds(milliseconds); }

int32_t MultiDeviceSyncModuleImpl::readDeviceFamily(const std::string& deviceId) {
  return static_cast<int32_t>(getDeviceFamily(session(), deviceId));
}

void MultiDeviceSyncModuleImpl::setMessage(const std::string& text) {
  VEXAL_LOG(debug) << text;
  messageParam_.set(text);
}

void MultiDeviceSyncModuleImpl::appendMessage(const std::string& text) {
  VEXAL_LOG(debug) << text;
  messageParam_.set(messageParam_.value() + text);
}

}  // namespace detail

MultiDeviceSyncModule::MultiDeviceSyncModule(const ModuleContext& context)
    : CoreModule(detail::MultiDeviceSyncModuleImpl::make(context)) {}

}  // namespace vexal

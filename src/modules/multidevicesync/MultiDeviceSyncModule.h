// The multi-device sync module "multiDeviceSyncModule": claims a group of instruments on the data
// server, synchronises their clocks, triggers and timestamps and keeps monitoring them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "foundation/threading/SharedMaker.h"
#include "foundation/utilities/PlaceholderMap.h"
#include "foundation/utilities/UsageStatistics.h"
#include "modules/framework/CoreModule.h"
#include "modules/framework/CoreModuleImpl.h"
#include "multidevicesync/MultiDeviceSyncServices.h"
#include "multidevicesync/MultiDeviceSyncStrategies.h"

namespace vexal {
namespace detail {

/// The implementation of "multiDeviceSyncModule". Each run step serves the callers' settings, then
/// acts by state: idle, it watches the group's nodes and, on "start", claims the group and begins
/// the synchronisation of its family's strategy; synchronising, it runs one step of the strategy;
/// monitoring, it checks every 21 steps that the synchronisation holds; an error resets the devices
/// and releases the group. While it synchronises or monitors it renews its claim every 11 steps.
/// With "recover" it takes over a group that another session synchronised. The strategies reach the
/// devices through this module's session (`MultiDeviceSyncServices`).
class MultiDeviceSyncModuleImpl final : public CoreModuleImpl,
                                        public SharedMaker<MultiDeviceSyncModuleImpl>,
                                        public MultiDeviceSyncServices {
 public:
  static constexpr const char* kName = "multiDeviceSyncModule";

  using MultiDeviceSyncStrategyBase = detail::MultiDeviceSyncStrategyBase;
  using MultiDeviceSyncStrategyARVEL = detail::MultiDeviceSyncStrategyARVEL;
  using MultiDeviceSyncStrategyCIMRA = detail::MultiDeviceSyncStrategyCIMRA;
  using MultiDeviceSyncStrategyBRALO = detail::MultiDeviceSyncStrategyBRALO;
  using MultiDeviceSyncStrategyDORVIK = detail::MultiDeviceSyncStrategyDORVIK;

  double progress() override { return 0.0; }

  // Node operations of the strategies, over the module's session.
  int64_t readInt(const std::string& path) override;
  double readDouble(const std::string& path) override;
  std::string readString(const std::string& path) override;
  void writeInt(const std::string& path, int64_t value) override;
  void writeDouble(const std::string& path, double value) override;
  void syncWriteInt(const std::string& path, int64_t value) override;
  void syncDevices() override;
  void subscribeNode(const std::string& path) override;
  void unsubscribeNode(const std::string& path) override;
  bool pollEvents(double recordingTimeS, int64_t timeoutMs) override;
  void pause(int64_t milliseconds) override;
  int32_t readDeviceFamily(const std::string& deviceId) override;
  void setMessage(const std::string& text) override;
  void appendMessage(const std::string& text) override;

 protected:
  void onThreadStart() override;
  void step() override;

 private:
  friend class SharedMaker<MultiDeviceSyncModuleImpl>;
  explicit MultiDeviceSyncModuleImpl(const ModuleContext& context);

  void onGroupChanged();
  void onDevicesChanged();

  void handleIdleState();
  /// Writes the keep-alive and waits until the data server reports the group locked; false (with the
  /// message set) when it does not within the bound.
  bool claimGroup();
  bool selectStrategy();
  void setGroupStatus(int64_t value);
  void errorStep();
  void monitoringStep();
  /// The path of one of the group's nodes ("LOCKED", "KEEPALIVE", "STATUS", "DEVICES").
  std::string groupPath(const char* node) const;

  std::shared_ptr<MultiDeviceSyncStrategyBase> strategy;
  PlaceholderMap groupMap;
  uint16_t keepaliveCounter = 0;

  // Bound to their parameters
  bool start = false;
  std::string devices;
  bool phasesync = false;

  IntParam groupParam_;
  StringParam devicesParam_;
  IntParam startParam_;
  IntParam statusParam_;
  StringParam messageParam_;
  IntParam recoverParam_;
  IntParam phasesyncParam_;
};

}  // namespace detail

/// The public module object of the multi-device sync module.
class MultiDeviceSyncModule final : public CoreModule {
 public:
  static constexpr UsageObjectType kUsageObjectType = UsageObjectType::MDS;
  static std::string moduleName() { return detail::MultiDeviceSyncModuleImpl::kName; }

  explicit MultiDeviceSyncModule(const ModuleContext& context);
};

}  // namespace vexal

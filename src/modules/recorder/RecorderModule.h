// The recorder module "trigger": frames of every subscribed node around the software triggers of one
// trigger node, cut once per buffer window, kept as a history and handed to readers.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "foundation/threading/SharedMaker.h"
#include "foundation/utilities/UsageStatistics.h"
#include "modules/framework/CoreModule.h"
#include "modules/framework/CoreModuleImpl.h"
#include "modules/saving/ModuleSave.h"
#include "nodeprops/devicetypes/DeviceFamily.h"
#include "nodes/chunks/ChunkMetaData.h"
#include "qvAPI.h"
#include "session/ModuleFactory.h"
#include "trigger/TriggerEvent.h"
#include "trigger/TriggerSettings.h"
#include "trigger/qvTrigger.h"

namespace vexal {

class ApiSession;
class EventPayload;

namespace detail {

/// The implementation of the recorder. The caller subscribes the nodes to record; every polled event
/// goes to the live data of its node and to the node's trigger detector, which appends triggers to the
/// pending list. Once per buffer window (wall clock) every pending trigger whose frame lies in the data
/// received is turned into one chunk per node (or one row of a grid per node in grid mode), and the live
/// buffers are shifted. Readers receive the recorded frames through the framework's hand-over; a grid
/// that is still filling stays with the module and is read again.
class RecorderModuleImpl final : public CoreModuleImpl, public SharedMaker<RecorderModuleImpl> {
 public:
  /// The prefix of every parameter, whatever the name that created it (which its texts use).
  static constexpr const char* kName = "trigger";

  void trigger() override { forceTrigger_ = true; }
  double progress() override { return progress_.load(); }
  bool hasNewData(uint64_t& lastTimestamp) override;
  void readSpecifics(CoreNodeTree& tree) override;
  /// Records every stream it is given.
  TakenNodes takenNodes() const override { return TakenNodes::streamed; }
  void resetState() override;

 protected:
  void onThreadStart() override;
  void step() override;
  void serveSaves() override;
  void handOverResults(CoreNodeTree& tree) override;

 private:
  friend class SharedMaker<RecorderModuleImpl>;
  /// Tests run the parts of the step by hand, on a module whose thread never starts.
  friend struct RecorderStepDriver;
  RecorderModuleImpl(const ModuleContext& context, double bufferSize, int32_t flags);

  void declareParameters();

  // Reactions to parameter changes (module thread)
  void transferSettings();
  void onBufferSizeChange();
  void onChangeDevice();
  void onChangeEndless();
  void onForceTrigger();
  void onChangeTriggerNode();
  void onChangeTriggerType();
  void onChangeHysteresis();
  /// Columns, rows and repetitions of 0 or below become 1.
  void onChangeGridCount(IntParam& parameter, uint32_t& field);

  // Intake of events (module thread)
  /// Polls one event and feeds it to its live node and its detector; true when one was delivered.
  bool takeEvent();
  void addNode(const std::string& path, uint32_t valueType, bool withEvent);
  /// The recorder's clock follows the newest data time stamp of the node.
  void applyTimestampRule(qvNode& node);
  /// The path of the trigger's low-pass signal node and its live node, if any.
  std::pair<std::string, CoreNodeTree::iterator> findLowpassNode();
  void runDetector(const std::string& path, const EventPayload& event);
  void takeFoundLevel(qvTrigger& detector);
  /// Frame events of continuous grids; `delivered`: this step brought data.
  void appendContinuousFrames(bool delivered);

  // Frames, history and results (module thread)
  void windowPass();
  void feedLowpassNode();
  /// Turns the front pending trigger into a frame of every node; false when the recording is complete
  /// (the pass then ends it, once it has published its flag and progress).
  bool recordFrame(bool first, int64_t delayTicks);
  void recordGridRow(const std::string& path, qvNode& live, qvNode& result, const TriggerEvent& trigger,
                     uint64_t frameStart, bool& complete, bool& recorded);
  std::shared_ptr<ChunkHeader> frameHeader(uint64_t timestamp) const;
  void transferContinuousData();
  void resizeResults(uint64_t count);
  void publishProgress();
  bool timeBaseKnown() const { return deviceTimebase_ > 0.0; }

  std::unique_ptr<QVEvent> eventBuffer_;
  /// Bound to "buffersize"; `appliedBufferSize_` is the size the windows use.
  double bufferSize_;
  double appliedBufferSize_;
  CoreNodeTree liveNodes_;
  CoreNodeTree resultNodes_;
  std::map<std::string, std::shared_ptr<qvTrigger>> triggers_;
  uint32_t flags_;
  DeviceFamily deviceFamily_ = DeviceFamily::ARVEL;
  std::string deviceType_;
  double deviceTimebase_ = 0.0;
  std::map<std::string, ChunkMetaData> gridStates_;
  int64_t windowStart_;
  int64_t windowEnd_;
  std::atomic<bool> forceTrigger_{false};
  bool aligned_ = false;
  uint64_t lastTimestamp_ = 1;
  uint64_t processedUpTo_ = 1;
  std::atomic<uint64_t> lastFrameTimestamp_{0};
  uint64_t triggerCount_ = 0;
  uint64_t passTriggerCount_ = 0;
  uint64_t completedCount_ = 0;
  uint64_t row_ = 0;
  bool triggered_ = false;
  bool awgControl_ = false;
  bool endless_ = false;
  bool continuousStarted_ = false;
  uint64_t nextFrameTimestamp_ = 0;
  uint64_t frameLength_ = 0;
  std::string device_;
  TriggerSettings settings_{0};
  uint64_t historyCount_ = 0;
  TriggerList pendingTriggers_;
  bool clearHistory_ = false;
  uint64_t historyLength_ = 100000;
  std::atomic<double> progress_{0.0};

  DoubleParam bufferSizeParam_;
  IntParam clearHistoryParam_;
  IntParam triggeredParam_;
  IntParam forceTriggerParam_;
  StringParam triggerNodeParam_;
  StringParam pathParam_;
  IntParam sourceParam_;
  DoubleParam levelParam_;
  DoubleParam hysteresisParam_;
  IntParam findLevelParam_;
  DoubleParam delayParam_;
  DoubleParam durationParam_;
  IntParam hwTrigSourceParam_;
  IntParam gridModeParam_;
  IntParam gridOperationParam_;
  IntParam gridColsParam_;
  IntParam gridRowsParam_;
  IntParam gridRepetitionsParam_;
  IntParam gridDirectionParam_;
  /// The "save/..." parameters and the background saver ("SaveBackgroundSWTrigger").
  std::unique_ptr<ModuleSave> save_;
};

}  // namespace detail

/// The public module object of the recorder. Sessions create it by the name "record" when the process's
/// client name is "Python", by "trigger" otherwise; its parameters are "trigger/..." either way.
class RecorderModule final : public CoreModule {
 public:
  static constexpr UsageObjectType kUsageObjectType = UsageObjectType::SWTriggerModule;
  static std::string moduleName();

  /// A buffer of 1 s and the flags 1 (fill holes).
  explicit RecorderModule(const ModuleContext& context);
  /// With the initial buffer size (at least 1 s) and flags of the deprecated recording call.
  RecorderModule(const ModuleContext& context, double bufferSize, int32_t flags);
};

/// The factory of recorders with an initial buffer size and flags (the deprecated recording call).
ModuleFactory recorderModuleFactory(double bufferSize, int32_t flags);

/// Creates a recorder in the session with an initial buffer size and flags (the deprecated recording
/// call), registered like every module; returns its handle.
uint64_t makeRecorderModule(ApiSession& session, double bufferSize, int32_t flags);

}  // namespace vexal

// The data acquisition module "dataAcquisitionModule": subscribed signals recorded continuously or
// around software triggers, put on grids of rows and columns, with spectra and history.
#pragma once

#include <atomic>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "acquisition/GridCells.h"
#include "acquisition/SignalSelection.h"
#include "acquisition/Spectra.h"
#include "acquisition/TriggerMetaData.h"
#include "foundation/threading/SharedMaker.h"
#include "foundation/utilities/UsageStatistics.h"
#include "modules/framework/CoreModule.h"
#include "modules/framework/CoreModuleImpl.h"
#include "modules/instrument/DemodulatorFilterWatcher.h"
#include "modules/saving/ModuleSave.h"
#include "nodeprops/devicetypes/DeviceFamily.h"
#include "qvAPI.h"
#include "trigger/TriggerSettings.h"
#include "trigger/qvTrigger.h"

namespace vexal {

class EventPayload;

namespace detail {

/// One selected signal of a subscription, as the subscription keeps it for the data acquisition
/// module.
class DataAcquisitionModuleSigInfo final : public ModuleSigInfo, public SignalSelection {
 public:
  explicit DataAcquisitionModuleSigInfo(SignalSelection selection) : SignalSelection(std::move(selection)) {}
  void addSignalIndices(std::vector<uint64_t>& indices) const override { addFieldIndices(indices); }

  /// The record of a consumer; QVException "Signal info missing - check subscription." for none.
  static const DataAcquisitionModuleSigInfo& get(const std::shared_ptr<ModuleSigInfo>& info);
};

/// The spectrum thread of a data acquisition module: takes processed triggers from the first queue,
/// computes the spectra they ask for and passes them on, in order, to the second.
class FFTCalc final : public threading::Runnable, public SharedMaker<FFTCalc> {
 public:
  /// Ends the rest of an idle spectrum thread, so that it sees the stop at once.
  void requestStop() override;

 protected:
  void run() override;

 private:
  friend class SharedMaker<FFTCalc>;
  FFTCalc(exception::ExceptionCarrier& carrier, std::shared_ptr<MetaDataQueues> queues);

  std::shared_ptr<MetaDataQueues> queues_;
  /// One engine per spectrum signal name, kept for the life of the thread.
  std::map<std::string, std::unique_ptr<RawFFT>> engines_;
};

/// The implementation of the data acquisition module. Each step polls one event and files it in
/// the buffered node of its path, feeds the trigger detector, turns triggers whose data has arrived
/// into rows of every subscribed node (resampled onto the trigger's grid columns), hands them to the
/// spectrum thread and writes the rows that come back into the result grids: one `CoreDouble` node
/// per subscribed signal, one chunk per grid. After `count` grids the module is finished unless
/// `endless` is set. Readers receive the results through the framework's hand-over; a grid still
/// being filled stays with the module.
class DataAcquisitionModuleImpl final : public CoreModuleImpl, public SharedMaker<DataAcquisitionModuleImpl> {
 public:
  static constexpr const char* kName = "dataAcquisitionModule";

  ~DataAcquisitionModuleImpl() override;

  void trigger() override { manualTriggerPending_ = true; }
  double progress() override { return progress_.load(); }
  bool hasNewData(uint64_t& lastTimestamp) override;
  void readSpecifics(CoreNodeTree& tree) override;
  void onFinish() override;
  void prepareSubscribe(const std::string&, bool) override {}
  TakenNodes takenNodes() const override { return TakenNodes::streamed; }
  SubscriptionAcceptance acceptSubscription(const PathSignalPair& request, bool internal) override;
  void onUnsubscribe(const PathSignalPair& request, const std::shared_ptr<ModuleSigInfo>& consumer,
                     bool internal) override;
  void resetState() override;

 protected:
  void onThreadStart() override;
  void step() override;
  void serveSaves() override;
  void handOverResults(CoreNodeTree& tree) override;

 private:
  friend class SharedMaker<DataAcquisitionModuleImpl>;
  explicit DataAcquisitionModuleImpl(const ModuleContext& context);

  // Parameter reactions
  void declareParameters();
  void onEnable();
  void reconcileRecordingTime();
  /// The duration check: at least one device tick per grid column.
  void checkDuration();
  void readjustDelay();
  void resizeBuffers(uint64_t count);
  void checkFlags();
  void onChangeDevice();
  void onSpectrumEnable();
  void onFrequencySpan();
  void onAutoBandwidth();
  void onGridCols();
  void onGridRows();
  void onGridRepetitions();
  void onWaterfall();
  void forceBandwidth();
  void forceSpectrumRate();
  uint64_t columnLimit() const;
  void setRefreshDeadline(int64_t from);

  // Subscriptions
  void transferTriggerSettings();
  void addTriggerLowpassNode();
  void roundColumnsForSpectrum();

  // Recording
  void recordData();
  void onSettingNode(const std::string& path, const EventPayload& event);
  void feedTrigger(const std::string& path, const EventPayload& event);
  void setUpDataNode(const std::string& path, const EventPayload& event);
  void updateLatestTimestamp(const qvNode& node);

  // Triggers and grids
  void processTriggers();
  void scheduleContinuous();
  void checkSampleSpacing();
  void processTrigger(const TriggerEvent& event, uint64_t limit, bool previewPass);
  void assembleGrids();
  /// Writes one processed trigger into the result grids; false when the acquisition finished.
  bool assembleFrame(const TriggerMetaData& frame);
  bool completeGrid(uint64_t timestamp, bool flag);
  void resetGrids(uint64_t keptChunks);
  void updateProgress();

  std::atomic<double> progress_{0.0};
  std::atomic<uint64_t> lastOutputTime_{0};
  /// The poll buffer, allocated once.
  std::unique_ptr<QVEvent> event_;

  double bufferTime_ = 1.0;
  const double minBufferTime_ = 0.1;
  double refreshRate_ = 5.0;
  uint64_t bufferCount_ = 2;
  bool gridSpacingKnown_ = false;
  uint64_t gridSpacing_ = 0;

  /// The buffered data of every polled node, `bufferCount_` chunks each.
  CoreNodeTree dataNodes_;
  /// The grids being filled since the last read.
  CoreNodeTree results_;
  std::map<std::string, std::shared_ptr<qvTrigger>> detectors_;
  TriggerList triggers_;
  std::shared_ptr<MetaDataQueues> queues_;
  GridAccumulators accumulators_;
  TransferFunctionRepo transferFunctions_;
  std::shared_ptr<FFTCalc> fftCalc_;
  /// The demodulators whose samples a caller subscribed ("in use"), with their filter nodes and rate
  /// subscribed.
  DemodulatorFilterWatcher filters_{
      session(),
      {DemodulatorSetting::order, DemodulatorSetting::timeConstant, DemodulatorSetting::rate},
      [this](const std::string& path) { subscribeInternal(path); },
      [this](const std::string& path) { unsubscribeInternal(path); }};

  int32_t flags_ = 8;
  DeviceFamily deviceFamily_ = DeviceFamily::ARVEL;
  std::string deviceType_;
  /// Seconds per device tick; 0 until a device is set.
  double timeBase_ = 0.0;

  int64_t refreshDeadline_ = 0;
  int64_t lastRefresh_ = 0;
  bool manualTriggerPending_ = false;
  /// Latest data time stamp at the end of each of the last `bufferCount_` - 1 refresh periods.
  std::vector<uint64_t> bufferEnds_;
  uint64_t ringHead_ = 0;
  bool continuousStarted_ = false;
  uint64_t continuousNext_ = 0;
  uint64_t continuousStep_ = 0;
  /// The newest device time stamp seen.
  uint64_t latestTimestamp_ = 0;
  bool triggeredFlag_ = false;
  double loadFactor_ = 1.0;

  uint64_t row_ = 0;
  bool rowComplete_ = true;
  uint64_t rowsDone_ = 0;
  double rowFraction_ = 0.0;
  uint64_t gridsCompleted_ = 0;
  uint64_t gridsCompletedMax_ = 0;
  bool transferInProgress_ = false;

  // Bound to the parameters, which take their initial values from them.
  TriggerSettings settings_{0};
  std::string device_;
  bool clearHistory_ = false;
  uint64_t historyLength_ = 100000;
  bool endless_ = false;
  bool forceTrigger_ = false;
  bool awgControl_ = false;
  bool preview_ = false;
  bool fftAbsolute_ = false;
  int32_t windowType_ = 1;
  bool spectrumEnabled_ = false;
  double frequencySpan_ = 13000.0;
  bool autoBandwidth_ = false;
  bool overlapped_ = true;
  bool waterfall_ = false;
  bool overwrite_ = false;
  bool enabled_ = false;

  IntParam enableParam_;
  DoubleParam bufferSizeParam_;
  IntParam bufferCountParam_;
  DoubleParam refreshRateParam_;
  IntParam flagsParam_;
  IntParam clearHistoryParam_;
  IntParam triggeredParam_;
  IntParam forceTriggerParam_;
  DoubleParam frequencySpanParam_;
  IntParam autoBandwidthParam_;
  DoubleParam levelParam_;
  DoubleParam hysteresisParam_;
  IntParam findLevelParam_;
  DoubleParam delayParam_;
  DoubleParam durationParam_;
  IntParam windowParam_;
  IntParam directionParam_;
  IntParam gridModeParam_;
  IntParam gridColsParam_;
  IntParam gridRowsParam_;
  IntParam gridRepetitionsParam_;
  IntParam rowRepetitionParam_;
  StringParam deviceParam_;
  /// The save parameters and the background saver ("SaveBackgroundSWTrigger").
  std::unique_ptr<ModuleSave> save_;
};

}  // namespace detail

/// The public module object of the data acquisition module.
class DataAcquisitionModule final : public CoreModule {
 public:
  static constexpr UsageObjectType kUsageObjectType = UsageObjectType::DataAcquisitionModule;
  static std::string moduleName() { return detail::DataAcquisitionModuleImpl::kName; }

  explicit DataAcquisitionModule(const ModuleContext& context);
};

}  // namespace vexal

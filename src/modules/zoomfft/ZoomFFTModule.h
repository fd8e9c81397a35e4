// The zoom FFT module "zoomFFT": spectra of subscribed demodulators' samples around their
// demodulation frequency.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "fft/BinaryFFT.h"
#include "foundation/threading/SharedMaker.h"
#include "foundation/utilities/UsageStatistics.h"
#include "modules/framework/CoreModule.h"
#include "modules/framework/CoreModuleImpl.h"
#include "modules/instrument/DemodulatorFilterWatcher.h"
#include "modules/saving/ModuleSave.h"
#include "qvAPI.h"

namespace vexal {

class EventPayload;

namespace detail {

/// The implementation of the zoom FFT module. Subscribing a demodulator's sample node selects the
/// demodulator; executing makes one zoom FFT calculation per selected demodulator. Each step polls one
/// event: demodulator samples feed their calculation, whose spectra (refined from 16 points up to
/// 2^`bit`, then full length) go into the results, one node per demodulator; changes of a
/// demodulator's time constant, order or rate restart its calculation. After `loopcount` full
/// spectra (over all demodulators) the module is finished, unless `endless` is set. Readers receive
/// the results through the framework's hand-over; a spectrum still being refined stays with the
/// module and is read again, further refined, next time.
class ZoomFFTModuleImpl final : public CoreModuleImpl, public SharedMaker<ZoomFFTModuleImpl> {
 public:
  static constexpr const char* kName = "zoomFFT";

  double progress() override { return progress_.load(); }
  bool hasNewData(uint64_t& lastTimestamp) override;
  void readSpecifics(CoreNodeTree& tree) override;
  void prepareSubscribe(const std::string& path, bool internal) override;
  TakenNodes takenNodes() const override { return TakenNodes::chosen; }
  /// Takes demodulator samples, which it transforms, and the filter settings of demodulators, whose changes
  /// restart a transform.
  SubscriptionAcceptance acceptSubscription(const PathSignalPair& request, bool internal) override;
  void onUnsubscribe(const PathSignalPair& request, const std::shared_ptr<ModuleSigInfo>& consumer,
                     bool internal) override;
  void resetState() override;
  /// Only the demodulator samples of its own device are transformed: without one it could never end.
  std::string cannotMeasure() override;

 protected:
  void onThreadStart() override;
  void step() override;
  void serveSaves() override;
  void handOverResults(CoreNodeTree& tree) override;

 private:
  friend class SharedMaker<ZoomFFTModuleImpl>;
  explicit ZoomFFTModuleImpl(const ModuleContext& context);

  void onDeviceChange();
  void onOverlapChange();
  /// Feeds a demodulator's samples to its calculation and writes a spectrum that became due.
  void addSpectrum(BinaryFFT& calculation, const std::string& path, const EventPayload& event);
  /// Restarts a demodulator's calculation when its time constant, order or rate changed.
  void onDemodulatorSetting(const std::string& path, const EventPayload& event);

  std::atomic<double> progress_{0.0};
  bool lastSpectrumComplete_ = true;
  /// The poll buffer, allocated once.
  std::unique_ptr<QVEvent> event_;
  /// Seconds per timestamp tick of the device (210 MHz until a device is set).
  double timebase_ = 1.0 / 210e6;
  /// Spectra being built, one node per demodulator sample path; guarded by resultMutex_, which a
  /// reader of a finished module whose thread has ended takes too.
  CoreNodeTree results_;
  std::mutex resultMutex_;
  uint64_t loopsDone_ = 0;
  std::map<std::string, std::shared_ptr<BinaryFFT>> calculations_;
  /// The demodulators whose sample nodes are subscribed (the selection), with their order and time
  /// constant subscribed too.
  DemodulatorFilterWatcher filters_{session(),
                                    {DemodulatorSetting::order, DemodulatorSetting::timeConstant},
                                    [this](const std::string& path) { subscribeInternal(path); },
                                    [this](const std::string& path) { unsubscribeInternal(path); }};
  std::atomic<uint64_t> lastTimestamp_{0};
  std::string deviceType_;

  // Bound to the parameters, which take their initial values from them.
  std::string device_;
  int64_t bit_ = 15;
  double overlap_ = 0.0;
  int64_t mode_ = 0;
  int64_t loopcount_ = 1;
  bool endless_ = false;
  bool absolute_ = false;
  double settlingTime_ = 0.0;
  double settlingTc_ = 0.0;
  int64_t window_ = static_cast<int64_t>(FftWindowType::Hann);

  DoubleParam overlapParam_;
  /// The save parameters and the background saver ("SaveBackgroundSpectrum").
  std::unique_ptr<ModuleSave> save_;
};

}  // namespace detail

/// The public module object of the zoom FFT.
class ZoomFFTModule final : public CoreModule {
 public:
  static constexpr UsageObjectType kUsageObjectType = UsageObjectType::ZoomFFTModule;
  static std::string moduleName() { return detail::ZoomFFTModuleImpl::kName; }

  explicit ZoomFFTModule(const ModuleContext& context);
};

}  // namespace vexal

// The spectrum thread of the data acquisition module.
#include "modules/dataacquisition/DataAcquisitionModule.h"

namespace vexal::detail {

namespace {

// Takes one frame at a time from the trigger queue, computes its spectra and hands it on to the
// grid queue.
constexpr uint64_t kJoinTimeoutMs = 10000;

}  // namespace

FFTCalc::FFTCalc(exception::ExceptionCarrier& carrier, std::shared_ptr<MetaDataQueues> queues)
    : Runnable("FFTCalc", carrier, kJoinTimeoutMs),
      queues_(std::move(queues)) {}

void FFTCalc::requestStop() {
  Runnable::requestStop();
  // Wakes a thread resting on the empty queue, which would otherwise notice the stop only after
  // its idle rest.
  queues_->toSpectra.arrivals().raise();
}

void FFTCalc::run() {
  std::shared_ptr<TriggerMetaData> frame = queues_->toSpectra.pop();
  if (!frame) {
    queues_->toSpectra.arrivals().rest(threading::kIdleRestLimit);
    return;
  }
  for (auto& [path, data] : frame->nodes) {
    for (auto& [signal, job] : data->spectra) {
      // Engines are kept by signal name and reused for later frames.
      std::unique_ptr<RawFFT>& engine = engines_[signal];
      if (!engine) engine = std::make_unique<RawFFT>();
      computeJobSpectrum(*engine, job, *data);
    }
  }
  queues_->toGrids.push(std::move(frame));
}

}  // namespace vexal::detail

/*
 * Reassembles I/Q vectors from polled events into scope waves and turns each wave into a result
 * record. The event handler keeps partial vectors per path and emits a wave that merely points
 * into them, so the processor has to run before `recordDone` erases the path. The processor writes
 * either scaled traces or a spectrum into a shared value buffer, moves that into the record, and
 * then rewrites the channel fields to describe the new contents. Averages live in the processor
 * and carry over from record to record.
 */
#include "scope/FenwyScopeData.h"

#include <algorithm>

#include "nodes/records/EventPayload.h"
#include "nodes/records/VectorBlock.h"
#include "scope/SpectrumScaling.h"

namespace vexal::detail {

namespace {

constexpr int32_t kFftMode = 3;
// Converts the integer `dt` to seconds: a `dt` of 2 becomes 0.5 ns.
constexpr double kDtUnitsPerSecond = 4'000'000'000.0;

}  // namespace

std::atomic<uint32_t> ScopeModuleFenwyqaEventHandler::waveCounter{0};

std::optional<CoreScopeWave> ScopeModuleFenwyqaEventHandler::makeWave(const EventPayload& event, double timeBase) {
  const std::string path(event.path());
  // Creates the reassembly state on a path's first event and finds it again on later ones, so a
  // record may be spread over several calls.
  FenwyScopeVectorData& vector = vectors_[path];
  bool complete = false;
  for (uint32_t i = 0; i < event.count() && !complete; ++i)
    complete = vector.feedTransfer(VectorBlock::fromEvent(event, i));
  // A finished vector with any flag set, or without data, yields no wave.
  if (!complete || vector.flags != 0 || !vector.data()) return std::nullopt;

  CoreScopeWave wave(timeBase);
  wave.timestamp = vector.sampletimestamp;
  wave.firstsampletimestamp = vector.sampletimestamp;
  wave.triggertimestamp = vector.triggertimestamp;
  wave.dt = static_cast<double>(vector.dt) / kDtUnitsPerSecond;
  wave.enabledchannels = 2;
  wave.channelenable = {1, 1, 0, 0};
  const auto input = static_cast<uint8_t>(vector.inputselect & 0xFF);
  wave.channelinput = {input, input, 0, 0};
  wave.triggerenable = 0;
  wave.triggerinput = 0;
  wave.channelbwlimit = {0, 0, 0, 0};
  wave.channelmath = {0, 0, 0, 0};
  const auto scaling = static_cast<float>(vector.scaling);
  wave.channelscaling = {scaling, scaling, 1.0f, 1.0f};
  wave.channeloffset = {0.0, 0.0, 0.0, 0.0};
  // `fetch_add` returns the count before the increment, so the first wave gets 0, and handlers on
  // different threads never draw the same number until the counter wraps.
  wave.sequencenumber = waveCounter.fetch_add(1);
  wave.segmentnumber = 0;
  wave.totalsegments = vector.segments;
  wave.blocknumber = 0;
  // Pairs of 32-bit values that the data really hold, whatever the element type announces.
  const uint64_t pairs = std::min<uint64_t>(vector.elementCount() / 2, vector.data()->size() / 8);
  wave.totalsamples = static_cast<uint32_t>(pairs);
  wave.datatransfermode = 0;
  wave.blockmarker = 1;
  wave.flags = 8;
  wave.sampleformat = 5;
  wave.samplecount = 0;
  // No copy is made: the pointer is valid only while the path's entry in `vectors_` keeps its
  // data.
  wave.int32View = reinterpret_cast<const int32_t*>(vector.data()->data());
  return wave;
}

void FenwyScopeProcessor::process(const std::shared_ptr<ScopeChunk>& chunk) {
  CoreScopeWave& wave = chunk->samples.back();
  // A wave either owns its samples or refers to foreign ones. The count is limited to what is
  // really there, and a null pointer counts as no pairs, so the loops never read past the end.
  const int32_t* pairs = wave.int32Samples.empty() ? wave.int32View : wave.int32Samples.data();
  const uint64_t available = wave.int32Samples.empty() ? wave.totalsamples : wave.int32Samples.size() / 2;
  const uint64_t pairCount = pairs == nullptr ? 0 : std::min<uint64_t>(wave.totalsamples, available);
  values_.clear();
  if (settings_.mode == kFftMode)
    spectrum(wave, pairs, pairCount);
  else
    traces(wave, pairs, pairCount);

  // The record now owns its values; the reassembled data it referred to goes with `recordDone`.
  wave.floatSamples.assign(values_.begin(), values_.end());
  wave.int32Samples = {};
  wave.int32View = nullptr;
  if (settings_.mode == kFftMode) {
    wave.enabledchannels = 1;
    // Read before `channelinput` is overwritten, because the input moves from channel 0 to channel
    // 2, where the spectrum is stored.
    const uint8_t input = wave.channelinput[0];
    wave.channelenable = {0, 0, 1, 0};
    wave.channelinput = {0, 0, input, 0};
    wave.channelmath = {0, 0, 6, 0};
    wave.channelscaling = {0.0f, 0.0f, 1.0f, 0.0f};
  } else {
    wave.channelscaling = {1.0f, 1.0f, 0.0f, 0.0f};
  }
  // Samples per enabled channel. Two segments of 8 pairs give 32 trace values over 2 channels, so
  // 16 samples and a grid of 2 rows by 8 columns. If `spectrum` returned early, this is 0 and the
  // record is still completed, empty.
  wave.totalsamples = values_.size() / wave.enabledchannels;
  wave.sampleformat = 2;
  chunk->header->grid_rows = wave.totalsegments;
  chunk->header->grid_columns =
      wave.totalsegments == 0 ? 0 : static_cast<uint32_t>(wave.totalsamples / wave.totalsegments);
  updateChunkSize(*chunk);
  updateChunkTimestamp(wave.timestamp, true);
  completeRecord();
  progress_ = 1.0;
}

void FenwyScopeProcessor::traces(const CoreScopeWave& wave, const int32_t* pairs, uint64_t pairCount) {
  // A record without segments has no samples to show.
  const uint64_t perSegment = wave.totalsegments == 0 ? 0 : wave.totalsamples / wave.totalsegments;
  // Leaves out pairs beyond the last whole segment: 10 samples in 3 segments give 3 each, so 9 are
  // used.
  const uint64_t used = std::min<uint64_t>(perSegment * wave.totalsegments, pairCount);
  traceAverager_.prepare(2 * wave.totalsamples, settings_.averagerRestart);
  traceAverager_.setWeight(settings_.averagerWeight);
  // Taken from the wave while it still holds the device's factor; `process` sets it to 1
  // afterwards, since the values are scaled by then.
  const float scale = wave.channelscaling[0];
  values_.reserve(2 * used);
  uint64_t i = 0;
  for (uint64_t part = 0; part < 2; ++part)
    for (uint64_t p = 0; p < used; ++p, ++i)
      values_.push_back(traceAverager_.merge(static_cast<float>(pairs[2 * p + part]) * scale, i));
}

void FenwyScopeProcessor::spectrum(const CoreScopeWave& wave, const int32_t* pairs, uint64_t pairCount) {
  const uint64_t perSegment = wave.totalsegments == 0 ? 0 : wave.totalsamples / wave.totalsegments;
  const uint64_t n = fftLength(perSegment);
  // Nothing is written if there is no usable transform length or if the segments claim more pairs
  // than the data hold.
  if (n == 0 || perSegment * wave.totalsegments > pairCount) return;
  spectrumAverager_.update(settings_.averagerWeight, uint64_t{wave.totalsegments} * n, settings_.averagerRestart);
  const auto window = windows_.get(static_cast<FftWindowType>(settings_.fftWindow), n);
  fft_.setSize(n);
  if (fft_.length() != n) return;
  const float scale = wave.channelscaling[0];
  const SpectrumScaling scaling(*window, n, wave.dt, settings_);
  values_.reserve(uint64_t{wave.totalsegments} * n);
  uint64_t index = 0;
  for (uint64_t s = 0; s < wave.totalsegments; ++s) {
    // Segments lie `perSegment` pairs apart even when `n` is smaller; only the first `n` pairs of
    // each are then transformed.
    const int32_t* segment = pairs + 2 * s * perSegment;
    for (uint64_t i = 0; i < n; ++i) {
      const auto c = static_cast<float>(window->coefficient(i));
      fft_.setInput(i, static_cast<float>(segment[2 * i]) * scale * c,
                    static_cast<float>(segment[2 * i + 1]) * scale * c);
    }
    fft_.execute();
    // Rotates the bins by half the length so that zero frequency lands in the middle: with n = 8,
    // output 0 takes bin 4 and output 4 takes bin 0. `index` continues over the segments, which
    // gives each its own averages.
    for (uint64_t k = 0; k < n; ++k, ++index)
      values_.push_back(spectrumAverager_.merge(scaling.apply(fft_.magnitude((k + n / 2) % n)), index));
  }
}

}  // namespace vexal::detail

// The precompensation advisor's input waves: the length limits, the user wave and the AWG waveforms
// loaded through the instrument's waveform descriptors.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "control/precomp/AwgDescriptors.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/PlaceholderMap.h"
#include "modules/precompadvisor/PrecompAdvisorModule.h"
#include "nodes/NodePath.h"
#include "nodes/qvData.h"
#include "nodes/records/CoreVectorData.h"
#include "nodes/tree/CoreNodeTree.h"

namespace vexal::detail {

namespace {

constexpr const char* kDescriptorsPath = "/$device$/awgs/$index$/waveform/descriptors";
constexpr const char* kWavePath = "/$device$/awgs/$AWGindex$/waveform/waves/$waveIndex$";
constexpr uint32_t kSingleNode = 1;

/// The bytes of a vector node's last value, or nothing when the node holds no vector or its last
/// chunk no value. A node without any chunk raises the node model's last-chunk error.
std::optional<CoreVectorData::SharedBytes> lastVectorBytes(const qvNode& node) {
  const auto* vector = dynamic_cast<const qvData<CoreVectorData>*>(&node);
  if (vector == nullptr) return std::nullopt;
  const auto& chunk = vector->lastDataChunk();
  if (chunk.samples.empty() || !chunk.samples.back().data()) return std::nullopt;
  return chunk.samples.back().data();
}

}  // namespace

std::string PrecompAdvisorImpl::devicePath(const std::string& pattern) const {
  PlaceholderMap map("device", deviceParam_.value());
  map.set("index", std::to_string(awgIndexParam_.value() / 2));
  map.set("AWGindex", std::to_string(awgIndexParam_.value() / 2));
  map.set("waveIndex", std::to_string(waveIndexParam_.value()));
  return map.expand(pattern);
}

void PrecompAdvisorImpl::clampInputLength() { lengthParam_.setSilent(precomp::clampInputLength(lengthParam_.value())); }

bool PrecompAdvisorImpl::resampleInputVector() {
  const precomp::InputVector input{inputVectorParam_.value(), inputSamplingFreqParam_.value(), inputDelayParam_.value(),
                                   inputGainParam_.value(), inputOffsetParam_.value()};
  const precomp::Resampled resampled = precomp::resampleInputVector(input, fs());
  if (!resampled.ok) {
    statusParam_.set(resampled.status);
    if (input.samples.size() >= 2) clampInputLength();
    return false;
  }
  publishInitialWave(resampled.wave);
  // Runs onInputChanged again when the length changed; it resamples to the same wave.
  lengthParam_.set(static_cast<int64_t>(resampled.wave.x.size()));
  return true;
}

void PrecompAdvisorImpl::requestAwgDescriptors() { session().getAsEvent(NodePath(devicePath(kDescriptorsPath))); }

void PrecompAdvisorImpl::processAwgDescriptors(const CoreNodeTree& tree) {
  const auto found = tree.find(devicePath(kDescriptorsPath));
  if (found == tree.end() || !found->second) return;
  const std::optional<CoreVectorData::SharedBytes> bytes = lastVectorBytes(*found->second);
  if (!bytes) return;
  const precomp::AwgDescriptors descriptors =
      precomp::readAwgDescriptors(std::string((*bytes)->begin(), (*bytes)->end()));
  if (!descriptors.parsed) {
    VEXAL_LOG(error) << "Error parsing JSON: (" << descriptors.text
                     << ") in precompensationAdvisor. Message: " << descriptors.error;
    return;
  }
  const auto count = static_cast<int64_t>(descriptors.waveforms.size());
  if (count == 0) {
    VEXAL_LOG(warning) << "No AWG waves on the device.";
    return;
  }
  // Its handler asks for the descriptors again.
  if (waveIndexParam_.value() >= count) waveIndexParam_.set(count - 1);
  const int64_t index = std::clamp<int64_t>(waveIndexParam_.value(), 0, count - 1);
  const precomp::AwgWaveDescriptor wave =
      precomp::describeAwgWave(descriptors.waveforms[static_cast<std::size_t>(index)]);
  if (precomp::awgWaveTooLong(wave.length)) {
    VEXAL_LOG(warning) << "AWG wave is too long to be loaded into Precompensation Advisor. Length: " << wave.length
                       << ". Maximum allowed: " << precomp::kMaxAwgWaveLength;
    return;
  }
  if (wave.channels == 0) return;
  if (wave.channels < 1) {
    // The device's count cannot be a stride of the wave's words.
    VEXAL_LOG(warning) << "AWG wave with " << wave.channels
                       << " channels cannot be loaded into Precompensation Advisor.";
    return;
  }
  loadAwgWave(wave.channels, wave.markersPresent);
}

void PrecompAdvisorImpl::loadAwgWave(int64_t channels, bool markersPresent) {
  const std::string path = devicePath(kWavePath);
  const int64_t channel = awgIndexParam_.value() % 2;
  const std::vector<std::unique_ptr<qvNode>> nodes = session().get(NodePath(path), kSingleNode);
  std::optional<CoreVectorData::SharedBytes> bytes;
  if (!nodes.empty() && nodes.front() && !nodes.front()->empty()) bytes = lastVectorBytes(*nodes.front());
  if (bytes) {
    awgSamples_ = precomp::unpackAwgChannel((*bytes)->data(), (*bytes)->size(), channels, markersPresent, channel);
    // When the length changes, onInputChanged asks for the descriptors once more.
    lengthParam_.set(std::max<int64_t>(static_cast<int64_t>(awgSamples_.size()), precomp::kMinWaveLength));
  }
  makeAwgInitialWave();
  updateLatency();
  updateWaves();
}

void PrecompAdvisorImpl::makeAwgInitialWave() {
  if (!awgSamples_.empty()) publishInitialWave(precomp::makeAwgWave(awgSamples_, fs()));
}

}  // namespace vexal::detail

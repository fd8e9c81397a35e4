#include "awg/elf/RawWave.h"

#include <algorithm>
#include <cmath>

namespace vexal::awg {
namespace {

/// A not-a-number sample has no defined word; it packs as silence.
int32_t scaled(double value, double full) {
  if (std::isnan(value)) return 0;
  return static_cast<int32_t>(std::round(std::clamp(value, -1.0, 1.0) * full));
}

/// Words computed once at construction.
class PackedWave : public RawWave {
 public:
  template <typename Pack>
  PackedWave(const Signal& signal, Pack pack) : bytes_(signal.samples.size() * 2) {
    for (size_t k = 0; k < signal.samples.size(); ++k) {
      const uint8_t marker = k < signal.markers.size() ? signal.markers[k] : 0;
      const uint16_t word = pack(signal.samples[k], marker);
      bytes_[2 * k] = static_cast<uint8_t>(word & 0xFF);
      bytes_[2 * k + 1] = static_cast<uint8_t>(word >> 8);
    }
  }
  size_t size() const override { return bytes_.size(); }
  const uint8_t* data() const override { return bytes_.data(); }

 private:
  std::vector<uint8_t> bytes_;
};

/// Zero bytes for channels × length samples, made when first asked for.
class PlaceholderWave : public RawWave {
 public:
  explicit PlaceholderWave(size_t size) : size_(size) {}
  size_t size() const override { return size_; }
  const uint8_t* data() const override {
    if (bytes_.size() != size_) bytes_.assign(size_, 0);
    return bytes_.data();
  }

 private:
  size_t size_;
  mutable std::vector<uint8_t> bytes_;
};

}  // namespace

uint16_t packSample16(double value) { return static_cast<uint16_t>(scaled(value, 32767.0)); }
uint16_t packSample15(double value, uint8_t marker) {
  return static_cast<uint16_t>((static_cast<uint32_t>(scaled(value, 16383.0)) << 1) | (marker & 1u));
}
uint16_t packSample14(double value, uint8_t marker) {
  return static_cast<uint16_t>((static_cast<uint32_t>(scaled(value, 8191.0)) << 2) | (marker & 3u));
}

std::unique_ptr<RawWave> makeRawWave(const Signal& signal, SampleFormat format) {
  if (signal.placeholder) return std::make_unique<PlaceholderWave>(size_t{2} * signal.channels * signal.length);
  if (format != SampleFormat::Packed16) return std::make_unique<PackedWave>(signal, packSample14);
  uint8_t used = 0;
  for (uint8_t bits : signal.markerBits) used |= bits & 3u;
  if (used == 0) return std::make_unique<PackedWave>(signal, [](double v, uint8_t) { return packSample16(v); });
  if (used == 1) return std::make_unique<PackedWave>(signal, packSample15);
  return std::make_unique<PackedWave>(signal, packSample14);
}

}  // namespace vexal::awg

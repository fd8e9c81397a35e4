#include "awg/elf/RawWave.h"

#include "foundation/platform/HugePageMemory.h"

#include <algorithm>
#include <cmath>

namespace vexal::awg {
namespace {

/// A not-a-number sample has no defined word; it packs as silence.
inline int32_t scaled(double value, double full) {
  if (std::isnan(value)) return 0;
  // Rounded as std::round rounds: the whole part, and one step away from zero where the rest is a
  // half or more. Within the words' range the rest is exact. Heights are held to the words' range:
  // up to 1 (the largest word), and down to the most negative word, one step below -1, which a raw
  // sample may hold.
  const double x = std::clamp(value, -(full + 1) / full, 1.0) * full;
  const auto whole = static_cast<int32_t>(x);
  const double rest = x - whole;
  return whole + (rest >= 0.5 ? 1 : 0) - (rest <= -0.5 ? 1 : 0);
}

/// The word of a sample with the `MarkerBits` low bits of its marker (none, one or two) below it.
template <int MarkerBits>
inline uint16_t packWord(double value, uint8_t marker) {
  constexpr double full = MarkerBits == 0 ? 32767.0 : MarkerBits == 1 ? 16383.0 : 8191.0;
  constexpr uint32_t markerMask = (1u << MarkerBits) - 1;
  return static_cast<uint16_t>((static_cast<uint32_t>(scaled(value, full)) << MarkerBits) | (marker & markerMask));
}

/// Words computed once at construction, into memory that is not cleared first: every byte is
/// written by the packing, and large waves take whole huge pages, which fault in 2 MiB at a time.
class PackedWave : public RawWave {
 public:
  template <typename Pack>
  PackedWave(const Signal& signal, Pack pack) : size_(signal.samples.size() * 2),
                                                bytes_(allocate(size_)) {
    uint8_t* const out = bytes_.get();
    const double* const samples = signal.samples.data();
    const uint8_t* const markers = signal.markers.data();
    const size_t count = signal.samples.size();
    const size_t marked = std::min(count, signal.markers.size());
    for (size_t k = 0; k < count; ++k) {
      const uint16_t word = pack(samples[k], k < marked ? markers[k] : 0);
      out[2 * k] = static_cast<uint8_t>(word & 0xFF);
      out[2 * k + 1] = static_cast<uint8_t>(word >> 8);
    }
  }
  size_t size() const override { return size_; }
  const uint8_t* data() const override { return bytes_.get(); }

 private:
  struct Release {
    size_t size;
    void operator()(uint8_t* data) const { platform::HugePageAllocator<uint8_t>().deallocate(data, size); }
  };
  static std::unique_ptr<uint8_t[], Release> allocate(size_t size) {
    return std::unique_ptr<uint8_t[], Release>(platform::HugePageAllocator<uint8_t>().allocate(size), Release{size});
  }

  size_t size_;
  std::unique_ptr<uint8_t[], Release> bytes_;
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

int sampleWordBits(SampleFormat format, uint8_t markers) {
  if (format != SampleFormat::Packed16) return 14;
  return (markers & 2u) != 0 ? 14 : (markers & 1u) != 0 ? 15 : 16;
}

double heightOfSample(int16_t sample, int bits) {
  return (sample >> (16 - bits)) / static_cast<double>((1 << (bits - 1)) - 1);
}

uint16_t packSample16(double value) { return packWord<0>(value, 0); }
uint16_t packSample15(double value, uint8_t marker) { return packWord<1>(value, marker); }
uint16_t packSample14(double value, uint8_t marker) { return packWord<2>(value, marker); }

std::unique_ptr<RawWave> makeRawWave(const Signal& signal, SampleFormat format) {
  if (signal.placeholder) return std::make_unique<PlaceholderWave>(size_t{2} * signal.channels * signal.length);
  // The words are packed where they are made, not through a call for each sample.
  const auto words14 = [](double v, uint8_t m) { return packWord<2>(v, m); };
  if (format != SampleFormat::Packed16) return std::make_unique<PackedWave>(signal, words14);
  uint8_t used = 0;
  for (uint8_t bits : signal.markerBits) used |= bits & 3u;
  switch (sampleWordBits(format, used)) {
  case 16: return std::make_unique<PackedWave>(signal, [](double v, uint8_t m) { return packWord<0>(v, m); });
  case 15: return std::make_unique<PackedWave>(signal, [](double v, uint8_t m) { return packWord<1>(v, m); });
  default: return std::make_unique<PackedWave>(signal, words14);
  }
}

}  // namespace vexal::awg

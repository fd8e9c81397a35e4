// The sample records of streamed nodes and their construction from the event layouts.
#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

namespace vexal {

class EventPayload;

namespace detail {
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr float kNaNf() { return std::numeric_limits<float>::quiet_NaN(); }
}  // namespace detail

/// One demodulator sample (event value type 3, 64-byte record).
struct CoreDemodSample {
  static constexpr std::size_t kEventStride = 64;
  uint64_t timestamp = 0;
  double x = detail::kNaN;
  double y = detail::kNaN;
  double frequency = detail::kNaN;
  double phase = detail::kNaN;
  uint32_t dio = 0;
  uint32_t trigger = 0;
  double auxin0 = detail::kNaN;
  double auxin1 = detail::kNaN;

  CoreDemodSample() = default;
  CoreDemodSample(const EventPayload& event, std::size_t index);
};

/// One auxiliary-input sample (value type 5, 24 bytes).
struct CoreAuxInSample {
  static constexpr std::size_t kEventStride = 24;
  uint64_t timestamp = 0;
  double ch0 = detail::kNaN;
  double ch1 = detail::kNaN;

  CoreAuxInSample() = default;
  CoreAuxInSample(const EventPayload& event, std::size_t index);
};

/// One digital I/O sample (value type 6, 16 bytes).
struct CoreDioSample {
  static constexpr std::size_t kEventStride = 16;
  uint64_t timestamp = 0;
  uint32_t bits = 0;

  CoreDioSample() = default;
  CoreDioSample(const EventPayload& event, std::size_t index);
};

/// One impedance sample (value type 68, 80 bytes).
struct CoreImpedanceSample {
  static constexpr std::size_t kEventStride = 80;
  uint64_t timestamp = 0;
  double realz = detail::kNaN;
  double imagz = detail::kNaN;
  double frequency = detail::kNaN;
  double phase = detail::kNaN;
  uint32_t flags = 0;
  uint32_t trigger = 0;
  double param0 = detail::kNaN;
  double param1 = detail::kNaN;
  double drive = detail::kNaN;
  double bias = detail::kNaN;

  CoreImpedanceSample() = default;
  CoreImpedanceSample(const EventPayload& event, std::size_t index);

  double absZ() const;
  double phaseZ() const;
};

/// One pulse-counter sample (value type 46, 16 bytes).
struct CoreCounterSample {
  static constexpr std::size_t kEventStride = 16;
  uint64_t timestamp = 0;
  int32_t counter = 0;
  uint32_t trigger = 0;

  CoreCounterSample() = default;
  CoreCounterSample(const EventPayload& event, std::size_t index);
};

/// One trigger-stream sample (value type 47, 40 bytes).
struct CoreTriggerSample {
  static constexpr std::size_t kEventStride = 40;
  uint64_t timestamp = 0;
  uint64_t sampletick = 0;
  uint32_t trigger = 0;
  uint32_t missedtriggers = 0;
  uint32_t awgtrigger = 0;
  uint32_t dio = 0;
  uint32_t sequenceindex = 0;

  CoreTriggerSample() = default;
  CoreTriggerSample(const EventPayload& event, std::size_t index);
};

/// A double value; time-stamped from value type 32 (16 bytes), bare from value type 1.
struct CoreDouble {
  static constexpr std::size_t kEventStride = 16;
  uint64_t timestamp = 0;
  double value = detail::kNaN;

  CoreDouble() = default;
  explicit CoreDouble(double v) : value(v) {}
  CoreDouble(uint64_t ts, double v) : timestamp(ts), value(v) {}
  CoreDouble(const EventPayload& event, std::size_t index);
};

/// A signed 64-bit value; time-stamped from value type 33 (16 bytes), bare from value type 2.
struct CoreInteger {
  static constexpr std::size_t kEventStride = 16;
  uint64_t timestamp = 0;
  int64_t value = 0;

  CoreInteger() = default;
  explicit CoreInteger(int64_t v) : value(v) {}
  CoreInteger(const EventPayload& event, std::size_t index);
};

/// A time-stamped complex value (value type 34, 24 bytes).
struct CoreComplex {
  static constexpr std::size_t kEventStride = 24;
  uint64_t timestamp = 0;
  std::complex<double> value{detail::kNaN, 0.0};

  CoreComplex() = default;
  CoreComplex(const EventPayload& event, std::size_t index);

  double real() const { return value.real(); }
  double imag() const { return value.imag(); }
};

/// A byte string with its time stamp (value types 7 and 38); any bytes, NUL included.
struct CoreString {
  uint64_t timestamp = 0;
  std::string value;

  /// The `ApiByteArray` at the start of the data: a 32-bit length and that many bytes.
  static CoreString fromByteArray(const EventPayload& event);
  /// The `ApiByteArrayWithTimestamp` at the start of the data.
  static CoreString fromByteArrayWithTimestamp(const EventPayload& event);
};

/// A node added to or removed from the server's tree (value types 16 and 48).
struct CoreTreeChange {
  static constexpr std::size_t kOldEventStride = 36;
  static constexpr std::size_t kEventStride = 48;
  uint64_t timestamp = 0;
  uint32_t action = 0;
  std::string name;

  /// Record `index` of an `ApiTreeChangeRecordOld` array (no time stamp).
  static CoreTreeChange fromOldRecord(const EventPayload& event, std::size_t index);
  /// Record `index` of an `ApiTreeChangeRecord` array.
  static CoreTreeChange fromRecord(const EventPayload& event, std::size_t index);
};

/// The reply to an asynchronous set or get request (value type 50, 24 bytes).
struct CoreAsyncReply {
  static constexpr std::size_t kEventStride = 24;
  uint64_t timestamp = 0;
  uint64_t sampletimestamp = 0;
  uint16_t command = 0;
  uint32_t resultcode = 0;
  uint32_t tag = 0;

  CoreAsyncReply() = default;
  CoreAsyncReply(const EventPayload& event, std::size_t index);
};

/// One histogram bin of a periodic waveform analyser wave.
struct CorePwaBin {
  double binphase = 0.0;
  double x = 0.0;
  double y = 0.0;
  uint32_t countbin = 0;
  double extra0 = detail::kNaN;
  double extra1 = detail::kNaN;
};

/// One wave of a periodic waveform analyser (value type 8: a 48-byte head and 32 bytes per bin).
struct CorePwaWave {
  static constexpr std::size_t kHeadBytes = 48;
  static constexpr std::size_t kBinStride = 32;
  uint64_t timestamp = 0;
  uint64_t samplecount = 0;
  double frequency = 0.0;
  uint32_t inputselect = 0;
  uint32_t oscselect = 0;
  uint32_t harmonic = 1;
  uint8_t type = 0;
  uint8_t mode = 0;
  uint8_t overflow = 0;
  uint8_t commensurable = 0;
  std::vector<CorePwaBin> bins;

  CorePwaWave() = default;
  /// The one `ApiPwaWaveRecord` at the start of the data.
  explicit CorePwaWave(const EventPayload& event);
};

static_assert(std::is_trivially_copyable_v<CoreDemodSample> && std::is_trivially_copyable_v<CoreAuxInSample> &&
                  std::is_trivially_copyable_v<CoreDioSample> && std::is_trivially_copyable_v<CoreImpedanceSample> &&
                  std::is_trivially_copyable_v<CoreCounterSample> && std::is_trivially_copyable_v<CoreTriggerSample> &&
                  std::is_trivially_copyable_v<CoreDouble> && std::is_trivially_copyable_v<CoreInteger> &&
                  std::is_trivially_copyable_v<CoreComplex> && std::is_trivially_copyable_v<CoreAsyncReply>,
              "fixed-size records are copied in bulk");

}  // namespace vexal

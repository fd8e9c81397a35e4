// Member bodies of qvData<T> that append polled events: per-type record making and loss detection.
// Included only by the files that instantiate qvData<T>.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "foundation/Exceptions.h"
#include "nodes/NodeErrors.h"
#include "nodes/qvData.h"
#include "nodes/records/EventPayload.h"
#include "nodes/records/RecordFields.h"
#include "nodes/records/VectorBlock.h"

namespace vexal {

namespace detail {

/// The sample types whose streams run at a constant rate, or may when the node says so.
template <typename T>
inline constexpr bool kAlwaysEquisampled =
    std::is_same_v<T, CoreAuxInSample> || std::is_same_v<T, CoreCounterSample> || std::is_same_v<T, CoreDemodSample> ||
    std::is_same_v<T, CoreDioSample> || std::is_same_v<T, CoreImpedanceSample>;

template <typename T>
inline constexpr bool kMaybeEquisampled =
    std::is_same_v<T, CoreDouble> || std::is_same_v<T, CoreInteger> || std::is_same_v<T, CoreComplex>;

template <typename T>
inline constexpr bool kResultWave =
    std::is_same_v<T, CoreAdvisorWave> || std::is_same_v<T, CoreSpectrumWave> || std::is_same_v<T, CoreSweeperWave>;

// A hole is filled with at most this many steps' worth of default samples.
inline constexpr uint64_t kMaxHoleSteps = 10000;

// Ticks by which a step may deviate from the expected one and still count as regular.
inline constexpr uint64_t kStepTolerance = 16;

/// How far two time-stamp steps lie apart. Taken on the unsigned values: a signed view of their
/// difference has no absolute value for 2^63, which outside time stamps can produce.
inline uint64_t stepDeviation(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

/// Records whose memory layout is the little-endian wire layout of their event element, so a run of
/// them is one block copy: what their field tables say.
template <typename T>
inline constexpr bool kWireLayout = memoryIsWireLayout<T>();

inline constexpr bool kLittleEndian = std::endian::native == std::endian::little;

// A window estimate from an odd rate (time stamps a tick apart) reserves at most this much at once;
// growth beyond it is geometric as without an estimate.
inline constexpr std::size_t kMaxWindowReserveBytes = std::size_t{1} << 30;

// The step by which the storage of a stream that drains a backlog grows: address space, which only
// the samples written turn into memory.
inline constexpr std::size_t kBacklogStepBytes = std::size_t{16} << 20;

/// Makes room for `incoming` more samples without moving the stored ones more often than needed: at
/// least doubling, and when `windowSamples` (the samples the stream is expected to still deliver) is
/// known, room for all of them at once.
template <typename T>
void makeRoom(SampleVector<T>& samples, std::size_t incoming, std::size_t windowSamples) {
  const std::size_t size = samples.size();
  const std::size_t need = size + incoming;
  if (need <= samples.capacity()) return;
  const std::size_t geometric = std::max(need, 2 * size);
  if (windowSamples > 0) {
    const std::size_t window = std::min(windowSamples, kMaxWindowReserveBytes / sizeof(T));
    try {
      reserveSamples(samples, std::max(geometric, need + window));
      return;
    } catch (const std::bad_alloc&) {
      // The estimate asked for more than the system grants; the geometric step below may still fit.
    }
  }
  reserveSamples(samples, geometric);
}

/// Appends elements [from, to) of an event whose whole value array has been checked to lie in its data.
template <typename T>
void appendElements(SampleVector<T>& samples, const EventPayload& event, std::size_t from, std::size_t to) {
  if (from >= to) return;
  makeRoom(samples, to - from, 0);
  if constexpr (kWireLayout<T> && kLittleEndian && std::is_trivially_copyable_v<T>) {
    appendRecordBytes(samples, event.data() + from * T::kEventStride, to - from);
  } else {
    for (std::size_t i = from; i < to; ++i) samples.emplace_back(event, i);
  }
}

inline uint64_t elementTimestamp(const unsigned char* records, std::size_t index, std::size_t stride) {
  uint64_t ts;
  std::memcpy(&ts, records + index * stride, sizeof(ts));
  return ts;
}

inline uint64_t elementTimestamp(const EventPayload& event, std::size_t index, std::size_t stride) {
  return elementTimestamp(event.data(), index, stride);
}

/// A stream's sample period in time-stamp ticks: from the stamps of the `available` records at `records`, or
/// from the first of them to the last one stored in `chunk`; 0 when neither shows it.
template <typename Chunk>
uint64_t stampStep(const unsigned char* records, std::size_t available, std::size_t stride, const Chunk& chunk) {
  auto ts = [records, stride](std::size_t i) { return elementTimestamp(records, i, stride); };
  if (available >= 2 && ts(available - 1) > ts(0)) return (ts(available - 1) - ts(0)) / (available - 1);
  if (available >= 1 && !chunk.samples.empty() && ts(0) > chunk.lastTimestamp()) return ts(0) - chunk.lastTimestamp();
  return 0;
}

}  // namespace detail

template <typename T>
void qvData<T>::makeRoomForEvent(Chunk& chunk, const EventPayload& event, uint32_t n) {
  if (chunk.samples.size() + n <= chunk.samples.capacity()) return;
  uint64_t step = 0;
  if constexpr (requires { T::kEventStride; }) step = detail::stampStep(event.data(), n, T::kEventStride, chunk);
  makeRoomForRecords(chunk, n, step);
}

template <typename T>
void qvData<T>::makeRoomForRecords(Chunk& chunk, uint32_t n, uint64_t step) {
  if (chunk.samples.size() + n <= chunk.samples.capacity()) return;
  std::size_t window = 0;  // samples the stream is expected to deliver still
  [[maybe_unused]] const uint64_t waitingBytes = queuedBytes();
  setQueuedBytes(0);
  if constexpr (requires { T::kEventStride; }) {
    const double period = static_cast<double>(step) * timeBase();
    if (expectedWindow() > 0 && period > 0) {
      // An eighth more covers the poll's last time-out and a rate a little above the stamped one.
      const double expected = expectedWindow() / period * 1.125;
      const double limit = static_cast<double>(detail::kMaxWindowReserveBytes / sizeof(T));
      window = expected >= limit ? static_cast<std::size_t>(limit) : static_cast<std::size_t>(expected);
      // A stream that sends a few events per window may bring two more than its rate promises: one
      // that ends the poll's last wait, and one of a sender catching up after a late one.
      if (n < window) window += 2 * std::size_t{n};
      // More waits to be appended, or twice as much is stored already or came in the last poll, as the
      // stamps promise: a backlog, which the poll drains as fast as it can, receiving more meanwhile
      // (a poll of a stream at its rate that ran late grows as above, in the storage it has). Its
      // room is half as much again as the last poll brought (a backlog's polls vary by a third and
      // more), and grows by large steps beyond, so that the stored samples seldom move. Room not
      // written stays address space.
      const std::size_t waiting = static_cast<std::size_t>(waitingBytes / T::kEventStride);
      const auto recent = static_cast<std::size_t>(std::min<uint64_t>(lastPollSamples(), SIZE_MAX / 2));
      if (waiting > window || chunk.samples.size() + n > 2 * window || recent > 2 * window) {
        window = std::max({window, waiting, recent + recent / 2, detail::kBacklogStepBytes / sizeof(T)});
        // Rooms of a few sizes only: the storage that one poll gives back, its pages written already,
        // then serves the next poll instead of a stretch of fresh pages.
        const std::size_t need = chunk.samples.size() + n;
        if (window <= SIZE_MAX / 4 - need) window = std::bit_ceil(need + window) - need;
      }
    }
  }
  detail::makeRoom(chunk.samples, n, window);
}

template <typename T>
unsigned char* qvData<T>::recordRoom(uint32_t valueType, uint32_t count, uint64_t recordBytes,
                                     const unsigned char* first, uint64_t firstBytes) {
  if constexpr (requires { T::kEventStride; }) {
    if constexpr (detail::kWireLayout<T> && detail::kLittleEndian && std::is_trivially_copyable_v<T> &&
                  T::kEventStride == sizeof(T)) {
      // Only events whose records this node copies as one block to the end of its last chunk: not
      // bare values, and not where holes may be filled in between.
      if constexpr (std::is_same_v<T, CoreDouble>) {
        if (valueType == QV_VALUE_TYPE_DOUBLE_DATA) return nullptr;
      } else if constexpr (std::is_same_v<T, CoreInteger>) {
        if (valueType == QV_VALUE_TYPE_INTEGER_DATA) return nullptr;
      }
      if (count == 0 || recordBytes != uint64_t{count} * sizeof(T) || chunks_.empty()) return nullptr;
      Chunk& chunk = lastDataChunk();
      if (chunk.fillHoles()) return nullptr;
      const std::size_t available = static_cast<std::size_t>(std::min<uint64_t>(firstBytes / sizeof(T), count));
      makeRoomForRecords(chunk, count, detail::stampStep(first, available, sizeof(T), chunk));
      return reinterpret_cast<unsigned char*>(chunk.samples.data() + chunk.samples.size());
    }
  }
  (void)valueType, (void)count, (void)recordBytes, (void)first, (void)firstBytes;
  return nullptr;
}

template <typename T>
void qvData<T>::appendData(const EventPayload& event) {
  if constexpr (detail::kResultWave<T>) {
    (void)event;  // filled by modules only
  } else {
    acceptOrigin(event.path());
    const uint32_t n = event.count();
    const uint32_t type = event.valueType();

    if constexpr (detail::kAlwaysEquisampled<T>) {
      appendDataEquisampled(event);
    } else if constexpr (std::is_same_v<T, CoreDouble> || std::is_same_v<T, CoreInteger>) {
      constexpr uint32_t bareType =
          std::is_same_v<T, CoreDouble> ? QV_VALUE_TYPE_DOUBLE_DATA : QV_VALUE_TYPE_INTEGER_DATA;
      using Bare = std::conditional_t<std::is_same_v<T, CoreDouble>, double, int64_t>;
      if (type == bareType) {
        for (uint32_t i = 0; i < n; ++i) {
          Bare value;
          std::memcpy(&value, event.element(i, sizeof(Bare)), sizeof(Bare));
          Chunk& chunk = lastDataChunk();
          chunk.samples.push_back(T(value));
          lastValue_ = chunk.samples.back();
        }
      } else if (equisampled()) {
        appendDataEquisampled(event);
      } else {
        appendPerElement(event, false);
      }
    } else if constexpr (std::is_same_v<T, CoreComplex>) {
      if (equisampled())
        appendDataEquisampled(event);
      else
        appendPerElement(event, false);
    } else if constexpr (std::is_same_v<T, CoreTriggerSample>) {
      appendPerElement(event, false);
    } else if constexpr (std::is_same_v<T, CoreAsyncReply>) {
      appendPerElement(event, true);
    } else if constexpr (std::is_same_v<T, CorePwaWave>) {
      if (n == 0) return;
      CorePwaWave wave(event);
      Chunk& chunk = lastDataChunk();
      chunk.updateLastTimestamp(wave.timestamp);
      chunk.samples.push_back(std::move(wave));
      lastValue_ = chunk.samples.back();
    } else if constexpr (std::is_same_v<T, CoreString> || std::is_same_v<T, std::string>) {
      Chunk& chunk = lastDataChunk();
      const bool stamped = type != QV_VALUE_TYPE_BYTE_ARRAY;
      CoreString record = stamped ? CoreString::fromByteArrayWithTimestamp(event) : CoreString::fromByteArray(event);
      if (stamped) chunk.updateLastTimestamp(record.timestamp);
      if constexpr (std::is_same_v<T, CoreString>)
        chunk.samples.push_back(std::move(record));
      else
        chunk.samples.push_back(std::move(record.value));
      lastValue_ = chunk.samples.back();
    } else if constexpr (std::is_same_v<T, CoreTreeChange>) {
      if (type == QV_VALUE_TYPE_TREE_CHANGE_DATA_OLD) {
        Chunk& chunk = lastDataChunk();
        for (uint32_t i = 0; i < n; ++i) chunk.samples.push_back(CoreTreeChange::fromOldRecord(event, i));
        // Old-format changes carry no time; the counter still tells consumers that something arrived.
        chunk.setLastTimestamp(chunk.lastTimestamp() + 1);
        if (n > 0) lastValue_ = chunk.samples.back();
      } else {
        if (n == 0) return;
        Chunk& chunk = lastDataChunk();
        for (uint32_t i = 0; i < n; ++i) chunk.samples.push_back(CoreTreeChange::fromRecord(event, i));
        chunk.updateLastTimestamp(chunk.samples.back().timestamp);
        lastValue_ = chunk.samples.back();
      }
    } else if constexpr (std::is_same_v<T, CoreScopeWave>) {
      Chunk& chunk = lastDataChunk();
      if (chunk.samples.empty() && chunk.samples.capacity() < 100) chunk.samples.reserve(100);
      if (n == 0) return;
      if (type == QV_VALUE_TYPE_SCOPE_WAVE_OLD) {
        chunk.samples.push_back(convertScopeEventV1(event, true));
      } else if (type == QV_VALUE_TYPE_SCOPE_WAVE || type == QV_VALUE_TYPE_SCOPE_WAVE_EX) {
        chunk.samples.push_back(type == QV_VALUE_TYPE_SCOPE_WAVE ? convertScopeEventV2(event, timeBase(), true)
                                                                 : convertScopeEventV3(event, timeBase(), true));
        chunk.updateLastTimestamp(chunk.samples.back().timestamp);
      } else {
        VEXAL_THROW(QVException("Attempt to append non-scope event to scope data"));
      }
    } else if constexpr (std::is_base_of_v<CoreVectorData, T>) {
      bool lost = false;
      for (uint32_t i = 0; i < n; ++i) {
        const VectorBlock block = VectorBlock::fromEvent(event, i);
        // A vector that begins while another is open: the open one's last blocks will not come.
        if (block.blockNumber == 0 && lastValue_.abandonOpenTransfer()) lost |= storeVectorValue();
        if (lastValue_.feedTransfer(block)) lost |= storeVectorValue();
      }
      if (lost && lastDataChunk().throwOnLoss()) VEXAL_THROW(QVAPISampleLoss(std::string(event.path())));
    } else {
      static_assert(sizeof(T) == 0, "every sample type needs an append rule");
    }
  }
}

template <typename T>
bool qvData<T>::storeVectorValue() {
  if constexpr (std::is_base_of_v<CoreVectorData, T>) {
    hook();
    if (chunks_.empty()) growBy(1);
    Chunk& chunk = lastDataChunk();
    chunk.updateLastTimestamp(lastValue_.timestamp);
    chunk.samples.push_back(lastValue_);
    // A failed value (flags 2) stands for a vector that was lost: the chunk says so.
    const bool failed = (lastValue_.flags & 0x2) != 0;
    if (failed) chunk.setDataLoss(true);
    lastValue_ = T();
    return failed;
  } else {
    return false;
  }
}

template <typename T>
bool qvData<T>::endOpenValue() {
  if constexpr (std::is_base_of_v<CoreVectorData, T>) {
    if (!lastValue_.abandonOpenTransfer()) return false;
    storeVectorValue();
    if (lastDataChunk().throwOnLoss()) VEXAL_THROW(QVAPISampleLoss(path()));
    return true;
  } else {
    return false;
  }
}

template <typename T>
bool qvData<T>::hasOpenValue() const {
  if constexpr (std::is_base_of_v<CoreVectorData, T>)
    return lastValue_.transferOpen();
  else
    return false;
}

template <typename T>
uint64_t qvData<T>::openValueBytes() const {
  if constexpr (std::is_base_of_v<CoreVectorData, T>)
    return lastValue_.openTransferBytes();
  else
    return 0;
}

template <typename T>
void qvData<T>::appendPerElement(const EventPayload& event, bool checkedStore) {
  if constexpr (std::is_constructible_v<T, const EventPayload&, std::size_t>) {
    const uint32_t n = event.count();
    if (n == 0) return;
    event.require(0, static_cast<std::size_t>(n) * T::kEventStride, "event's value count");
    Chunk& chunk = lastDataChunk();
    makeRoomForEvent(chunk, event, n);
    detail::appendElements(chunk.samples, event, 0, n);
    const uint64_t last = chunk.samples.back().timestamp;
    if (checkedStore)
      chunk.updateLastTimestamp(last);
    else
      chunk.setLastTimestamp(last);
    lastValue_ = chunk.samples.back();
  } else {
    (void)event;
    (void)checkedStore;
  }
}

template <typename T>
void qvData<T>::appendDataEquisampled(const EventPayload& event) {
  if constexpr (std::is_constructible_v<T, const EventPayload&, std::size_t>) {
    const uint32_t n = event.count();
    Chunk& chunk = lastDataChunk();
    // Whether this append confirmed a hole: only such an append reports the loss. The chunk's
    // `data_loss` tells the reader of the data that samples are missing, and stays set.
    bool holeFound = false;
    if (n > 0) {
      // The whole array is checked once, so the per-element reads below cannot leave the data.
      event.require(0, static_cast<std::size_t>(n) * T::kEventStride, "event's value count");
      auto ts = [&event](uint32_t i) { return detail::elementTimestamp(event, i, T::kEventStride); };

      if (chunk.samples.empty() && chunks_.size() >= 2) {
        const Chunk& previous = **std::prev(chunks_.end(), 2);
        chunk.setLastTimestamp(previous.lastTimestamp());
        chunk.setMinDelta(previous.minDelta());
        chunk.setDeltaPending(previous.deltaPending());
      }

      auto match = [&chunk, &holeFound] {
        if (!chunk.deltaPending()) return;
        chunk.setDeltaPending(false);
        chunk.setDataLoss(true);
        chunk.setBlockLoss(true);
        holeFound = true;
      };
      auto mismatch = [&chunk](uint64_t step) {
        if (chunk.deltaPending()) {
          chunk.setDeltaPending(false);
          chunk.setMinDelta(step);
          chunk.setRateChange(true);
        } else {
          chunk.setDeltaPending(true);
        }
      };

      if (chunk.detectLoss() || chunk.fillHoles()) {
        if (!chunk.samples.empty()) {
          const uint64_t last = chunk.lastTimestamp();
          const uint64_t first = ts(0);
          if (first < last) {
            logIllegalTimestamp(first, last);
          } else {
            const uint64_t step = first - last;
            if (chunk.minDelta() == 0)
              chunk.setMinDelta(step);
            else if (detail::stepDeviation(chunk.minDelta(), step) < detail::kStepTolerance)
              match();
            else
              mismatch(step);
          }
        }
        if (n >= 2) {
          if (chunk.minDelta() == 0) chunk.setMinDelta(ts(1) - ts(0));
          if (chunk.minDelta() * (n - 1) == ts(n - 1) - ts(0)) {
            match();
          } else {
            for (uint32_t i = 1; i < n; ++i) {
              const uint64_t step = ts(i) - ts(i - 1);
              if (detail::stepDeviation(step, chunk.minDelta()) > detail::kStepTolerance)
                mismatch(step);
              else
                match();
            }
          }
        }
      }

      makeRoomForEvent(chunk, event, n);
      auto appendUnfilled = [&](uint32_t from) {
        detail::appendElements(chunk.samples, event, from, n);
        chunk.setLastTimestamp(ts(n - 1));
      };

      const uint64_t delta = chunk.minDelta();
      if (!chunk.fillHoles() || !chunk.dataLoss() || delta == 0) {
        appendUnfilled(0);
      } else if (chunk.rateChange()) {
        chunk.setInvalidDelta(true);
        appendUnfilled(0);
      } else {
        const uint64_t maxFill =
            delta > UINT64_MAX / detail::kMaxHoleSteps ? UINT64_MAX : delta * detail::kMaxHoleSteps;
        for (uint32_t i = 0; i < n; ++i) {
          if (!chunk.samples.empty()) {
            const uint64_t gap = ts(i) - chunk.lastTimestamp();
            if (ts(i) < chunk.lastTimestamp() || gap % delta != 0) {
              // Off the grid or going back: no filling can be right, but the real samples still belong to the record.
              chunk.setInvalidDelta(true);
              appendUnfilled(i);
              break;
            }
            const uint64_t limit = std::min(gap, maxFill);
            const uint64_t base = chunk.lastTimestamp();
            for (uint64_t offset = delta; offset < limit; offset += delta) {
              T filler{};
              filler.timestamp = base + offset;
              chunk.samples.push_back(filler);
              if (limit - offset <= delta) break;  // the next step would reach the real sample
            }
          }
          detail::appendElements(chunk.samples, event, i, i + 1);
          chunk.setLastTimestamp(ts(i));
        }
      }
      if (!chunk.samples.empty()) lastValue_ = chunk.samples.back();
    }
    if (chunk.throwOnLoss() && holeFound) VEXAL_THROW(QVAPISampleLoss(std::string(event.path())));
  } else {
    (void)event;
  }
}

}  // namespace vexal

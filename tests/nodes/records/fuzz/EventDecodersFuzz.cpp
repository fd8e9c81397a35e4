// Fuzz entry point over the decoders of data-server events: scope formats and vector block sequences.
//
// The first byte selects the decoder; the rest is event data. For vectors the rest is a sequence of
// blocks, each a 16-bit length followed by that many bytes of one event's data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "foundation/Exceptions.h"
#include "nodes/records/CoreScopeWave.h"
#include "nodes/records/CoreVectorData.h"
#include "nodes/records/EventPayload.h"
#include "nodes/records/FenwyVectorData.h"
#include "nodes/records/VectorBlock.h"

namespace {

QVEvent& scratchEvent() {
  static const std::unique_ptr<QVEvent> event = std::make_unique<QVEvent>();
  return *event;
}

// Copies the bytes into a fresh allocation of exactly their size, so that any read past them is caught.
vexal::EventPayload eventOf(const uint8_t* data, std::size_t size, std::unique_ptr<uint8_t[]>& storage) {
  storage = std::make_unique<uint8_t[]>(size == 0 ? 1 : size);
  if (size != 0) std::memcpy(storage.get(), data, size);
  QVEvent& event = scratchEvent();
  event.value = storage.get();
  event.count = 1;
  return vexal::EventPayload(event, size);
}

void decodeScope(uint8_t format, const uint8_t* data, std::size_t size) {
  std::unique_ptr<uint8_t[]> storage;
  const vexal::EventPayload payload = eventOf(data, size, storage);
  for (bool copy : {true, false}) {
    try {
      vexal::CoreScopeWave wave = format == 0   ? vexal::convertScopeEventV1(payload, copy)
                                  : format == 1 ? vexal::convertScopeEventV2(payload, 1.0 / 210e6, copy)
                                                : vexal::convertScopeEventV3(payload, 1.0 / 210e6, copy);
      // What the header announces must lie inside what the wave holds or views.
      const uint64_t announced = uint64_t{wave.samplecount} * wave.enabledchannels;
      volatile int64_t sum = 0;
      switch (wave.sampleFormatType()) {
      case 0:
        if (copy && announced > wave.int16Samples.size()) __builtin_trap();
        for (uint64_t i = 0; !copy && i < announced; ++i) sum = sum + wave.int16View[i];
        break;
      case 1:
        if (copy && announced > wave.int32Samples.size()) __builtin_trap();
        for (uint64_t i = 0; !copy && i < announced; ++i) sum = sum + wave.int32View[i];
        break;
      case 2:
        if (copy && announced > wave.floatSamples.size()) __builtin_trap();
        for (uint64_t i = 0; !copy && i < announced; ++i) sum = sum + static_cast<int64_t>(wave.floatView[i] != 0);
        break;
      default: break;  // an unknown format stores nothing, as its log lines say
      }
    } catch (const vexal::QVAPIException&) {
      // Refusing malformed bytes with the library's exception is the expected outcome.
    }
  }
}

template <typename Value>
void feedBlocks(const uint8_t* data, std::size_t size) {
  Value value;
  std::size_t at = 0;
  while (at + 2 <= size) {
    uint16_t length;
    std::memcpy(&length, data + at, 2);
    at += 2;
    const std::size_t n = length < size - at ? length : size - at;
    std::unique_ptr<uint8_t[]> storage;
    const vexal::EventPayload payload = eventOf(data + at, n, storage);
    at += n;
    try {
      if (value.feedTransfer(vexal::VectorBlock::fromEvent(payload, 0))) {
        (void)value.toIntVector();
        (void)value.toComplexVector();
      }
    } catch (const vexal::QVAPIException&) {
      // Refusing malformed bytes with the library's exceptions is the expected outcome.
    } catch (const vexal::QVVersionException&) {
      // As above: an unknown frame version is refused, not decoded.
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t selector = data[0] % 5;
  ++data;
  --size;
  if (selector < 3)
    decodeScope(selector, data, size);
  else if (selector == 3)
    feedBlocks<vexal::CoreVectorData>(data, size);
  else
    feedBlocks<vexal::FenwyScopeVectorData>(data, size);
  return 0;
}

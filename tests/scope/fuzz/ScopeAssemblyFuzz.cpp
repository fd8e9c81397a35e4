// Fuzz entry: scope events as the scope module receives them, decoded and joined into shots by the
// block assembly and processed by the processor of each mode; and quantum-analyzer scope vectors
// reassembled by their event handler. The first byte chooses the mode, the second the value type;
// then each event is a 16-bit length and that many data bytes. Whatever the headers announce, the
// assembly and the processors read only what the events hold and allocate no more than a shot can be.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "foundation/Exceptions.h"
#include "nodes/records/CoreScopeWave.h"
#include "nodes/records/EventPayload.h"
#include "qvAPI.h"
#include "scope/FenwyScopeData.h"
#include "scope/ScopeProcessorFactory.h"
#include "scope/ScopeShotAssembler.h"

using namespace vexal;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  static const auto event = std::make_unique<QVEvent>();
  static const uint32_t kTypes[] = {QV_VALUE_TYPE_SCOPE_WAVE_EX, QV_VALUE_TYPE_SCOPE_WAVE,
                                    QV_VALUE_TYPE_FENWY_SCOPE_VECTOR};
  detail::ScopeSettings settings;
  settings.mode = data[0] % 4;
  settings.averagerWeight = data[0] >> 4;
  settings.resamplingMode = (data[0] >> 2) & 1;
  settings.historyLength = 3;
  const uint32_t valueType = kTypes[data[1] % 3];
  auto result = std::make_shared<detail::ScopeNode>(true);
  auto clock = std::make_shared<TimeTracker>();
  auto processor = detail::makeScopeProcessor(
      settings, result, [](uint64_t) { return std::string("record"); }, clock, valueType);
  detail::ScopeShotAssembler assembler(std::move(processor));
  detail::ScopeModuleFenwyqaEventHandler handler;

  std::memset(event->path, 0, sizeof event->path);
  std::memcpy(event->path, "/dev1/scopes/0/wave", 19);
  event->value = event->data;
  event->valueType = valueType;
  event->count = 1;
  for (std::size_t at = 2; at + 2 <= size;) {
    std::size_t length = data[at] | (std::size_t{data[at + 1]} << 8);
    at += 2;
    length = std::min(length, size - at);
    std::memcpy(event->data, data + at, length);
    at += length;
    const EventPayload payload(*event, length);
    try {
      if (valueType == QV_VALUE_TYPE_FENWY_SCOPE_VECTOR) {
        if (auto wave = handler.makeWave(payload, 1e-9)) {
          assembler.addBlock(*wave, true);
          handler.recordDone("/dev1/scopes/0/wave");
        }
      } else {
        const CoreScopeWave wave = valueType == QV_VALUE_TYPE_SCOPE_WAVE_EX ? convertScopeEventV3(payload, 1e-9, false)
                                                                            : convertScopeEventV2(payload, 1e-9, false);
        assembler.addBlock(wave, false);
      }
    } catch (const QVException&) {
    }
  }
  if (result->chunkCount() > 3) __builtin_trap();
  return 0;
}

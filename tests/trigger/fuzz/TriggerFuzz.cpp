// Fuzz entry: the trigger detectors over arbitrary event data. The first bytes choose the event's
// value type, the trigger kind, the settings and the announced element count; the rest is the
// event's data. Whatever the data, a detector reads only what the event holds and appends only
// triggers within the limit rules.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "foundation/Exceptions.h"
#include "nodes/records/EventPayload.h"
#include "qvAPI.h"
#include "trigger/TriggerFactory.h"

namespace {

constexpr std::uint32_t kValueTypes[] = {1, 2, 3, 4, 5, 6, 8, 32, 33, 34, 35, 36, 46, 47, 67, 68};

/// How many shots of a scope event the detector reads: those of the announced count whose head the data
/// hold (the first is always tried). Heads are 24 bytes in the old format and 88 in the newer ones, the
/// shots 24 and 96 bytes apart; any other value type counts as one.
std::size_t shotsRead(std::uint32_t valueType, std::uint32_t count, std::size_t bytes) {
  if (valueType != QV_VALUE_TYPE_SCOPE_WAVE_OLD && valueType != QV_VALUE_TYPE_SCOPE_WAVE &&
      valueType != QV_VALUE_TYPE_SCOPE_WAVE_EX)
    return 1;
  const bool old = valueType == QV_VALUE_TYPE_SCOPE_WAVE_OLD;
  const std::size_t head = old ? 24 : 88;
  const std::size_t stride = old ? 24 : 96;
  return std::min<std::size_t>(count, bytes >= head ? (bytes - head) / stride + 1 : 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kHead = 8;
  if (size < kHead) return 0;
  static const auto event = std::make_unique<QVEvent>();
  const std::size_t bytes = std::min(size - kHead, sizeof(event->data));
  std::memcpy(event->data, data + kHead, bytes);
  event->value = event->data;
  event->valueType = kValueTypes[data[0] % std::size(kValueTypes)];
  event->count = data[1] | data[2] << 8;

  vexal::TriggerSettings settings(0);
  settings.type = 1 + data[3] % 8;
  settings.edge = 1 + data[4] % 3;
  settings.source = data[5] % 10 == 9 ? 254 : data[5] % 10;
  settings.endless = (data[6] & 1) != 0;
  settings.gridMode = (data[6] & 2) != 0 ? 4 : 1;
  settings.findlevel = (data[6] & 4) != 0;
  settings.delay = (data[6] & 8) != 0 ? -1e-3 : 0.0;
  settings.bandwidth = (data[6] & 16) != 0 ? 1e3 : 0.0;
  settings.holdoffTime = 0.0;
  settings.setHysteresis((data[6] >> 5) * 0.01);
  settings.eventcountMode = 1 + (data[7] & 1);
  const std::uint64_t maxEvents = data[7] >> 1;

  const vexal::EventPayload payload(*event, bytes);
  try {
    const auto detector =
        vexal::makeTrigger(vexal::TriggerSelection::dataAcquisition, event->valueType, 1e-6, &settings);
    vexal::TriggerList triggers;
    for (int round = 0; round < 2; ++round) {
      const std::size_t before = triggers.size();
      detector->process(payload, triggers, maxEvents, 12345);
      // Level kinds may reach maxEvents + 1; other kinds stop at the first trigger that fills the list,
      // a scope event's edges in each of its shots: every shot read may add one beyond the limit.
      const std::size_t beyond = std::max<std::size_t>(1, shotsRead(event->valueType, event->count, bytes));
      if (!settings.endless && before <= maxEvents && triggers.size() > maxEvents + beyond) __builtin_trap();
    }
  } catch (const vexal::QVException&) {
  }
  return 0;
}

// The newest value a setting's event carries, decoded as a node of its type would hold it.
#pragma once

#include <optional>

#include "nodes/qvData.h"
#include "nodes/records/EventPayload.h"

namespace vexal {

/// The last value of `event` as a node of type T decodes it; none when the event holds no value.
template <typename T>
std::optional<T> lastEventValue(const EventPayload& event) {
  qvData<T> node(false);
  node.growBy(1);
  node.appendData(event);
  const auto& samples = node.lastDataChunk().samples;
  if (samples.empty()) return std::nullopt;
  return samples.back();
}

}  // namespace vexal

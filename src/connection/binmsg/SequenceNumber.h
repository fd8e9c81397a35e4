// The 16-bit request counter of the data-server protocol, which never yields 0.
#pragma once

#include <cstdint>

namespace vexal {

/// Counter of request sequence numbers. 0 marks unsolicited messages on the wire, so the counter runs
/// 1, 2, ... 65535 and then starts again at 1.
struct SequenceNumber {
  uint16_t value = 0;
};

/// Sets the counter back so that the next number is 1.
inline void resetSequenceNumber(SequenceNumber& counter) { counter.value = 0; }

/// Advances the counter and returns the new value; after 65535 comes 1, never 0.
inline uint16_t nextSequenceNumber(SequenceNumber& counter) {
  counter.value = counter.value == UINT16_MAX ? uint16_t{1} : static_cast<uint16_t>(counter.value + 1);
  return counter.value;
}

}  // namespace vexal

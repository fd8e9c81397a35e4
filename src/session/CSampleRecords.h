// Single samples of the session as the C interface's sample records, which both entries hand out.
#pragma once

#include "nodes/records/SampleRecords.h"
#include "qvAPI.h"

namespace vexal {

inline QVDemodSample toCSample(const CoreDemodSample& s) {
  return {s.timestamp, s.x, s.y, s.frequency, s.phase, s.dio, s.trigger, s.auxin0, s.auxin1};
}
inline QVDIOSample toCSample(const CoreDioSample& s) { return {s.timestamp, s.bits, 0}; }
inline QVAuxInSample toCSample(const CoreAuxInSample& s) { return {s.timestamp, s.ch0, s.ch1}; }

}  // namespace vexal

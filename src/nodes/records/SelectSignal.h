// Reading one numbered signal of a sample record as a double, for code that treats all kinds alike.
#pragma once

#include <cmath>
#include <cstdint>

#include "nodes/NodeErrors.h"
#include "nodes/records/SampleRecords.h"

namespace vexal {

/// Indices 100 to 117 select one bit of `bits`; 118 selects every bit from 18 upward.
double selectTriggerBit(uint32_t bits, uint64_t index);

/// The bit signals of a trigger sample: 100 to 107 its trigger bits, 110 to 113 its AWG trigger
/// bits, 120 to 127 its missed-trigger bits.
double selectTriggerSampleBit(const CoreTriggerSample& s, uint64_t index);

double selectSignal(const CorePwaWave& wave, uint64_t index);

namespace detail {
inline double bitOf(uint32_t bits, uint64_t bit) { return static_cast<double>((bits >> bit) & 1u); }
inline double magnitude(double re, double im) { return std::sqrt(re * re + im * im); }
}  // namespace detail

// The sample kinds are defined here so that loops over many samples (the grid resampler) read a
// field without a call per sample.

inline double selectSignal(const CoreDemodSample& s, uint64_t index) {
  switch (index) {
  case 0: return s.x;
  case 1: return s.y;
  case 2: return detail::magnitude(s.x, s.y);
  case 3: return std::atan2(s.y, s.x);
  case 4: return s.frequency;
  case 5: return s.phase;
  case 6: return s.auxin0;
  case 7: return s.auxin1;
  case 8: return s.dio;
  case 9: return s.trigger;
  default: return selectTriggerBit(s.trigger, index);
  }
}

inline double selectSignal(const CoreImpedanceSample& s, uint64_t index) {
  switch (index) {
  case 0: return s.realz;
  case 1: return s.imagz;
  case 2: return s.absZ();
  case 3: return s.phaseZ();
  case 4: return s.frequency;
  case 5: return s.phase;
  case 6: return s.param0;
  case 7: return s.param1;
  case 8: return s.flags;
  case 9: return s.trigger;
  case 10: return s.drive;
  case 11: return s.bias;
  default: return selectTriggerBit(s.trigger, index);
  }
}

inline double selectSignal(const CoreCounterSample& s, uint64_t index) {
  switch (index) {
  case 0: return s.counter;
  case 1: return s.trigger;
  default: return selectTriggerBit(s.trigger, index);
  }
}

inline double selectSignal(const CoreTriggerSample& s, uint64_t index) {
  switch (index) {
  case 0: return s.trigger;
  case 1: return s.dio;
  case 2: return s.sequenceindex;
  default: return selectTriggerSampleBit(s, index);
  }
}

inline double selectSignal(const CoreAuxInSample& s, uint64_t index) {
  switch (index) {
  case 0: return s.ch0;
  case 1: return s.ch1;
  default: throwExceptionIllegalIndex(index);
  }
}

inline double selectSignal(const CoreComplex& s, uint64_t index) {
  switch (index) {
  case 0: return s.real();
  case 1: return s.imag();
  case 2: return detail::magnitude(s.real(), s.imag());
  case 3: return std::atan2(s.imag(), s.real());
  default: throwExceptionIllegalIndex(index);
  }
}

inline double selectSignal(const CoreDioSample& s, uint64_t) { return s.bits; }
inline double selectSignal(const CoreDouble& s, uint64_t) { return s.value; }
inline double selectSignal(const CoreInteger& s, uint64_t) { return static_cast<double>(s.value); }

}  // namespace vexal

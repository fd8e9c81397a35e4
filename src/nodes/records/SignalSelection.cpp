/*
 * Turns a signal number into one value of a sample record, always as a double. The overloads
 * switch on the index: low numbers name stored fields, and some records add derived values such as
 * magnitude and phase. Demodulator, impedance and counter samples pass the numbers they don't name
 * to `selectTriggerBit`, which picks from their trigger word or throws. Records holding a single
 * value ignore the index.
 */
#include "nodes/records/SignalSelection.h"

#include <cmath>

#include "foundation/Exceptions.h"
#include "nodes/NodeErrors.h"

namespace vexal {

namespace {
double bitOf(uint32_t bits, uint64_t bit) { return static_cast<double>((bits >> bit) & 1u); }
double magnitude(double re, double im) { return std::sqrt(re * re + im * im); }
}  // namespace

double selectTriggerBit(uint32_t bits, uint64_t index) {
  // Index 103 reads bit 3, so a word of 8 gives 1 and a word of 7 gives 0.
  if (index >= 100 && index <= 117) return bitOf(bits, index - 100);
  // The upper 14 bits come back as one number from 0 to 16383, not as a flag.
  if (index == 118) return static_cast<double>(bits >> 18);
  throwExceptionIllegalIndex(index);
}

double selectSignal(const CoreDemodSample& s, uint64_t index) {
  switch (index) {
  case 0: return s.x;
  case 1: return s.y;
  case 2: return magnitude(s.x, s.y);
  case 3: return std::atan2(s.y, s.x);
  // Radians from -pi to pi; `atan2` takes the signs of both parts, so all four quadrants are told
  // apart.
  case 4: return s.frequency;
  case 5: return s.phase;
  case 6: return s.auxin0;
  case 7: return s.auxin1;
  case 8: return s.dio;
  case 9: return s.trigger;
  // Indices 10 to 99 name nothing here and end in the exception of `selectTriggerBit`.
  default: return selectTriggerBit(s.trigger, index);
  }
}

double selectSignal(const CoreImpedanceSample& s, uint64_t index) {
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

double selectSignal(const CoreCounterSample& s, uint64_t index) {
  switch (index) {
  case 0: return s.counter;
  case 1: return s.trigger;
  default: return selectTriggerBit(s.trigger, index);
  }
}

double selectSignal(const CoreTriggerSample& s, uint64_t index) {
  switch (index) {
  case 0: return s.trigger;
  case 1: return s.dio;
  case 2: return s.sequenceindex;
  default: break;
  }
  // Three separate words share the range from 100, with gaps: 112 reads bit 2 of `awgtrigger`,
  // while 108 or 115 throws.
  if (index >= 100 && index <= 107) return bitOf(s.trigger, index - 100);
  if (index >= 110 && index <= 113) return bitOf(s.awgtrigger, index - 110);
  if (index >= 120 && index <= 127) return bitOf(s.missedtriggers, index - 120);
  throwExceptionIllegalIndex(index);
}

double selectSignal(const CoreAuxInSample& s, uint64_t index) {
  switch (index) {
  case 0: return s.ch0;
  case 1: return s.ch1;
  default: throwExceptionIllegalIndex(index);
  }
}

double selectSignal(const CoreComplex& s, uint64_t index) {
  switch (index) {
  case 0: return s.real();
  case 1: return s.imag();
  case 2: return magnitude(s.real(), s.imag());
  case 3: return std::atan2(s.imag(), s.real());
  default: throwExceptionIllegalIndex(index);
  }
}

double selectSignal(const CoreDioSample& s, uint64_t) { return s.bits; }
double selectSignal(const CoreDouble& s, uint64_t) { return s.value; }
// A double holds whole numbers exactly only up to 2^53; larger ones may be rounded.
double selectSignal(const CoreInteger& s, uint64_t) { return static_cast<double>(s.value); }

double selectSignal(const CorePwaWave& w, uint64_t index) {
  switch (index) {
  case 0: return static_cast<double>(w.timestamp);
  case 1: return static_cast<double>(w.samplecount);
  case 2: return w.frequency;
  case 3: return w.inputselect;
  case 4: return w.oscselect;
  case 5: return w.harmonic;
  case 6: return w.type;
  case 7: return w.mode;
  case 8: return w.overflow;
  case 9: return w.commensurable;
  default: VEXAL_THROW(QVAPIException("Illegal signal index."));
  }
}

}  // namespace vexal

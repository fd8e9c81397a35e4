/*
 * Reads numbered signals as doubles where no plain sample field matches: single trigger bits, and
 * the head fields of a PWA wave. The inline `selectSignal` overloads fall through to the bit
 * readers, so an index unknown to both throws here.
 */
#include "nodes/records/SelectSignal.h"

#include "foundation/Exceptions.h"
#include "nodes/NodeErrors.h"

namespace vexal {

double selectTriggerBit(uint32_t bits, uint64_t index) {
  if (index >= 100 && index <= 117) return detail::bitOf(bits, index - 100);
  // The upper 14 bits come back as one number: 0xC0000 gives 3.
  if (index == 118) return static_cast<double>(bits >> 18);
  throwExceptionIllegalIndex(index);
}

// The ranges leave gaps, so 108 throws rather than reading a ninth trigger bit.
double selectTriggerSampleBit(const CoreTriggerSample& s, uint64_t index) {
  if (index >= 100 && index <= 107) return detail::bitOf(s.trigger, index - 100);
  if (index >= 110 && index <= 113) return detail::bitOf(s.awgtrigger, index - 110);
  if (index >= 120 && index <= 127) return detail::bitOf(s.missedtriggers, index - 120);
  throwExceptionIllegalIndex(index);
}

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

/*
 * Tracks used wave indices in a set; allocate checks before it inserts, so a refused index leaves
 * the set unchanged.
 */
#include "awg/waveforms/WaveIndexAllocator.h"

#include "awg/messages/ErrorMessages.h"
#include "awg/waveforms/WaveformExceptions.h"

#include <string>

namespace vexal::awg {

int32_t WaveIndexAllocator::allocate(int32_t index) {
  if (isUsed(index)) throw WavetableException(ErrorMessages::get(241));
  if (index >= indexCount_)
    throw WavetableException(ErrorMessages::get(242) + ": index " + std::to_string(index) + ", the device holds " +
                             std::to_string(indexCount_) + " waveforms (indices 0 to " +
                             std::to_string(indexCount_ - 1) + "); use fewer distinct waveforms or smaller indices");
  used_.insert(index);
  return index;
}

// Reserves nothing: the same index comes back until allocate takes it. With 0, 1 and 3 used and
// the cursor at 0, it returns 2.
int32_t WaveIndexAllocator::nextFree() {
  while (isUsed(cursor_)) ++cursor_;
  return cursor_;
}

}  // namespace vexal::awg

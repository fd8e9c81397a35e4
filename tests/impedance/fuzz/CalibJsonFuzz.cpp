// Fuzz entry: arbitrary bytes through the calibration JSON reader, then the completeness the rest of the
// library relies on (limit tables of 8 rows, every data list as long as its grid).
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

#include "foundation/Exceptions.h"
#include "impedance/CalibTraces.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // As the impedance module holds it: a text the reader refuses leaves it as it was.
  vexal::CalibTraces calib;
  calib.setDefaultFreqLimits();
  try {
    calib.parseCalibTraceJSON(std::vector<uint8_t>(data, data + size), "dev1000");
  } catch (const vexal::QVException&) {
    return 0;  // texts the reader cannot convert are refused
  }
  if (calib.freqLimit4T.size() != vexal::kFrequencyLimitRows || calib.freqLimit2T.size() != vexal::kFrequencyLimitRows)
    std::abort();
  for (const vexal::CalibTrace& trace : calib.traces) {
    const std::size_t points = trace.frequency.size();
    if (points == 0 || trace.voltageRanges.empty() || trace.currentRanges.empty()) std::abort();
    for (const auto* list : {&trace.shortData, &trace.openData, &trace.loadData, &trace.commonModeData,
                             &trace.short2PtData, &trace.load2PtData})
      if (list->size() != points) std::abort();
  }
  return 0;
}

/*
 * Completes measured traces one at a time, pairing trace i with range i. The calculation rules run
 * first and may fill a trace's lists and reference pairs from other traces; the record fields and
 * the internal open trace are then set on top of that result. Nothing is rolled back when a rule
 * or an index throws, so traces already completed stay so.
 */
#include "impedance/CalibTransfer.h"

namespace vexal {

void completeTransferredTraces(CalibTraces& data, const std::vector<CalibRange>& ranges, std::size_t count,
                               uint32_t voltageInputSelect, uint32_t currentInputSelect,
                               const ComplexList& internalOpenReference) {
  for (std::size_t i = 0; i < count; ++i) {
    const CalibRange& range = ranges.at(i);
    data.calculateShort4T(i, range.rules4T[0]);
    data.calculateOpen4T(i, range.rules4T[1]);
    data.calculateLoad4T(i, range.rules4T[2]);
    data.calculateShort2T(i, range.rules2T[0]);
    data.calculateLoad2T(i, range.rules2T[2]);
    CalibTrace& record = data.traces.at(i);
    // Assigned, not appended: completing the data again must give the same image.
    record.currentRanges = {range.currentRange};
    record.voltageRanges = {range.voltageRange};
    record.voltageChannel = voltageInputSelect;
    record.currentChannel = currentInputSelect;
    record.outputChannel = 0;
    record.extVoltageGain = 1.0F;
    record.extCurrentGain = static_cast<float>(range.ampVoltageGain * range.ampCurrentGain);
    record.voltageOffset = 0.0;
    record.currentOffset = range.ampOffset;
    // Must follow the rules: calculateLoad4T may replace loadRC and loadData, and the open list
    // that calculateOpen4T left is overwritten here.
    if (data.mode == ImpedanceCalibMode_enum::INTERNAL && !internalOpenReference.empty() &&
        record.loadData.size() == internalOpenReference.size()) {
      const double resistance = record.loadRC.first;
      record.openData.resize(record.loadData.size());
      for (std::size_t j = 0; j < record.loadData.size(); ++j)
        record.openData[j] = internalOpenReference[j] * record.loadData[j] / resistance;
    }
  }
}

}  // namespace vexal

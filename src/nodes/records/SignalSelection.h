// Reading one numbered signal of a sample record as a double, for code that treats all kinds alike.
#pragma once

#include <cstdint>

#include "nodes/records/SampleRecords.h"

namespace vexal {

double selectSignal(const CoreDemodSample& sample, uint64_t index);
double selectSignal(const CoreImpedanceSample& sample, uint64_t index);
double selectSignal(const CoreCounterSample& sample, uint64_t index);
double selectSignal(const CoreTriggerSample& sample, uint64_t index);
double selectSignal(const CoreAuxInSample& sample, uint64_t index);
double selectSignal(const CoreComplex& sample, uint64_t index);
double selectSignal(const CoreDioSample& sample, uint64_t index);
double selectSignal(const CoreDouble& sample, uint64_t index);
double selectSignal(const CoreInteger& sample, uint64_t index);
double selectSignal(const CorePwaWave& wave, uint64_t index);

/// Indices 100 to 117 select one bit of `bits`; 118 selects every bit from 18 upward.
double selectTriggerBit(uint32_t bits, uint64_t index);

}  // namespace vexal

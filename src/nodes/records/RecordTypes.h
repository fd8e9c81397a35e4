// The record types that node containers hold, declared for headers that only name them.
#pragma once

namespace vexal {

struct CoreDemodSample;
struct CoreAuxInSample;
struct CoreDioSample;
struct CoreImpedanceSample;
struct CoreCounterSample;
struct CoreTriggerSample;
struct CoreDouble;
struct CoreInteger;
struct CoreComplex;
struct CoreString;
struct CoreTreeChange;
struct CoreAsyncReply;
struct CorePwaWave;
class CoreScopeWave;
class CoreVectorData;
class FenwyDemodulatorVectorData;
class FenwyScopeVectorData;
class FenwyResultLoggerVectorData;
class CoreAdvisorWave;
class CoreSpectrumWave;
class CoreSweeperWave;

/// Tag of the waveform-upload vector node; its values are plain `CoreVectorData`.
struct FenwyWaveformVectorData;

}  // namespace vexal

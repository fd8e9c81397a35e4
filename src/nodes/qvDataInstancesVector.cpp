// Instances of qvData<T> for vector values, and the waveform-upload vector node.
#include "nodes/chunks/ChunkOperations.h"
#include "nodes/chunks/ChunkSplit.h"
#include "nodes/chunks/ChunkTransfer.h"
#include "nodes/chunks/ChunkWindows.h"
#include "nodes/chunks/Resampling.h"
#include "nodes/qvDataAppend.h"
#include "nodes/qvDataImpl.h"

namespace vexal {

template class qvData<CoreVectorData>;
template class qvData<FenwyDemodulatorVectorData>;
template class qvData<FenwyScopeVectorData>;
template class qvData<FenwyResultLoggerVectorData>;

qvData<FenwyWaveformVectorData>::~qvData() = default;

void qvData<FenwyWaveformVectorData>::hook() {
  CoreVectorData& value = storedLastValue();
  if (value.isValid()) value.setComplexData(makeScaledComplexPairs(value.toIntVector(), kWaveformSampleScale));
}

}  // namespace vexal

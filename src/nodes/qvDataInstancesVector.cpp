// Instances of qvData<T> for vector values, and the waveform-upload vector node.
#include "nodes/chunks/ChunkOperations.h"
#include "nodes/chunks/ChunkSplit.h"
#include "nodes/chunks/ChunkTransfer.h"
#include "nodes/chunks/ChunkWindows.h"
#include "nodes/chunks/Resampling.h"
#include "nodes/qvDataAppend.h"
#include "nodes/qvDataImpl.h"

namespace vexal {

// The instances of the vector group of the node-type table.
#define VEXAL_INSTANCE(T, group, ...) VEXAL_INSTANCE_##group(T)
#define VEXAL_INSTANCE_Vector(T) template class qvData<T>;
#define VEXAL_INSTANCE_None(T)
#define VEXAL_INSTANCE_Scalar(T)
#define VEXAL_INSTANCE_Waves(T)
VEXAL_NODE_TYPES(VEXAL_INSTANCE)

qvData<FenwyWaveformVectorData>::~qvData() = default;

void qvData<FenwyWaveformVectorData>::hook() {
  CoreVectorData& value = storedLastValue();
  if (value.isValid()) value.setComplexData(makeScaledComplexPairs(value.toIntVector(), kWaveformSampleScale));
}

}  // namespace vexal

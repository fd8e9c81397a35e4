// Instances of qvData<T> for waves, strings and tree changes.
#include "nodes/chunks/ChunkOperations.h"
#include "nodes/chunks/ChunkSplit.h"
#include "nodes/chunks/ChunkTransfer.h"
#include "nodes/chunks/ChunkWindows.h"
#include "nodes/chunks/Resampling.h"
#include "nodes/qvDataAppend.h"
#include "nodes/qvDataImpl.h"

namespace vexal {

// The instances of the waves group of the node-type table.
#define VEXAL_INSTANCE(T, group, ...) VEXAL_INSTANCE_##group(T)
#define VEXAL_INSTANCE_Waves(T) template class qvData<T>;
#define VEXAL_INSTANCE_None(T)
#define VEXAL_INSTANCE_Scalar(T)
#define VEXAL_INSTANCE_Vector(T)
VEXAL_NODE_TYPES(VEXAL_INSTANCE)

}  // namespace vexal

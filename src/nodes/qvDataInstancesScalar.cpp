// Instances of qvData<T> for the fixed-size sample records.
#include "nodes/chunks/ChunkOperations.h"
#include "nodes/chunks/ChunkSplit.h"
#include "nodes/chunks/ChunkTransfer.h"
#include "nodes/chunks/ChunkWindows.h"
#include "nodes/chunks/Resampling.h"
#include "nodes/qvDataAppend.h"
#include "nodes/qvDataImpl.h"

namespace vexal {

// An explicit instantiation emits only the member bodies visible at this point, so the headers
// above must stay included before it. A further fixed-size record type needs its own line here to
// get its members emitted.
template class qvData<CoreDouble>;
template class qvData<CoreInteger>;
template class qvData<CoreComplex>;
template class qvData<CoreDemodSample>;
template class qvData<CoreAuxInSample>;
template class qvData<CoreDioSample>;
template class qvData<CoreImpedanceSample>;
template class qvData<CoreCounterSample>;
template class qvData<CoreTriggerSample>;
template class qvData<CoreAsyncReply>;

}  // namespace vexal

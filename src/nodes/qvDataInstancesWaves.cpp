// Instances of qvData<T> for waves, strings and tree changes.
#include "nodes/chunks/ChunkOperations.h"
#include "nodes/chunks/ChunkSplit.h"
#include "nodes/chunks/ChunkTransfer.h"
#include "nodes/chunks/ChunkWindows.h"
#include "nodes/chunks/Resampling.h"
#include "nodes/qvDataAppend.h"
#include "nodes/qvDataImpl.h"

namespace vexal {

template class qvData<CoreScopeWave>;
template class qvData<CorePwaWave>;
template class qvData<CoreAdvisorWave>;
template class qvData<CoreSpectrumWave>;
template class qvData<CoreSweeperWave>;
template class qvData<CoreString>;
template class qvData<CoreTreeChange>;
template class qvData<std::string>;

}  // namespace vexal

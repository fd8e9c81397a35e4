// A whole node into one MAT element: its chunks as separate records, or its last chunk.
#include "fileformats/mat/MATConversion.h"
#include "fileformats/mat/MATInterface.h"

namespace vexal {

namespace {

// The chunk's element; sample columns read from the chunk itself, which the element keeps alive, so
// that a save holds no second copy of the samples.
template <typename T>
std::shared_ptr<MATBase> chunkElement(const std::shared_ptr<qvDataChunk<T>>& chunk, bool streaming) {
  if constexpr (requires { detail::sampleColumns(*chunk, chunk); })
    return detail::sampleColumns(*chunk, chunk);
  else
    return MATInterface(*chunk, streaming).element;
}

}  // namespace

template <typename T>
MATInterface::MATInterface(const qvData<T>& node, bool useLastValue) {
  const auto& chunks = node.chunks();
  if (chunks.empty()) {
    element = detail::placeholder();
    return;
  }
  if (node.multiChunk()) {
    if (chunks.size() == 1 && chunks.front()->samples.empty()) {
      element = std::make_shared<MATCell>("", 0, 0);
      return;
    }
    auto cell = std::make_shared<MATCell>("", 1, chunks.size());
    uint64_t k = 0;
    for (const auto& chunk : chunks) cell->setCell(k++, chunkElement(chunk, node.streaming()));
    element = cell;
    return;
  }
  const auto& last = chunks.back();
  if (last->samples.empty() && useLastValue) {
    // A fresh chunk: no loss flags, no trigger, a default header, and the node's newest value.
    auto latest = std::make_shared<qvDataChunk<T>>();
    latest->samples.push_back(node.storedLastValue());
    element = chunkElement(latest, node.streaming());
    return;
  }
  element = chunkElement(last, node.streaming());
}

template MATInterface::MATInterface(const qvData<CoreTriggerSample>&, bool);
template MATInterface::MATInterface(const qvData<CoreCounterSample>&, bool);
template MATInterface::MATInterface(const qvData<CoreImpedanceSample>&, bool);
template MATInterface::MATInterface(const qvData<CoreVectorData>&, bool);
template MATInterface::MATInterface(const qvData<CoreAsyncReply>&, bool);
template MATInterface::MATInterface(const qvData<CoreAdvisorWave>&, bool);
template MATInterface::MATInterface(const qvData<CoreSpectrumWave>&, bool);
template MATInterface::MATInterface(const qvData<CoreSweeperWave>&, bool);
template MATInterface::MATInterface(const qvData<CoreTreeChange>&, bool);
template MATInterface::MATInterface(const qvData<CoreScopeWave>&, bool);
template MATInterface::MATInterface(const qvData<CorePwaWave>&, bool);
template MATInterface::MATInterface(const qvData<CoreComplex>&, bool);
template MATInterface::MATInterface(const qvData<CoreDouble>&, bool);
template MATInterface::MATInterface(const qvData<CoreDioSample>&, bool);
template MATInterface::MATInterface(const qvData<CoreAuxInSample>&, bool);
template MATInterface::MATInterface(const qvData<CoreDemodSample>&, bool);
template MATInterface::MATInterface(const qvData<uint64_t>&, bool);
template MATInterface::MATInterface(const qvData<CoreInteger>&, bool);
template MATInterface::MATInterface(const qvData<std::string>&, bool);
template MATInterface::MATInterface(const qvData<CoreString>&, bool);

}  // namespace vexal

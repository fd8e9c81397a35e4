// Conversion of recorded node data into MAT elements: one element per chunk, or per node.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "fileformats/mat/MATBase.h"
#include "nodes/chunks/qvDataChunk.h"
#include "nodes/qvData.h"

namespace vexal {

struct ChunkHeader;
class ContinuousTime;

/// The MAT element made from one chunk or from one node of recorded data.
///
/// Sample chunks become a struct of column arrays; waves and vector values a 1 x n struct array with one
/// element per record. Every constructor takes the node's streaming flag, which only the scope-wave
/// conversion reads (it selects the full layout). The element holds copies of the values, never
/// references into the chunk.
class MATInterface {
 public:
  MATInterface(const qvDataChunk<CoreDemodSample>& chunk, bool streaming);
  MATInterface(const qvDataChunk<CoreAuxInSample>& chunk, bool streaming);
  MATInterface(const qvDataChunk<CoreComplex>& chunk, bool streaming);
  MATInterface(const qvDataChunk<CoreCounterSample>& chunk, bool streaming);
  MATInterface(const qvDataChunk<CoreDioSample>& chunk, bool streaming);
  MATInterface(const qvDataChunk<CoreDouble>& chunk, bool streaming);
  MATInterface(const qvDataChunk<CoreImpedanceSample>& chunk, bool streaming);
  MATInterface(const qvDataChunk<CoreInteger>& chunk, bool streaming);
  MATInterface(const qvDataChunk<CoreTriggerSample>& chunk, bool streaming);
  MATInterface(const qvDataChunk<CoreAsyncReply>& chunk, bool streaming);
  MATInterface(const qvDataChunk<CoreTreeChange>& chunk, bool streaming);
  MATInterface(const qvDataChunk<CoreString>& chunk, bool streaming);
  MATInterface(const qvDataChunk<std::string>& chunk, bool streaming);
  MATInterface(const qvDataChunk<uint64_t>& chunk, bool streaming);

  MATInterface(const qvDataChunk<CorePwaWave>& chunk, bool streaming);
  /// The full layout (20 fields) for a streaming node, else the short one (5 fields).
  MATInterface(const qvDataChunk<CoreScopeWave>& chunk, bool streaming);
  MATInterface(const qvDataChunk<CoreAdvisorWave>& chunk, bool streaming);
  MATInterface(const qvDataChunk<CoreSpectrumWave>& chunk, bool streaming);
  MATInterface(const qvDataChunk<CoreSweeperWave>& chunk, bool streaming);
  MATInterface(const qvDataChunk<CoreVectorData>& chunk, bool streaming);

  /// The element of a whole node: a cell of one element per chunk for a node whose chunks are separate
  /// records, else the node's last chunk; with `useLastValue`, an empty last chunk is replaced by one
  /// holding the node's stored last value.
  template <typename T>
  MATInterface(const qvData<T>& node, bool useLastValue);

  /// The 1 x 1 "header" struct of the 25 fields of a chunk header.
  static std::shared_ptr<MATBase> headerStruct(const ChunkHeader& header);
  /// The 1 x 1 "time" struct of a chunk's loss indicators, trigger and minimum time stamp step; warns
  /// when the chunk lost data or holds an invalid time stamp.
  static std::shared_ptr<MATBase> timeStruct(const ContinuousTime& chunk);
  static std::shared_ptr<MATBase> makeScalar(uint8_t value);
  static std::shared_ptr<MATBase> makeScalar(uint32_t value);
  static std::shared_ptr<MATBase> makeScalar(uint64_t value);
  static std::shared_ptr<MATBase> makeScalar(double value);
  static std::shared_ptr<MATBase> makeLogical(bool value);
  static std::shared_ptr<MATBase> makeString(const std::string& text);

  std::shared_ptr<MATBase> element;
};

/// The matrix of one vector value: a 1 x m array of the element type's class, a character row for
/// text, or the empty placeholder for an unknown element type or fewer bytes than one element.
std::shared_ptr<MATBase> vectorValueToMatrix(const std::vector<uint8_t>& bytes, uint32_t elementType);

}  // namespace vexal

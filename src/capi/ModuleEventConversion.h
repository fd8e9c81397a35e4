// Conversion of one chunk of a module's result node into a C module event.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "nodes/CoreNodeVisitor.h"
#include "qvAPI.h"

namespace vexal {
class PointerRepository;
class qvNode;
struct ChunkHeader;
}  // namespace vexal

namespace vexal::capi {

/// Lays one chunk of a node out as a `QVModuleEvent` in a block of the module's pointer repository:
/// the event's fixed fields, the chunk header, then the data in the C structures of the value type.
/// Blocks grow in powers of two from 1024 bytes and are reused while large enough. Every copy is
/// bounded by the data the node holds.
class CoreNodeToQVModuleEventVisitor final : public CoreNodeVisitor {
 public:
  /// `event` is the caller's event pointer: null asks for a new block, a block of an earlier call is
  /// reused or replaced. It is updated as soon as a block is (re)allocated, also when a later step fails.
  CoreNodeToQVModuleEventVisitor(std::string path, uint64_t chunkIndex, QVModuleEvent*& event,
                                 PointerRepository& repository);

  /// Bytes in front of the data: the event's fixed fields and its chunk header.
  static constexpr uint64_t kHeadBytes = sizeof(QVModuleEvent) + sizeof(QVChunkHeader);

  /// Makes the event ready for `payloadBytes` of data and fills its path and chunk header.
  void updateEventSize(uint64_t payloadBytes, const std::shared_ptr<ChunkHeader>& header);

  void visit(const qvData<FenwyDemodulatorVectorData>& node) override;
  void visit(const qvData<FenwyScopeVectorData>& node) override;
  void visit(const qvData<FenwyResultLoggerVectorData>& node) override;
  void visit(const qvData<CoreTriggerSample>& node) override;
  void visit(const qvData<CoreCounterSample>& node) override;
  void visit(const qvData<CoreImpedanceSample>& node) override;
  void visit(const qvData<CoreVectorData>& node) override;
  void visit(const qvData<CoreAsyncReply>& node) override;
  void visit(const qvData<CoreAdvisorWave>& node) override;
  void visit(const qvData<CoreSpectrumWave>& node) override;
  void visit(const qvData<CoreSweeperWave>& node) override;
  void visit(const qvData<CoreTreeChange>& node) override;
  void visit(const qvData<CoreScopeWave>& node) override;
  void visit(const qvData<CorePwaWave>& node) override;
  void visit(const qvData<CoreComplex>& node) override;
  void visit(const qvData<CoreDouble>& node) override;
  void visit(const qvData<CoreDioSample>& node) override;
  void visit(const qvData<CoreAuxInSample>& node) override;
  void visit(const qvData<CoreDemodSample>& node) override;
  void visit(const qvData<uint64_t>& node) override;
  void visit(const qvData<CoreInteger>& node) override;
  void visit(const qvData<std::string>& node) override;
  void visit(const qvData<CoreString>& node) override;
  void visit(const qvNodeNone& node) override;

 private:
  /// The chunk at the index: ApiCommandException for a node without data or an index beyond its chunks.
  template <class T>
  const auto& chunkOf(const qvData<T>& node) const;
  /// Every sample of the chunk as one C record each.
  template <class T, class Record, class Convert>
  void writeRecords(const qvData<T>& node, QVValueType_enum type, Convert convert);
  /// Every sample of the chunk as the C structure of its record's field table.
  template <class T>
  void writeSamples(const qvData<T>& node);
  /// The one element of a wave or string chunk; ApiCommandException unless there is exactly one.
  template <class T>
  const T& onlyElement(const qvData<T>& node) const;
  void writeBytes(const std::string& bytes, bool timestamped, uint64_t timestamp,
                  const std::shared_ptr<ChunkHeader>& header);
  uint8_t* data() const;
  void finish(QVValueType_enum type, uint64_t count);

  std::string path_;
  uint64_t chunkIndex_;
  QVModuleEvent*& event_;
  PointerRepository& repository_;
};

}  // namespace vexal::capi

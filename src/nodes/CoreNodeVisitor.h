// The visitor through which code that needs a node's concrete type reaches it.
#pragma once

#include <cstdint>
#include <string>

namespace vexal {

template <typename T>
class qvData;
class qvNodeNone;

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

/// One operation per container type; a node calls the one of its own type with itself.
class CoreNodeVisitor {
 public:
  virtual void visit(const qvData<FenwyDemodulatorVectorData>& node) = 0;
  virtual void visit(const qvData<FenwyScopeVectorData>& node) = 0;
  virtual void visit(const qvData<FenwyResultLoggerVectorData>& node) = 0;
  virtual void visit(const qvData<CoreTriggerSample>& node) = 0;
  virtual void visit(const qvData<CoreCounterSample>& node) = 0;
  virtual void visit(const qvData<CoreImpedanceSample>& node) = 0;
  /// Also reached by the waveform vector node, which is a `qvData<CoreVectorData>`.
  virtual void visit(const qvData<CoreVectorData>& node) = 0;
  virtual void visit(const qvData<CoreAsyncReply>& node) = 0;
  virtual void visit(const qvData<CoreAdvisorWave>& node) = 0;
  virtual void visit(const qvData<CoreSpectrumWave>& node) = 0;
  virtual void visit(const qvData<CoreSweeperWave>& node) = 0;
  virtual void visit(const qvData<CoreTreeChange>& node) = 0;
  virtual void visit(const qvData<CoreScopeWave>& node) = 0;
  virtual void visit(const qvData<CorePwaWave>& node) = 0;
  virtual void visit(const qvData<CoreComplex>& node) = 0;
  virtual void visit(const qvData<CoreDouble>& node) = 0;
  virtual void visit(const qvData<CoreDioSample>& node) = 0;
  virtual void visit(const qvData<CoreAuxInSample>& node) = 0;
  virtual void visit(const qvData<CoreDemodSample>& node) = 0;
  /// Part of the interface for unsigned 64-bit values; no such container is ever made.
  virtual void visit(const qvData<uint64_t>& node) = 0;
  virtual void visit(const qvData<CoreInteger>& node) = 0;
  virtual void visit(const qvData<std::string>& node) = 0;
  virtual void visit(const qvData<CoreString>& node) = 0;
  virtual void visit(const qvNodeNone& node) = 0;

 protected:
  ~CoreNodeVisitor() = default;
};

}  // namespace vexal

// The quantum analyzer module: a history of the result vectors that instruments stream for the
// subscribed nodes, complex results shifted, rotated and scaled in the I/Q plane.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "foundation/threading/SharedMaker.h"
#include "foundation/utilities/UsageStatistics.h"
#include "modules/framework/CoreModule.h"
#include "modules/framework/CoreModuleImpl.h"
#include "nodes/chunks/ChunkHeader.h"
#include "nodes/qvData.h"

namespace vexal {
namespace detail {

/// The I/Q transform of complex results: shift first, then rotation, then per-axis scaling.
struct IqTransform {
  double shiftI = 0.0;
  double shiftQ = 0.0;
  double rotationDegrees = 0.0;
  double scalingI = 1.0;
  double scalingQ = 1.0;

  std::vector<std::complex<double>> apply(const std::vector<std::complex<double>>& values) const;
};

/// The implementation of "quantumAnalyzerModule". While running it takes in one polled vector event
/// per step and keeps the latest vector of each subscribed path; every new vector (and every change
/// of the transform) appends the latest vector of each path, transformed, to that path's history.
/// A history entry is complete when a newer vector starts the next one; a path keeps at most
/// "historylength" entries (0 and 1: no bound), the oldest go first. A read takes the completed
/// entries (each reaches one reader) and a copy of the open one; after finish a read takes it all.
class QuantumAnalyzerModuleImpl final : public CoreModuleImpl, public SharedMaker<QuantumAnalyzerModuleImpl> {
 public:
  static constexpr const char* kName = "quantumAnalyzerModule";

  ~QuantumAnalyzerModuleImpl() override;

  double progress() override { return 0.0; }
  bool hasNewData(uint64_t& lastTimestamp) override;
  void readSpecifics(CoreNodeTree& tree) override;
  TakenNodes takenNodes() const override { return TakenNodes::chosen; }
  /// Takes vectors only: the results quantum analyzers stream (a wave below a result branch) and settings that
  /// hold vectors, whose value and changes it keeps.
  SubscriptionAcceptance acceptSubscription(const PathSignalPair& request, bool internal) override;
  void resetState() override;

 private:
  friend class SharedMaker<QuantumAnalyzerModuleImpl>;
  explicit QuantumAnalyzerModuleImpl(const ModuleContext& context);

  using VectorNode = qvData<CoreVectorData>;
  using NodeMap = std::map<std::string, std::shared_ptr<VectorNode>>;

  void step() override;
  void handOverResults(CoreNodeTree& tree) override;

  std::shared_ptr<VectorNode> getOrCreateNode(NodeMap& map, const std::string& path);
  void takeEvent();
  void updateHistory();
  void appendTransformed(const VectorNode& current, VectorNode& history) const;
  std::shared_ptr<ChunkHeader> makeChunkHeader();
  void transferResults(CoreNodeTree& tree);
  void onClearHistory();

  uint64_t historyLength_ = 10;
  bool clearHistory_ = false;
  IqTransform transform_;
  std::unique_ptr<QVEvent> eventBuffer_;
  NodeMap currentValues_;
  NodeMap history_;
  uint64_t changeCount_ = 0;
  uint64_t processedCount_ = 0;
  std::atomic<bool> historyChanged_{false};
  std::atomic<uint64_t> lastTimestamp_{0};
  ChunkHeader headerTemplate_;
  std::vector<std::string> pendingPaths_;
  bool requestInitialValues_ = true;

  IntParam clearHistoryParam_;
};

}  // namespace detail

/// The public module object of the quantum analyzer module.
class QuantumAnalyzerModule final : public CoreModule {
 public:
  static constexpr UsageObjectType kUsageObjectType = UsageObjectType::QuantumAnalyzerModule;
  static std::string moduleName() { return detail::QuantumAnalyzerModuleImpl::kName; }

  explicit QuantumAnalyzerModule(const ModuleContext& context);

  static std::shared_ptr<detail::QuantumAnalyzerModuleImpl> makeImpl(const ModuleContext& context);
};

}  // namespace vexal

// The record of one data-server node a module receives, with the per-signal consumers that asked for it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace vexal {

/// A module's record of one subscribed signal; modules derive their per-signal state from it.
class ModuleSigInfo {
 public:
  virtual ~ModuleSigInfo() = default;
  /// Adds the indices of the node's sample fields this signal reads.
  virtual void addSignalIndices(std::vector<uint64_t>& indices) const = 0;
};

/// Who asked for a consumer: bit 1 the caller (an API subscription), bit 2 the module itself.
enum ConsumerState : uint32_t { kConsumerNone = 0, kConsumerCaller = 1, kConsumerModule = 2, kConsumerBoth = 3 };

/// One signal of a node that somebody consumes.
struct NodeConsumer {
  uint32_t state = kConsumerNone;
  std::string key;
  std::shared_ptr<ModuleSigInfo> sigInfo;
};

/// A subscribed node path of a module: its consumers by signal text, the sample indices they read,
/// and whether the caller and the module itself consume it. Used on the module thread only.
class NodeSubscription {
 public:
  /// The device is the first path level when it begins with "dev" (any case), else empty.
  explicit NodeSubscription(std::string path);

  /// Finds or adds the consumer of the key and adds the asker to its state: 0 becomes 1 (caller) or
  /// 2 (module), 1 with the module and 2 with the caller become 3. Returns whether the state changed.
  std::pair<bool, NodeConsumer&> addConsumer(const std::string& key, bool internal);
  /// The consumer of the key, or null.
  NodeConsumer* findConsumer(const std::string& key);
  /// Rebuilds the index list and both flags from the consumers that have a state.
  void refresh();
  /// Whether some consumer still has a state.
  bool hasConsumers() const;
  /// Every consumer by its signal text, also those whose state went back to none.
  const std::unordered_map<std::string, NodeConsumer>& consumers() const { return consumers_; }

  const std::string& path() const { return path_; }
  const std::string& device() const { return device_; }
  const std::vector<uint64_t>& signalIndices() const { return signalIndices_; }
  /// Some consumer was asked for by the module itself.
  bool consumedByModule() const { return consumedByModule_; }
  /// Some consumer was asked for by the caller.
  bool consumedByCaller() const { return consumedByCaller_; }

 private:
  std::vector<uint64_t> signalIndices_;
  bool consumedByModule_ = false;
  bool consumedByCaller_ = false;
  std::string path_;
  std::string device_;
  std::unordered_map<std::string, NodeConsumer> consumers_;
};

}  // namespace vexal

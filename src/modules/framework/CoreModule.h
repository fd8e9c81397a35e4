// The public module object through which the API session reaches a module implementation.
#pragma once

#include <memory>
#include <mutex>

#include "session/ModuleContext.h"
#include "session/SessionModule.h"

namespace vexal {

namespace detail {
class CoreModuleImpl;
}

/// The object behind a module handle: it owns the implementation, starts its thread when it is made,
/// and serialises every API call to the module with one mutex of its own, held for the whole call
/// (also while the call waits for the module thread). The module thread never takes it.
/// Each kind of module is a class derived from it that only makes its implementation.
class CoreModule : public SessionModule {
 public:
  CoreModule(const CoreModule&) = delete;
  CoreModule& operator=(const CoreModule&) = delete;
  /// Asks the thread to end and waits for it within the module's join limit, so that no module thread
  /// outlives the session that created it.
  ~CoreModule() override;

  void execute() override;
  void finish() override;
  bool finished() override;
  double progress() override;
  void trigger() override;
  void save(const std::string& fileName) override;
  void requestStop() override;
  void end() override;
  bool isStopped() override;
  void restart() override;
  void awaitFailedThread() override;

  CoreNodeTree get(const std::string& path) override;
  double getDouble(const std::string& path) override;
  int64_t getInt(const std::string& path) override;
  std::string getString(const std::string& path) override;
  std::shared_ptr<const std::string> getSharedString(const std::string& path) override;
  CoreVectorData getVector(const std::string& path) override;
  void setDouble(const std::string& path, double value) override;
  void setInt(const std::string& path, int64_t value) override;
  void setString(const std::string& path, std::string value) override;
  void setComplex(const std::string& path, const std::complex<double>& value) override;
  void setVector(const std::string& path, const CoreVectorData& value) override;
  std::vector<std::string> listNodes(const std::string& path, uint32_t flags) override;
  std::string listNodesJSON(const std::string& path, uint32_t flags) override;

  void subscribe(const std::string& path) override;
  void unsubscribe(const std::string& path) override;
  void read(const std::string& path) override;
  void readInto(CoreNodeTree& tree) override;
  void selectNextNode(std::string& path, QVValueType_enum& type, uint64_t& chunkCount) override;
  std::pair<std::string, std::shared_ptr<qvNode>> currentNode() override;
  PointerRepository& pointerRepository() override;

 protected:
  /// Takes over the implementation and starts its thread; if starting fails, the implementation is
  /// released and the failure leaves.
  explicit CoreModule(std::shared_ptr<detail::CoreModuleImpl> impl);

 private:
  std::shared_ptr<detail::CoreModuleImpl> impl_;
  std::mutex mutex_;
  /// `end` has stopped the module and waited for its threads: the end of the object waits no more, so that
  /// a thread that did not end within the join time-out (its data server does not answer) costs that wait
  /// once, not once more here.
  bool ended_ = false;
};

}  // namespace vexal

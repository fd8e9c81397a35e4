// The save engine module: streamed data written continuously into one numbered file series.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "foundation/threading/SharedMaker.h"
#include "foundation/utilities/UsageStatistics.h"
#include "modules/framework/CoreModule.h"
#include "modules/framework/CoreModuleImpl.h"
#include "nodes/tree/StreamingTransition.h"

namespace vexal {

class CSVInterfaceWrapper;
class HDF5InterfaceWrapper;
class MATInterfaceWrapper;
class ZViewInterfaceWrapper;
struct FileFormatProperties;

namespace detail {

/// The implementation of the module "saveEngine": writes the data a producer hands in below the module's
/// directory into the series stream_000, stream_001, ... in MAT, CSV, ZView or HDF5, with one long-lived
/// writer per format so that successive writes continue the same files. It reports the bytes saved, the
/// chunks waiting, a format value and the directory in use through four read-only parameters.
class SaveEngineImpl final : public CoreModuleImpl, public SharedMaker<SaveEngineImpl> {
 public:
  static constexpr const char* kName = "saveEngine";
  /// Idle steps after which the recycled and accumulated data are dropped.
  static constexpr int64_t kIdleRecycleSteps = 200;

  ~SaveEngineImpl() override;

  double progress() override { return 0.0; }
  bool hasNewData(uint64_t& lastTimestamp) override;

  /// The producer's side: a tree of streamed data, the transitions that cut it (each carrying the file
  /// settings of the part after it) and the node paths to save. Each step takes one hand-in, in the
  /// order they came; a tree without chunks cuts nothing and is not kept.
  void handIn(CoreNodeTree& tree, std::vector<StreamingTransition> transitions, std::vector<std::string> paths);

 protected:
  void onThreadStart() override;
  void step() override;

 private:
  friend class SharedMaker<SaveEngineImpl>;
  explicit SaveEngineImpl(const ModuleContext& context);

  /// Writes one part with the writer of its format; the bytes that writer reports.
  int64_t saveBatch(const CoreNodeTree& tree, const FileFormatProperties& properties, bool newSeries);
  /// Moves the series below another module directory; whether it changed.
  bool setDirectory(const std::string& directory);
  void recomputeSavePath();
  /// The writers of the MAT and HDF5 series, made for the current save path.
  void makeFileWriters();
  /// Writes the step's batch; the bytes reported by its last write (0 when none).
  int64_t saveSteps(const std::vector<StreamingTransition>& batch, bool pathsChanged);

  CoreNodeTree accumulated_;
  /// One hand-in of a producer: its chunks and the transitions that cut them.
  struct HandIn {
    CoreNodeTree tree;
    std::vector<StreamingTransition> transitions;
  };
  /// Hand-ins not yet taken by a step, oldest first, and their number of chunks.
  std::deque<HandIn> handIns_;
  std::size_t queuedInput_ = 0;
  CoreNodeTree recycler_;
  std::string savePath_;
  int64_t savedBytes_ = 0;
  int64_t queuedChunks_ = 0;
  std::vector<std::string> newPaths_;
  std::vector<std::string> paths_;
  std::mutex inputMutex_;
  uint32_t fileFormat_ = 0;
  std::unique_ptr<CSVInterfaceWrapper> csv_;
  std::unique_ptr<MATInterfaceWrapper> mat_;
  std::unique_ptr<ZViewInterfaceWrapper> zview_;
  std::unique_ptr<HDF5InterfaceWrapper> hdf5_;
  bool splitSaving_ = false;
  bool hasSaved_ = false;
  std::string reportedDirectory_;
  int64_t idleSteps_ = 0;
  std::set<int32_t> loggedErrorCodes_;
  uint64_t changeCount_ = 0;
  uint64_t directoryIndex_ = 0;
  IntParam savedBytesParam_;
  IntParam queuedChunksParam_;
  StringParam directoryParam_;
};

}  // namespace detail

/// The public module object "saveEngine".
class SaveEngine final : public CoreModule {
 public:
  static constexpr UsageObjectType kUsageObjectType = UsageObjectType::SaveEngineModule;
  static std::string moduleName() { return detail::SaveEngineImpl::kName; }

  explicit SaveEngine(const ModuleContext& context);

  /// The producer's entry (`SaveEngineImpl::handIn`); safe from any thread.
  void handIn(CoreNodeTree& tree, std::vector<StreamingTransition> transitions, std::vector<std::string> paths);

 private:
  explicit SaveEngine(std::shared_ptr<detail::SaveEngineImpl> engine);

  std::shared_ptr<detail::SaveEngineImpl> engine_;
};

}  // namespace vexal

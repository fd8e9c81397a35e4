/*
 * Takes streamed chunks from a producer and writes them, on the module's own thread, into numbered
 * directories with one of four format writers. handIn queues chunks together with their
 * transitions under inputMutex_; step takes the oldest hand-in into accumulated_, saveSteps cuts
 * it into parts, and saveBatch picks the directory number and the writer for each part. The
 * directory number and the last format carry over from one batch to the next, so a part continues
 * the current directory unless something about the series has changed. Results reach the outside
 * through read-only parameters and changeCount_.
 */
#include "modules/saveengine/SaveEngine.h"

#include <algorithm>
#include <filesystem>
#include <thread>

#include "fileformats/common/PrintfText.h"
#include "fileformats/csv/CSVInterfaceWrapper.h"
#include "fileformats/hdf5/HDF5InterfaceWrapper.h"
#include "fileformats/mat/MATInterfaceWrapper.h"
#include "fileformats/saving/FileFormatProperties.h"
#include "fileformats/zview/ZViewInterfaceWrapper.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/QVFolder.h"

namespace vexal {
namespace detail {

namespace fs = std::filesystem;

namespace {

// Passed to all four writers and used again in step to build the reported directory name, so both
// places have to keep the same name.
constexpr const char* kSeriesName = "stream";
constexpr auto kIdleSleep = std::chrono::milliseconds(10);
constexpr auto kBusySleep = std::chrono::milliseconds(1);

// The file settings that a transition carries for the part after it: format; separator, locale and
// directory; mode and the HDF5 file counter option.
FileFormatProperties propertiesOf(const StreamingTransition& transition) {
  const SegmentSaveSettings& s = transition.saveSettings;
  FileFormatProperties properties(s.fileFormat, s.texts[0], s.texts[1], s.texts[2]);
  properties.mode = static_cast<int32_t>(s.values[0]);
  properties.passFileCounter = static_cast<int32_t>(s.values[1]);
  return properties;
}

}  // namespace

// The save path comes first because every writer is constructed with it. reportedDirectory_ starts
// without a series number, so the first written batch that ends in a start transition reports
// stream_000.
SaveEngineImpl::SaveEngineImpl(const ModuleContext& context) : CoreModuleImpl(kName, context) {
  recomputeSavePath();
  reportedDirectory_ = savePath_;
  csv_ = std::make_unique<CSVInterfaceWrapper>(savePath_, kSeriesName, 0, 0, "", false);
  zview_ = std::make_unique<ZViewInterfaceWrapper>(savePath_, kSeriesName, 0, false);
  makeFileWriters();
  savedBytesParam_ = parameters().unbound<int64_t>("savedbytes", 0, {.flags = kParamReadOnly});
  queuedChunksParam_ = parameters().unbound<int64_t>("queuedchunks", 0, {.flags = kParamReadOnly});
  parameters().unbound<int64_t>("fileformat", fileFormat_, {.flags = kParamReadOnly});
  directoryParam_ = parameters().unbound<std::string>("directory", savePath_, {.flags = kParamReadOnly});
}

// Defined here because the header only forward-declares the writer classes, and unique_ptr needs
// the complete types to destroy them.
SaveEngineImpl::~SaveEngineImpl() = default;

// With directory "/data" and save base "run" the path is "/data/run"; with an empty base it is the
// directory itself.
void SaveEngineImpl::recomputeSavePath() {
  fs::path path(directory());
  if (!saveBase().empty()) path /= saveBase();
  savePath_ = path.string();
}

void SaveEngineImpl::makeFileWriters() {
  mat_ = std::make_unique<MATInterfaceWrapper>(savePath_, kSeriesName, directoryIndex_, 0);
  hdf5_ = std::make_unique<HDF5InterfaceWrapper>(savePath_, kSeriesName, directoryIndex_, "", "", 0, false, 0);
}

bool SaveEngineImpl::hasNewData(uint64_t& lastTimestamp) { return checkNewData(lastTimestamp, changeCount_); }

void SaveEngineImpl::handIn(CoreNodeTree& tree, std::vector<StreamingTransition> transitions,
                            std::vector<std::string> paths) {
  std::lock_guard lock(inputMutex_);
  if (tree.chunkCount() > 0) {
    // The transitions stay with the chunks they cut, however many hand-ins wait for the next step.
    HandIn handIn;
    tree.transfer(handIn.tree, tree.chunkCount());
    handIn.transitions = std::move(transitions);
    // Counted from the queued tree, as step does when it subtracts, so the total returns to 0 once
    // the queue is empty.
    queuedInput_ += handIn.tree.chunkCount();
    handIns_.push_back(std::move(handIn));
  }
  // An empty list keeps the paths in effect; a non-empty one replaces any list that no step has
  // taken yet, even if the tree had no chunks.
  if (!paths.empty()) newPaths_ = std::move(paths);
  wakeUp();
}

void SaveEngineImpl::onThreadStart() { setPriorityOfCurrentThread(Priority::Normal); }

void SaveEngineImpl::step() {
  bool pathsChanged = false;
  bool parameterChanged = false;
  std::vector<StreamingTransition> batch;
  {
    // The lock covers taking the input but not the file writes further down, so a producer does
    // not wait for the disk.
    std::lock_guard lock(inputMutex_);
    if (!newPaths_.empty()) {
      // The first list received is no change, since there is no earlier series to end.
      pathsChanged = !paths_.empty() && newPaths_ != paths_;
      paths_ = std::move(newPaths_);
      newPaths_.clear();
    }
    if (!handIns_.empty()) {
      // The previous data goes to the recycler, whose emptied chunks keep their storage for reuse.
      if (accumulated_.chunkCount() > 0 && recycler_.chunkCount() < 2) {
        accumulated_.transferAndClear(recycler_, accumulated_.chunkCount());
      } else {
        accumulated_.clear();
      }
      HandIn next = std::move(handIns_.front());
      handIns_.pop_front();
      queuedInput_ -= next.tree.chunkCount();
      next.tree.transfer(accumulated_, next.tree.chunkCount());
      batch = std::move(next.transitions);
    }
    if (idleSteps_ == kIdleRecycleSteps) {
      VEXAL_LOG(debug) << "SaveEngine: Long idle time -> recycler clear.";
      recycler_.clear();
      accumulated_.clear();
    }
    // Includes the hand-in just taken: with hand-ins of 3 and 2 chunks waiting, the step that
    // takes the first reports 2 + 3 = 5.
    const int64_t queued = static_cast<int64_t>(queuedInput_ + accumulated_.chunkCount());
    if (queued != queuedChunks_) {
      queuedChunks_ = queued;
      queuedChunksParam_.set(queued);
      parameterChanged = true;
    }
  }
  // saveSteps reads batch.front() and the code below reads batch.back(), so a step without
  // transitions has to end here.
  if (batch.empty()) {
    // The counter runs on to 201, past the value tested for the clearing above, and later idle
    // steps use rest. At 10 ms each, 200 idle steps last at least 2 seconds.
    if (idleSteps_ <= kIdleRecycleSteps) {
      // The idle steps count the time until the recycled data are dropped: a plain sleep keeps their pace.
      std::this_thread::sleep_for(kIdleSleep);
      ++idleSteps_;
    } else {
      rest(kIdleSleep);
    }
    return;
  }
  int64_t bytes = 0;
  try {
    bytes = saveSteps(batch, pathsChanged);
  } catch (const QVException& error) {
    // Every kind of failure is logged once; the engine keeps running and reporting.
    if (loggedErrorCodes_.insert(error.errorCode()).second) {
      VEXAL_LOG(error) << error.describe();
    }
  }
  idleSteps_ = 0;
  const std::string inUse =
      (fs::path(savePath_) / (kSeriesName + printfText("_%03llu", static_cast<unsigned long long>(directoryIndex_))))
          .string();
  // A batch that does not end in a start leaves the reported directory as it is; the comparison
  // with the old name still holds for a later batch that does.
  if (inUse != reportedDirectory_ && batch.back().start) {
    reportedDirectory_ = inUse;
    directoryParam_.set(inUse);
    parameterChanged = true;
  }
  if (bytes != savedBytes_) {
    savedBytes_ = bytes;
    savedBytesParam_.set(bytes);
    ++changeCount_;
  } else if (parameterChanged) {
    ++changeCount_;
  }
  std::this_thread::sleep_for(kBusySleep);
}

int64_t SaveEngineImpl::saveSteps(const std::vector<StreamingTransition>& batch, bool pathsChanged) {
  // The first transition supplies settings whether or not it is a start; after it, only starts do.
  // A batch of start A, stop, start B gives the settings A and B.
  std::vector<FileFormatProperties> properties{propertiesOf(batch.front())};
  for (std::size_t k = 1; k < batch.size(); ++k) {
    if (batch[k].start) properties.push_back(propertiesOf(batch[k]));
  }
  const StreamingTransition& last = batch.back();
  int64_t bytes = 0;
  // Here nothing is cut: the accumulated nodes whose paths are selected go out in one write with
  // the latest settings.
  if (last.start && last.saveWhole) {
    CoreNodeTree whole;
    for (const auto& [path, node] : accumulated_) {
      if (std::find(paths_.begin(), paths_.end(), path) != paths_.end()) whole.emplace(path, node);
    }
    bytes = saveBatch(whole, properties.back(), pathsChanged);
    splitSaving_ = false;
    hasSaved_ = true;
    return bytes;
  }
  std::vector<CoreNodeTree> parts;
  accumulated_.split(parts, paths_, batch);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    // Parts beyond the transitions that carry settings are written with the last settings there are.
    bytes = saveBatch(parts[k], properties[std::min(k, properties.size() - 1)], k == 0 && pathsChanged);
    hasSaved_ = true;
    // Does not depend on k, so it also holds after the last part: a batch with two settings makes
    // the next batch begin in a new directory too.
    const bool more = properties.size() > 1 || (!last.start && !last.saveWhole);
    if (fileFormat_ == FileFormatProperties::kCsv && more) csv_->finalize();
    splitSaving_ = more;
  }
  return bytes;
}

int64_t SaveEngineImpl::saveBatch(const CoreNodeTree& tree, const FileFormatProperties& properties, bool newSeries) {
  // Must run before fileFormat_ is overwritten, because it asks for the format of the previous
  // write.
  if (fileFormat_ == FileFormatProperties::kCsv && newSeries) csv_->finalize();
  const uint32_t previousFormat = fileFormat_;
  fileFormat_ = static_cast<uint32_t>(properties.format);
  const bool separatorChanged = !csv_->separator().empty() && csv_->separator() != properties.csvSeparator;
  csv_->setSeparator(properties.csvSeparator);
  // Kept out of the condition below, where short-circuit evaluation would skip the move, for
  // example on the first save while hasSaved_ is false.
  const bool directoryChanged = setDirectory(properties.directory);
  // The first save stays in directory 0. Later, several reasons at once still advance the number
  // by one: a new format and a new separator lead from stream_000 to stream_001.
  if (hasSaved_ &&
      (newSeries || fileFormat_ != previousFormat || separatorChanged || directoryChanged || splitSaving_)) {
    ++directoryIndex_;
  }
  // Follows setDirectory, which may have replaced the MAT and HDF5 writers with ones made for the
  // old number.
  csv_->setDirectoryIndex(directoryIndex_);
  mat_->setData(directoryIndex_);
  hdf5_->setDirectoryIndex(directoryIndex_);
  zview_->setDirectoryIndex(directoryIndex_);
  switch (properties.format) {
  case FileFormatProperties::kMat: mat_->save(tree); return static_cast<int64_t>(mat_->bytesWritten());
  case FileFormatProperties::kCsv:
    csv_->save(tree, properties.csvLocale);
    return static_cast<int64_t>(csv_->savedBytes());
  case FileFormatProperties::kZView:
    WriteNodeToZView::write(*zview_, tree);
    return static_cast<int64_t>(zview_->savedBytes());
  case FileFormatProperties::kHdf5: hdf5_->save(tree); return static_cast<int64_t>(hdf5_->savedBytes());
  default:
    // SXM images are not written by the engine.
    return 0;
  }
}

bool SaveEngineImpl::setDirectory(const std::string& directory) {
  bool changed = false;
  // A part without a directory of its own stays in the module's directory, never in the working folder.
  if (!directory.empty() && directory != this->directory()) {
    // Assigned before the path is recomputed from it. The CSV and ZView writers are redirected in
    // place, while the MAT and HDF5 writers are made anew.
    mutableDirectory() = directory;
    recomputeSavePath();
    csv_->setDirectory(savePath_);
    zview_->setDirectory(savePath_);
    makeFileWriters();
    changed = true;
  }
  // Checked for every part, even with an unchanged directory, so a folder removed between two
  // writes is created again.
  if (!fs::exists(savePath_)) {
    recomputeSavePath();
    makeDirectories(fs::path(savePath_));
  }
  return changed;
}

}  // namespace detail

SaveEngine::SaveEngine(const ModuleContext& context) : SaveEngine(detail::SaveEngineImpl::make(context)) {}

// The base class is initialized before engine_, so it gets the pointer before the move empties the
// parameter.
SaveEngine::SaveEngine(std::shared_ptr<detail::SaveEngineImpl> engine)
    : CoreModule(engine),
      engine_(std::move(engine)) {}

void SaveEngine::handIn(CoreNodeTree& tree, std::vector<StreamingTransition> transitions,
                        std::vector<std::string> paths) {
  engine_->handIn(tree, std::move(transitions), std::move(paths));
}

}  // namespace vexal

#include "fileformats/saving/SaveBackground.h"

#include <boost/exception/diagnostic_information.hpp>

#include <chrono>
#include <utility>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "nodes/qvNode.h"

namespace vexal {

namespace {

// Device data: paths that begin with "/dev", digits and "/", in any case.
bool isDevicePath(const std::string& path) {
  if (path.size() < 6 || path[0] != '/') return false;
  const auto lower = [&](std::size_t k) { return static_cast<char>(path[k] | 0x20); };
  if (lower(1) != 'd' || lower(2) != 'e' || lower(3) != 'v') return false;
  std::size_t k = 4;
  while (k < path.size() && path[k] >= '0' && path[k] <= '9') ++k;
  return k > 4 && k < path.size() && path[k] == '/';
}

// The node of `path` in `tree`, made as an empty node of the source's type when missing.
std::shared_ptr<qvNode>& nodeFor(CoreNodeTree& tree, const std::string& path, const qvNode& source) {
  std::shared_ptr<qvNode>& node = tree[path];
  if (!node) node = source.cloneEmpty();
  return node;
}

// A failure that is no exception of the library reaches the module's caller as one, with its text.
std::exception_ptr libraryFailure(std::string text) { return std::make_exception_ptr(QVAPIException(std::move(text))); }

}  // namespace

SaveQueue::SaveQueue(std::string saveBase) : saveInterface_(std::move(saveBase)) {}

uint64_t SaveQueue::enqueue(CoreNodeTree& tree, std::string fileName, const FileFormatProperties& properties,
                            const std::string& moduleLabel, const std::string& deviceType) {
  std::lock_guard lock(mutex_);
  SaveRequest& job = jobs_.emplace_back();
  job.fileName = std::move(fileName);
  job.properties = properties;
  for (const auto& [path, node] : tree) {
    if (!node) continue;
    node->transfer(*nodeFor(job.tree, path, *node), node->chunkCount());
  }
  job.moduleLabel = moduleLabel;
  job.deviceType = deviceType;
  ++pending_;
  return jobs_.size();
}

uint64_t SaveQueue::enqueueLimited(const CoreNodeTree& tree, const std::string& fileName,
                                   const FileFormatProperties& properties, const std::string& moduleLabel,
                                   const std::string& deviceType) {
  std::lock_guard lock(mutex_);
  SaveRequest job;
  job.fileName = fileName;
  job.properties = properties;
  // The creation times move on only once the job is queued, so a job that fails leaves them as they were.
  std::map<std::string, uint64_t> saved;
  for (const auto& [path, node] : tree) {
    if (!node) continue;
    if (properties.mode == FileFormatProperties::kContinueSeries) {
      const auto known = lastSavedChunk_.find(path);
      std::shared_ptr<qvNode> newer = node->extractFrom(known != lastSavedChunk_.end() ? known->second : 0);
      if (newer->empty()) continue;
      const auto header = newer->lastChunkHeader();
      saved[path] = header ? header->created_timestamp : 0;
      job.tree[path] = std::move(newer);
    } else {
      std::shared_ptr<qvNode>& target = nodeFor(job.tree, path, *node);
      if (properties.mode == FileFormatProperties::kSelected) {
        node->copySelectedTo(*target, node->chunkCount());
      } else {
        node->copyTo(*target, node->chunkCount());
      }
      // A node without chunks has no creation time to remember; it does not stop the save.
      if (node->chunkCount() > 0) {
        const auto header = node->lastChunkHeader();
        saved[path] = header ? header->created_timestamp : 0;
      }
    }
  }
  if (jobs_.size() > kIncrementalLimit && properties.mode == FileFormatProperties::kContinueSeries) {
    jobs_.pop_front();
    --pending_;
    VEXAL_LOG(warning) << "Saving cannot keep up with the volume of data. Dropping oldest save request";
  }
  job.moduleLabel = moduleLabel;
  job.deviceType = deviceType;
  jobs_.push_back(std::move(job));
  for (const auto& [path, created] : saved) lastSavedChunk_[path] = created;
  ++pending_;
  return jobs_.size();
}

uint64_t SaveQueue::pendingCount() const {
  std::lock_guard lock(mutex_);
  return pending_;
}

uint64_t SaveQueue::failedCount() const {
  std::lock_guard lock(mutex_);
  return failed_;
}

uint64_t SaveQueue::queuedCount() const {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

std::vector<std::string> SaveQueue::dropAll() {
  std::lock_guard lock(mutex_);
  std::vector<std::string> dropped;
  for (const SaveRequest& job : jobs_) dropped.push_back(job.properties.directory + "/" + job.fileName);
  jobs_.clear();
  pending_ -= dropped.size();
  return dropped;
}

uint64_t SaveQueue::processNext() {
  SaveRequest job;
  uint64_t left = 0;
  {
    std::lock_guard lock(mutex_);
    if (jobs_.empty()) return 0;
    job = std::move(jobs_.front());
    jobs_.pop_front();
    left = jobs_.size();
  }
  std::exception_ptr failure;
  try {
    CoreNodeTree devices;
    for (const auto& [path, node] : job.tree) {
      if (isDevicePath(path)) devices.emplace(path, node);
    }
    if (!saveInterface_.save(devices, job.properties.directory, job.fileName, job.properties, job.moduleLabel,
                             job.deviceType)) {
      failure = saveInterface_.lastFailure();
    }
  } catch (const QVException& error) {
    VEXAL_LOG(error) << error.describe();
    failure = std::current_exception();
  } catch (const boost::exception& error) {
    VEXAL_LOG(error) << "Boost exception: " << boost::diagnostic_information(error);
    const auto* standard = dynamic_cast<const std::exception*>(&error);
    failure = libraryFailure(standard != nullptr ? standard->what() : boost::diagnostic_information(error));
  } catch (const std::exception& error) {
    VEXAL_LOG(error) << "std::exception: " << boost::diagnostic_information(error);
    failure = libraryFailure(error.what());
  } catch (...) {
    VEXAL_LOG(error) << "Unknown exception while saving.";
    failure = libraryFailure("Unknown exception while saving.");
  }
  // A failed job is no longer pending, so the module does not wait for it forever; the module learns of
  // the failure from `takeFailure`.
  std::lock_guard lock(mutex_);
  --pending_;
  if (failure) {
    ++failed_;
    if (!firstFailure_) {
      firstFailure_ = std::move(failure);
      firstFailedName_ = std::move(job.fileName);
    }
  }
  return left;
}

std::exception_ptr SaveQueue::takeFailure(std::string* fileName) {
  std::lock_guard lock(mutex_);
  if (fileName != nullptr) *fileName = firstFailedName_;
  return std::exchange(firstFailure_, nullptr);
}

SaveBackground::SaveBackground(std::string threadName, exception::ExceptionCarrier& carrier, std::string saveBase)
    : Runnable(std::move(threadName), carrier, threading::kDefaultJoinTimeoutMs),
      queue_(std::move(saveBase)) {}

SaveBackground::~SaveBackground() { reportDropped(queue_.dropAll()); }

void SaveBackground::requestStop() {
  Runnable::requestStop();
  jobs_.raise();
}

void SaveBackground::run() {
  if (queue_.queuedCount() == 0) {
    if (restsUntilJobs_) {
      jobs_.restUntilRaised();
    } else {
      jobs_.rest(threading::kIdleRestLimit);
    }
    return;
  }
  queue_.processNext();
  announceJob();
}

void SaveBackground::onThreadExit() {
  // The jobs still queued are written before the thread ends, within half of the time its owner waits for
  // it; what does not fit is reported rather than lost unnoticed. An owner stopped at the same time may
  // still queue the saves asked for as its thread ends: they are written too.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(threading::kDefaultJoinTimeoutMs / 2);
  const auto waitsForOwner = [&] { return awaitsOwner_ && !ownerEnded_.load(); };
  while (std::chrono::steady_clock::now() < deadline) {
    if (queue_.queuedCount() > 0) {
      queue_.processNext();
      announceJob();
    } else if (waitsForOwner()) {
      jobs_.rest(std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - std::chrono::steady_clock::now()));
    } else {
      break;
    }
  }
  reportDropped(queue_.dropAll());
  announceJob();
}

void SaveBackground::reportDropped(const std::vector<std::string>& dropped) const {
  if (dropped.empty()) return;
  VEXAL_LOG(error) << "Background saver " << displayName() << " stopped with " << dropped.size()
                   << " save requests not written.";
  for (const std::string& save : dropped) VEXAL_LOG(error) << "The save " << save << " was not written.";
}

}  // namespace vexal

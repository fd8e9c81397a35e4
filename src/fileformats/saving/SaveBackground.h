// The background saver of a module: a thread that writes queued copies of the module's results.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fileformats/saving/FileFormatProperties.h"
#include "fileformats/saving/SaveInterface.h"
#include "foundation/threading/Runnable.h"
#include "foundation/threading/SharedMaker.h"
#include "foundation/threading/WakeSignal.h"
#include "nodes/tree/CoreNodeTree.h"

namespace vexal {

/// One save job: the data to write and how.
struct SaveRequest {
  std::string fileName;
  FileFormatProperties properties;
  CoreNodeTree tree;
  std::string moduleLabel;
  std::string deviceType;
};

/// The jobs of one background saver, oldest first, with the count of jobs queued or being written. The
/// module thread queues; the saver's thread takes and writes. The lock is never held while files are
/// written.
class SaveQueue {
 public:
  /// Above this many queued jobs, a new incremental job (mode 2) makes room by dropping the oldest.
  static constexpr std::size_t kIncrementalLimit = 200;

  explicit SaveQueue(std::string saveBase);

  /// Queues the tree's data, which moves out of `tree`; never drops a job. The number of queued jobs.
  uint64_t enqueue(CoreNodeTree& tree, std::string fileName, const FileFormatProperties& properties,
                   const std::string& moduleLabel, const std::string& deviceType);
  /// Queues a copy of the tree: in mode 2 only the chunks created since the node's last save, in mode 1
  /// the selected chunks, otherwise all. A job that cannot be made is not queued and changes nothing.
  uint64_t enqueueLimited(const CoreNodeTree& tree, const std::string& fileName, const FileFormatProperties& properties,
                          const std::string& moduleLabel, const std::string& deviceType);
  /// Jobs queued or being written.
  uint64_t pendingCount() const;
  /// Jobs that failed since the queue was made; it only grows.
  uint64_t failedCount() const;
  /// The failure of the first job that failed since the last call, as an exception of the library (one
  /// that is not becomes `QVAPIException` with its text); null when none failed. `fileName`, when given,
  /// receives that job's file name.
  std::exception_ptr takeFailure(std::string* fileName = nullptr);
  /// Writes the oldest job, if any: its device nodes only, through the save interface. A job that fails is
  /// logged at severity error, counted in `failedCount`, kept for `takeFailure` when it is the first, and
  /// is no longer pending. The number of jobs left before it was written.
  uint64_t processNext();
  /// Jobs queued and not yet taken.
  uint64_t queuedCount() const;
  /// Removes every queued job unwritten; their file names and folders ("<directory>/<name>"), oldest first.
  std::vector<std::string> dropAll();

 private:
  mutable std::mutex mutex_;
  std::deque<SaveRequest> jobs_;
  uint64_t pending_ = 0;
  uint64_t failed_ = 0;
  std::exception_ptr firstFailure_;
  std::string firstFailedName_;
  SaveInterface saveInterface_;
  std::map<std::string, uint64_t> lastSavedChunk_;
};

/// A module's background saver: a `Runnable` that writes the module's save jobs on its own thread, so that
/// the module thread never waits for a disk. The module adds it as a child when its thread starts; jobs
/// still queued when the saver stops are written before its thread ends (or, past half the join time-out,
/// reported as not written). A saver that waits for its owner (`awaitOwnerOnStop`) also writes the jobs
/// the owner queues as its own thread ends, within the same time.
class SaveBackground : public threading::Runnable, public SharedMaker<SaveBackground> {
 public:
  ~SaveBackground() override;

  uint64_t enqueue(CoreNodeTree& tree, std::string fileName, const FileFormatProperties& properties,
                   const std::string& moduleLabel, const std::string& deviceType) {
    const uint64_t queued = queue_.enqueue(tree, std::move(fileName), properties, moduleLabel, deviceType);
    jobs_.raise();
    return queued;
  }
  uint64_t enqueueLimited(const CoreNodeTree& tree, const std::string& fileName, const FileFormatProperties& properties,
                          const std::string& moduleLabel, const std::string& deviceType) {
    const uint64_t queued = queue_.enqueueLimited(tree, fileName, properties, moduleLabel, deviceType);
    jobs_.raise();
    return queued;
  }
  uint64_t pendingCount() const { return queue_.pendingCount(); }
  /// The failure of the first job that failed since the last call (`SaveQueue::takeFailure`).
  std::exception_ptr takeFailure(std::string* fileName = nullptr) { return queue_.takeFailure(fileName); }
  /// Runs `afterJob` on the saver's thread after every job written (a failed one too), and once more when the
  /// saver's thread ends, so that an owner sees at once that the job is no longer pending. Before the
  /// saver's thread starts.
  void afterEachJob(std::function<void()> afterJob) { afterJob_ = std::move(afterJob); }
  /// When stopped, the saver goes on writing until its owner's thread has ended too (`ownerThreadEnded`), so
  /// that the jobs the owner queues as it ends are written: a stop asked of both at once loses none of the
  /// saves asked for. Before the saver's thread starts.
  void awaitOwnerOnStop() { awaitsOwner_ = true; }
  /// The owner's thread has ended (true: it queues nothing more) or runs again (false).
  void ownerThreadEnded(bool ended) {
    ownerEnded_.store(ended);
    if (ended) jobs_.raise();
  }
  /// Lets the idle saver rest until a job or a stop comes, without a look of its own after the idle rest
  /// limit: for the saver of a module that rests until it is needed. Before the saver's thread starts.
  void restUntilJobs() { restsUntilJobs_ = true; }

  /// Ends the rest of an idle saver, so that it sees the stop at once.
  void requestStop() override;

 protected:
  void run() override;
  void onThreadExit() override;

 private:
  friend class SharedMaker<SaveBackground>;
  SaveBackground(std::string threadName, exception::ExceptionCarrier& carrier, std::string saveBase);

  void reportDropped(const std::vector<std::string>& dropped) const;
  void announceJob() const {
    if (afterJob_) afterJob_();
  }

  SaveQueue queue_;
  /// Raised by every job queued and by the end of the owner's thread; an idle saver rests on it.
  threading::WakeSignal jobs_;
  std::function<void()> afterJob_;
  bool restsUntilJobs_ = false;
  bool awaitsOwner_ = false;
  std::atomic<bool> ownerEnded_{false};
};

}  // namespace vexal

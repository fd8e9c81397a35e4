// One processed trigger with the grid rows of every node, and the queues that carry it to the grids.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "acquisition/NodeTrigMetaData.h"
#include "foundation/threading/WakeSignal.h"
#include "trigger/TriggerEvent.h"

namespace vexal {

/// A trigger on its way to the output grids: the event, its column spacing and delay, and the
/// resampled row of every subscribed node. Owned by one thread at a time.
struct TriggerMetaData {
  TriggerMetaData(const TriggerEvent& trigger, uint64_t ticksPerColumn, double delayColumns)
      : event(trigger),
        ticksPerColumn(ticksPerColumn),
        delayColumns(delayColumns) {}

  std::map<std::string, std::shared_ptr<NodeTrigMetaData>> nodes;
  TriggerEvent event;
  uint64_t ticksPerColumn;
  double delayColumns;
  /// The acquisition the record belongs to: records made before a reset are not written after it.
  uint64_t generation = 0;
};

/// A queue of processed triggers that two threads share, each push and pop under its own mutex.
class MetaDataQueue {
 public:
  /// Appends, first dropping the oldest while `limit` or more wait; returns how many were dropped.
  uint64_t push(std::shared_ptr<TriggerMetaData> record, uint64_t limit = std::numeric_limits<uint64_t>::max()) {
    const std::lock_guard<std::mutex> lock(mutex_);
    uint64_t dropped = 0;
    while (!queue_.empty() && queue_.size() >= limit) {
      queue_.pop_front();
      ++dropped;
    }
    queue_.push_back(std::move(record));
    arrivals_.raise();
    return dropped;
  }
  /// The oldest record, taken out of the queue; null when it is empty.
  std::shared_ptr<TriggerMetaData> pop() {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (queue_.empty()) return nullptr;
    std::shared_ptr<TriggerMetaData> front = std::move(queue_.front());
    queue_.pop_front();
    return front;
  }
  void clear() {
    const std::lock_guard<std::mutex> lock(mutex_);
    queue_.clear();
  }
  size_t size() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
  }
  /// Raised by every push: the consumer rests on it when it found the queue empty.
  threading::WakeSignal& arrivals() { return arrivals_; }

 private:
  mutable std::mutex mutex_;
  std::deque<std::shared_ptr<TriggerMetaData>> queue_;
  threading::WakeSignal arrivals_;
};

/// The two queues between the acquisition thread and its spectrum thread: processed triggers wait
/// in `toSpectra` for their spectra, then in `toGrids` for the grid assembly.
///
/// A reset starts a new acquisition (a new generation). Records made before it never reach the grids
/// after it: those still queued are dropped at once, and one the spectrum thread holds during the
/// reset is dropped when the grid assembly takes it.
struct MetaDataQueues {
  MetaDataQueue toSpectra;
  MetaDataQueue toGrids;

  /// The acquisition that records made now belong to (`TriggerMetaData::generation`).
  uint64_t generation() const { return generation_.load(); }

  /// Starts a new acquisition and empties both queues. The generation moves on first, so a record
  /// pushed during the reset is of the older one.
  void reset() {
    ++generation_;
    toSpectra.clear();
    toGrids.clear();
  }

  /// The oldest record of the current acquisition that waits for the grids, dropping older ones on
  /// the way; null when none waits.
  std::shared_ptr<TriggerMetaData> nextForGrids() {
    while (std::shared_ptr<TriggerMetaData> record = toGrids.pop())
      if (record->generation == generation_.load()) return record;
    return nullptr;
  }

 private:
  std::atomic<uint64_t> generation_{0};
};

}  // namespace vexal

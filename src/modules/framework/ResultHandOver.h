// The hand-over of a module's results from its thread into the tree of one waiting reader.
#pragma once

#include <chrono>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>

#include "foundation/threading/WakeSignal.h"

namespace vexal {
class CoreNodeTree;
}

namespace vexal::detail {

/// A reader on an API thread lends its tree and waits; the module thread, between two slices of its
/// measurement, fills the lent tree and wakes the reader. A reader that gives up waiting takes its
/// request back under the same lock, so results are only ever put into a tree whose reader receives
/// them; the module keeps them for the next read instead.
class ResultHandOver {
 public:
  /// `wake`, when given, is raised by every reader that starts to wait, so that a resting module thread
  /// serves it at once.
  explicit ResultHandOver(threading::WakeSignal* wake = nullptr) : wake_(wake) {}

  enum class Outcome {
    delivered,      ///< the module thread filled the tree
    threadStopped,  ///< the module thread is stopped or ended during the wait; the tree is untouched
    timedOut,       ///< nothing came within the limit; the request is withdrawn, the tree untouched
  };

  /// Reader side: lends `tree` and waits at most `limit`. Returns at once when `threadStopped` says so.
  /// A failure of the module thread while filling is rethrown here.
  Outcome await(CoreNodeTree& tree, std::chrono::nanoseconds limit, const std::function<bool()>& threadStopped);

  /// Module side: whether a reader waits (a cheap test before preparing results).
  bool requested();
  /// Module side: when a reader waits, runs `fill` on its tree and wakes it; true when it did. A failure
  /// of `fill` goes to the reader and is rethrown here as well.
  bool deliver(const std::function<void(CoreNodeTree&)>& fill);
  /// Module side: the thread ends; a waiting reader wakes with nothing.
  void threadEnded();
  /// Module side: the thread ends with `failure`; a waiting reader wakes and receives it. True when
  /// a reader waited and took it.
  bool threadFailed(std::exception_ptr failure);

 private:
  threading::WakeSignal* const wake_;
  std::mutex transferMutex_;
  std::condition_variable transferCondition_;
  bool transferRequested_ = false;
  bool transferDone_ = false;
  bool delivered_ = false;
  CoreNodeTree* target_ = nullptr;
  std::exception_ptr failure_;
};

}  // namespace vexal::detail

// Lending a reader's tree to the module thread and taking it back.
#include "modules/framework/ResultHandOver.h"

namespace vexal::detail {

ResultHandOver::Outcome ResultHandOver::await(CoreNodeTree& tree, std::chrono::nanoseconds limit,
                                              const std::function<bool()>& threadStopped) {
  std::unique_lock<std::mutex> lock(transferMutex_);
  if (threadStopped()) return Outcome::threadStopped;
  transferDone_ = false;
  delivered_ = false;
  failure_ = nullptr;
  target_ = &tree;
  transferRequested_ = true;
  if (wake_ != nullptr) wake_->raise();
  const bool done = transferCondition_.wait_for(lock, limit, [this] { return transferDone_; });
  // Whatever happened, the tree is the reader's again: a late serve must not write into it.
  transferRequested_ = false;
  target_ = nullptr;
  transferDone_ = false;
  if (!done) return Outcome::timedOut;
  if (failure_) std::rethrow_exception(failure_);
  return delivered_ ? Outcome::delivered : Outcome::threadStopped;
}

bool ResultHandOver::requested() {
  const std::lock_guard<std::mutex> lock(transferMutex_);
  return transferRequested_;
}

bool ResultHandOver::deliver(const std::function<void(CoreNodeTree&)>& fill) {
  std::unique_lock<std::mutex> lock(transferMutex_);
  if (!transferRequested_) return false;
  transferRequested_ = false;
  transferDone_ = true;
  try {
    fill(*target_);
    delivered_ = true;
  } catch (...) {
    // The reader learns of the failure; the module thread handles it as any failure of its step.
    failure_ = std::current_exception();
    lock.unlock();
    transferCondition_.notify_all();
    throw;
  }
  lock.unlock();
  transferCondition_.notify_all();
  return true;
}

void ResultHandOver::threadEnded() {
  {
    const std::lock_guard<std::mutex> lock(transferMutex_);
    transferDone_ = true;
  }
  transferCondition_.notify_all();
}

bool ResultHandOver::threadFailed(std::exception_ptr failure) {
  {
    const std::lock_guard<std::mutex> lock(transferMutex_);
    if (!transferRequested_) return false;
    transferRequested_ = false;
    transferDone_ = true;
    failure_ = std::move(failure);
  }
  transferCondition_.notify_all();
  return true;
}

}  // namespace vexal::detail

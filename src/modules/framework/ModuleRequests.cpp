// The request protocol between API threads and the module thread: posting, serving order, failures.
#include <functional>

#include "connection/ConnectionFailure.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "modules/framework/ConnectionLoss.h"
#include "modules/framework/CoreModuleImpl.h"

namespace vexal::detail {

template <class Work>
void CoreModuleImpl::serveCaller(Work&& work) {
  try {
    work();
  } catch (...) {
    if (isConnectionLoss(std::current_exception())) {
      // The caller, told at once, finds the thread ending and no measurement running any more.
      lossTold_ = true;
      lostConnection_.store(true);
      setFinished(true);
      endOwnThread();
      // The caller is told whose connection it was, as by the module's other calls.
      rethrowConnectionFailure(name() + " module");
    }
    throw;
  }
}

void CoreModuleImpl::handleRequests() {
  const std::function<void()> slots[] = {
      [this] {
        settleUnclaimed(finishLock_.name(), finishLock_.serve([this](const NoType&) {
          {
            const std::lock_guard<std::mutex> lock(setQueueMutex_);
            finishInterrupting_ = false;
          }
          serveCaller([this] {
            setFinished(true);
            onFinish();
          });
        }));
      },
      // A flush that waits gets a failure through its lock's afterWait; settings queued without a flush
      // waiting for them leave it to the next API call, and a lost connection ends the thread.
      [this] {
        settleUnclaimed(setLock_.name(),
                        setLock_.serve([this](const NoType&) { serveCaller([this] { handleSet(); }); }));
      },
      [this] {
        handleSet();
        // A flush that saw these settings pending may have posted after the slot was looked at: it waits
        // for the count, not for the next pass, which comes only after the module's step, however long.
        setLock_.wakeWaiters();
      },
      [this] {
        settleUnclaimed(saveLock_.name(), saveLock_.serve([this](const std::string& fileName) {
          serveCaller([&] { saveRequest_(fileName); });
        }));
      },
      [this] {
        settleUnclaimed(subscribeLock_.name(),
                        subscribeLock_.serve([this](const std::string& path) { serveSubscriber(path, true); }));
      },
      [this] {
        settleUnclaimed(unsubscribeLock_.name(),
                        unsubscribeLock_.serve([this](const std::string& path) { serveSubscriber(path, false); }));
      },
      [this] { serveExecute(); },
  };
  for (const auto& serve : slots) {
    // After a loss that a caller has been told of, nothing more is served: the thread ends.
    if (lossTold_) return;
    serve();
  }
}

void CoreModuleImpl::serveSubscriber(const std::string& path, bool subscribing) {
  serveCaller([&] {
    subscribing ? doSubscribe(path, false) : doUnsubscribe(path, false);
    // What the module subscribes for itself in answer is in place before the caller goes on: a session
    // that syncs before it subscribes drops what the server sent until then, which after the caller's
    // next request would be the measurement's first data.
    serveInternalSubscriptions();
  });
}

void CoreModuleImpl::serveExecute() {
  settleUnclaimed(executeLock_.name(), executeLock_.serve([this](const NoType&) {
    serveCaller([this] {
      // The new measurement starts from a reset of its own.
      resetAfterSaves_ = false;
      resetState();
      if (const std::string refusal = cannotMeasure(); !refusal.empty()) {
        setFinished(true);
        VEXAL_THROW(QVAPIException(refusal));
      }
      setFinished(false);
    });
  }));
}

void CoreModuleImpl::settleUnclaimed(const std::string& request, std::exception_ptr failure) {
  if (!failure) return;
  if (isConnectionLoss(failure)) {
    // Nobody was told: the loss ends the thread as one met by the step does, and reaches a reader that
    // waits or the module's next call.
    lossTold_ = false;
    std::rethrow_exception(failure);
  }
  // Its caller stopped waiting before the request failed: the next call raises it, and must not pass it
  // off as its own.
  try {
    std::rethrow_exception(failure);
  } catch (QVException& e) {
    e.appendToMessage(" This is the failure of an earlier " + request + " in the " + name() +
                      " module, whose call had timed out while it was under way.");
  } catch (...) {
  }
  keepPendingException(std::move(failure));
}

void CoreModuleImpl::keepPendingException(std::exception_ptr failure) {
  const std::lock_guard<std::mutex> lock(moduleMutex_);
  if (pendingException_) return;
  pendingException_ = std::move(failure);
  pendingFromSave_ = false;
}

void CoreModuleImpl::keepSaveFailure(std::exception_ptr failure) {
  const std::lock_guard<std::mutex> lock(moduleMutex_);
  if (pendingException_) return;
  pendingException_ = std::move(failure);
  pendingFromSave_ = true;
}

std::exception_ptr CoreModuleImpl::takePendingSaveFailure() {
  const std::lock_guard<std::mutex> lock(moduleMutex_);
  if (!pendingFromSave_) return nullptr;
  pendingFromSave_ = false;
  return std::exchange(pendingException_, nullptr);
}

void CoreModuleImpl::dropPendingLoss() {
  const std::lock_guard<std::mutex> lock(moduleMutex_);
  if (isConnectionLoss(pendingException_)) {
    pendingException_ = nullptr;
    pendingFromSave_ = false;
  }
}

std::exception_ptr CoreModuleImpl::takePendingException() {
  const std::lock_guard<std::mutex> lock(moduleMutex_);
  pendingFromSave_ = false;
  return std::exchange(pendingException_, nullptr);
}

void CoreModuleImpl::rethrowPendingException() {
  if (std::exception_ptr failure = takePendingException()) std::rethrow_exception(failure);
}

CallerWait CoreModuleImpl::callerWait(std::string request) const {
  return {std::move(request), std::chrono::steady_clock::now() + std::chrono::nanoseconds(requestBound_.load())};
}

void CoreModuleImpl::flushSets(const CallerWait& call) {
  // The module thread applies queued settings itself at its next step; it cannot wait for itself
  // (the runner asks a failed module to stop on its own thread).
  if (onOwnThread()) return;
  int64_t pending = 0;
  {
    const std::lock_guard<std::mutex> lock(setQueueMutex_);
    pending = pendingSetCount_;
  }
  if (pending > 0) {
    if (!admitRequest(setLock_.name(), StoppedThread::ignore)) return;
    const RequestFate fate = setLock_.postAndWaitUntil(NoType{}, call.deadline, [this] {
      const std::lock_guard<std::mutex> lock(setQueueMutex_);
      return pendingSetCount_ == 0;
    });
    // The settings are the callers' who set them: they stay queued whatever became of the wait, and the
    // call that waited for them has done nothing of its own.
    concludeRequest(call, fate == RequestFate::served ? fate : RequestFate::withdrawn, StoppedThread::ignore);
  } else {
    // The module thread applied them before this call could wait: their failure is this call's.
    rethrowPendingException();
  }
}

void CoreModuleImpl::execute() {
  const CallerWait call = callerWait(executeLock_.name());
  flushSets(call);
  execLocked(executeLock_, NoType{}, call, StoppedThread::refuse);
}

void CoreModuleImpl::finish() {
  if (finished()) return;
  const CallerWait call = callerWait(finishLock_.name());
  flushSets(call);
  if (!admitRequest(finishLock_.name(), StoppedThread::ignore)) return;
  if (finishInterrupts()) {
    // Noted under the queue's lock, as settings raise the flag: a pass that lowers the flag for the
    // settings it takes then keeps it raised for this finish, even before the finish is posted.
    const std::lock_guard<std::mutex> lock(setQueueMutex_);
    finishInterrupting_ = true;
    interruptRequested_.store(true);
  }
  const RequestFate fate = finishLock_.postAndWait(NoType{}, call.deadline);
  if (fate == RequestFate::withdrawn && finishInterrupts()) {
    // A finish withdrawn must not go on interrupting the measurement it did not end; settings still
    // queued keep the flag raised for themselves.
    const std::lock_guard<std::mutex> lock(setQueueMutex_);
    finishInterrupting_ = false;
    if (setQueue_.empty()) interruptRequested_.store(false);
  }
  concludeRequest(call, fate, StoppedThread::ignore);
}

std::string CoreModuleImpl::unansweredText(const std::string& slot) const {
  std::string text = "Timeout during " + slot + " in " + name() + " module.";
  if (session_.waitsForServer())
    text += " Its thread waits for the data server's answer on the module's own connection, which has stalled.";
  return text;
}

std::string CoreModuleImpl::timeOutText(const std::string& request, RequestFate fate) const {
  const std::string text = unansweredText(request);
  if (fate == RequestFate::underWay) return text + " The " + request + " is under way and may still complete.";
  // What a call that was withdrawn did, by the call.
  if (request == "save") return text + " Nothing was saved.";
  if (request == "get") return text + " The settings made before it are applied once the thread gets to them.";
  if (request == "read" || request == "clear") return text;
  return text + " It was withdrawn and has no effect.";
}

std::string CoreModuleImpl::stoppedText(const std::string& slot) const {
  return "Cannot " + slot + ": the thread of the " + name() + " module has stopped.";
}

bool CoreModuleImpl::admitRequest(const std::string& slot, StoppedThread whenStopped) {
  if (onOwnThread())
    VEXAL_THROW(QVInternalException("The " + name() + " module thread cannot wait for its own " + slot + "."));
  if (!isStopped()) return true;
  if (whenStopped == StoppedThread::refuse) VEXAL_THROW(QVAPIException(stoppedText(slot)));
  return false;
}

void CoreModuleImpl::concludeRequest(const CallerWait& call, RequestFate fate, StoppedThread whenStopped) {
  if (isStopped()) {
    if (fate != RequestFate::served && whenStopped == StoppedThread::refuse) {
      // A thread that failed meanwhile has handed its failure over once it has ended: the session can
      // name it in place of this text.
      awaitOwnThreadEnd();
      VEXAL_THROW(QVAPIException(stoppedText(call.request)));
    }
    VEXAL_LOG(warning) << "Thread exited during locked " << call.request << " of " << name() << " module.";
    return;
  }
  if (fate != RequestFate::served) VEXAL_THROW(QVAPIException(timeOutText(call.request, fate)));
  // What the pass that served it kept (a setting applied before it) is this call's.
  rethrowPendingException();
}

}  // namespace vexal::detail

// Construction, destruction and the shared hooks of module implementations.
#include "modules/framework/CoreModuleImpl.h"

#include <algorithm>

#include "connection/ConnectionFailure.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/QVFolder.h"
#include "modules/framework/ConnectionLoss.h"
#include "nodeprops/SharedNodeProps.h"
#include "nodes/NodePath.h"
#include "session/DeviceFeatures.h"

namespace vexal::detail {

namespace {

std::string saveDirectory(const std::string& directory) {
  if (!directory.empty()) return directory;
  const QVFolder folder("WebServer");
  return folder.composePath(folder.getQVFolder(QVFolder::DirectoryType::UserData), "").string();
}

/// How the module's messages name it: its kind and, when a session files it, its handle.
std::string ownerText(const std::string& name, uint64_t handle) {
  return "module " + name + (handle != 0 ? ", handle " + std::to_string(handle) : std::string());
}

QVAPIVersion_enum moduleLevel(QVAPIVersion_enum apiLevel) {
  return apiLevel == QV_API_VERSION_0 ? QV_API_VERSION_1 : apiLevel;
}

/// Hands the failure being handled to the reader that waits for results, if one waits; otherwise
/// rethrows it for the runner, which keeps it for the session's next call.
void handToReaderOrRethrow(ResultHandOver& handOver) {
  if (!handOver.threadFailed(std::current_exception())) throw;
}

}  // namespace

CoreModuleImpl::CoreModuleImpl(std::string name, const ModuleContext& context, std::string parameterRoot)
    : Runnable(std::move(name), context.carrier, threading::kDefaultJoinTimeoutMs),
      chunkNames_(std::make_shared<ChunkNameGenerator>()),
      owner_(ownerText(Runnable::name(), context.handle)),
      parameterRoot_(parameterRoot.empty() ? Runnable::name() : std::move(parameterRoot)),
      wake_(std::make_shared<threading::WakeSignal>()),
      handOver_(wake_.get()),
      session_(context.host, context.port, moduleLevel(context.apiLevel)),
      directory_(saveDirectory(context.directory)),
      saveBase_(context.saveBase),
      nodeProps_(moduleNodeProps()),
      finishLock_("finish", wake_.get()),
      setLock_("set", wake_.get()),
      subscribeLock_("subscribe", wake_.get()),
      unsubscribeLock_("unsubscribe", wake_.get()),
      executeLock_("execute", wake_.get()),
      saveLock_("save", wake_.get()) {
  // A thread that has ended serves nothing more: its callers stop waiting at once.
  const auto ended = [this] { return isStopped(); };
  finishLock_.endWaitsWhen(ended);
  setLock_.endWaitsWhen(ended);
  subscribeLock_.endWaitsWhen(ended);
  unsubscribeLock_.endWaitsWhen(ended);
  executeLock_.endWaitsWhen(ended);
  saveLock_.endWaitsWhen(ended);
  // A single value a module computed from a degenerate model or took from a caller never reaches a
  // device as anything but a finite number.
  session_.refuseNonNumbers();
  session_.connect();
}

CoreModuleImpl::~CoreModuleImpl() {
  try {
    flushSets(callerWait("clear"));
  } catch (const std::exception& e) {
    VEXAL_LOG(debug) << "Queued settings of the " << name() << " module not applied: " << e.what();
  }
  interruptRequested_.store(true);
  Runnable::requestStop();
  wake_->raise();
}

void CoreModuleImpl::onThreadFailed() { endAfterFailure(); }

void CoreModuleImpl::requestStop() {
  stopAsked_.store(true);
  std::exception_ptr flushFailure;
  try {
    flushSets(callerWait("clear"));
  } catch (...) {
    // A failed flush must not keep the module running; the failure is reported once it is stopping.
    flushFailure = std::current_exception();
  }
  interruptRequested_.store(true);
  Runnable::requestStop();
  wake_->raise();
  // A reader that began to wait before the stop was requested is not served any more.
  handOver_.threadEnded();
  if (flushFailure) std::rethrow_exception(flushFailure);
}

void CoreModuleImpl::endAfterFailure() {
  setFinished(true);
  endOwnThread();
  endSaves();
  // A flush whose settings the failed step applied waits for nothing more, nor does any other request; a
  // reader that waits is told that the thread has ended.
  finishLock_.wakeWaiters();
  setLock_.wakeWaiters();
  subscribeLock_.wakeWaiters();
  unsubscribeLock_.wakeWaiters();
  executeLock_.wakeWaiters();
  saveLock_.wakeWaiters();
  handOver_.threadEnded();
}

void CoreModuleImpl::restart() {
  if (!endedByFailure()) return;
  awaitOwnThreadEnd();
  if (lostConnection_.load()) {
    reconnect();
    lostConnection_.store(false);
    reconnected_ = true;
  }
  interruptRequested_.store(false);
  if (saveThreadEnded_) saveThreadEnded_(false);
  start();
}

void CoreModuleImpl::endSaves() {
  try {
    serveSaves();
  } catch (...) {
    // Queuing touches no connection; whatever failed goes to the caller's next call.
    keepPendingException(std::current_exception());
  }
  if (saveThreadEnded_) saveThreadEnded_(true);
}

void CoreModuleImpl::awaitFailedThread() {
  if (endedByFailure()) awaitOwnThreadEnd();
}

void CoreModuleImpl::reconnect() {
  // The module thread has ended: the restarting caller is the session's only user.
  session_.disconnect();
  session_.connect();
  for (const auto& [path, record] : subscriptions_) session_.subscribe(NodePath(path));
}

void CoreModuleImpl::onThreadExit() {
  try {
    onExit();
  } catch (...) {
    endSaves();
    handOver_.threadEnded();
    throw;
  }
  endSaves();
  handOver_.threadEnded();
}

void CoreModuleImpl::run() {
  const ClampWarningOwner owner(owner_);
  wokenInStep_ = false;
  try {
    if (std::exchange(reconnected_, false)) onReconnected();
    rerunInterruptedReactions();
    serveDeferredSubscriptions();
    handleRequests();
    if (!lossTold_) {
      // A save asked for by a request is queued at once, before a step that may rest or fail, and again
      // after it for what the step brought.
      serveSaves();
      if (std::exchange(resetAfterSaves_, false)) resetStateIfRunning();
      serveInternalSubscriptions();
      step();
      serveSaves();
      if (handOver_.requested() && resultsReady())
        handOver_.deliver([this](CoreNodeTree& tree) { handOverResults(tree); });
    }
    // The caller whose request met a loss has it; nobody else is told again.
    if (std::exchange(lossTold_, false)) {
      endAfterFailure();
      return;
    }
    // A loss that the module's own code caught and went past ends the thread all the same: every further
    // step would fail on the dead connection, which only a restart opens anew.
    if (session_.isLost()) VEXAL_THROW(QVIOConnectionResetException(closedConnectionText(name() + " module")));
  } catch (...) {
    if (isConnectionLoss(std::current_exception())) {
      lostConnection_.store(true);
      dropPendingLoss();
    }
    lossTold_ = false;
    // Whoever learns of the failure finds the thread ending and no measurement running any more.
    setFinished(true);
    endOwnThread();
    // A reader waiting for results would otherwise wait out its time-out for nothing and learn of the
    // failure only at its next call: it is told now, and the thread ends.
    try {
      throw;
    } catch (const QVIOConnectionResetException&) {
      // The reader is told whose connection it was.
      try {
        rethrowConnectionFailure(name() + " module");
      } catch (...) {
        handToReaderOrRethrow(handOver_);
      }
    } catch (...) {
      nameTimeOut(" The " + name() +
                  " module's thread waited for this answer of the data server on the module's own connection, and "
                  "has stopped.");
      handToReaderOrRethrow(handOver_);
    }
    endAfterFailure();
  }
}

void CoreModuleImpl::rest(std::chrono::nanoseconds interval) {
  // Woken once, the step has something to serve: its further rests end at once too.
  if (wokenInStep_) return;
  if (!nothingCanArrive()) {
    wokenInStep_ = wake_->rest(interval);
  } else if (idleRest_ == IdleRest::untilNeeded) {
    wake_->restUntilRaised();
    wokenInStep_ = true;
  } else {
    wokenInStep_ = wake_->rest(std::max(interval, idleRestLimit_));
  }
}

bool CoreModuleImpl::nothingCanArrive() const {
  return finished() && subscriptions_.empty() && internalSubscriptions_.empty() && !followsWhileFinished();
}

void CoreModuleImpl::handOverResults(CoreNodeTree&) {}

bool CoreModuleImpl::hasNewData(uint64_t&) { return true; }

void CoreModuleImpl::readSpecifics(CoreNodeTree&) {}

void CoreModuleImpl::prepareSubscribe(const std::string&, bool) {}

SubscriptionAcceptance CoreModuleImpl::acceptSubscription(const PathSignalPair&, bool) { return {}; }

void CoreModuleImpl::onUnsubscribe(const PathSignalPair&, const std::shared_ptr<ModuleSigInfo>&, bool) {}

void CoreModuleImpl::save(const std::string& fileName) {
  // A module without save parameters writes nothing: the caller hears so instead of a save that seems done.
  if (!saveRequest_)
    VEXAL_THROW(
        QVAPIException("The " + name() + " module does not save: it has no save parameters. Nothing was saved."));
  // An earlier save's failure does not cost this save its own: the save is made first, then the failure is
  // raised, saying that this save was made.
  std::exception_ptr earlier = takePendingSaveFailure();
  try {
    makeSave(fileName);
  } catch (...) {
    if (earlier) keepSaveFailure(std::move(earlier));
    throw;
  }
  if (!earlier) return;
  try {
    std::rethrow_exception(earlier);
  } catch (QVException& e) {
    e.appendToMessage(" The save asked for by this call was made all the same.");
  } catch (...) {
  }
  std::rethrow_exception(earlier);
}

void CoreModuleImpl::makeSave(const std::string& fileName) {
  const CallerWait call = callerWait("save");
  // Settings made before the save (a format, a folder) are the save's.
  flushSets(call);
  if (!isStopped()) {
    // Once taken, the save is waited for: it takes only what the module holds.
    const RequestFate fate = saveLock_.postAndWait(fileName, call.deadline, OnceTaken::awaitTheEnd);
    if (fate == RequestFate::served) return;
    // Withdrawn: no file is written later for a call that was told it failed.
    if (!isStopped()) VEXAL_THROW(QVAPIException(timeOutText("save", fate)));
  }
  if (!endedByFailure()) VEXAL_THROW(QVAPIException(stoppedText("save")));
  // No thread serves the request before the next execute, which would meet it in place of starting:
  // the caller serves it from the results the module holds.
  serveWhileEnded([&] { saveRequest_(fileName); });
}

void CoreModuleImpl::serveWhileEnded(const std::function<void()>& work) {
  // Once the thread has ended the caller is the module's only user, as a restart is.
  awaitOwnThreadEnd();
  try {
    // The settings queued before are applied first, as the thread would have applied them.
    handleSet();
  } catch (...) {
    // A loss met by a setting's reaction: the value is taken and the reaction runs again on the new
    // connection of a restarted thread; the loss itself has been or will be named by the thread's end.
    if (!isConnectionLoss(std::current_exception())) throw;
  }
  work();
}

void CoreModuleImpl::resetStateIfRunning() {
  if (!finished()) resetState();
}

bool CoreModuleImpl::checkNewData(uint64_t& lastTimestamp, uint64_t timestamp) {
  if (lastTimestamp < timestamp) {
    lastTimestamp = timestamp;
    if (finished()) {
      VEXAL_LOG(debug) << "Measurement finished. Timestamp change.";
    }
    return true;
  }
  lastTimestamp = timestamp;
  for (const auto& [key, parameter] : parameters_.all())
    if (parameter->isReported() && parameter->hasChanged()) return true;
  return false;
}

std::string CoreModuleImpl::getDeviceType(const std::string& deviceId) {
  return deviceId.empty() ? std::string() : getDeviceTypeString(session_, deviceId);
}

ResultHandOver::Outcome CoreModuleImpl::awaitResults(CoreNodeTree& tree, std::chrono::nanoseconds limit) {
  const auto left =
      std::chrono::duration_cast<std::chrono::nanoseconds>(readDeadline_ - std::chrono::steady_clock::now());
  ResultHandOver::Outcome outcome = ResultHandOver::Outcome::timedOut;
  try {
    outcome = handOver_.await(tree, std::max(std::chrono::nanoseconds(0), std::min(limit, left)),
                              [this] { return isStopped(); });
  } catch (const ApiTimeoutException& e) {
    // The module's thread stopped on a time-out of its own connection while the read waited: the read
    // timed out for it, and says whose time-out it was.
    VEXAL_THROW(QVAPIException("Timeout during read in " + name() + " module. " + e.what()));
  }
  if (outcome != ResultHandOver::Outcome::threadStopped || !endedByFailure()) return outcome;
  // A thread that a failure ended (a lost connection) leaves the results it held: the caller, the module's
  // only user once the thread has ended, takes them as the thread would have handed them over.
  awaitOwnThreadEnd();
  // A failure that the read is about to name instead (the loss itself, not yet raised) takes nothing.
  if (failureCarried()) return outcome;
  handOverResults(tree);
  return ResultHandOver::Outcome::delivered;
}

}  // namespace vexal::detail

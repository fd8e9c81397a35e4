// The base of every module implementation: its thread, its own data-server session, its parameters,
// the request slots through which API threads reach its thread, subscriptions and reading.
#pragma once

#include <atomic>
#include <chrono>
#include <complex>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "foundation/threading/Runnable.h"
#include "foundation/threading/WakeSignal.h"
#include "foundation/utilities/PathSignalPair.h"
#include "foundation/utilities/PointerRepository.h"
#include "modules/framework/AsymmetricLock.h"
#include "modules/framework/ChunkNameGenerator.h"
#include "modules/framework/ModuleParameterRegistry.h"
#include "modules/framework/NodeSubscription.h"
#include "modules/framework/ResultHandOver.h"
#include "nodes/records/CoreVectorData.h"
#include "nodes/tree/CoreNodeTree.h"
#include "qvAPI.h"
#include "session/ClientSession.h"
#include "session/ModuleContext.h"

namespace vexal {
class NodeProps;
}

namespace vexal::detail {

class ModuleSave;
class NodeListing;

/// What a module answers when asked to take a subscription: whether it takes it, the record of the
/// signal that the node's subscription keeps for it, and why it refuses one (the caller's subscribe
/// raises it).
struct SubscriptionAcceptance {
  bool accepted = true;
  std::shared_ptr<ModuleSigInfo> consumer;
  std::string refusal;
};

/// Which data-server nodes a module takes of its callers' subscriptions.
enum class TakenNodes {
  /// None: the module reads what it needs itself, and a caller's subscription is refused before anything is
  /// subscribed.
  none,
  /// Only nodes the data server streams, each offered to `acceptSubscription`; a setting, which sends only its
  /// changes, would keep a measurement waiting for ever and is refused by name.
  streamed,
  /// The nodes `acceptSubscription` chooses, settings included (it may ask `nodeStreams` and `nodeHoldsVector`).
  chosen,
};

/// How a module's thread rests while nothing can arrive for it (finished, nothing subscribed).
enum class IdleRest {
  /// It looks on its own after the idle rest limit, which bounds the harm of a missed raise: a module
  /// that the session makes for callers.
  limited,
  /// Until a request, a setting, a reader, a stop or a wake-up ends the rest, without a look of its own;
  /// its background saver likewise. For a module that another module embeds and alone drives (the
  /// impedance module's sweeper), whose steps reach it through requests only when they need it.
  untilNeeded,
};

/// What a request does when the module's thread has stopped before it was served.
enum class StoppedThread {
  ignore,  ///< nothing happens and nothing is reported (flushing settings, finishing)
  refuse,  ///< the caller is told that the request cannot be carried out
};

/// A caller's call that needs the module's thread: the request that its time-out texts name, and the one
/// deadline of every wait it has (for the settings queued before it, then for its own request).
struct CallerWait {
  std::string request;
  std::chrono::steady_clock::time_point deadline;
};

/// The base of the module implementations. The module runs on a thread of its own that repeats `run`:
/// the framework serves the requests of API threads and the module's own subscriptions, runs the
/// module's `step`, and hands results to a reader that waits for them. API threads reach the object
/// one at a time through the public module object: they queue parameter settings, post requests to
/// the named slots and wait, and read results through the hand-over. Only the module thread changes
/// the module's state and uses its session. src/modules/README.md tells how to write a module.
class CoreModuleImpl : public threading::Runnable {
 public:
  /// A caller's call waits at most this long for the module thread (the request bound).
  static constexpr int64_t kRequestTimeoutNs = 5'000'000'000;

  ~CoreModuleImpl() override;

  /// A caller's stop (clear, disconnect, the end of the module): flushes queued settings, interrupts long
  /// operations and asks the thread to end; does not wait. The stop stands: `restart` leaves the module
  /// stopped.
  void requestStop() override;
  /// The thread's own end after a failure left its step (the runner tells it on the thread): only the
  /// thread ends, and `restart` starts it again.
  void onThreadFailed() final;
  /// The thread has ended (or is ending) after a failure of its own, and no caller asked it to stop.
  bool endedByFailure() const { return isStopped() && !stopAsked_.load(); }
  /// Starts the thread again when it has ended after a failure (a failed step, a lost connection): waits
  /// for its end, reconnects the module's own session when the connection was lost (with the module's
  /// subscriptions) and starts it. Nothing when the thread runs or a caller asked it to stop.
  void restart();
  /// Waits for the end of a thread that ended after a failure, whose runner then has handed the failure
  /// over; nothing when the thread runs or a caller asked it to stop.
  void awaitFailedThread();

  // Hooks of the modules (the base does nothing unless said otherwise)

  virtual void trigger() {}
  /// From 0 to 1.
  virtual double progress() = 0;
  /// The base says true; modules implement it with `checkNewData`.
  virtual bool hasNewData(uint64_t& lastTimestamp);
  /// Puts the module's results into the tree (modules hand them over from their thread).
  virtual void readSpecifics(CoreNodeTree& tree);
  virtual void onFinish() {}
  virtual void prepareSubscribe(const std::string& path, bool internal);
  /// What the module takes of its callers' subscriptions (the base: nothing); its own subscriptions are
  /// always taken.
  virtual TakenNodes takenNodes() const { return TakenNodes::none; }
  /// Asked for each node that `takenNodes` lets through, and for each of the module's own; the base
  /// takes it, with no signal record.
  virtual SubscriptionAcceptance acceptSubscription(const PathSignalPair& request, bool internal);
  virtual void onUnsubscribe(const PathSignalPair& request, const std::shared_ptr<ModuleSigInfo>& consumer,
                             bool internal);
  virtual void resetState() {}
  /// Asked by an execute after its reset: why the measurement could never end with what is subscribed
  /// (empty when it can run). A module that says why stays finished, and the execute raises the text.
  virtual std::string cannotMeasure() { return {}; }
  /// A saving module's save request (its save parameters serve it, `ModuleSave::takeRequest`): after the
  /// settings queued before, the module thread takes the results it holds for the file and then the name
  /// as "save/filename"; a thread that has ended has the caller serve it so. Refused at once when there
  /// is nothing to save, and after the request bound, with nothing saved, when the thread does not
  /// answer. A module without save parameters refuses it, saying that it does not save. The failure of an
  /// earlier save that the next call is to raise is raised once this save is made, saying so; a save that
  /// fails itself leaves it to the next call.
  virtual void save(const std::string& fileName);
  /// Whether a caller's finish raises the abort flag, so that a long operation of the step (one that
  /// watches the flag) gives up and the finish is served at once; the base: no, the step ends first.
  virtual bool finishInterrupts() const { return false; }
  /// Whether the step of a finished module still follows something on its own at its pace (the settings
  /// of an instrument it reads every step). The base: no, so that a finished module with nothing
  /// subscribed rests until a caller needs it (see `rest`).
  virtual bool followsWhileFinished() const { return false; }

  // Operations of API threads, one caller at a time (the public module object serialises them)

  bool finished() const { return finished_.load(); }
  PointerRepository& pointerRepository() { return pointerRepository_; }
  /// The name callers create the module by, which its texts use.
  const std::string& moduleName() const { return name(); }
  /// The first level of the paths of its parameters: the module's name, but for the recorder, whose
  /// parameters are "trigger/..." whatever name created it.
  const std::string& parameterRoot() const { return parameterRoot_; }
  /// The registry key of a caller's path (see `parameterKeyOf`).
  std::string parameterKey(const std::string& path) const;

  /// The parameters that match the path (every one below it when it holds "*"); none is no error.
  CoreNodeTree get(const std::string& path);
  double getDouble(const std::string& path);
  int64_t getInt(const std::string& path);
  std::string getString(const std::string& path);
  /// As `getString`; a text parameter's text is shared, not copied (a program text may be tens of
  /// megabytes, and a caller may read it while it compiles).
  std::shared_ptr<const std::string> getSharedString(const std::string& path);
  CoreVectorData getVector(const std::string& path);

  /// Queues a setting for the module thread, which applies it at its next step. A text sets a string
  /// parameter, or an integer parameter by keyword.
  void set(const std::string& path, std::string value);
  void set(const std::string& path, double value);
  void set(const std::string& path, int64_t value);
  /// No parameter holds a complex value: refused with QVTypeMismatchException.
  void set(const std::string& path, const std::complex<double>& value);
  /// Refused with QVTypeMismatchException unless the parameter holds a vector.
  void set(const std::string& path, const CoreVectorData& value);

  std::vector<std::string> listNodes(const std::string& path, uint32_t flags);
  /// The parameters with their descriptions, units, types and options as indented JSON.
  std::string listNodesJSON(const std::string& path, uint32_t flags);

  /// A data-server path is subscribed on the module's own session by its thread; a parameter path
  /// makes the matching parameters take part in reads. A thread that a failure ended takes the change
  /// when it starts again, as it takes settings.
  void subscribe(const std::string& path);
  void unsubscribe(const std::string& path);

  /// With a path: the parameters below it; without: the module's results and the parameters that
  /// changed since the last read. The result stays in the module for `selectNextNode`.
  void read(const std::string& path);
  /// The module's results and the changed parameters, into the caller's tree.
  void readInto(CoreNodeTree& tree);
  /// Moves the cursor of the last read's result to its next node; ApiNotFoundException past the end.
  void selectNextNode(std::string& path, QVValueType_enum& type, uint64_t& chunkCount);
  /// The path and node under the cursor; ApiNotFoundException when none is selected.
  std::pair<std::string, std::shared_ptr<qvNode>> currentNode();

  /// Waits until the module thread has taken up the measurement.
  void execute();
  /// Waits until the module thread has ended the measurement; nothing when it is not running.
  void finish();
  /// Waits, at most until the call's deadline, until the module thread has applied every setting queued
  /// before; rethrows the first failure of applying them (also when the module thread applied them before
  /// the wait began). Not applied in time: the time-out of the call, which has done nothing of its own; the
  /// settings stay queued.
  void flushSets(const CallerWait& call);
  /// A call named `request` whose waits end at the request bound from now.
  CallerWait callerWait(std::string request) const;
  /// Throws, once, the first failure of applying queued settings outside a flush.
  void rethrowPendingException();
  /// The failure `rethrowPendingException` would throw, taken without throwing it; null when none.
  std::exception_ptr takePendingException();

 protected:
  using Callback = ModuleParamBase::Callback;

  /// Connects the module's own session (binary messages; API level 0 becomes 1); an empty directory
  /// selects Documents/Tessaline/Quorvel/WebServer. An empty parameter root is the name.
  CoreModuleImpl(std::string name, const ModuleContext& context, std::string parameterRoot = {});

  // The module's own step and the hand-over of its results (module thread)

  /// One slice of the module's work. Before it the framework has served the requests of API threads
  /// and the module's own subscriptions; long operations poll `interruptRequested` and give up.
  virtual void step() = 0;
  /// Whether a reader that waits can be served after this step (the base: always).
  virtual bool resultsReady() { return true; }
  /// Moves the module's results into the tree of the reader that waits for them (`awaitResults` in
  /// `readSpecifics`); runs on the module thread under the hand-over lock. The base gives nothing.
  virtual void handOverResults(CoreNodeTree& tree);
  /// The module's last work on its thread, which is ending (the base does nothing); a reader that
  /// waits for results is woken after it.
  virtual void onExit() {}
  /// A saving module queues the saves asked for with the results it holds (`ModuleSave::processSaveRequest`);
  /// the base does nothing. The framework calls it after the callers' requests and after the step, and once
  /// more as the thread ends,
  /// whatever ends it (a failure, a lost connection, a stop), so that no save asked for stays behind.
  virtual void serveSaves() {}
  /// First thing of a thread restarted on a new connection of the module's session, which the framework
  /// has subscribed to the module's subscriptions again: a module that subscribes nodes on its session
  /// itself, outside `subscribeInternal`, does so again here (the base does nothing).
  virtual void onReconnected() {}

  // Operations of the module thread

  /// Subscribes a data-server node for the module's own use (a consumer of the module, not of the
  /// caller). Served by the framework before the next step, so a module may ask from anywhere on its
  /// thread; asked from inside a caller's subscription or unsubscription, before that caller goes on.
  void subscribeInternal(const std::string& path);
  /// Withdraws the module's own consumer; the data server stops sending when nobody consumes the node.
  void unsubscribeInternal(const std::string& path);
  /// For `acceptSubscription` of a caller's subscription: whether the data server streams the node (a setting
  /// sends only its changes), and whether the node holds a vector.
  bool nodeStreams(const std::string& node);
  bool nodeHoldsVector(const std::string& node);
  void setFinished(bool value) { finished_.store(value); }
  /// The pause of a step that has nothing to do for now (in place of a sleep): `interval`, ended at once
  /// by a caller's request, a setting, a reader that waits for results or a stop. A finished module that
  /// follows nothing of its own and has nothing subscribed (so that nothing can arrive for it) rests
  /// until a caller needs it instead: at most the idle rest limit, or without a limit of its own when
  /// made to rest until needed (`IdleRest`). Not for pauses that set a pace that steps count: a caller
  /// would speed it up.
  void rest(std::chrono::nanoseconds interval);
  /// Finished, with nothing subscribed and nothing of its own to follow: nothing can arrive for the
  /// module until a caller needs it, so its step has nothing to wait for either.
  bool nothingCanArrive() const;
  /// The idle rest limit (`threading::kIdleRestLimit`); a test module raises it far beyond the request
  /// time-out, so that a request that failed to wake the module would fail.
  void setIdleRestLimit(std::chrono::nanoseconds limit) { idleRestLimit_ = limit; }
  /// The request bound (`kRequestTimeoutNs`); a test module shortens it, so that its tests of time-outs
  /// wait less.
  void setRequestBound(std::chrono::nanoseconds bound) { requestBound_.store(bound.count()); }
  /// How the thread rests while nothing can arrive (the base: `IdleRest::limited`); before the thread
  /// starts.
  void setIdleRest(IdleRest idleRest) { idleRest_ = idleRest; }
  /// Ends the module thread's rest, for work that reaches the module other than through a request
  /// (a producer handing in data).
  void wakeUp() { wake_->raise(); }
  bool interruptRequested() const { return interruptRequested_.load(); }
  /// The same flag, for long computations that take it down into code without the module (a step
  /// simulation, an optimiser's objective) and give up when it is raised.
  const std::atomic<bool>& interruptFlag() const { return interruptRequested_; }
  /// For a step that works long inside one call (a tuning pass that lasts until it is stopped): serves
  /// a caller's execute, which touches nothing such work uses, so that the caller does not wait out the
  /// request time-out. Call it between slices of the work. Settings and finish need no such call: they
  /// raise the interrupt flag that long work watches, and are served when the step has ended.
  void serveExecute();
  void resetStateIfRunning();
  /// As `resetStateIfRunning`, after the saves asked for in this pass of requests have taken the results
  /// held (a parameter reaction: a new save name or folder resets a running measurement, but a save asked
  /// for with it saves what was measured before). An execute in the same pass resets anyway.
  void resetAfterSaves() { resetAfterSaves_ = true; }
  /// True when the time stamp advanced past `lastTimestamp` (which it updates) or a reported
  /// parameter changed since the last read.
  bool checkNewData(uint64_t& lastTimestamp, uint64_t timestamp);
  /// The device's type text; empty for an empty id.
  std::string getDeviceType(const std::string& deviceId);
  ClientSession& session() { return session_; }
  std::unordered_map<std::string, NodeSubscription>& subscriptions() { return subscriptions_; }
  const std::string& directory() const { return directory_; }
  /// The save directory as the save engine changes it (module thread).
  std::string& mutableDirectory() { return directory_; }
  const std::string& saveBase() const { return saveBase_; }
  /// Where the constructor declares the module's parameters (`bound`, `unbound`, `wave`) and keeps
  /// their handles.
  ModuleParameterRegistry& parameters() { return parameters_; }
  std::mutex& parameterMutex() { return parameters_.mutex(); }

  /// Keeps a failure of the module's own work for the caller, whose next call raises it; the thread runs on.
  /// The first failure kept wins until a call has raised it.
  void keepPendingException(std::exception_ptr failure);
  /// `keepPendingException` for the failure of a save written in the background after its call returned,
  /// which a later `save` raises only once it has made its own.
  void keepSaveFailure(std::exception_ptr failure);
  /// The failure the next call is to raise when it is one of an earlier save, taken; null otherwise.
  std::exception_ptr takePendingSaveFailure();
  /// The caller's side of `save`, without what an earlier save left for it.
  void makeSave(const std::string& fileName);

  /// Reader side of the result hand-over (in `readSpecifics`): waits at most `limit`, and never past the
  /// deadline of the read (the request bound from its start, the wait for its settings included), for the
  /// module thread's `handOverResults`; the module words its own failure texts (`unansweredText("read")`
  /// for a time-out). A failure that ends the thread meanwhile reaches the reader; one of a time-out on
  /// the module's own connection is raised as the read's time-out that names it. Once a failure (a lost
  /// connection) has ended the thread, the caller runs `handOverResults` itself after the thread's end: a
  /// read gives the results the module holds.
  ResultHandOver::Outcome awaitResults(CoreNodeTree& tree,
                                       std::chrono::nanoseconds limit = std::chrono::nanoseconds(kRequestTimeoutNs));
  /// "Timeout during <request> in <module> module.", and why, when the module's thread waits on its own
  /// stalled connection to the data server.
  std::string unansweredText(const std::string& request) const;
  /// `unansweredText`, then what became of the request: withdrawn (it has no effect) or under way (it may
  /// still complete).
  std::string timeOutText(const std::string& request, RequestFate fate) const;

  /// Posts the call's request to a slot and waits for the module thread, at most until the call's
  /// deadline. A stopped thread gets no request; with `refuse` that is an error. A thread that stops during
  /// the wait is logged. Not served in time: QVAPIException `timeOutText`.
  template <class T>
  void execLocked(AsymmetricLock<T>& slot, const T& argument, const CallerWait& call, StoppedThread whenStopped) {
    if (!admitRequest(slot.name(), whenStopped)) return;
    concludeRequest(call, slot.postAndWait(argument, call.deadline), whenStopped);
  }

  /// Names of history entries, shared with the processors the module drives.
  std::shared_ptr<ChunkNameGenerator> chunkNames_;

 private:
  /// How the module's clamp warnings name it ("module sweep, handle 3").
  const std::string owner_;
  const std::string parameterRoot_;
  /// The "save/..." parameters of a saving module: "save/directory" is bound to the save directory.
  friend class ModuleSave;

  /// The framework's step: requests, the module's own subscriptions, the module's step, the hand-over;
  /// then, whatever the module's code caught, a connection found lost ends the thread.
  void run() final;
  /// Drops a kept failure that is a connection loss: the loss that ends the thread names it once.
  void dropPendingLoss();
  /// Serves the subscription changes that callers made while the thread had ended (first thing of a
  /// restarted thread); a failure is kept for the caller's next call, as a setting's is.
  void serveDeferredSubscriptions();
  /// The end of a thread that a failure ended: no measurement runs any more, the thread ends after this
  /// step, and readers and flushes that wait are woken. The children run on.
  void endAfterFailure();
  /// A new connection of the module's own session, with the module's subscriptions; for `restart`,
  /// while the thread is not running.
  void reconnect();
  /// Runs the service of a caller's request; a connection loss it meets goes to the caller, who is told,
  /// and ends the module thread after the requests of this step.
  template <class Work>
  void serveCaller(Work&& work);
  /// The framework's end of the thread: the module's `onExit`, then a reader that waits is woken.
  void onThreadExit() final;
  /// As the thread ends: queues the saves asked for and tells the saving parameters that the thread has
  /// ended, so that the saver writes them and settles "save/save" (module thread).
  void endSaves();
  /// Serves finish, set, the queued settings, save, subscribe, unsubscribe and execute, in that order, and
  /// nothing more after a loss that a caller has been told of.
  void handleRequests();
  void serveInternalSubscriptions();
  /// The failure of a request whose caller stopped waiting while it was under way (`AsymmetricLock::serve`):
  /// a connection loss leaves (it ends the thread), any other failure is kept for the next call, whose text
  /// then says that it is this earlier request's.
  void settleUnclaimed(const std::string& request, std::exception_ptr failure);
  /// A caller's subscription or unsubscription, with the module's own ones it brings.
  void serveSubscriber(const std::string& path, bool subscribing);
  void doSubscribe(const std::string& path, bool internal);
  void doUnsubscribe(const std::string& path, bool internal);

  /// A queued setting: the target parameter and the value, applied by the module thread.
  struct PendingSetting {
    std::shared_ptr<ModuleParamBase> parameter;
    std::variant<double, int64_t, std::string, CoreVectorData> value;
  };

  bool admitRequest(const std::string& slot, StoppedThread whenStopped);
  void concludeRequest(const CallerWait& call, RequestFate fate, StoppedThread whenStopped);
  std::string stoppedText(const std::string& slot) const;
  /// Runs a caller's request on the caller's thread after the module thread ended after a failure: waits
  /// for its end, applies the settings queued before, then `work`.
  void serveWhileEnded(const std::function<void()>& work);

  std::shared_ptr<ModuleParamBase> findParameter(const std::string& key) const { return parameters_.find(key); }
  std::shared_ptr<qvNode> lookUp(const std::string& path);
  /// The text of the node under the path, whatever kind of parameter holds it.
  std::string textOfNode(const std::string& path);
  template <class V>
  void setIfPathIsNotReadOnly(const std::shared_ptr<ModuleParamBase>& parameter, const std::string& path, V value);
  void setKeyword(const std::shared_ptr<ModuleParamBase>& parameter, const std::string& path,
                  const std::string& keyword);
  std::shared_ptr<ModuleParamBase> settable(const std::string& path) const;
  /// Refuses a caller's number that names none of the choices of a `kParamChoicesOnly` parameter, with
  /// the choices in the text; other parameters take every number.
  void refuseOutsideChoices(const ModuleParamBase& parameter, int64_t value);
  /// As above for a caller's floating-point number, which also names no choice when it has a fraction.
  void refuseOutsideChoices(const ModuleParamBase& parameter, double value);
  void refuseOutsideChoices(const ModuleParamBase& parameter, double value, const std::string& text);
  /// The text of the failure of a typed getter whose parameter holds another type: which parameter, its
  /// type and the kind of value the getter reads.
  std::string illegalGetType(const std::string& path, const char* wanted) const;
  /// Applies the queued settings (module thread); every setting is applied, the first failure is kept for
  /// the caller (`rethrowPendingException`).
  void handleSet();
  /// Notes a parameter whose reaction a lost connection interrupted (module thread).
  void interruptReaction(const std::shared_ptr<ModuleParamBase>& parameter);
  /// Runs the reactions that a lost connection interrupted again, first thing of a restarted thread, so
  /// that what they derive from their values is as if they had run on a sound connection.
  void rerunInterruptedReactions();
  /// Logs the failure being handled (inside a catch block) of a setting that was not the first to fail.
  void logFailedSetting(const std::string& parameterPath) const;
  std::vector<std::string> matchingKeys(const std::string& pattern, const std::string& prefix, uint32_t flags) const;
  /// Subscribes or unsubscribes a data-server path through the module thread, or a parameter path.
  void changeSubscription(const std::string& path, bool subscribing);
  /// Switches reporting of the parameters a parameter path names.
  void setReporting(const std::string& key, bool on);
  void appendChangedParameters(CoreNodeTree& tree);
  void unsubscribeNode(const std::string& nodePath, const PathSignalPair& request, bool internal);

  /// Raised by everything a resting module thread has to serve (requests, settings, readers, a stop);
  /// shared with the background saver, which raises it when it has written a job.
  std::shared_ptr<threading::WakeSignal> wake_;
  std::chrono::nanoseconds idleRestLimit_ = threading::kIdleRestLimit;
  std::atomic<int64_t> requestBound_{kRequestTimeoutNs};
  /// The deadline of the read under way, for its wait for results (API threads, one at a time).
  std::chrono::steady_clock::time_point readDeadline_;
  IdleRest idleRest_ = IdleRest::limited;
  /// A rest of the current step was ended by a raise (module thread).
  bool wokenInStep_ = false;
  /// A caller asked the thread to stop (clear, disconnect, the end of the module): it stays stopped.
  std::atomic<bool> stopAsked_{false};
  /// The thread ended after its connection was lost: a restart connects anew.
  std::atomic<bool> lostConnection_{false};
  /// The restarted thread runs on a new connection and has yet to tell the module (`onReconnected`).
  bool reconnected_ = false;
  /// A caller whose request met a connection loss has been told of it (module thread).
  bool lossTold_ = false;
  /// A reaction asked for a reset once the saves of this pass are queued (module thread).
  bool resetAfterSaves_ = false;
  /// Parameters whose reaction a lost connection interrupted, in the order they were set (module thread).
  std::deque<std::shared_ptr<ModuleParamBase>> interruptedReactions_;
  std::atomic<bool> finished_{true};
  ResultHandOver handOver_;
  ClientSession session_;
  std::string directory_;
  std::string saveBase_;
  std::atomic<bool> interruptRequested_{false};
  /// Guards pendingException_ and pendingFromSave_.
  std::mutex moduleMutex_;
  std::unordered_map<std::string, NodeSubscription> subscriptions_;
  /// The nodes of the caller's subscription being served, for `nodeStreams` and `nodeHoldsVector` (module thread).
  NodeListing* servedListing_ = nullptr;
  /// The module's own subscriptions waiting for the next step: (path, subscribe).
  std::deque<std::pair<std::string, bool>> internalSubscriptions_;
  /// Callers' subscription changes made while the thread had ended: (path, subscribe). Changed by the
  /// caller only while no thread runs, served by the restarted thread.
  std::deque<std::pair<std::string, bool>> deferredSubscriptions_;
  /// Filled by the constructors, unchanged while the module runs; read by both sides without a lock.
  ModuleParameterRegistry parameters_;
  PointerRepository pointerRepository_;
  NodeProps& nodeProps_;
  CoreNodeTree resultTree_;
  enum class ReadState { nothingRead, read, walking };
  ReadState readState_ = ReadState::nothingRead;
  CoreNodeTree::iterator readCursor_;
  AsymmetricLock<NoType> finishLock_;
  AsymmetricLock<NoType> setLock_;
  AsymmetricLock<std::string> subscribeLock_;
  AsymmetricLock<std::string> unsubscribeLock_;
  AsymmetricLock<NoType> executeLock_;
  /// A caller's save under the file name it carries (served after the queued settings).
  AsymmetricLock<std::string> saveLock_;
  /// Guards setQueue_, pendingSetCount_ and finishInterrupting_, and the raising and lowering of
  /// interruptRequested_ by settings and finishes; never held while another lock is taken.
  std::mutex setQueueMutex_;
  std::deque<PendingSetting> setQueue_;
  /// Settings queued and not yet applied (taken settings count until they are applied).
  int64_t pendingSetCount_ = 0;
  /// A caller's finish that interrupts the step (`finishInterrupts`) has not been served yet.
  bool finishInterrupting_ = false;
  std::exception_ptr pendingException_;
  /// pendingException_ is the failure of an earlier save (`keepSaveFailure`).
  bool pendingFromSave_ = false;
  /// The service of a save request of a saving module, which its save parameters register here, so that
  /// every saving module answers `save` alike; empty for a module that does not save. A function rather
  /// than the saving folder's class: the framework sits below the folder that saves. Runs on the module
  /// thread, or on the caller's once the thread has ended.
  std::function<void(const std::string&)> saveRequest_;
  /// Told by the framework that the module thread has ended (true) or starts again (false); empty for a
  /// module that does not save.
  std::function<void(bool)> saveThreadEnded_;
};

}  // namespace vexal::detail

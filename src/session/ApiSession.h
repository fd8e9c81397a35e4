// The session behind both entries (Python and C): opening, connecting, node operations and help text.
#pragma once

#include <atomic>
#include <complex>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "connection/ClientConnection.h"
#include "foundation/utilities/UsageStatistics.h"
#include "nodes/records/SampleRecords.h"
#include "nodes/tree/CoreNodeTree.h"
#include "qvAPI.h"
#include "session/ModuleFactory.h"
#include "session/WaitCheck.h"

namespace vexal {

class ClientSession;
class CoreVectorData;
class PointerRepository;
class SessionModule;
class qvNode;
struct ApiSessionImpl;
struct RegisteredModule;

/// The one session object behind the Python session class and a C handle: it owns the connected
/// state (a `ClientSession` with host, port and API levels, and the modules created through the
/// session, each with the carrier through which its threads hand their failures to its callers).
/// Node operations validate their path and forward to the client session; module operations find
/// the module by its handle and forward to it. Calls from several threads are serialised: the
/// connection is one byte stream, and a second caller inside it would corrupt the first one's state.
/// Module operations hold the session only while they find their module; the module serialises
/// its own calls.
class ApiSession {
 public:
  /// How a caller that finds another thread inside the session waits for its turn: it is given the
  /// wait, which returns once the caller is inside, and runs it. A caller holding a lock that the
  /// thread inside can come to need must give that lock up around the wait. Null: waits as it is.
  using TurnWait = void (*)(const std::function<void()>& wait);

  /// A part of the session, reached under the session's call lock, which is held for as long as this
  /// object lives (in a full expression: until its end).
  template <class T>
  class Held {
   public:
    Held(std::unique_lock<std::recursive_mutex> lock, T& part) : lock_(std::move(lock)), part_(&part) {}
    T* operator->() const { return part_; }
    T& operator*() const { return *part_; }

   private:
    std::unique_lock<std::recursive_mutex> lock_;
    T* part_;
  };

  /// A session with no state yet, in the process's list of sessions (session/ProcessEnd.h).
  ApiSession();
  /// Closes the session (`close`). Never throws.
  virtual ~ApiSession();
  ApiSession(const ApiSession&) = delete;
  ApiSession& operator=(const ApiSession&) = delete;

  // Lifecycle

  /// Replaces the state with a new one for host, port and level (modules get level 1 for 0) and
  /// connects it; refuses a binary message data server older than 0.0.15729 and then reports the
  /// opening usage event. The factory is only borrowed for the call. A closed session, and any once the
  /// process has begun to end its sessions, refuses with ApiConnectionException.
  void openSession(const std::string& host, uint16_t port, const ClientConnectionFactory& factory,
                   QVAPIVersion_enum apiLevel, const std::string& clientName);
  /// Connects the client session unless its connection is open and works (one known to be lost, or
  /// closed by the data server meanwhile, is opened anew); a connection opened anew passes the whole
  /// opening of `openSession` (revision check, usage event), and a server that is not there fails as
  /// at the first connect. The modules stay as they are, running or not, each with the failures it
  /// has not yet named.
  void connect();
  /// Whether the session is open for this host, port and API level (whatever its connection's state).
  bool isOpenFor(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel);
  /// Stops every module, waits until no module is left (logging the failures they had not named),
  /// then disconnects the client session. Every module ends: its handle stays unknown.
  void disconnect();
  /// Ends the session for good once the caller inside has let go of it: stops every module and waits
  /// for their threads (and so for the saves asked for) in passes of 100 ms, logging the failures they
  /// had not named, disconnects and frees the state. Later calls, and callers that still wait for their
  /// turn, get ApiConnectionException; a second close does nothing. In a child made by `fork` the copy is
  /// only left: the threads it would wait for are not there and the connection is the parent's. Never
  /// throws.
  void close() noexcept;
  QVAPIVersion_enum getConnectionAPILevel();
  /// The client session of the state (for example to switch its command log off), held for the caller.
  Held<ClientSession> clientSession();
  /// How callers of this session wait for their turn (see `TurnWait`).
  void setTurnWait(TurnWait wait) { turns_->wait = wait; }
  /// The session's turn, kept by the calling thread for as long as the returned lock lives: that thread's
  /// calls go on, other threads' calls wait until it goes. A request of several calls that must reach the
  /// connection unbroken (a transaction from its begin mark until its end is answered) holds it throughout.
  std::unique_lock<std::recursive_mutex> holdTurn() const { return lockCalls(); }

  // Reading values

  double getDouble(const std::string& path);
  int64_t getInt(const std::string& path);
  std::string getString(const std::string& path);
  std::vector<uint8_t> getByte(const std::string& path);
  std::complex<double> getComplex(const std::string& path);
  CoreDemodSample getSample(const std::string& path);
  CoreDioSample getDIO(const std::string& path);
  CoreAuxInSample getAuxInSample(const std::string& path);
  /// Asks the server to send the node's value as a polled event.
  void getAsEvent(const std::string& path);
  void asyncGetAsEvent(const std::string& path, uint32_t tag);
  /// Current values of every node of a comma-separated path list.
  std::vector<std::unique_ptr<qvNode>> get(const std::string& paths, uint32_t flags);

  // Writing values

  void setDouble(const std::string& path, double value);
  void setInt(const std::string& path, int64_t value);
  void setString(const std::string& path, const std::string& value);
  void setByte(const std::string& path, const std::vector<uint8_t>& value);
  void setComplex(const std::string& path, const std::complex<double>& value);
  /// Refuses paths containing "*" with QVInternalException before the path is validated.
  void setVector(const std::string& path, const void* data, QVVectorElementType_enum elementType, uint64_t count);
  /// The value the device applied (the requested one when the server reports none).
  double syncSetDouble(const std::string& path, double value);
  int64_t syncSetInt(const std::string& path, int64_t value);
  void syncSetString(const std::string& path, const std::string& value);
  /// On return `value` holds the bytes the device applied; the server acknowledges a byte write
  /// with its length only, so these are the bytes written.
  void syncSetByte(const std::string& path, std::vector<uint8_t>& value);
  void asyncSetDouble(const std::string& path, double value);
  void asyncSetInt(const std::string& path, int64_t value);
  void asyncSetString(const std::string& path, const std::string& value);
  void asyncSetByte(const std::string& path, const std::vector<uint8_t>& value);
  void beginTransaction();
  void endTransaction();
  void transactionalSetDouble(const std::string& path, double value);
  void transactionalSetInt(const std::string& path, int64_t value);
  void transactionalSetByte(const std::string& path, const std::vector<uint8_t>& value);
  void transactionalSetComplex(const std::string& path, const std::complex<double>& value);
  /// As `setVector`, but wildcard paths are sent.
  void transactionalSetVector(const std::string& path, const void* data, QVVectorElementType_enum elementType,
                              uint64_t count);

  // Subscribing, polling, listing

  void subscribe(const std::string& path);
  void unsubscribe(const std::string& path);
  void asyncSubscribe(const std::string& path, uint32_t tag);
  void asyncUnsubscribe(const std::string& path, uint32_t tag);
  /// Everything that arrives during the recording time, by lower-case path.
  /// `check` runs while the poll waits and may end it (see `WaitCheck`).
  CoreNodeTree poll(double recordingTimeS, int64_t timeoutMs, uint32_t flags, const WaitCheck& check = {});
  /// The node of one event, or a `qvNodeNone` when none arrived in time.
  std::shared_ptr<qvNode> pollEvent(int64_t timeoutMs, const WaitCheck& check = {});
  /// One event of the connection straight into the caller's buffer (value type 0 when none came);
  /// `check` runs while it waits and may end it.
  void pollEventRaw(QVEvent& event, int64_t timeoutMs, const WaitCheck& check = {});
  std::vector<std::string> listNodes(const std::string& paths, uint32_t flags);
  std::string listNodesJSON(const std::string& paths, uint32_t flags);
  /// The server's descriptions of the leaves below the paths as readable text.
  std::string help(const std::string& paths);

  // Devices, synchronisation and the command log

  /// On success remembers the serial for later usage events and reports a "DeviceConnect" event.
  void connectDevice(const std::string& serial, const std::string& interface, const std::string& parameters);
  void disconnectDevice(const std::string& serial);
  void echoDevice(const std::string& serial);
  void sync();
  void updateDevices();
  /// Records the command kinds of the mask into the file, in style 0 telnet, 1 MATLAB, 2 Python or 3 .NET.
  void logOn(uint32_t flags, const std::string& fileName, int32_t style);

  // Modules. Operations that look a module up rethrow, first, the oldest failure of that module's threads
  // (and then do nothing else); an unknown handle is "No module found for the handle specified.".
  // A module ends only with `clearModule`/`releaseModule`, `disconnect`, a new `openSession` and the
  // session's end.

  /// Creates a module of class T (see `moduleFactory`). Modules are made by the name of their kind
  /// through the list of module kinds (`makeModuleByName`, modules/kinds/ModuleKinds.h).
  template <class T>
  uint64_t makeModule() {
    return makeModuleFromFactory(moduleFactory<T>());
  }
  /// Calls the factory with the session's context: a carrier of the module's own, host, port and module
  /// API level, an empty
  /// save directory and the client name as save base. Registers the module under a handle that no other
  /// module of the process had, reports its usage event and returns the handle. A session whose
  /// connection the opening refused (the data server's revision) makes none: ApiConnectionException,
  /// as its node calls.
  uint64_t makeModuleFromFactory(const ModuleFactory& factory);
  /// Forgets the handle and ends the module: its threads stop and are waited for, with the saves asked
  /// for. Then rethrows the failure its threads had handed over before, else the one the module still
  /// held (a failed setting, a save that failed); the module has ended either way.
  void clearModule(uint64_t handle);
  /// As `clearModule`, but without looking at carried failures, which go with the module; an unknown
  /// handle does nothing. For owners that must let go of a module whatever else happened.
  void releaseModule(uint64_t handle);
  /// Restarts the module's thread when it has ended, then executes.
  void executeModule(uint64_t handle);
  void finishModule(uint64_t handle);
  bool moduleFinished(uint64_t handle);
  void triggerModule(uint64_t handle);
  double moduleProgress(uint64_t handle);
  void saveModule(uint64_t handle, const std::string& fileName);
  void readModuleInto(uint64_t handle, CoreNodeTree& tree);
  void readModule(uint64_t handle, const std::string& path);
  void selectNextModuleNode(uint64_t handle, std::string& path, QVValueType_enum& type, uint64_t& chunkCount);
  std::pair<std::string, std::shared_ptr<qvNode>> getModuleCurrentNode(uint64_t handle);
  PointerRepository& getModulePointerRepository(uint64_t handle);
  CoreNodeTree getModuleTree(uint64_t handle, const std::string& path);
  double getModuleDouble(uint64_t handle, const std::string& path);
  int64_t getModuleInt(uint64_t handle, const std::string& path);
  std::string getModuleString(uint64_t handle, const std::string& path);
  /// As `getModuleString`, shared with the module rather than copied: a program text may be long.
  std::shared_ptr<const std::string> getModuleSharedString(uint64_t handle, const std::string& path);
  /// Copies the vector parameter's bytes into the buffer and stores its element type and count; a
  /// buffer smaller than the bytes gets the needed size in `bufferSize`, count 0 and ApiLengthException.
  void getModuleVector(uint64_t handle, const std::string& path, void* buffer, uint32_t& bufferSize,
                       QVVectorElementType_enum& elementType, uint32_t& elementCount);
  void subscribeModule(uint64_t handle, const std::string& path);
  void unsubscribeModule(uint64_t handle, const std::string& path);
  std::vector<std::string> listModuleNodes(uint64_t handle, const std::string& path, uint32_t flags);
  std::string listModuleNodesJSON(uint64_t handle, const std::string& path, uint32_t flags);
  /// The readable description of the module parameters below the path.
  std::string moduleHelp(uint64_t handle, const std::string& path);

  // Module parameter setters: an unknown handle is "Illegal module handle encountered in attempt to
  // set parameter '<path>'."; a failure the module carries is rethrown after the value was set.

  void setModuleDouble(uint64_t handle, const std::string& path, double value);
  void setModuleInt(uint64_t handle, const std::string& path, int64_t value);
  void setModuleString(uint64_t handle, const std::string& path, std::string value);
  void setModuleComplex(uint64_t handle, const std::string& path, const std::complex<double>& value);
  /// The elements are copied into a vector value of their type first; an unknown element type is
  /// QVTypeMismatchException "Unknown vector element type <n>", also for an unknown handle.
  void setModuleVector(uint64_t handle, const std::string& path, const void* data, QVVectorElementType_enum elementType,
                       uint64_t count);

 private:
  /// The module with its carrier, after the carrier's oldest failure was rethrown; both keep living
  /// while the caller uses them, even when another thread clears the handle.
  std::shared_ptr<RegisteredModule> findModule(uint64_t handle);
  std::shared_ptr<RegisteredModule> moduleToSet(uint64_t handle, const std::string& path);
  /// Asks every module to stop (in ascending handle order).
  void requestModulesStop();
  /// The call lock, the way to wait for it, and whether the session is being destroyed: shared with
  /// the callers that wait, so that one still waiting when the session goes finds out without it.
  struct CallTurns {
    std::recursive_mutex mutex;
    TurnWait wait = nullptr;
    /// Read without the lock by `close`, which must not wait for the turn of a session that has ended.
    std::atomic<bool> closed{false};
  };

  /// The call lock, taken by every public operation (again on the same thread when one calls another).
  /// A caller that has to wait does so through the turn wait; ApiConnectionException when the session
  /// was destroyed meanwhile.
  std::unique_lock<std::recursive_mutex> lockCalls() const;
  /// The state under the call lock; ApiConnectionException when the session was never opened.
  Held<ApiSessionImpl> state();
  /// One pass of waiting for module threads: asks every module to stop and releases the stopped ones,
  /// logging the failures they carry; true when none is left.
  bool reapChildThreads();
  /// Repeats `reapChildThreads` every 100 ms until it returns true.
  void waitForChildThreads();
  /// Writes one usage record naming the last connected device and the process's client name.
  void reportUsage(UsageObjectType type);

  std::shared_ptr<CallTurns> turns_ = std::make_shared<CallTurns>();
  std::unique_ptr<ApiSessionImpl> state_;
  /// The process that made the session: a child made by `fork` has a copy of it, without the modules'
  /// threads and with the parent's connection.
  const uint32_t process_;
};

}  // namespace vexal

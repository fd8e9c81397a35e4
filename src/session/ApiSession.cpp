// ApiSession lifecycle: opening with the server-revision check, connecting, disconnecting, the
// logging of the failures that ended modules carry, and usage events.
#include "session/ApiSession.h"

#include <chrono>
#include <thread>

#include <boost/exception/diagnostic_information.hpp>

#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/platform/Platform.h"
#include "foundation/utilities/VersionInfo.h"
#include "nodes/NodePath.h"
#include "session/ApiSessionImpl.h"
#include "session/ClientName.h"
#include "session/ProcessEnd.h"
#include "session/SessionModule.h"

namespace vexal {
namespace {

constexpr auto kReapInterval = std::chrono::milliseconds(100);

/// The oldest data server this library works with.
const VersionInfo kMinimumServerVersion(0, 0, 15729);

void refuseOldServer(ClientSession& session) {
  const auto revision = static_cast<uint32_t>(session.getInt(NodePath("/qv/about/revision")));
  if (VersionInfo::fromRevisionNumber(revision) < kMinimumServerVersion)
    VEXAL_THROW(QVException("The Data Server version is below " + kMinimumServerVersion.toString() +
                            ". Please update the Tessaline Data Server."));
}

/// Asks a module to stop. Its queued settings are flushed first, which may fail; shutting down goes on
/// regardless, so the failure is only logged.
void stopModule(SessionModule& module) {
  try {
    module.requestStop();
  } catch (const std::exception& e) {
    VEXAL_LOG(warning) << "While stopping a module: " << e.what();
  }
}

/// Takes the oldest failure out of the carrier and logs it; false when there was none. Only logged: a
/// failure of a module's thread is reported, never thrown, while shutting down.
bool logCarriedFailure(exception::ExceptionCarrier& carrier) {
  const boost::exception_ptr failure = carrier.pop();
  if (!failure) return false;
  try {
    boost::rethrow_exception(failure);
  } catch (const QVException& e) {
    VEXAL_LOG(error) << "Child Thread " << e.describe();
  } catch (...) {
    VEXAL_LOG(error) << "Non-QV exception in child thread:\n" << boost::current_exception_diagnostic_information();
  }
  return true;
}

/// Usage events are telemetry: a write that fails must not turn a successful connect (or device
/// connect) into a failure, so the failure is logged and the operation goes on.
void writeUsageEvent(ClientSession& session, const std::string& text) {
  try {
    session.writeUsageEvent(text);
  } catch (const std::exception& e) {
    VEXAL_LOG(warning) << "Could not write the usage event: " << e.what();
  }
}

/// Connects the state's client session; whenever that opens a connection anew, or the opening of this
/// connection did not get through before, the data server's revision is checked and the opening usage
/// event reported, so that every connection a connect returns has passed the whole opening.
void openConnection(ApiSessionImpl& state) {
  ClientSession& session = state.clientSession;
  if (session.connect()) state.openingDone = false;
  if (state.openingDone) return;
  if (session.supportsServerRevisionCheck()) {
    try {
      refuseOldServer(session);
    } catch (...) {
      // A connection the opening refused is no connection: later calls say so until a connect succeeds.
      session.disconnect();
      throw;
    }
  }
  if (session.supportsUsageEvent())
    writeUsageEvent(session,
                    "{\"apiLevel_" + std::to_string(static_cast<int32_t>(state.moduleApiLevel)) + "\":\"open\"}");
  state.openingDone = true;
}

}  // namespace

ApiSession::ApiSession() : process_(platform::currentProcessId()) { process_end::add(*this); }

ApiSession::~ApiSession() {
  process_end::leaving(*this);
  close();
  process_end::left(*this);
}

void ApiSession::close() noexcept {
  if (turns_->closed.load()) return;
  if (platform::currentProcessId() != process_) {
    // Stopping the modules would wait for ever for threads only the parent has, and a disconnect would
    // speak on the parent's connection: the child leaves its copy as it is.
    turns_->closed.store(true);
    (void)state_.release();
    return;
  }
  try {
    const auto lock = lockCalls();
    // A caller waiting for its turn gets it only after this close: it must not go on.
    if (turns_->closed.exchange(true)) return;
    try {
      std::this_thread::sleep_for(kReapInterval);
      waitForChildThreads();
      disconnect();
    } catch (const std::exception& e) {
      VEXAL_LOG(debug) << "Exception caught while closing an ApiSession: " << e.what();
    } catch (...) {
      // Closing must not throw; anything else that reached here is only worth a record.
      VEXAL_LOG(debug) << "Exception caught while closing an ApiSession: "
                       << boost::current_exception_diagnostic_information();
    }
    // Modules left behind by a failure above end with the state.
    state_.reset();
  } catch (...) {
    // Another thread closed the session while this one waited for its turn.
  }
}

std::unique_lock<std::recursive_mutex> ApiSession::lockCalls() const {
  std::unique_lock lock(turns_->mutex, std::try_to_lock);
  if (lock.owns_lock()) return lock;
  // The thread inside may end the session while this one waits: from here on only the turns are used.
  const std::shared_ptr<CallTurns> turns = turns_;
  if (turns->wait != nullptr) {
    turns->wait([&lock] { lock.lock(); });
  } else {
    lock.lock();
  }
  if (turns->closed) {
    lock.unlock();
    VEXAL_THROW(ApiConnectionException());
  }
  return lock;
}

ApiSession::Held<ApiSessionImpl> ApiSession::state() {
  auto lock = lockCalls();
  if (!state_) VEXAL_THROW(ApiConnectionException());
  return Held<ApiSessionImpl>(std::move(lock), *state_);
}

ApiSession::Held<ClientSession> ApiSession::clientSession() {
  auto lock = lockCalls();
  if (!state_) VEXAL_THROW(ApiConnectionException());
  return Held<ClientSession>(std::move(lock), state_->clientSession);
}

void ApiSession::openSession(const std::string& host, uint16_t port, const ClientConnectionFactory& factory,
                             QVAPIVersion_enum apiLevel, const std::string& clientName) {
  const auto lock = lockCalls();
  // A session opened now would outlive the end of the sessions, and its threads the process's objects.
  if (turns_->closed.load() || process_end::ending()) VEXAL_THROW(ApiConnectionException());
  state_ = std::make_unique<ApiSessionImpl>(host, port, factory, apiLevel, clientName);
  openConnection(*state_);
}

void ApiSession::connect() {
  // The modules' failures are theirs: each waits for its own module's next call.
  openConnection(*state());
}

bool ApiSession::isOpenFor(const std::string& host, uint16_t port, QVAPIVersion_enum apiLevel) {
  const auto lock = lockCalls();
  return state_ && state_->host == host && state_->port == port && state_->apiLevel == apiLevel;
}

void ApiSession::disconnect() {
  const auto lock = lockCalls();
  requestModulesStop();
  std::this_thread::sleep_for(kReapInterval);
  waitForChildThreads();
  if (state_) state_->clientSession.disconnect();
}

QVAPIVersion_enum ApiSession::getConnectionAPILevel() { return state()->clientSession.getConnectionAPILevel(); }

bool ApiSession::reapChildThreads() {
  if (!state_) return true;
  std::map<uint64_t, std::shared_ptr<RegisteredModule>> running;
  for (const auto& [handle, entry] : state_->modules) {
    stopModule(*entry->module);
    if (!entry->module->isStopped()) {
      running.emplace(handle, entry);
    } else {
      // The module goes with its handle: what it had not named yet is logged.
      while (logCarriedFailure(*entry->failures)) {
      }
    }
  }
  // The stopped modules are released here; each waits for its thread as it goes.
  state_->modules.swap(running);
  running.clear();
  return state_->modules.empty();
}

void ApiSession::requestModulesStop() {
  if (!state_) return;
  for (const auto& entry : state_->modules) stopModule(*entry.second->module);
}

void ApiSession::waitForChildThreads() {
  while (!reapChildThreads()) {
    std::this_thread::sleep_for(kReapInterval);
    VEXAL_LOG(debug) << "Waiting for child threads to terminate in ApiSession.";
  }
}

void ApiSession::reportUsage(UsageObjectType type) {
  const Held<ApiSessionImpl> s = state();
  const std::string device = s->lastDevice.empty() ? "UnknownDevice" : s->lastDevice;
  writeUsageEvent(s->clientSession, recordUsage(device, getClientName(), type, UsageAction::open));
}

}  // namespace vexal

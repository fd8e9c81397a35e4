// Handle creation, the registry of live handles, and the handle's session and texts.
#include "capi/ConnectionHolder.h"

#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>

#include "capi/CallerText.h"
#include "discovery/CoreDefaultDeviceConnectivity.h"
#include "foundation/Exceptions.h"
#include "session/ApiSession.h"
#include "session/ProcessEnd.h"

namespace vexal::capi {
namespace {

/// The live handles by their values, each with the registry's share of it. A value is looked up, never
/// read through, so a destroyed or foreign one is not touched at all. Values are counted from the last
/// one given: the counter would need centuries to come round.
struct HandleRegistry {
  std::mutex mutex;
  std::unordered_map<QVConnection, std::shared_ptr<ConnectionHolder>> handles;
  uintptr_t lastValue = 0;
};

HandleRegistry& registry() {
  // Never destroyed, so that handles used or destroyed during process exit still find it.
  static auto* instance = new HandleRegistry;
  return *instance;
}

/// The registry's share of a live handle; null for anything else.
std::shared_ptr<ConnectionHolder> registered(QVConnection conn) {
  auto& r = registry();
  const std::lock_guard lock(r.mutex);
  const auto found = r.handles.find(conn);
  return found == r.handles.end() ? nullptr : found->second;
}

}  // namespace

ConnectionHolder::ConnectionHolder() = default;
ConnectionHolder::~ConnectionHolder() = default;

ConnectionHolder* ConnectionHolder::create() noexcept {
  try {
    std::shared_ptr<ConnectionHolder> holder(new ConnectionHolder, [](ConnectionHolder* h) { delete h; });
    auto& r = registry();
    const std::lock_guard lock(r.mutex);
    holder->handle_ = reinterpret_cast<QVConnection>(++r.lastValue);
    r.handles.emplace(holder->handle_, holder);
    return holder.get();
  } catch (const std::exception&) {
    // Only a failed allocation can get here; the caller reports it as such.
    return nullptr;
  }
}

bool ConnectionHolder::destroy(QVConnection conn) noexcept {
  // The process's end has ended the session already; what is left goes with the process.
  if (conn == nullptr || process_end::ending()) return false;
  std::shared_ptr<ConnectionHolder> holder;
  {
    auto& r = registry();
    const std::lock_guard lock(r.mutex);
    const auto found = r.handles.find(conn);
    if (found == r.handles.end()) return false;
    holder = std::move(found->second);
    r.handles.erase(found);
    // Under the registry's lock: a caller that found the handle registered sees this once it has its turn.
    holder->destroyed_.store(true);
  }
  // The call inside finishes first; callers still waiting find the handle destroyed when their turn comes.
  const std::lock_guard turn(holder->calls_);
  holder->keptStrings_.clear();
  holder->lastError_.clear();
  holder->connectivity_.reset();
  // The session's destructor stops its modules, waits for their threads and never throws.
  holder->session_.reset();
  // The memory goes with the last share: this one, or that of a caller still waiting for its turn.
  return true;
}

HeldHandle validHandle(QVConnection conn) noexcept {
  // Once the process ends, a call of another thread would go on into objects the exit destroys (its
  // error's text, the log): every handle is invalid from then on, and the refusal touches nothing.
  if (conn == nullptr || process_end::ending()) return {};
  std::shared_ptr<ConnectionHolder> holder = registered(conn);
  if (!holder) return {};
  // Taken outside the registry's lock: a long call on one handle must not hold up the others.
  HeldHandle held(std::move(holder));
  if (held->destroyed_.load()) return {};
  return held;
}

ApiSession& ConnectionHolder::session() {
  if (!session_) session_ = std::make_unique<ApiSession>();
  return *session_;
}

void ConnectionHolder::resetSession() { session_.reset(); }

CoreDefaultDeviceConnectivity& ConnectionHolder::connectivity() {
  if (!connectivity_) connectivity_ = std::make_unique<CoreDefaultDeviceConnectivity>();
  return *connectivity_;
}

void ConnectionHolder::useConnectivity(std::unique_ptr<CoreDefaultDeviceConnectivity> connectivity) {
  connectivity_ = std::move(connectivity);
}

void ConnectionHolder::getLastError(char* buffer, uint64_t bufferSize) const {
  if (!copyTextWithNul(lastError_, buffer, bufferSize)) VEXAL_THROW(ApiLengthException());
}

std::pair<bool, std::string&> ConnectionHolder::keepString(const std::string& key) {
  auto [position, inserted] = keptStrings_.try_emplace(key);
  return {!inserted, position->second};
}

}  // namespace vexal::capi

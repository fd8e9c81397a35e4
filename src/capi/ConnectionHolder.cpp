// Handle creation, the registry of live handles, and the handle's session and texts.
#include "capi/ConnectionHolder.h"

#include <mutex>
#include <new>
#include <unordered_set>

#include "capi/CallerText.h"
#include "discovery/CoreDefaultDeviceConnectivity.h"
#include "foundation/Exceptions.h"
#include "session/ApiSession.h"

namespace vexal::capi {
namespace {

/// The live handles. Checking membership, instead of reading the tag through the caller's pointer,
/// keeps a destroyed or foreign handle from being read at all.
struct HandleRegistry {
  std::mutex mutex;
  std::unordered_set<const ConnectionHolder*> handles;
};

HandleRegistry& registry() {
  // Never destroyed, so that handles used or destroyed during process exit still find it.
  static auto* instance = new HandleRegistry;
  return *instance;
}

}  // namespace

ConnectionHolder::ConnectionHolder() = default;
ConnectionHolder::~ConnectionHolder() = default;

ConnectionHolder* ConnectionHolder::create() noexcept {
  auto* holder = new (std::nothrow) ConnectionHolder;
  if (holder == nullptr) return nullptr;
  try {
    auto& r = registry();
    const std::lock_guard lock(r.mutex);
    r.handles.insert(holder);
  } catch (const std::exception&) {
    // Only a failed allocation of the registry can get here; the caller reports it as such.
    delete holder;
    return nullptr;
  }
  return holder;
}

void ConnectionHolder::destroy(HeldHandle held) noexcept {
  ConnectionHolder* holder = held.holder_;
  {
    auto& r = registry();
    const std::lock_guard lock(r.mutex);
    r.handles.erase(holder);
  }
  holder->magic_ = 0;
  holder->keptStrings_.clear();
  holder->lastError_.clear();
  holder->connectivity_.reset();
  // The session's destructor stops its modules, waits for their threads and never throws.
  holder->session_.reset();
  // Unregistered: no later call gets this far. The lock goes before the mutex it belongs to.
  held.lock_.unlock();
  delete holder;
}

HeldHandle validHandle(QVConnection conn) noexcept {
  if (conn == nullptr) return {};
  auto* holder = reinterpret_cast<ConnectionHolder*>(conn);
  {
    auto& r = registry();
    const std::lock_guard lock(r.mutex);
    if (r.handles.count(holder) == 0 || holder->magic_ != ConnectionHolder::kHandleTag) return {};
  }
  // Taken outside the registry's lock: a long call on one handle must not hold up the others.
  return HeldHandle(holder);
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

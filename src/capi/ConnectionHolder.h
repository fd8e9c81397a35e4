// The object behind a C handle: its session, discovery service, last error text and the strings handed to the caller.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>

#include "qvAPI.h"

namespace vexal {
class ApiSession;
class CoreDefaultDeviceConnectivity;
}  // namespace vexal

namespace vexal::capi {

class HeldHandle;

/// What a `QVConnection` names. The session is made by the first call that needs it and
/// discarded when a connect fails; the handle owns it and everything else inside. The registry of
/// live handles and every call that uses one share its ownership: a destroyed handle's memory goes
/// only when the last call that reached it has let go.
class ConnectionHolder {
 public:
  /// A new registered handle, or null when memory is short.
  static ConnectionHolder* create() noexcept;
  /// Unregisters the handle at once, so that calls that come later or still wait for their turn find
  /// none (QV_ERROR_CONNECTION); then waits for the turn of the call inside, ends the session and
  /// clears the handle. False (and nothing done) for a null, destroyed or foreign handle, and for every
  /// handle once the process has begun to end.
  static bool destroy(QVConnection conn) noexcept;

  /// The caller's value of the handle: a number, never an address, that no other handle of the process
  /// had or will have, so that a value kept after its destroy never reaches a later handle.
  QVConnection handle() const { return handle_; }

  /// The session, made (unconnected) when the slot is empty.
  ApiSession& session();
  /// Destroys the session; the next `session()` makes a fresh one.
  void resetSession();

  /// The device connectivity service, made with the product's discovery settings when the slot is
  /// empty; it lives until the handle is destroyed.
  CoreDefaultDeviceConnectivity& connectivity();
  /// Puts a service into the empty slot (tests hand in one that searches only on loopback).
  void useConnectivity(std::unique_ptr<CoreDefaultDeviceConnectivity> connectivity);

  void setLastError(std::string text) noexcept { lastError_ = std::move(text); }
  /// Copies the last error and its NUL; throws ApiLengthException when the text has bufferSize
  /// characters or more.
  void getLastError(char* buffer, uint64_t bufferSize) const;

  /// Inserts the key with an empty value unless present; whether it was present, and the value
  /// (whose characters a caller may receive by address until `clearStrings`).
  std::pair<bool, std::string&> keepString(const std::string& key);
  /// Removes one kept string (one whose value could not be computed).
  void forgetString(const std::string& key) { keptStrings_.erase(key); }
  void clearStrings() { keptStrings_.clear(); }

 private:
  ConnectionHolder();
  ~ConnectionHolder();

  QVConnection handle_ = nullptr;
  /// Held by a call for its whole length: calls on one handle from several threads take turns.
  std::recursive_mutex calls_;
  /// Set when `destroy` unregistered the handle: a call that gets its turn afterwards does nothing.
  std::atomic<bool> destroyed_{false};
  std::unique_ptr<ApiSession> session_;
  std::unique_ptr<CoreDefaultDeviceConnectivity> connectivity_;
  std::string lastError_;
  std::unordered_map<std::string, std::string> keptStrings_;

  friend HeldHandle validHandle(QVConnection conn) noexcept;
  friend class HeldHandle;
};

/// A live handle held for one call: until it goes, calls on the same handle from other threads
/// wait. A caller inside the session, its discovery service or the handle's texts is alone there.
/// It owns a share of the handle, so the handle outlives the call even when another thread destroys it.
class HeldHandle {
 public:
  HeldHandle() = default;
  explicit operator bool() const { return holder_ != nullptr; }
  ConnectionHolder* operator->() const { return holder_.get(); }
  ConnectionHolder& operator*() const { return *holder_; }

 private:
  explicit HeldHandle(std::shared_ptr<ConnectionHolder> holder) : holder_(std::move(holder)), lock_(holder_->calls_) {}

  // Declared first, so that the turn is given up before the share of the handle.
  std::shared_ptr<ConnectionHolder> holder_;
  std::unique_lock<std::recursive_mutex> lock_;

  friend HeldHandle validHandle(QVConnection conn) noexcept;
  friend class ConnectionHolder;
};

/// The holder of a live handle made by `ConnectionHolder::create`, held for the call once it is this
/// caller's turn; empty for a null, destroyed or foreign pointer, and for a handle destroyed while the
/// caller waited for its turn; empty for every handle once the process has begun to end (the end of
/// its sessions). Live handles are looked up in a registry, so the pointer is never read unless it is
/// one of them.
HeldHandle validHandle(QVConnection conn) noexcept;

}  // namespace vexal::capi

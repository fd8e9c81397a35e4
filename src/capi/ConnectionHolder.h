// The object behind a C handle: its session, discovery service, last error text and the strings handed to the caller.
#pragma once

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

/// What a `QVConnection` points to. The session is made by the first call that needs it and
/// discarded when a connect fails; the handle owns it and everything else inside.
class ConnectionHolder {
 public:
  /// The tag of a live handle.
  static constexpr uint32_t kHandleTag = 0x5156434E;

  /// A new registered handle, or null when memory is short.
  static ConnectionHolder* create() noexcept;
  /// Unregisters the handle, clears its tag and frees it with its session.
  static void destroy(HeldHandle holder) noexcept;

  QVConnection handle() { return reinterpret_cast<QVConnection>(this); }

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

  // The tag comes first: a live handle's first 32-bit word is kHandleTag.
  uint32_t magic_ = kHandleTag;
  /// Held by a call for its whole length: calls on one handle from several threads take turns.
  std::recursive_mutex calls_;
  std::unique_ptr<ApiSession> session_;
  std::unique_ptr<CoreDefaultDeviceConnectivity> connectivity_;
  std::string lastError_;
  std::unordered_map<std::string, std::string> keptStrings_;

  friend HeldHandle validHandle(QVConnection conn) noexcept;
  friend class HeldHandle;
};

/// A live handle held for one call: until it goes, calls on the same handle from other threads
/// wait. A caller inside the session, its discovery service or the handle's texts is alone there.
class HeldHandle {
 public:
  HeldHandle() = default;
  explicit operator bool() const { return holder_ != nullptr; }
  ConnectionHolder* operator->() const { return holder_; }
  ConnectionHolder& operator*() const { return *holder_; }

 private:
  explicit HeldHandle(ConnectionHolder* holder) : holder_(holder), lock_(holder->calls_) {}

  ConnectionHolder* holder_ = nullptr;
  std::unique_lock<std::recursive_mutex> lock_;

  friend HeldHandle validHandle(QVConnection conn) noexcept;
  friend class ConnectionHolder;
};

/// The holder of a live handle made by `ConnectionHolder::create`, held for the call; empty for a
/// null, destroyed or foreign pointer. Live handles are looked up in a registry, so the pointer is
/// never read unless it is one of them.
HeldHandle validHandle(QVConnection conn) noexcept;

}  // namespace vexal::capi

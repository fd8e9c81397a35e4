// The exception barrier of the C interface: every failure of a call's work becomes a result code
// and a last-error text, and no exception leaves an exported function.
#pragma once

#include <string>

#include "capi/CallerText.h"
#include "capi/FunctionRef.h"
#include "qvAPI.h"

namespace vexal {
class ApiSession;
class CoreDefaultDeviceConnectivity;
}  // namespace vexal

namespace vexal::capi {

/// Runs the work and returns 0, or the code of the exception it threw: a `ClientException` (not
/// logged) or another `QVException` (logged at error) gives its own code, `std::bad_alloc`
/// 0x8002, another standard exception and anything else 0x8000 (all logged). The message ("Unknown
/// error" for a non-standard exception) goes to errorText when it is given.
QVResult_enum guardedCall(FunctionRef<void()> work, std::string* errorText) noexcept;

/// Runs the work on the handle's session (made when the handle has none) through `guardedCall`
/// and makes the failure's message, or the empty text, the handle's last error. A null or
/// invalid handle gives 0x800C and changes nothing.
QVResult_enum apiExceptionBarrier(QVConnection conn, FunctionRef<void(ApiSession&)> work) noexcept;

/// The barrier in its discovery form: the work gets the handle's device connectivity service
/// (made when the handle has none). A null or invalid handle gives 0x801F, as it does to every
/// discovery function.
QVResult_enum apiExceptionBarrier(QVConnection conn, FunctionRef<void(CoreDefaultDeviceConnectivity&)> work) noexcept;

/// The barrier for work on one node path: a null path gives 0x801F before anything else, and the
/// work receives the session and the caller's path text.
template <class Work>
QVResult_enum pathBarrier(QVConnection conn, const char* path, Work&& work) noexcept {
  if (path == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return apiExceptionBarrier(conn, [&](ApiSession& session) { work(session, inputText(path)); });
}

}  // namespace vexal::capi

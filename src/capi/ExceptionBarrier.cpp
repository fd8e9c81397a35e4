// Exception-to-code translation with the logging of unexpected failures.
#include "capi/ExceptionBarrier.h"

#include <new>

#include <boost/exception/diagnostic_information.hpp>

#include "capi/ConnectionHolder.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "session/ProcessEnd.h"

namespace vexal::capi {
namespace {

/// Records a failure from inside a catch clause: logs the current exception under the heading
/// unless there is none, and leaves the message for the caller. Nothing here may throw.
QVResult_enum failure(int32_t code, const char* message, std::string* errorText, const char* heading) noexcept {
  // A call that ends with the process logs nothing: the exit destroys the log with the static objects.
  if (heading != nullptr && !process_end::ending()) {
    try {
      VEXAL_LOG(error) << heading << boost::current_exception_diagnostic_information(true);
    } catch (...) {
      // Logging failed (memory is short); the code still tells the caller what happened.
    }
  }
  if (errorText != nullptr) {
    try {
      *errorText = message;
    } catch (...) {
      // No memory for the message: the code alone is reported, with an empty last error.
      errorText->clear();
    }
  }
  // A failure never reads as success, whatever code its exception carries (a server's status of 0).
  return static_cast<QVResult_enum>(code == QV_SUCCESS ? QV_ERROR_GENERAL : code);
}

}  // namespace

QVResult_enum guardedCall(FunctionRef<void()> work, std::string* errorText) noexcept {
  try {
    work();
    return QV_SUCCESS;
  } catch (const ClientException& e) {
    return failure(e.errorCode(), e.what(), errorText, nullptr);
  } catch (const QVException& e) {
    return failure(e.errorCode(), e.what(), errorText, "Caught QVException:\n");
  } catch (const std::bad_alloc& e) {
    return failure(QV_ERROR_MALLOC, e.what(), errorText, "Caught std::bad_alloc exception:\n");
  } catch (const std::exception& e) {
    return failure(QV_ERROR_GENERAL, e.what(), errorText, "Caught std exception:\n");
  } catch (...) {
    return failure(QV_ERROR_GENERAL, "Unknown error", errorText, "Caught unknown exception:\n");
  }
}

namespace {

/// Runs work on the part of a valid handle that `part` gives, keeping the failure text as the
/// handle's last error; an invalid handle gives `invalidHandle`.
template <class Part, class Work>
QVResult_enum barrierOn(QVConnection conn, Part part, Work& work, QVResult_enum invalidHandle) noexcept {
  const HeldHandle holder = validHandle(conn);
  if (!holder) return invalidHandle;
  std::string errorText;
  const QVResult_enum code = guardedCall([&] { work(part(*holder)); }, &errorText);
  holder->setLastError(std::move(errorText));
  return code;
}

}  // namespace

QVResult_enum apiExceptionBarrier(QVConnection conn, FunctionRef<void(ApiSession&)> work) noexcept {
  return barrierOn(
      conn, [](ConnectionHolder& holder) -> ApiSession& { return holder.session(); }, work, QV_ERROR_CONNECTION);
}

QVResult_enum apiExceptionBarrier(QVConnection conn, FunctionRef<void(CoreDefaultDeviceConnectivity&)> work) noexcept {
  return barrierOn(
      conn, [](ConnectionHolder& holder) -> CoreDefaultDeviceConnectivity& { return holder.connectivity(); }, work,
      QV_ERROR_INVALID_ARGUMENT);
}

}  // namespace vexal::capi

// Exported functions that make, end and question a handle.
#include "capi/ConnectionHolder.h"
#include "capi/ExceptionBarrier.h"
#include "qvAPI.h"

using vexal::capi::ConnectionHolder;

// Creates and destroys connection handles and reads their last error, answering with result codes;
// a new handle is written to the caller's variable just when creation succeeds, so a failure
// leaves that variable as it was.
extern "C" QVAPI_EXPORT QVResult_enum qvAPIInit(QVConnection* conn) noexcept {
  if (conn == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  ConnectionHolder* holder = ConnectionHolder::create();
  if (holder == nullptr) return QV_ERROR_MALLOC;
  *conn = holder->handle();
  return QV_SUCCESS;
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIDestroy(QVConnection conn) noexcept {
  return ConnectionHolder::destroy(conn) ? QV_SUCCESS : QV_ERROR_INVALID_ARGUMENT;
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIGetLastError(QVConnection conn, char* buffer, uint32_t bufferSize) noexcept {
  if (buffer == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  const vexal::capi::HeldHandle holder = vexal::capi::validHandle(conn);
  if (!holder) return QV_ERROR_INVALID_ARGUMENT;
  // The barrier gets no error text here, so a failure while copying gives a code without replacing
  // the stored last error.
  return vexal::capi::guardedCall([&] { holder->getLastError(buffer, bufferSize); }, nullptr);
}

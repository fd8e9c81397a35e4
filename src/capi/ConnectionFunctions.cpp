// Exported functions that connect a handle's session and manage the devices of the data server.
#include <cstring>
#include <string>

#include "capi/CallerText.h"
#include "capi/ConnectionHolder.h"
#include "capi/ExceptionBarrier.h"
#include "connection/ClientConnection.h"
#include "foundation/utilities/FilesystemUtil.h"
#include "qvAPI.h"
#include "session/ApiSession.h"
#include "session/ClientName.h"

namespace {

using vexal::ApiSession;
using vexal::capi::apiExceptionBarrier;
using vexal::capi::inputText;

/// The one implementation this library offers.
constexpr const char* kImplementationName = "qvAPI_Core";

/// Opens the handle's session at the level; a failed open discards the session so that the next call
/// starts with a fresh one. A session already open for the same host, port and level is connected
/// again as Python's `connect()` does: a lost or closed connection is opened anew with the whole opening,
/// and the modules stay, running or not, each with the failure it has not named yet; a failed reconnect
/// (with the text of a first connect) leaves them for the next one.
QVResult_enum connectC(QVConnection conn, const char* hostname, uint16_t port, QVAPIVersion_enum apiLevel) {
  bool opening = false;
  const QVResult_enum code = apiExceptionBarrier(conn, [&](ApiSession& session) {
    vexal::initUtf8PathLocale();
    vexal::setClientName("C");
    const std::string host = inputText(hostname);
    opening = !session.isOpenFor(host, port, apiLevel);
    // Module factories get no client name of the entry's own, as from the Python entry.
    if (opening) session.openSession(host, port, vexal::binmsgConnectionFactory(), apiLevel, "");
    session.connect();
  });
  if (code != QV_SUCCESS && opening) {
    if (const auto holder = vexal::capi::validHandle(conn)) holder->resetSession();
  }
  return code;
}

}  // namespace

extern "C" QVAPI_EXPORT QVResult_enum qvAPIConnect(QVConnection conn, const char* hostname, uint16_t port) noexcept {
  if (hostname == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return connectC(conn, hostname, port, QV_API_VERSION_1);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIConnectEx(QVConnection conn, const char* hostname, uint16_t port,
                                                     QVAPIVersion_enum apiLevel, const char* implementation) noexcept {
  if (hostname == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  if (implementation != nullptr && std::strcmp(implementation, kImplementationName) != 0) return QV_ERROR_CONNECTION;
  return connectC(conn, hostname, port, apiLevel);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIDisconnect(QVConnection conn) noexcept {
  return apiExceptionBarrier(conn, [](ApiSession& session) { session.disconnect(); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIListImplementations(char* implementations, uint32_t bufferSize) noexcept {
  if (implementations == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  // The buffer must exceed the name's length plus one.
  if (bufferSize <= std::strlen(kImplementationName) + 1) return QV_ERROR_LENGTH;
  return vexal::capi::guardedCall(
      [&] { vexal::capi::copyTextWithNul(kImplementationName, implementations, bufferSize); }, nullptr);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIGetConnectionAPILevel(QVConnection conn,
                                                                 QVAPIVersion_enum* apiLevel) noexcept {
  if (apiLevel == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return apiExceptionBarrier(conn, [&](ApiSession& session) { *apiLevel = session.getConnectionAPILevel(); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIConnectDevice(QVConnection conn, const char* deviceSerial,
                                                         const char* deviceInterface,
                                                         const char* interfaceParams) noexcept {
  if (deviceSerial == nullptr || deviceInterface == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return apiExceptionBarrier(conn, [&](ApiSession& session) {
    session.connectDevice(inputText(deviceSerial), inputText(deviceInterface),
                          interfaceParams == nullptr ? std::string() : inputText(interfaceParams));
  });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIDisconnectDevice(QVConnection conn, const char* deviceSerial) noexcept {
  return apiExceptionBarrier(conn, [&](ApiSession& session) {
    session.disconnectDevice(deviceSerial == nullptr ? std::string() : inputText(deviceSerial));
  });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIUpdateDevices(QVConnection conn) noexcept {
  return apiExceptionBarrier(conn, [](ApiSession& session) { session.updateDevices(); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIEchoDevice(QVConnection conn, const char* deviceSerial) noexcept {
  if (deviceSerial == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return apiExceptionBarrier(conn, [&](ApiSession& session) { session.echoDevice(inputText(deviceSerial)); });
}

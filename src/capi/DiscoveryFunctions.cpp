// Exported discovery functions: find devices and read their discovery properties through the handle.
#include <boost/algorithm/string/join.hpp>

#include "capi/CallerText.h"
#include "capi/ConnectionHolder.h"
#include "capi/ExceptionBarrier.h"
#include "discovery/CoreDefaultDeviceConnectivity.h"
#include "qvAPI.h"

namespace vexal::capi {
namespace {

/// Key of the id that qvAPIDiscoveryFind hands out.
const std::string kDeviceIdKey = "reserved/deviceId";

/// Key of a kept text that belongs to one device: what the text is, then the device id in the
/// service's normal form, so that one device's text is never handed out for another and every
/// spelling of an id finds the same entry. The NUL separator cannot occur in the caller's texts.
std::string deviceTextKey(const std::string& what, const std::string& deviceId) {
  std::string key = what;
  key += '\0';
  key += CoreDefaultDeviceConnectivity::normalizedDeviceId(deviceId);
  return key;
}

/// The kept text under `key`, computed by `compute` when it is not kept yet. A computation that
/// fails leaves no entry behind, so the next call asks again instead of returning an empty text.
template <class Compute>
const std::string& keptText(ConnectionHolder& holder, const std::string& key, Compute compute) {
  auto [present, value] = holder.keepString(key);
  if (!present) {
    try {
      value = compute();
    } catch (...) {
      holder.forgetString(key);
      throw;
    }
  }
  return value;
}

/// Runs the work of a function that checks its handle itself and hands out a kept text: through
/// guardedCall, after which the failure's text (or the empty text) is the handle's last error.
template <class Work>
QVResult_enum keptTextCall(ConnectionHolder& holder, Work work) noexcept {
  std::string errorText;
  const QVResult_enum code = guardedCall([&] { work(); }, &errorText);
  holder.setLastError(std::move(errorText));
  return code;
}

}  // namespace
}  // namespace vexal::capi

using vexal::CoreDefaultDeviceConnectivity;
using vexal::capi::ConnectionHolder;
using vexal::capi::inputText;

extern "C" QVAPI_EXPORT QVResult_enum qvAPIDiscoveryFind(QVConnection conn, const char* deviceAddress,
                                                         const char** deviceId) noexcept {
  const vexal::capi::HeldHandle holder = vexal::capi::validHandle(conn);
  if (!holder || deviceAddress == nullptr || deviceId == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return vexal::capi::keptTextCall(*holder, [&] {
    holder->clearStrings();
    std::string id = holder->connectivity().find(inputText(deviceAddress));
    std::string& kept = holder->keepString(vexal::capi::kDeviceIdKey).second;
    kept = std::move(id);
    *deviceId = kept.c_str();
  });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIDiscoveryFindAll(QVConnection conn, char* deviceIds,
                                                            uint32_t bufferSize) noexcept {
  if (deviceIds == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  std::string list;
  const QVResult_enum code = vexal::capi::apiExceptionBarrier(conn, [&](CoreDefaultDeviceConnectivity& connectivity) {
    list = boost::algorithm::join(connectivity.findAll(), "\n");
  });
  if (code != QV_SUCCESS) return code;
  return vexal::capi::copyTextWithNul(list, deviceIds, bufferSize) ? QV_SUCCESS : QV_ERROR_LENGTH;
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIDiscoveryGet(QVConnection conn, const char* deviceId,
                                                        const char** propsJSON) noexcept {
  const vexal::capi::HeldHandle holder = vexal::capi::validHandle(conn);
  if (!holder || deviceId == nullptr || propsJSON == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return vexal::capi::keptTextCall(*holder, [&] {
    const std::string id = inputText(deviceId);
    const std::string& json = vexal::capi::keptText(*holder, vexal::capi::deviceTextKey("reserved/json", id),
                                                    [&] { return holder->connectivity().getAsJson(id); });
    *propsJSON = json.c_str();
  });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIDiscoveryGetValueI(QVConnection conn, const char* deviceId,
                                                              const char* propName, int64_t* value) noexcept {
  if (deviceId == nullptr || propName == nullptr || value == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return vexal::capi::apiExceptionBarrier(conn, [&](CoreDefaultDeviceConnectivity& connectivity) {
    *value = connectivity.getPropInteger(inputText(deviceId), inputText(propName));
  });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIDiscoveryGetValueS(QVConnection conn, const char* deviceId,
                                                              const char* propName, const char** value) noexcept {
  const vexal::capi::HeldHandle holder = vexal::capi::validHandle(conn);
  if (!holder || deviceId == nullptr || propName == nullptr || value == nullptr) {
    return QV_ERROR_INVALID_ARGUMENT;
  }
  return vexal::capi::keptTextCall(*holder, [&] {
    const std::string id = inputText(deviceId);
    const std::string name = inputText(propName);
    const std::string& text = vexal::capi::keptText(*holder, vexal::capi::deviceTextKey("property:" + name, id),
                                                    [&] { return holder->connectivity().getPropString(id, name); });
    *value = text.c_str();
  });
}

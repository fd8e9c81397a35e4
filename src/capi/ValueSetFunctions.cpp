// Exported functions that write node values: plain, synchronous, asynchronous and transactional.
#include <complex>
#include <string>
#include <vector>

#include "capi/CallerText.h"
#include "capi/ExceptionBarrier.h"
#include "qvAPI.h"
#include "session/ApiSession.h"

namespace {

using vexal::ApiSession;
using vexal::capi::apiExceptionBarrier;
using vexal::capi::inputText;
using vexal::capi::pathBarrier;
using Path = const std::string&;

std::vector<uint8_t> byteVector(const uint8_t* bytes, uint32_t length) { return {bytes, bytes + length}; }

QVVectorElementType_enum elementTypeOf(uint8_t elementType) {
  return static_cast<QVVectorElementType_enum>(elementType);
}

}  // namespace

extern "C" QVAPI_EXPORT QVResult_enum qvAPISetValueD(QVConnection conn, const char* path, double value) noexcept {
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { s.setDouble(p, value); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPISetValueI(QVConnection conn, const char* path, int64_t value) noexcept {
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { s.setInt(p, value); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPISetComplexData(QVConnection conn, const char* path, double real,
                                                          double imag) noexcept {
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { s.setComplex(p, {real, imag}); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPISetValueB(QVConnection conn, const char* path, const uint8_t* bytes,
                                                     uint32_t length) noexcept {
  if (bytes == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { s.setByte(p, byteVector(bytes, length)); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPISetValueString(QVConnection conn, const char* path,
                                                          const char* str) noexcept {
  if (str == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { s.setString(p, inputText(str)); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPISetValueStringUnicode(QVConnection conn, const char* path,
                                                                 const wchar_t* str) noexcept {
  if (str == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { s.setString(p, inputText(str)); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPISetVector(QVConnection conn, const char* path, const void* vectorPtr,
                                                     uint8_t elementType, uint64_t numElements) noexcept {
  if (vectorPtr == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return pathBarrier(conn, path,
                     [&](ApiSession& s, Path p) { s.setVector(p, vectorPtr, elementTypeOf(elementType), numElements); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPISyncSetValueD(QVConnection conn, const char* path, double* value) noexcept {
  if (value == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { *value = s.syncSetDouble(p, *value); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPISyncSetValueI(QVConnection conn, const char* path, int64_t* value) noexcept {
  if (value == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { *value = s.syncSetInt(p, *value); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPISyncSetValueB(QVConnection conn, const char* path, uint8_t* buffer,
                                                         uint32_t* length, uint32_t bufferSize) noexcept {
  if (buffer == nullptr || length == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  std::vector<uint8_t> bytes;
  const QVResult_enum code = pathBarrier(conn, path, [&](ApiSession& s, Path p) {
    bytes = byteVector(buffer, *length);
    s.syncSetByte(p, bytes);
  });
  if (code != QV_SUCCESS) return code;
  return vexal::capi::deliver(bytes.data(), bytes.size(), buffer, length, bufferSize);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPISyncSetValueString(QVConnection conn, const char* path,
                                                              const char* str) noexcept {
  if (str == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { s.syncSetString(p, inputText(str)); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPISyncSetValueStringUnicode(QVConnection conn, const char* path,
                                                                     const wchar_t* str) noexcept {
  if (str == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { s.syncSetString(p, inputText(str)); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIAsyncSetDoubleData(QVConnection conn, const char* path,
                                                              double value) noexcept {
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { s.asyncSetDouble(p, value); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIAsyncSetIntegerData(QVConnection conn, const char* path,
                                                               int64_t value) noexcept {
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { s.asyncSetInt(p, value); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIAsyncSetByteArray(QVConnection conn, const char* path,
                                                             const uint8_t* bytes, uint32_t length) noexcept {
  if (bytes == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { s.asyncSetByte(p, byteVector(bytes, length)); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIAsyncSetString(QVConnection conn, const char* path,
                                                          const char* str) noexcept {
  if (str == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { s.asyncSetString(p, inputText(str)); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIAsyncSetStringUnicode(QVConnection conn, const char* path,
                                                                 const wchar_t* str) noexcept {
  if (str == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { s.asyncSetString(p, inputText(str)); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIBeginTransaction(QVConnection conn) noexcept {
  return apiExceptionBarrier(conn, [](ApiSession& s) { s.beginTransaction(); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIEndTransaction(QVConnection conn) noexcept {
  return apiExceptionBarrier(conn, [](ApiSession& s) { s.endTransaction(); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPITransactionalSetDouble(QVConnection conn, const char* path,
                                                                  double value) noexcept {
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { s.transactionalSetDouble(p, value); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPITransactionalSetInt(QVConnection conn, const char* path,
                                                               int64_t value) noexcept {
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { s.transactionalSetInt(p, value); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPITransactionalSetComplex(QVConnection conn, const char* path, double real,
                                                                   double imag) noexcept {
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { s.transactionalSetComplex(p, {real, imag}); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPITransactionalSetBytes(QVConnection conn, const char* path,
                                                                 const uint8_t* bytes, uint32_t length) noexcept {
  if (bytes == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return pathBarrier(conn, path,
                     [&](ApiSession& s, Path p) { s.transactionalSetByte(p, byteVector(bytes, length)); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPITransactionalSetVector(QVConnection conn, const char* path,
                                                                  const void* vectorPtr, uint8_t elementType,
                                                                  uint64_t numElements) noexcept {
  if (vectorPtr == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) {
    s.transactionalSetVector(p, vectorPtr, elementTypeOf(elementType), numElements);
  });
}

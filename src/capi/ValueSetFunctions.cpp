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
using Bytes = std::vector<uint8_t>;

// Pointer to a session method that takes a path and one value and returns nothing. A reference is
// spelled out in the argument, as in `Setter<const Bytes&>`, so that the type matches the method's
// signature exactly. Methods that return the value they set do not fit, which is why
// `qvAPISyncSetValueD` and `qvAPISyncSetValueI` call the session themselves.
template <class Value>
using Setter = void (ApiSession::*)(const std::string&, Value);

/// A number written by one of the session's setters.
template <class Value>
QVResult_enum setNumber(QVConnection conn, const char* path, Value value, Setter<Value> set) {
  // Plain, asynchronous and transactional writes differ only in the method passed as `set`;
  // argument handling stays the same for them.
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { (s.*set)(p, value); });
}

/// A complex value written by one of the session's setters.
QVResult_enum setComplex(QVConnection conn, const char* path, double real, double imag,
                         Setter<const std::complex<double>&> set) {
  // The braces build a temporary complex number that lives until the setter returns.
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { (s.*set)(p, {real, imag}); });
}

/// A narrow or wide text of the caller written by one of the session's text setters.
template <class Char>
QVResult_enum setText(QVConnection conn, const char* path, const Char* text, Setter<const std::string&> set) {
  // Refused before the conversion, which needs a text to read. An empty text is not null and is
  // written as such.
  if (text == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  // The overload of `inputText` follows from Char, and both give the text the setters take. The
  // converted text is a temporary, so a setter that finishes its work later has to keep a copy of
  // its own.
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { (s.*set)(p, inputText(text)); });
}

/// The caller's bytes written by one of the session's byte setters.
QVResult_enum setBytes(QVConnection conn, const char* path, const uint8_t* bytes, uint32_t length,
                       Setter<const Bytes&> set) {
  // Null is refused even with a length of 0; an empty value is written with a valid pointer and
  // length 0.
  if (bytes == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  // The range is copied into a vector, so the session never sees the caller's pointer and the
  // caller may reuse the memory once the call returns. The copy is made inside the barrier, where
  // a failed allocation becomes a result code.
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { (s.*set)(p, Bytes(bytes, bytes + length)); });
}

/// The caller's vector written by `setVector` or `transactionalSetVector`.
QVResult_enum setVector(QVConnection conn, const char* path, const void* data, uint8_t elementType, uint64_t count,
                        void (ApiSession::*set)(const std::string&, const void*, QVVectorElementType_enum, uint64_t)) {
  if (data == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  // Unlike `setBytes`, this passes the caller's memory on without a copy, so it must hold `count`
  // elements of the given type for the whole call. The cast only changes the type of the number;
  // which element types are accepted is decided by the session.
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) {
    (s.*set)(p, data, static_cast<QVVectorElementType_enum>(elementType), count);
  });
}

}  // namespace

extern "C" QVAPI_EXPORT QVResult_enum qvAPISetValueD(QVConnection conn, const char* path, double value) noexcept {
  // The explicit `<double>` fixes the setter's signature instead of leaving it to deduction from
  // two arguments.
  return setNumber<double>(conn, path, value, &ApiSession::setDouble);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPISetValueI(QVConnection conn, const char* path, int64_t value) noexcept {
  return setNumber<int64_t>(conn, path, value, &ApiSession::setInt);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPISetComplexData(QVConnection conn, const char* path, double real,
                                                          double imag) noexcept {
  return setComplex(conn, path, real, imag, &ApiSession::setComplex);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPISetValueB(QVConnection conn, const char* path, const uint8_t* bytes,
                                                     uint32_t length) noexcept {
  return setBytes(conn, path, bytes, length, &ApiSession::setByte);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPISetValueString(QVConnection conn, const char* path,
                                                          const char* str) noexcept {
  // The narrow and the wide function name the same session method, since `setText` has converted
  // the text by then.
  return setText(conn, path, str, &ApiSession::setString);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPISetValueStringUnicode(QVConnection conn, const char* path,
                                                                 const wchar_t* str) noexcept {
  return setText(conn, path, str, &ApiSession::setString);
}

// The element type is a plain byte and the count has 64 bits here, whereas `qvAPIModSetVector`
// takes the enumeration and a count of 32 bits.
extern "C" QVAPI_EXPORT QVResult_enum qvAPISetVector(QVConnection conn, const char* path, const void* vectorPtr,
                                                     uint8_t elementType, uint64_t numElements) noexcept {
  return setVector(conn, path, vectorPtr, elementType, numElements, &ApiSession::setVector);
}

// `value` is both input and output: it holds the number to write and receives the one the session
// returns, which the caller should use from then on.
extern "C" QVAPI_EXPORT QVResult_enum qvAPISyncSetValueD(QVConnection conn, const char* path, double* value) noexcept {
  if (value == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  // The old number is read for the call and replaced only after it has returned, so a write that
  // throws leaves it as it was.
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { *value = s.syncSetDouble(p, *value); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPISyncSetValueI(QVConnection conn, const char* path, int64_t* value) noexcept {
  if (value == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { *value = s.syncSetInt(p, *value); });
}

// The buffer is used in both directions. On entry `*length` is the number of bytes to write, while
// `bufferSize` is the room for the answer; the buffer must hold at least `*length` bytes.
extern "C" QVAPI_EXPORT QVResult_enum qvAPISyncSetValueB(QVConnection conn, const char* path, uint8_t* buffer,
                                                         uint32_t* length, uint32_t bufferSize) noexcept {
  if (buffer == nullptr || length == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  std::vector<uint8_t> bytes;
  const QVResult_enum code = pathBarrier(conn, path, [&](ApiSession& s, Path p) {
    // The copy separates input from output, so that the delivery below can overwrite the buffer it
    // came from. With `*length` 3 and `bufferSize` 16, three bytes are taken and the other 13 are
    // ignored.
    bytes.assign(buffer, buffer + *length);
    // The vector is passed itself, not a temporary, and is delivered afterwards, so the caller
    // gets what it holds after this call.
    s.syncSetByte(p, bytes);
  });
  // On failure neither the buffer nor `*length` has been changed, so the caller can repeat the
  // call with the same arguments.
  if (code != QV_SUCCESS) return code;
  return vexal::capi::deliver(bytes.data(), bytes.size(), buffer, length, bufferSize);
}

// The text is const and there is no output buffer, so unlike the synchronous number and byte
// functions this one hands no value back.
extern "C" QVAPI_EXPORT QVResult_enum qvAPISyncSetValueString(QVConnection conn, const char* path,
                                                              const char* str) noexcept {
  return setText(conn, path, str, &ApiSession::syncSetString);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPISyncSetValueStringUnicode(QVConnection conn, const char* path,
                                                                     const wchar_t* str) noexcept {
  return setText(conn, path, str, &ApiSession::syncSetString);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIAsyncSetDoubleData(QVConnection conn, const char* path,
                                                              double value) noexcept {
  // Success means that the session's method returned without an error; this function gets no later
  // outcome to report.
  return setNumber<double>(conn, path, value, &ApiSession::asyncSetDouble);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIAsyncSetIntegerData(QVConnection conn, const char* path,
                                                               int64_t value) noexcept {
  return setNumber<int64_t>(conn, path, value, &ApiSession::asyncSetInt);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIAsyncSetByteArray(QVConnection conn, const char* path, const uint8_t* bytes,
                                                             uint32_t length) noexcept {
  // `setBytes` has copied the data before the session's method runs, so the caller need not keep
  // its buffer until the write is done.
  return setBytes(conn, path, bytes, length, &ApiSession::asyncSetByte);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIAsyncSetString(QVConnection conn, const char* path,
                                                          const char* str) noexcept {
  return setText(conn, path, str, &ApiSession::asyncSetString);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIAsyncSetStringUnicode(QVConnection conn, const char* path,
                                                                 const wchar_t* str) noexcept {
  return setText(conn, path, str, &ApiSession::asyncSetString);
}

// The transaction is state of the session, and nothing about it is stored here. The transactional
// setters below are meant to be called between this function and `qvAPIEndTransaction` on the same
// connection.
extern "C" QVAPI_EXPORT QVResult_enum qvAPIBeginTransaction(QVConnection conn) noexcept {
  return apiExceptionBarrier(conn, [](ApiSession& s) { s.beginTransaction(); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIEndTransaction(QVConnection conn) noexcept {
  return apiExceptionBarrier(conn, [](ApiSession& s) { s.endTransaction(); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPITransactionalSetDouble(QVConnection conn, const char* path,
                                                                  double value) noexcept {
  // No check for an open transaction is made at this level; the call goes to the session like a
  // plain write, only with another method.
  return setNumber<double>(conn, path, value, &ApiSession::transactionalSetDouble);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPITransactionalSetInt(QVConnection conn, const char* path,
                                                               int64_t value) noexcept {
  return setNumber<int64_t>(conn, path, value, &ApiSession::transactionalSetInt);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPITransactionalSetComplex(QVConnection conn, const char* path, double real,
                                                                   double imag) noexcept {
  // Real and imaginary part go to the session as one value in one call.
  return setComplex(conn, path, real, imag, &ApiSession::transactionalSetComplex);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPITransactionalSetBytes(QVConnection conn, const char* path,
                                                                 const uint8_t* bytes, uint32_t length) noexcept {
  return setBytes(conn, path, bytes, length, &ApiSession::transactionalSetByte);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPITransactionalSetVector(QVConnection conn, const char* path,
                                                                  const void* vectorPtr, uint8_t elementType,
                                                                  uint64_t numElements) noexcept {
  // The pointer reaches the session as it is, while `qvAPITransactionalSetBytes` passes a copy.
  // Any change that puts off the use of the data beyond this call has to copy the elements first.
  return setVector(conn, path, vectorPtr, elementType, numElements, &ApiSession::transactionalSetVector);
}

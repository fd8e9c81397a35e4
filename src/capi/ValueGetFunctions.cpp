// Exported functions that read one node value: numbers, samples, byte arrays and texts.
#include <complex>
#include <string>
#include <vector>

#include "capi/CallerText.h"
#include "capi/ExceptionBarrier.h"
#include "nodes/records/RecordFields.h"
#include "qvAPI.h"
#include "session/ApiSession.h"

namespace {

using vexal::ApiSession;
using vexal::capi::pathBarrier;
using Path = const std::string&;

/// Reads a sample with the session's reader and hands it to the caller only on success, so that a
/// failed read leaves the caller's sample as it was.
template <class Sample, class CSample>
QVResult_enum readSample(QVConnection conn, const char* path, CSample* value,
                         Sample (ApiSession::*read)(const std::string&)) {
  // Checked first, because the result is written through this pointer after the barrier has
  // returned.
  if (value == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  // The type is deduced from the reader's return type and must be default constructible, since it
  // exists before the read.
  Sample sample;
  // The reader is a pointer to a member function, so one body serves each kind of sample. A reader
  // must be a non-const method of the session that takes just the path.
  const QVResult_enum code = pathBarrier(conn, path, [&](ApiSession& s, Path p) { sample = (s.*read)(p); });
  // Converts the session's sample to the C structure. A new kind of sample needs a `toCSample`
  // overload whose result can be assigned to the caller's type.
  if (code == QV_SUCCESS) *value = vexal::toCSample(sample);
  return code;
}

}  // namespace

extern "C" QVAPI_EXPORT QVResult_enum qvAPIGetValueD(QVConnection conn, const char* path, double* value) noexcept {
  if (value == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  // The getter returns before the assignment, so a read that throws leaves the caller's number
  // unchanged.
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { *value = s.getDouble(p); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIGetValueI(QVConnection conn, const char* path, int64_t* value) noexcept {
  if (value == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { *value = s.getInt(p); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIGetComplexData(QVConnection conn, const char* path, double* real,
                                                          double* imag) noexcept {
  // Both parts are required; a caller interested in one of them still has to pass a place for the
  // other.
  if (real == nullptr || imag == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) {
    // One read supplies both parts, so they belong to the same value, and if it throws neither
    // output is written.
    const std::complex<double> value = s.getComplex(p);
    *real = value.real();
    *imag = value.imag();
  });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIGetDemodSample(QVConnection conn, const char* path,
                                                          QVDemodSample* value) noexcept {
  // Naming the reader is enough to fix both template types: the C type comes from `value`, the
  // session's type from the method.
  return readSample(conn, path, value, &ApiSession::getSample);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIGetDIOSample(QVConnection conn, const char* path,
                                                        QVDIOSample* value) noexcept {
  return readSample(conn, path, value, &ApiSession::getDIO);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIGetAuxInSample(QVConnection conn, const char* path,
                                                          QVAuxInSample* value) noexcept {
  return readSample(conn, path, value, &ApiSession::getAuxInSample);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIGetValueB(QVConnection conn, const char* path, uint8_t* buffer,
                                                     uint32_t* length, uint32_t bufferSize) noexcept {
  if (buffer == nullptr || length == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  // The bytes are read into a local, so the caller's buffer and length are not touched by a read
  // that fails.
  std::vector<uint8_t> bytes;
  const QVResult_enum code = pathBarrier(conn, path, [&](ApiSession& s, Path p) { bytes = s.getByte(p); });
  if (code != QV_SUCCESS) return code;
  // Bytes have no terminator, so the plain size is passed: 5 bytes count as 5, where a text of 5
  // characters counts as 6.
  return vexal::capi::deliver(bytes.data(), bytes.size(), buffer, length, bufferSize);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIGetValueString(QVConnection conn, const char* path, char* buffer,
                                                          uint32_t* length, uint32_t bufferSize) noexcept {
  if (buffer == nullptr || length == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  std::string text;
  const QVResult_enum code = pathBarrier(conn, path, [&](ApiSession& s, Path p) { text = s.getString(p); });
  if (code != QV_SUCCESS) return code;
  // The added one is for the terminating NUL, which `c_str()` provides; an empty text thus still
  // delivers one character.
  return vexal::capi::deliver(text.c_str(), text.size() + 1, buffer, length, bufferSize);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIGetValueStringUnicode(QVConnection conn, const char* path, wchar_t* buffer,
                                                                 uint32_t* length, uint32_t bufferSize) noexcept {
  if (buffer == nullptr || length == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  std::wstring text;
  // The conversion to wide characters runs inside the barrier because it allocates; outside it, an
  // exception would end the program at the noexcept boundary.
  const QVResult_enum code =
      pathBarrier(conn, path, [&](ApiSession& s, Path p) { text = vexal::capi::toWide(s.getString(p)); });
  if (code != QV_SUCCESS) return code;
  // The count is in `wchar_t` units, terminator included, and not in bytes.
  return vexal::capi::deliver(text.c_str(), text.size() + 1, buffer, length, bufferSize);
}

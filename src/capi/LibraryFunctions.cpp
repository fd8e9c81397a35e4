// Exported functions that need no handle: version values, the debug log, time-stamp conversion
// and memory image files.
#include <cstdint>

#include "capi/ExceptionBarrier.h"
#include "foundation/logging/LogRecord.h"
#include "foundation/logging/LogStartup.h"
#include "foundation/utilities/MemoryImageFile.h"
#include "qvAPI.h"
#include "session/LibraryVersion.h"
#include "session/ProcessEnd.h"

namespace {

/// Instrument clock ticks per second.
constexpr double kTimeStampTicksPerSecond = 210e6;

/// The log tag of the C interface.
constexpr const char* kLogTag = "qvAPI";

}  // namespace

extern "C" QVAPI_EXPORT QVResult_enum qvAPIGetRevision(uint32_t* revision) noexcept {
  if (revision == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  *revision = vexal::getApiRevision();
  return QV_SUCCESS;
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIGetVersion(const char** version) noexcept {
  if (version == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return vexal::capi::guardedCall([&] { *version = vexal::getApiVersion().c_str(); }, nullptr);
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIGetCommitHash(const char** commitHash) noexcept {
  if (commitHash == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return vexal::capi::guardedCall([&] { *commitHash = vexal::getCommitHash().c_str(); }, nullptr);
}

extern "C" QVAPI_EXPORT void qvAPISetDebugLevel(int32_t severity) noexcept {
  // The exit destroys the log with the static objects once the process has begun to end.
  if (vexal::process_end::ending()) return;
  // A failing start is reported on the standard error stream by the logging facade; the level is
  // set regardless and the function has no result to report it with.
  vexal::capi::guardedCall(
      [&] {
        vexal::logging::startLogging(kLogTag);
        vexal::logging::setLogLevel(static_cast<vexal::logging::Severity>(severity));
      },
      nullptr);
}

extern "C" QVAPI_EXPORT void qvAPIWriteDebugLog(int32_t severity, const char* message) noexcept {
  if (message == nullptr || vexal::process_end::ending()) return;
  vexal::capi::guardedCall(
      [&] {
        vexal::logging::LogRecord record(static_cast<vexal::logging::Severity>(severity));
        if (record) record.stream() << message;
      },
      nullptr);
}

extern "C" QVAPI_EXPORT double qvAPISecondsTimeStamp(uint64_t timeStamp) noexcept {
  return static_cast<double>(timeStamp) * (1.0 / kTimeStampTicksPerSecond);
}

extern "C" QVAPI_EXPORT QVResult_enum ReadMEMFile(const char* filename, char* buffer, int32_t bufferSize,
                                                  int32_t* bytesUsed) noexcept {
  if (buffer == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  int32_t code = QV_SUCCESS;
  const QVResult_enum guarded = vexal::capi::guardedCall(
      [&] { code = vexal::parseMemFile(filename, reinterpret_cast<uint8_t*>(buffer), bufferSize, bytesUsed); },
      nullptr);
  return guarded != QV_SUCCESS ? guarded : static_cast<QVResult_enum>(code);
}

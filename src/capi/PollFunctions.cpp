// Exported functions for subscriptions, polling into a caller's event, listing and synchronising.
#include <new>
#include <string>
#include <vector>

#include "capi/CallerText.h"
#include "capi/ExceptionBarrier.h"
#include "capi/ListingText.h"
#include "foundation/Exceptions.h"
#include "qvAPI.h"
#include "session/ApiSession.h"
#include "session/ProcessEnd.h"

namespace {

using vexal::ApiSession;
using vexal::capi::apiExceptionBarrier;
using vexal::capi::joinLines;
using vexal::capi::listInto;
using vexal::capi::pathBarrier;
using Path = const std::string&;

/// The end of the process ends a poll that waits: the end of its session waits for the poll's turn, and
/// the poll's thread would take it again at once with its next call.
void endWithProcess() {
  // The callback returns nothing, so an exception is its only way to stop the poll. It unwinds
  // through `pollEventRaw` to the barrier of `qvAPIPollDataEx`, and the caller gets an error code.
  // While the process is not ending the function just returns and the poll goes on.
  if (vexal::process_end::ending()) VEXAL_THROW(vexal::ApiConnectionException());
}

}  // namespace

extern "C" QVAPI_EXPORT QVResult_enum qvAPISubscribe(QVConnection conn, const char* path) noexcept {
  return pathBarrier(conn, path, [](ApiSession& s, Path p) { s.subscribe(p); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIUnSubscribe(QVConnection conn, const char* path) noexcept {
  return pathBarrier(conn, path, [](ApiSession& s, Path p) { s.unsubscribe(p); });
}

// The tag is handed to the session unchanged, and the result code covers only what the session
// does before its call returns.
extern "C" QVAPI_EXPORT QVResult_enum qvAPIAsyncSubscribe(QVConnection conn, const char* path, uint32_t tag) noexcept {
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { s.asyncSubscribe(p, tag); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIAsyncUnSubscribe(QVConnection conn, const char* path,
                                                            uint32_t tag) noexcept {
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { s.asyncUnsubscribe(p, tag); });
}

// There is no output parameter for the value: it is meant to arrive as an event, so success here
// does not yet deliver it.
extern "C" QVAPI_EXPORT QVResult_enum qvAPIGetValueAsPollData(QVConnection conn, const char* path) noexcept {
  return pathBarrier(conn, path, [](ApiSession& s, Path p) { s.getAsEvent(p); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIAsyncGetValueAsPollData(QVConnection conn, const char* path,
                                                                   uint32_t tag) noexcept {
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { s.asyncGetAsEvent(p, tag); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIPollDataEx(QVConnection conn, QVEvent* ev,
                                                      uint32_t timeOutMilliseconds) noexcept {
  if (ev == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  // The session fills the caller's event in place, without a local copy in between.
  // `endWithProcess` is passed along so that a long timeout cannot hold up the end of the process.
  return apiExceptionBarrier(conn, [&](ApiSession& s) { s.pollEventRaw(*ev, timeOutMilliseconds, endWithProcess); });
}

// The non-throwing `new` reports a lack of memory as null, which the caller has to check. No
// initialiser is given, so the fields should not be read before a poll has filled them.
extern "C" QVAPI_EXPORT QVEvent* qvAPIAllocateEventEx(void) noexcept { return new (std::nothrow) QVEvent; }

// Only for events from `qvAPIAllocateEventEx`, as `delete` must match its `new`. Null is allowed
// and does nothing.
extern "C" QVAPI_EXPORT void qvAPIDeallocateEventEx(QVEvent* ev) noexcept { delete ev; }

extern "C" QVAPI_EXPORT QVResult_enum qvAPIListNodes(QVConnection conn, const char* path, char* nodes,
                                                     uint32_t bufferSize, uint32_t flags) noexcept {
  // Joining happens inside the lambda, so its exceptions are handled like those of the session
  // call.
  return listInto(conn, path, nodes, bufferSize,
                  [&](ApiSession& s, Path p) { return joinLines(s.listNodes(p, flags)); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIListNodesJSON(QVConnection conn, const char* path, char* nodeProps,
                                                         uint32_t bufferSize, uint32_t flags) noexcept {
  return listInto(conn, path, nodeProps, bufferSize, [&](ApiSession& s, Path p) { return s.listNodesJSON(p, flags); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPISync(QVConnection conn) noexcept {
  return apiExceptionBarrier(conn, [](ApiSession& s) { s.sync(); });
}

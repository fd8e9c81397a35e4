/* Public C interface of the Quorvel client library: result codes, enumerations, event structures and functions. */
#ifndef QVAPI_H
#define QVAPI_H

#include <stddef.h>
#include <stdint.h>

#include "qvAPIEvents.h"
#include "qvAPIResult.h"
#include "qvAPITypes.h"

/* Functions of the shared library stay visible even when it is built with hidden visibility. */
#define QVAPI_EXPORT __attribute__((visibility("default")))

/* Every function returns normally: failures are result codes, never exceptions. */
#ifdef __cplusplus
#define QVAPI_NOEXCEPT noexcept
#else
#define QVAPI_NOEXCEPT
#endif

#ifdef __cplusplus
extern "C" {
#endif

QV_STATIC_ASSERT(sizeof(QVResult_enum) == 4, "result codes are 32-bit");
QV_STATIC_ASSERT(sizeof(QVValueType_enum) == 4, "value types are 32-bit");

/*
 * Gives the text and the class of a result code. *buffer receives the address of a text
 * that stays valid for the life of the process ("Unknown error code" for a code without
 * text of its own); when base is not null, *base receives the class: 0 success, 0x4000
 * warning (0x4000 to 0x4005), 0x8000 error. Needs no connection.
 * Returns QV_ERROR_INVALID_ARGUMENT when buffer is null, otherwise QV_SUCCESS.
 */
QVAPI_EXPORT QVResult_enum qvAPIGetError(QVResult_enum result, const char** buffer, int32_t* base) QVAPI_NOEXCEPT;

/*
 * Conventions of the functions below. Null pointer arguments give QV_ERROR_INVALID_ARGUMENT
 * before any work. A null, destroyed or foreign handle gives QV_ERROR_CONNECTION (but
 * QV_ERROR_INVALID_ARGUMENT to qvAPIDestroy, qvAPIGetLastError and the discovery functions); handle
 * values are never given out twice, so a destroyed one never reaches a later handle. Once the program
 * has begun to end (a return from main, or exit called on the main thread) the library has ended
 * every session, a poll that waits included: every handle is invalid from then on, and the debug
 * log's functions do nothing. A failure
 * gives the code of the library's error, and its message becomes the handle's last error
 * (qvAPIGetLastError); a successful call empties the last error. Texts passed in are read up
 * to their NUL but at most 65,536 bytes; wide texts are converted to UTF-8. Results that do
 * not fit the caller's buffer give QV_ERROR_LENGTH; where there is a length output it
 * receives the size needed. Calls on one handle from several threads take turns: each waits
 * until the call before it returned.
 */

/* The handle of one session with a data server. */
typedef struct QVConnectionProxy* QVConnection;

/* ---- Handle ---- */

/* Makes a new handle in *conn; it opens no connection yet. */
QVAPI_EXPORT QVResult_enum qvAPIInit(QVConnection* conn) QVAPI_NOEXCEPT;
/* Ends the handle: stops its session and frees it. An invalid handle gives QV_ERROR_INVALID_ARGUMENT. */
QVAPI_EXPORT QVResult_enum qvAPIDestroy(QVConnection conn) QVAPI_NOEXCEPT;
/* Copies the message of the handle's last failure (empty after a success) with its NUL; a
 * message of bufferSize characters or more gives QV_ERROR_LENGTH. An invalid handle gives
 * QV_ERROR_INVALID_ARGUMENT. */
QVAPI_EXPORT QVResult_enum qvAPIGetLastError(QVConnection conn, char* buffer, uint32_t bufferSize) QVAPI_NOEXCEPT;

/* ---- Connection, devices, version ---- */

/* Connects to the data server at API level 1. Success means a working connection: every connection
 * it opens checks the data server's revision and reports the usage event. On a handle whose session is
 * open for the same host, port and level it connects again where needed (a connection that was
 * disconnected, lost, or closed by the data server meanwhile is opened anew; one that works is left
 * alone) and keeps the modules, running or not, each with the failure it has not reported yet; a failed
 * connect keeps them too, with the code and text of a first connect (a data server that is not there:
 * "Could not connect to a Tessaline data server on host ..."). Otherwise it opens a new session, and
 * the modules of an earlier one end; a failed open discards the session, so the next call starts afresh. */
QVAPI_EXPORT QVResult_enum qvAPIConnect(QVConnection conn, const char* hostname, uint16_t port) QVAPI_NOEXCEPT;
/* As qvAPIConnect at the given level; implementation, when not null, must be "qvAPI_Core". */
QVAPI_EXPORT QVResult_enum qvAPIConnectEx(QVConnection conn, const char* hostname, uint16_t port,
                                          QVAPIVersion_enum apiLevel, const char* implementation) QVAPI_NOEXCEPT;
/* Ends every module of the handle (their handles become unknown) and closes the connection;
 * qvAPIConnect may open it again on the same handle. */
QVAPI_EXPORT QVResult_enum qvAPIDisconnect(QVConnection conn) QVAPI_NOEXCEPT;
/* Copies "qvAPI_Core"; bufferSize must be at least 12. */
QVAPI_EXPORT QVResult_enum qvAPIListImplementations(char* implementations, uint32_t bufferSize) QVAPI_NOEXCEPT;
/* The API level the connection runs at. */
QVAPI_EXPORT QVResult_enum qvAPIGetConnectionAPILevel(QVConnection conn, QVAPIVersion_enum* apiLevel) QVAPI_NOEXCEPT;
/* Asks the data server to connect a device over an interface; interfaceParams may be null. */
QVAPI_EXPORT QVResult_enum qvAPIConnectDevice(QVConnection conn, const char* deviceSerial, const char* deviceInterface,
                                              const char* interfaceParams) QVAPI_NOEXCEPT;
/* Asks the data server to release a device (a null serial is the empty one). */
QVAPI_EXPORT QVResult_enum qvAPIDisconnectDevice(QVConnection conn, const char* deviceSerial) QVAPI_NOEXCEPT;
/* Asks the data server to look for devices again. */
QVAPI_EXPORT QVResult_enum qvAPIUpdateDevices(QVConnection conn) QVAPI_NOEXCEPT;
/* Returns when a round trip through the device has completed; refused inside an open transaction (see
 * qvAPIBeginTransaction). */
QVAPI_EXPORT QVResult_enum qvAPIEchoDevice(QVConnection conn, const char* deviceSerial) QVAPI_NOEXCEPT;
/* The library's revision number (MMmmRRRRR). */
QVAPI_EXPORT QVResult_enum qvAPIGetRevision(uint32_t* revision) QVAPI_NOEXCEPT;
/* The library's version text ("YY.MM"); the text belongs to the library. */
QVAPI_EXPORT QVResult_enum qvAPIGetVersion(const char** version) QVAPI_NOEXCEPT;
/* The 40 hexadecimal digits of the source commit; the text belongs to the library. */
QVAPI_EXPORT QVResult_enum qvAPIGetCommitHash(const char** commitHash) QVAPI_NOEXCEPT;
/* Starts the library's log (tag "qvAPI") and sets its threshold: 0 trace .. 6 fatal. */
QVAPI_EXPORT void qvAPISetDebugLevel(int32_t severity) QVAPI_NOEXCEPT;
/* Writes one record into the library's log; nothing while the log is off or below its threshold. */
QVAPI_EXPORT void qvAPIWriteDebugLog(int32_t severity, const char* message) QVAPI_NOEXCEPT;
/* A time stamp in seconds for a clock of exactly 210 MHz: timeStamp / 210,000,000. Devices count
 * their time stamps with their own clock, often another one (60 MHz, for example): the double node
 * /<device>/system/properties/timebase gives the seconds of one tick of that device, by which
 * its time stamps are multiplied instead. */
QVAPI_EXPORT double qvAPISecondsTimeStamp(uint64_t timeStamp) QVAPI_NOEXCEPT;
/* Reads a memory image text file into buffer (zero-filled first); *bytesUsed, when bytesUsed
 * is not null, receives the number of bytes filled. QV_ERROR_FILE when the file cannot be
 * read, QV_ERROR_COMMAND on a syntax error, QV_ERROR_LENGTH when the data exceed the buffer. */
QVAPI_EXPORT QVResult_enum ReadMEMFile(const char* filename, char* buffer, int32_t bufferSize,
                                       int32_t* bytesUsed) QVAPI_NOEXCEPT;

/* ---- Reading values ----
 * A get the data server answers with a status instead of a value fails with that status (with QV_ERROR_COMMAND and
 * a last error that says so when the status is 0) and leaves the output as it was. */

QVAPI_EXPORT QVResult_enum qvAPIGetValueD(QVConnection conn, const char* path, double* value) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPIGetValueI(QVConnection conn, const char* path, int64_t* value) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPIGetComplexData(QVConnection conn, const char* path, double* real,
                                               double* imag) QVAPI_NOEXCEPT;
/* The sample is written only on success. */
QVAPI_EXPORT QVResult_enum qvAPIGetDemodSample(QVConnection conn, const char* path,
                                               QVDemodSample* value) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPIGetDIOSample(QVConnection conn, const char* path, QVDIOSample* value) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPIGetAuxInSample(QVConnection conn, const char* path,
                                               QVAuxInSample* value) QVAPI_NOEXCEPT;
/* *length receives the number of bytes; they are copied (no NUL) when bufferSize is enough. */
QVAPI_EXPORT QVResult_enum qvAPIGetValueB(QVConnection conn, const char* path, uint8_t* buffer, uint32_t* length,
                                          uint32_t bufferSize) QVAPI_NOEXCEPT;
/* *length receives the text's length plus one; the text is copied with its NUL when it fits. */
QVAPI_EXPORT QVResult_enum qvAPIGetValueString(QVConnection conn, const char* path, char* buffer, uint32_t* length,
                                               uint32_t bufferSize) QVAPI_NOEXCEPT;
/* As qvAPIGetValueString, counted in wide characters. */
QVAPI_EXPORT QVResult_enum qvAPIGetValueStringUnicode(QVConnection conn, const char* path, wchar_t* buffer,
                                                      uint32_t* length, uint32_t bufferSize) QVAPI_NOEXCEPT;

/* ---- Writing values ----
 * A write the data server refuses returns the server's status as the code, with the status's own text as the
 * last error ("QVAPIServerException with status code: 32787. Attempt to set a read-only node."). */

QVAPI_EXPORT QVResult_enum qvAPISetValueD(QVConnection conn, const char* path, double value) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPISetValueI(QVConnection conn, const char* path, int64_t value) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPISetComplexData(QVConnection conn, const char* path, double real,
                                               double imag) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPISetValueB(QVConnection conn, const char* path, const uint8_t* bytes,
                                          uint32_t length) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPISetValueString(QVConnection conn, const char* path, const char* str) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPISetValueStringUnicode(QVConnection conn, const char* path,
                                                      const wchar_t* str) QVAPI_NOEXCEPT;
/* elementType is a QVVectorElementType_enum; paths with "*" are refused. */
QVAPI_EXPORT QVResult_enum qvAPISetVector(QVConnection conn, const char* path, const void* vectorPtr,
                                          uint8_t elementType, uint64_t numElements) QVAPI_NOEXCEPT;
/* The synchronous forms return when the device applied the value; *value receives it. */
QVAPI_EXPORT QVResult_enum qvAPISyncSetValueD(QVConnection conn, const char* path, double* value) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPISyncSetValueI(QVConnection conn, const char* path, int64_t* value) QVAPI_NOEXCEPT;
/* Writes the first *length bytes of buffer; *length and buffer then receive the applied bytes. */
QVAPI_EXPORT QVResult_enum qvAPISyncSetValueB(QVConnection conn, const char* path, uint8_t* buffer, uint32_t* length,
                                              uint32_t bufferSize) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPISyncSetValueString(QVConnection conn, const char* path, const char* str) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPISyncSetValueStringUnicode(QVConnection conn, const char* path,
                                                          const wchar_t* str) QVAPI_NOEXCEPT;
/* The asynchronous forms send without waiting for a reply. */
QVAPI_EXPORT QVResult_enum qvAPIAsyncSetDoubleData(QVConnection conn, const char* path, double value) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPIAsyncSetIntegerData(QVConnection conn, const char* path, int64_t value) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPIAsyncSetByteArray(QVConnection conn, const char* path, const uint8_t* bytes,
                                                  uint32_t length) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPIAsyncSetString(QVConnection conn, const char* path, const char* str) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPIAsyncSetStringUnicode(QVConnection conn, const char* path,
                                                      const wchar_t* str) QVAPI_NOEXCEPT;
/* A transaction: the transactional writes after qvAPIBeginTransaction go out with the handle's
 * next request to the data server, or once they fill the send buffer, at the latest with
 * qvAPIEndTransaction; the server holds them until the end arrives, then applies them in order,
 * and qvAPIEndTransaction returns when the server confirmed that. The server answers no write inside a transaction
 * before its end, so while one is open the handle's plain, synchronous and vector writes (from any thread) are refused
 * at once with QV_ERROR_NOT_SUPPORTED and a last error that says why, and nothing is sent: use the transactional forms,
 * or end the transaction first. The same holds for a second qvAPIBeginTransaction (the server would drop the writes
 * queued before it) and for qvAPISync and qvAPIEchoDevice (they would return before the transaction's writes took
 * effect). Asynchronous writes wait for no answer and join the transaction; reads, subscriptions and polls go out as
 * usual. qvAPIEndTransaction with no transaction open (none begun, one ended already, or one a disconnect dropped with
 * its writes) applies nothing and fails with QV_ERROR_GENERAL and a last error that says so. */
QVAPI_EXPORT QVResult_enum qvAPIBeginTransaction(QVConnection conn) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPIEndTransaction(QVConnection conn) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPITransactionalSetDouble(QVConnection conn, const char* path,
                                                       double value) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPITransactionalSetInt(QVConnection conn, const char* path, int64_t value) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPITransactionalSetComplex(QVConnection conn, const char* path, double real,
                                                        double imag) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPITransactionalSetBytes(QVConnection conn, const char* path, const uint8_t* bytes,
                                                      uint32_t length) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPITransactionalSetVector(QVConnection conn, const char* path, const void* vectorPtr,
                                                       uint8_t elementType, uint64_t numElements) QVAPI_NOEXCEPT;

/* ---- Subscriptions, polling, listing ---- */

QVAPI_EXPORT QVResult_enum qvAPISubscribe(QVConnection conn, const char* path) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPIUnSubscribe(QVConnection conn, const char* path) QVAPI_NOEXCEPT;
/* The tag comes back in the QVAsyncReply event that answers the request. */
QVAPI_EXPORT QVResult_enum qvAPIAsyncSubscribe(QVConnection conn, const char* path, uint32_t tag) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPIAsyncUnSubscribe(QVConnection conn, const char* path, uint32_t tag) QVAPI_NOEXCEPT;
/* Asks the data server to send the node's value as an event, read by qvAPIPollDataEx. */
QVAPI_EXPORT QVResult_enum qvAPIGetValueAsPollData(QVConnection conn, const char* path) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPIAsyncGetValueAsPollData(QVConnection conn, const char* path,
                                                        uint32_t tag) QVAPI_NOEXCEPT;
/* Only the data of paths the handle subscribed to (or asked for with qvAPIGetValueAsPollData and
 * qvAPIAsyncGetValueAsPollData) is kept for polling: node data of any other path is dropped as it arrives.
 * What waits unpolled is bounded: once 10 s have passed since the last poll, the next call that waits for
 * the data server's answer, and the next transactional write inside an open transaction (which looks at
 * the socket at most every 0.5 s), drops it; so does any call once it reaches 1 GiB. The library's log
 * says so with a warning.
 * Waits at most timeOutMilliseconds for one event and fills ev with it; when none came ev has
 * value type 0 and count 0. An event holds at most QV_MAX_EVENT_SIZE (4 MiB) bytes of data and
 * cannot be grown: node data of a larger message give QV_ERROR_LENGTH, that message is dropped and
 * the next call goes on with the following one. */
QVAPI_EXPORT QVResult_enum qvAPIPollDataEx(QVConnection conn, QVEvent* ev, uint32_t timeOutMilliseconds) QVAPI_NOEXCEPT;
/* A new event buffer for qvAPIPollDataEx (uninitialised), or null without memory. */
QVAPI_EXPORT QVEvent* qvAPIAllocateEventEx(void) QVAPI_NOEXCEPT;
/* Frees an event buffer; null is ignored. */
QVAPI_EXPORT void qvAPIDeallocateEventEx(QVEvent* ev) QVAPI_NOEXCEPT;
/* The node paths below path (a comma-separated list) joined by newlines, with a NUL;
 * flags are QVListNodes_enum bits. A text of bufferSize characters or more gives
 * QV_ERROR_LENGTH and writes nothing, without telling the size needed: call again with a larger
 * buffer (twice the size, for example). A listing comes in one message of the data server, whose
 * length field keeps it below 4 GiB, so bufferSize can always be made large enough. */
QVAPI_EXPORT QVResult_enum qvAPIListNodes(QVConnection conn, const char* path, char* nodes, uint32_t bufferSize,
                                          uint32_t flags) QVAPI_NOEXCEPT;
/* As qvAPIListNodes (and grown the same way on QV_ERROR_LENGTH), the JSON description of the nodes. */
QVAPI_EXPORT QVResult_enum qvAPIListNodesJSON(QVConnection conn, const char* path, char* nodeProps, uint32_t bufferSize,
                                              uint32_t flags) QVAPI_NOEXCEPT;
/* Returns when every earlier write has taken effect on the devices; refused inside an open transaction
 * (see qvAPIBeginTransaction). */
QVAPI_EXPORT QVResult_enum qvAPISync(QVConnection conn) QVAPI_NOEXCEPT;

/* ---- Modules ----
 * A module is named by the handle qvAPIModCreate gives; it stays valid on this connection handle
 * until the module ends, and only these end it: qvAPIModClear, qvAPIDisconnect, a connect to another
 * host, port or level, and qvAPIDestroy. Then its handle is unknown ("No module found for the handle
 * specified."). A failure of the module's work, the loss of its own connection included, ends only
 * its thread: the module's next call reports it, once, whatever was called meanwhile (a connect
 * included), and qvAPIModExecute starts the thread again. Settings are applied by the module's own
 * thread: a later read of the same parameter sees them. Requests that need the module's thread wait
 * at most 5 seconds for it (a save, a read and the others alike, also while the data server stalls the
 * module's own connection: the text then says so), and not at all once the thread has ended. The text of
 * a time-out names the call and what became of it: withdrawn when the thread had not taken it (it never
 * happens later), under way when it had (it may still complete; a failure it meets later is reported by
 * the module's next call, which says whose failure it is). */

/* Creates a module of the named type (for example "sweep") and starts its thread; *handle is
 * written only on success. A handle whose connect the data server's revision check refused makes none
 * (QV_ERROR_CONNECTION, as its node calls). */
QVAPI_EXPORT QVResult_enum qvAPIModCreate(QVConnection conn, uint64_t* handle, const char* moduleType) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPIModSetDoubleData(QVConnection conn, uint64_t handle, const char* path,
                                                 double value) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPIModSetIntegerData(QVConnection conn, uint64_t handle, const char* path,
                                                  int64_t value) QVAPI_NOEXCEPT;
/* Sets a text parameter to exactly the length bytes of buffer. */
QVAPI_EXPORT QVResult_enum qvAPIModSetByteArray(QVConnection conn, uint64_t handle, const char* path,
                                                const uint8_t* buffer, uint32_t length) QVAPI_NOEXCEPT;
/* Sets a text parameter, or an integer parameter by one of its keywords. */
QVAPI_EXPORT QVResult_enum qvAPIModSetString(QVConnection conn, uint64_t handle, const char* path,
                                             const char* str) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPIModSetStringUnicode(QVConnection conn, uint64_t handle, const char* path,
                                                    const wchar_t* str) QVAPI_NOEXCEPT;
/* elementType is a QVVectorElementType_enum. */
QVAPI_EXPORT QVResult_enum qvAPIModSetVector(QVConnection conn, uint64_t handle, const char* path,
                                             const void* vectorPtr, QVVectorElementType_enum elementType,
                                             uint32_t numElements) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPIModGetInteger(QVConnection conn, uint64_t handle, const char* path,
                                              int64_t* value) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPIModGetDouble(QVConnection conn, uint64_t handle, const char* path,
                                             double* value) QVAPI_NOEXCEPT;
/* *length receives the text's length plus one; the text is copied with its NUL when it fits. */
QVAPI_EXPORT QVResult_enum qvAPIModGetString(QVConnection conn, uint64_t handle, const char* path, char* buffer,
                                             uint32_t* length, uint32_t bufferSize) QVAPI_NOEXCEPT;
/* As qvAPIModGetString, counted in wide characters. */
QVAPI_EXPORT QVResult_enum qvAPIModGetStringUnicode(QVConnection conn, uint64_t handle, const char* path,
                                                    wchar_t* buffer, uint32_t* length,
                                                    uint32_t bufferSize) QVAPI_NOEXCEPT;
/* Copies a vector parameter: *elementType always receives its type; when *bufferSize (bytes) is
 * too small it receives the size needed, *numElements 0, and QV_ERROR_LENGTH is returned. */
QVAPI_EXPORT QVResult_enum qvAPIModGetVector(QVConnection conn, uint64_t handle, const char* path, void* buffer,
                                             uint32_t* bufferSize, QVVectorElementType_enum* elementType,
                                             uint32_t* numElements) QVAPI_NOEXCEPT;
/* A path of the data server's tree is subscribed by the module's thread on its own connection; a
 * path of the module's parameters makes them part of reads. What the module cannot measure is refused,
 * named in the text (qvAPIGetLastError): a module that takes no subscribed nodes refuses every path,
 * the others a setting (which sends only its changes) and the streams they do not measure. A path of
 * several nodes refused in part names the nodes refused and what was kept ("... Kept: <paths>."). */
QVAPI_EXPORT QVResult_enum qvAPIModSubscribe(QVConnection conn, uint64_t handle, const char* path) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPIModUnSubscribe(QVConnection conn, uint64_t handle, const char* path) QVAPI_NOEXCEPT;
/* Starts the measurement (the module's thread again first when a failure or a lost connection ended it,
 * on a new connection after a loss). */
QVAPI_EXPORT QVResult_enum qvAPIModExecute(QVConnection conn, uint64_t handle) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPIModTrigger(QVConnection conn, uint64_t handle) QVAPI_NOEXCEPT;
/* *progress receives 0 to 1. */
QVAPI_EXPORT QVResult_enum qvAPIModProgress(QVConnection conn, uint64_t handle, double* progress) QVAPI_NOEXCEPT;
/* *finished receives 1 when the measurement has finished or the module's thread has ended (after a
 * failure, which the next call reports), else 0. */
QVAPI_EXPORT QVResult_enum qvAPIModFinished(QVConnection conn, uint64_t handle, int64_t* finished) QVAPI_NOEXCEPT;
QVAPI_EXPORT QVResult_enum qvAPIModFinish(QVConnection conn, uint64_t handle) QVAPI_NOEXCEPT;
/* Asks the module to save its results under fileName and returns once the module has taken the
 * results it holds (of a running measurement too; fileName then becomes save/filename, whose change
 * resets a running measurement); its background saver then writes the file, and the parameter
 * save/save reads 1 until every file is written. Each call makes a file of its own, also right after
 * an earlier one. A module whose thread has ended (a lost connection, a failure) saves what it holds
 * all the same. A module that does not save (it has no save/ parameters) refuses the save with the
 * text "The <module> module does not save: it has no save parameters. Nothing was saved.". A module
 * that holds no results (a read of a finished measurement takes them) refuses
 * the save with the text "Nothing to save: ..." (qvAPIGetLastError) and a logged warning; one whose
 * thread does not take the request within 5 seconds refuses it ("Timeout during save in ...
 * Nothing was saved.") and writes nothing. A name that would make a file or folder name longer than
 * 255 bytes is refused ("Cannot save as '<name>': ... Nothing was saved."). The failure of an earlier
 * save, written after its call returned, is returned once this save is made, with a text that names
 * that save and says that this one was made all the same. */
QVAPI_EXPORT QVResult_enum qvAPIModSave(QVConnection conn, uint64_t handle, const char* fileName) QVAPI_NOEXCEPT;
/* Takes a snapshot, for reading node by node, of the module's parameters below path, or with an
 * empty path of its results together with every parameter that changed since the last read, as
 * nodes under the parameters' own paths (qvAPIModUnSubscribe of a parameter path leaves it out of
 * such reads); it replaces the previous snapshot. */
QVAPI_EXPORT QVResult_enum qvAPIModRead(QVConnection conn, uint64_t handle, const char* path) QVAPI_NOEXCEPT;
/* Moves to the next node of the snapshot: its path (cut to bufferSize - 1 characters and a NUL,
 * QV_ERROR_LENGTH when cut; nothing is written when bufferSize is 0), value type and chunk count.
 * QV_WARNING_NOTFOUND after the last node or without a snapshot. */
QVAPI_EXPORT QVResult_enum qvAPIModNextNode(QVConnection conn, uint64_t handle, char* path, uint32_t bufferSize,
                                            QVValueType_enum* valueType, uint64_t* chunks) QVAPI_NOEXCEPT;
/* Converts chunk chunkIndex of the current node into a module event. *ev null asks for a new event;
 * an event of an earlier call is reused, or replaced by a larger one (*ev is updated). Events belong
 * to the module until qvAPIModEventDeallocate or qvAPIModClear. A node of vector data leaves *ev as
 * it is. */
QVAPI_EXPORT QVResult_enum qvAPIModGetChunk(QVConnection conn, uint64_t handle, uint64_t chunkIndex,
                                            QVModuleEvent** ev) QVAPI_NOEXCEPT;
/* Frees an event of the module; one it did not make gives QV_ERROR_GENERAL. */
QVAPI_EXPORT QVResult_enum qvAPIModEventDeallocate(QVConnection conn, uint64_t handle,
                                                   QVModuleEvent* ev) QVAPI_NOEXCEPT;
/* The module's parameter paths below path joined by newlines, with a NUL; a text of bufferSize
 * characters or more gives QV_ERROR_LENGTH and writes nothing: call again with a larger buffer,
 * as for qvAPIListNodes. */
QVAPI_EXPORT QVResult_enum qvAPIModListNodes(QVConnection conn, uint64_t handle, const char* path, char* nodes,
                                             uint32_t bufferSize, uint32_t flags) QVAPI_NOEXCEPT;
/* As qvAPIModListNodes, the parameters described as JSON. */
QVAPI_EXPORT QVResult_enum qvAPIModListNodesJSON(QVConnection conn, uint64_t handle, const char* path, char* nodeProps,
                                                 uint32_t bufferSize, uint32_t flags) QVAPI_NOEXCEPT;
/* Ends the module and forgets its handle: its threads and its own data-server connection end, after
 * its background saver has written the saves asked for. Returns the failure the module held (that of
 * its thread, else of a save or a setting), the module has ended all the same. */
QVAPI_EXPORT QVResult_enum qvAPIModClear(QVConnection conn, uint64_t handle) QVAPI_NOEXCEPT;

/* ---- Discovery ----
 * Finding instruments on the local networks needs no data-server connection. Every search listens
 * for the answers of data servers for two seconds. Texts handed out by address belong to the
 * handle: they stay valid until the next qvAPIDiscoveryFind on the same handle or its destruction.
 * A null, destroyed or foreign handle gives QV_ERROR_INVALID_ARGUMENT to every discovery function.
 * Unknown device ids give QV_ERROR_DEVICE_NOT_FOUND, property names of the wrong kind
 * QV_ERROR_COMMAND. */

/* The device id of the device that deviceAddress names (a serial such as "dev3000", a device host
 * name, or a host or IP address with ":port"), in *deviceId; searches unless the address names a
 * host. */
QVAPI_EXPORT QVResult_enum qvAPIDiscoveryFind(QVConnection conn, const char* deviceAddress,
                                              const char** deviceId) QVAPI_NOEXCEPT;
/* The ids of all devices that data servers report, sorted, joined by newlines, with a NUL; a list
 * of bufferSize characters or more gives QV_ERROR_LENGTH and writes nothing. */
QVAPI_EXPORT QVResult_enum qvAPIDiscoveryFindAll(QVConnection conn, char* deviceIds,
                                                 uint32_t bufferSize) QVAPI_NOEXCEPT;
/* All discovery properties of a device found earlier on this handle, as JSON text, in *propsJSON. */
QVAPI_EXPORT QVResult_enum qvAPIDiscoveryGet(QVConnection conn, const char* deviceId,
                                             const char** propsJSON) QVAPI_NOEXCEPT;
/* One integer or boolean discovery property ("serverport", "apilevel", "available", ...). */
QVAPI_EXPORT QVResult_enum qvAPIDiscoveryGetValueI(QVConnection conn, const char* deviceId, const char* propName,
                                                   int64_t* value) QVAPI_NOEXCEPT;
/* One text discovery property ("serveraddress", "devicetype", ...; lists joined by newlines) in
 * *value. */
QVAPI_EXPORT QVResult_enum qvAPIDiscoveryGetValueS(QVConnection conn, const char* deviceId, const char* propName,
                                                   const char** value) QVAPI_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* QVAPI_H */

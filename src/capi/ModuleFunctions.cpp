// Exported functions for modules: creation, parameters, subscriptions, running, reading results node
// by node and chunk by chunk, and clearing.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "capi/CallerText.h"
#include "capi/ExceptionBarrier.h"
#include "capi/ListingText.h"
#include "capi/ModuleEventConversion.h"
#include "foundation/utilities/PointerRepository.h"
#include "modules/kinds/ModuleKinds.h"
#include "nodes/qvNode.h"
#include "qvAPI.h"
#include "session/ApiSession.h"

namespace {

using vexal::ApiSession;
using vexal::capi::apiExceptionBarrier;
using vexal::capi::joinLines;
using vexal::capi::listInto;
using vexal::capi::pathBarrier;
using Path = const std::string&;

/// A text parameter read into a buffer of characters of type Char (its length plus one in *length).
template <class Char, class Convert>
QVResult_enum textInto(QVConnection conn, uint64_t handle, const char* path, Char* buffer, uint32_t* length,
                       uint32_t bufferSize, Convert convert) {
  // Both output pointers are needed even by a caller who wants just the length, and they are
  // checked before the session is entered.
  if (buffer == nullptr || length == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  // The module's own text, delivered without a copy of its own when no conversion is needed: a program
  // text may be tens of megabytes.
  std::shared_ptr<const std::basic_string<Char>> text;
  // The barrier runs the lambda before it returns, which is why capturing locals by reference
  // works here and in the functions below. The lambda only parks the text in a local, so a failed
  // read leaves the caller's buffer and length as they were. The shared pointer keeps the
  // characters alive for the copy that follows outside the barrier.
  const QVResult_enum code =
      pathBarrier(conn, path, [&](ApiSession& s, Path p) { text = convert(s.getModuleSharedString(handle, p)); });
  if (code != QV_SUCCESS) return code;
  // The count includes the NUL that `c_str()` guarantees and is in characters of type Char, not
  // bytes: "abc" passes 4 for narrow and wide text alike, an empty text passes 1.
  return vexal::capi::deliver(text->c_str(), text->size() + 1, buffer, length, bufferSize);
}

}  // namespace

// Makes a module of the named type in the session and hands out the handle that the other module
// functions take.
extern "C" QVAPI_EXPORT QVResult_enum qvAPIModCreate(QVConnection conn, uint64_t* handle,
                                                     const char* moduleType) noexcept {
  if (handle == nullptr || moduleType == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  // The handle goes to a local first, so the caller's variable changes only when the module was
  // made.
  uint64_t made = 0;
  // The name is converted inside the lambda, so that an exception from the conversion also ends as
  // a result code; one that escaped this noexcept function would terminate the program.
  const QVResult_enum code = apiExceptionBarrier(
      conn, [&](ApiSession& s) { made = vexal::makeModuleByName(s, vexal::capi::inputText(moduleType)); });
  if (code == QV_SUCCESS) *handle = made;
  return code;
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIModSetDoubleData(QVConnection conn, uint64_t handle, const char* path,
                                                            double value) noexcept {
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { s.setModuleDouble(handle, p, value); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIModSetIntegerData(QVConnection conn, uint64_t handle, const char* path,
                                                             int64_t value) noexcept {
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { s.setModuleInt(handle, p, value); });
}

// Bytes travel through the same session setter as text. The string is built from pointer and
// length, not up to a NUL, so zero bytes survive: 41 00 42 with length 3 gives a string of three
// characters. A length of 0 gives an empty string, but the buffer must still not be null.
extern "C" QVAPI_EXPORT QVResult_enum qvAPIModSetByteArray(QVConnection conn, uint64_t handle, const char* path,
                                                           const uint8_t* buffer, uint32_t length) noexcept {
  if (buffer == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) {
    s.setModuleString(handle, p, std::string(reinterpret_cast<const char*>(buffer), length));
  });
}

// The text carries no length, so it must end with a NUL. For data with zero bytes inside,
// `qvAPIModSetByteArray` is the function to use.
extern "C" QVAPI_EXPORT QVResult_enum qvAPIModSetString(QVConnection conn, uint64_t handle, const char* path,
                                                        const char* str) noexcept {
  if (str == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return pathBarrier(conn, path,
                     [&](ApiSession& s, Path p) { s.setModuleString(handle, p, vexal::capi::inputText(str)); });
}

// The wide pointer picks another overload of `inputText`; from there on the value takes the same
// way as a narrow text, through `setModuleString`.
extern "C" QVAPI_EXPORT QVResult_enum qvAPIModSetStringUnicode(QVConnection conn, uint64_t handle, const char* path,
                                                               const wchar_t* str) noexcept {
  if (str == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return pathBarrier(conn, path,
                     [&](ApiSession& s, Path p) { s.setModuleString(handle, p, vexal::capi::inputText(str)); });
}

// The caller's memory is passed on without a copy or a look at its contents. It must hold
// `numElements` elements of the given type until the call returns, and the pointer must not be
// null even for zero elements.
extern "C" QVAPI_EXPORT QVResult_enum qvAPIModSetVector(QVConnection conn, uint64_t handle, const char* path,
                                                        const void* vectorPtr, QVVectorElementType_enum elementType,
                                                        uint32_t numElements) noexcept {
  if (vectorPtr == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return pathBarrier(conn, path,
                     [&](ApiSession& s, Path p) { s.setModuleVector(handle, p, vectorPtr, elementType, numElements); });
}

// The assignment runs after the getter has returned, so a getter that throws leaves the caller's
// value untouched. `qvAPIModGetDouble` works the same way.
extern "C" QVAPI_EXPORT QVResult_enum qvAPIModGetInteger(QVConnection conn, uint64_t handle, const char* path,
                                                         int64_t* value) noexcept {
  if (value == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { *value = s.getModuleInt(handle, p); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIModGetDouble(QVConnection conn, uint64_t handle, const char* path,
                                                        double* value) noexcept {
  if (value == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { *value = s.getModuleDouble(handle, p); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIModGetString(QVConnection conn, uint64_t handle, const char* path,
                                                        char* buffer, uint32_t* length, uint32_t bufferSize) noexcept {
  // The converter returns the pointer it was given, so the module's text is copied just once, into
  // the caller's buffer.
  return textInto(conn, handle, path, buffer, length, bufferSize,
                  [](std::shared_ptr<const std::string> text) { return text; });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIModGetStringUnicode(QVConnection conn, uint64_t handle, const char* path,
                                                               wchar_t* buffer, uint32_t* length,
                                                               uint32_t bufferSize) noexcept {
  // A wide text has to be made anew. The new string is owned by the returned pointer alone and
  // lives in `textInto` until it has been delivered. As this runs within the barrier, running out
  // of memory here does not leave the function as an exception.
  return textInto(conn, handle, path, buffer, length, bufferSize, [](const std::shared_ptr<const std::string>& text) {
    return std::make_shared<const std::wstring>(vexal::capi::toWide(*text));
  });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIModGetVector(QVConnection conn, uint64_t handle, const char* path,
                                                        void* buffer, uint32_t* bufferSize,
                                                        QVVectorElementType_enum* elementType,
                                                        uint32_t* numElements) noexcept {
  if (buffer == nullptr || bufferSize == nullptr || elementType == nullptr || numElements == nullptr)
    return QV_ERROR_INVALID_ARGUMENT;
  // The session works on the caller's buffer and variables directly. Unlike `textInto`, nothing is
  // held back in locals, so this function does not itself ensure that the outputs stay unchanged
  // when the read fails.
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) {
    s.getModuleVector(handle, p, buffer, *bufferSize, *elementType, *numElements);
  });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIModSubscribe(QVConnection conn, uint64_t handle, const char* path) noexcept {
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { s.subscribeModule(handle, p); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIModUnSubscribe(QVConnection conn, uint64_t handle,
                                                          const char* path) noexcept {
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { s.unsubscribeModule(handle, p); });
}

// With no path to pass, this and the similar calls below use the plain barrier, whose lambda gets
// only the session.
extern "C" QVAPI_EXPORT QVResult_enum qvAPIModExecute(QVConnection conn, uint64_t handle) noexcept {
  return apiExceptionBarrier(conn, [&](ApiSession& s) { s.executeModule(handle); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIModTrigger(QVConnection conn, uint64_t handle) noexcept {
  return apiExceptionBarrier(conn, [&](ApiSession& s) { s.triggerModule(handle); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIModProgress(QVConnection conn, uint64_t handle, double* progress) noexcept {
  if (progress == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return apiExceptionBarrier(conn, [&](ApiSession& s) { *progress = s.moduleProgress(handle); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIModFinished(QVConnection conn, uint64_t handle, int64_t* finished) noexcept {
  if (finished == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  // The C interface has no bool here, so the state is written as exactly 1 or 0.
  return apiExceptionBarrier(conn, [&](ApiSession& s) { *finished = s.moduleFinished(handle) ? 1 : 0; });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIModFinish(QVConnection conn, uint64_t handle) noexcept {
  return apiExceptionBarrier(conn, [&](ApiSession& s) { s.finishModule(handle); });
}

// The file name takes the route of a node path through `pathBarrier`, and so gets the same
// handling of its argument before it reaches the session.
extern "C" QVAPI_EXPORT QVResult_enum qvAPIModSave(QVConnection conn, uint64_t handle, const char* fileName) noexcept {
  return pathBarrier(conn, fileName, [&](ApiSession& s, Path name) { s.saveModule(handle, name); });
}

// Nothing is returned to the caller but the code; the result is fetched with `qvAPIModNextNode`
// for a node and `qvAPIModGetChunk` for each of its chunks.
extern "C" QVAPI_EXPORT QVResult_enum qvAPIModRead(QVConnection conn, uint64_t handle, const char* path) noexcept {
  return pathBarrier(conn, path, [&](ApiSession& s, Path p) { s.readModule(handle, p); });
}

// Selects a node of the result in the session and reports its path, value type and number of
// chunks. The selection is kept by the session, not by the caller, and `qvAPIModGetChunk` reads
// from it, so this call has to come first.
extern "C" QVAPI_EXPORT QVResult_enum qvAPIModNextNode(QVConnection conn, uint64_t handle, char* path,
                                                       uint32_t bufferSize, QVValueType_enum* valueType,
                                                       uint64_t* chunks) noexcept {
  if (path == nullptr || valueType == nullptr || chunks == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  std::string nodePath;
  const QVResult_enum code =
      apiExceptionBarrier(conn, [&](ApiSession& s) { s.selectNextModuleNode(handle, nodePath, *valueType, *chunks); });
  // After a failed selection the path buffer is left alone. The length checks below come after a
  // successful one, so `QV_ERROR_LENGTH` means that the node is selected although its path did not
  // fit.
  if (code != QV_SUCCESS) return code;
  // No room even for the NUL: nothing is written.
  if (bufferSize == 0) return QV_ERROR_LENGTH;
  // The size is at least 1 here, so the subtraction cannot wrap. A path of 6 characters in a
  // buffer of 4 is cut to min(6, 3) = 3 characters, with the NUL at index 3.
  const std::size_t copied = std::min<std::size_t>(nodePath.size(), bufferSize - 1);
  std::memcpy(path, nodePath.data(), copied);
  path[copied] = '\0';
  // A cut path is still terminated but reported: 6 + 1 > 4 gives `QV_ERROR_LENGTH`, while a buffer
  // of 7 holds the whole path and gives success.
  return nodePath.size() + 1 > bufferSize ? QV_ERROR_LENGTH : QV_SUCCESS;
}

// `ev` itself must not be null, but `*ev` may be: that asks for a new block. Passing the event of
// an earlier call lets its block be reused.
extern "C" QVAPI_EXPORT QVResult_enum qvAPIModGetChunk(QVConnection conn, uint64_t handle, uint64_t chunkIndex,
                                                       QVModuleEvent** ev) noexcept {
  if (ev == nullptr) return QV_ERROR_INVALID_ARGUMENT;
  return apiExceptionBarrier(conn, [&](ApiSession& s) {
    // The block comes from the repository of this module, so it has to be given back through
    // `qvAPIModEventDeallocate` with the same handle.
    vexal::PointerRepository& repository = s.getModulePointerRepository(handle);
    const auto [path, node] = s.getModuleCurrentNode(handle);
    // The visitor holds a reference to the caller's pointer and may replace it before a later step
    // fails. After an error the caller must therefore go on with the present `*ev`, not with a
    // copy taken before the call.
    vexal::capi::CoreNodeToQVModuleEventVisitor visitor(path, chunkIndex, *ev, repository);
    // The node calls the `visit` overload for its own value type, which fills the event. An index
    // beyond the node's chunks throws there, and the barrier turns that into the result code.
    node->accept(visitor);
  });
}

// Event blocks belong to the module's repository, so they must not be passed to `free` or to
// `qvAPIDeallocateEventEx`.
extern "C" QVAPI_EXPORT QVResult_enum qvAPIModEventDeallocate(QVConnection conn, uint64_t handle,
                                                              QVModuleEvent* ev) noexcept {
  return apiExceptionBarrier(conn, [&](ApiSession& s) { s.getModulePointerRepository(handle).deallocate(ev); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIModListNodes(QVConnection conn, uint64_t handle, const char* path,
                                                        char* nodes, uint32_t bufferSize, uint32_t flags) noexcept {
  // The session's list becomes one text in the lambda, and `listInto` brings it to the caller's
  // buffer.
  return listInto(conn, path, nodes, bufferSize,
                  [&](ApiSession& s, Path p) { return joinLines(s.listModuleNodes(handle, p, flags)); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIModListNodesJSON(QVConnection conn, uint64_t handle, const char* path,
                                                            char* nodeProps, uint32_t bufferSize,
                                                            uint32_t flags) noexcept {
  // The JSON listing is one text already, so it needs no joining.
  return listInto(conn, path, nodeProps, bufferSize,
                  [&](ApiSession& s, Path p) { return s.listModuleNodesJSON(handle, p, flags); });
}

extern "C" QVAPI_EXPORT QVResult_enum qvAPIModClear(QVConnection conn, uint64_t handle) noexcept {
  return apiExceptionBarrier(conn, [&](ApiSession& s) { s.clearModule(handle); });
}

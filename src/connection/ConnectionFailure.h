// The texts a failed data-server connection shows its user, whichever protocol the connection speaks.
#pragma once

#include <cstdint>
#include <string>

#include "foundation/Exceptions.h"

namespace vexal {

/// Message of bytes from the data server that are not what the protocol allows.
extern const char* const corruptedDataText;

/// Message of a stream whose blocks could no longer be told apart: `corruptedDataText`, then that the
/// connection was closed and a new connect goes on.
extern const char* const lostFramingText;

/// Bytes from the data server that are not what the protocol allows, with `corruptedDataText` (or a text
/// that begins with it) and the general code. A type of its own so that code which must tell a connection
/// it can no longer trust from other failures asks for the type, not for the text, which a caller may
/// find extended or quoted.
class CorruptedDataException : public QVException {
 public:
  CorruptedDataException();
  explicit CorruptedDataException(const std::string& text);
};

/// Message of a connection the data server closed or reset: "Connection lost. The data server closed the
/// connection." With an owner (a module's "<kind> module") the text names it: "... connection of the <owner>.".
std::string closedConnectionText(const std::string& owner = {});

/// Message of a data server that could not be reached at `host` and `port`.
std::string connectFailureText(const std::string& host, uint16_t port);

/// Logs `corruptedDataText` and throws `CorruptedDataException`.
[[noreturn]] void reportCorruptedData();

/// Logs `lostFramingText` and throws `CorruptedDataException` with it: the stream cannot be read any
/// further, and the connection that carried it is closed.
[[noreturn]] void reportLostFraming();

/// Rethrows the exception being handled (call only inside a catch block). A connection the data server closed
/// or reset, a `QVIOConnectionResetException`, or any other `QVIOException` of the transport when `peerGone`
/// says the peer was found gone, is thrown as `QVIOConnectionResetException` with `closedConnectionText(owner)`:
/// the transport's text names an error number, which tells the user nothing. The exception it replaces is kept
/// as the nested exception, so the log still shows it. Anything else, also when the peer is gone (corrupted
/// data, a time-out, a refusal of the library), is rethrown as it is.
[[noreturn]] void rethrowConnectionFailure(const std::string& owner = {}, bool peerGone = false);

}  // namespace vexal

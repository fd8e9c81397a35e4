// What a failed call over the Cap'n Proto connection tells the user: the texts of every data-server connection.
#pragma once

#include <cstdint>
#include <string>

namespace kj {
class Exception;
}

namespace vexal {

/// What the connection saw of its byte stream when a call failed.
enum class RpcStream {
  /// No connection to the server was made.
  neverConnected,
  /// Connected, and the peer neither closed the stream nor did a read or write on it fail.
  open,
  /// The peer closed or reset the connection, or a read or write on it failed.
  peerGone,
};

/// Throws the library's exception for a failure of the RPC library, whose own text (source positions, stack
/// addresses) is never shown: an exception the server raised gives its reason (`QVException`); a server never
/// reached, `connectFailureText` (`QVAPIException`); a connection the peer closed, `closedConnectionText`
/// (`QVIOConnectionResetException`); anything else on an open connection is the RPC system refusing what the
/// server sent, `corruptedDataText` (`CorruptedDataException`), with the library's description in the log.
[[noreturn]] void throwRpcFailure(const kj::Exception& failure, RpcStream stream, const std::string& host,
                                  uint16_t port);

}  // namespace vexal

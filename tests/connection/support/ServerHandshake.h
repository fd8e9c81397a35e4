// The server side of the binary protocol's text handshake, which the tests play against a client.
#pragma once

#include <string>

namespace vexal {

class ClientSocket;

namespace test {

/// The server's greeting line, "\r\n" included.
const std::string& serverBanner();

/// Server side of the greeting: sends the banner, checks the client's reply line and sends the
/// hello message. Returns true when the client asked for the protocol extensions of API level 4+.
bool sendHelloMsg(ClientSocket& socket);

}  // namespace test
}  // namespace vexal

// The server side of the text handshake, as the data server plays it.
#include "connection/support/ServerHandshake.h"

#include <boost/regex.hpp>
#include <charconv>

#include "connection/binmsg/BinmsgMessageTypes.h"
#include "connection/binmsg/framing/LittleEndian.h"
#include "connection/binmsg/socket/ClientSocket.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "foundation/utilities/VersionInfo.h"

namespace vexal::test {

namespace {

/// The oldest client revision the server accepts.
VersionInfo minimumClientVersion() { return VersionInfo(0, 0, 41650); }

}  // namespace

// The string is built on the first call and kept from then on, so the returned reference stays
// valid. V22.02 is literal text, while the number after it follows `currentVersionInfo()`: version
// 22.2.26577 gives 220226577.
const std::string& serverBanner() {
  static const std::string banner = "qvDataServer V22.02 revision " +
                                    std::to_string(currentVersionInfo().toRevisionNumber()) +
                                    ", vexal binary message protocol\r\n";
  return banner;
}

// Runs in a fixed order: banner, client reply, checks, hello message. A refusal throws before the
// hello message is built, so a refused client has been sent the banner and nothing else.
bool sendHelloMsg(ClientSocket& socket) {
  const std::string& banner = serverBanner();
  socket.transfer(banner.data(), static_cast<uint32_t>(banner.size()));
  socket.flush();

  std::string reply;
  socket.readLine(reply);
  VEXAL_LOG(debug) << "Binary protocol handshake client reply: '" << reply << "', length=" << reply.size();

  static const boost::regex replyPattern("proto bin(?<V> v4)?(?: r(?<R>[0-9]+))?");
  boost::smatch match;
  // The whole line has to match, so `readLine` must hand the reply over without its line end; a
  // trailing character, as in "r12x", is refused too.
  if (!boost::regex_match(reply, match, replyPattern))
    VEXAL_THROW(QVIOException("Unknown client reply in binary protocol handshake: " + reply));
  // The pattern leaves the revision optional so that a bare "proto bin" is reported as too old and
  // not as an unknown reply.
  if (!match["R"].matched)
    VEXAL_THROW(QVIOException(
        "Client reply in binary protocol handshake does not contain revision number. Client is too old, min v" +
        minimumClientVersion().toString() + " required."));

  const std::string revisionText = match["R"].str();
  uint32_t packed = 0;
  const auto [end, error] = std::from_chars(revisionText.data(), revisionText.data() + revisionText.size(), packed);
  // The pattern lets through digits only, so what fails here is a number beyond 32 bits, such as
  // 4294967296.
  if (error != std::errc() || end != revisionText.data() + revisionText.size())
    VEXAL_THROW(
        QVIOException("Client reply in binary protocol handshake carries an invalid revision number: " + revisionText));
  // The packed form holds major, minor and revision from the top: 369256401 is 0x160267D1, that is
  // 22, 2 and 26577 (0x67D1).
  const VersionInfo client = VersionInfo::fromPacked(packed);
  if (client < minimumClientVersion())
    VEXAL_THROW(QVIOException("Client version " + client.toString() + " is too old, min " +
                              minimumClientVersion().toString() + " required."));

  const bool extended = match["V"].matched;
  if (extended) {
    VEXAL_LOG(status) << "Client version " << client << ". Enabled protocol extensions for qvAPI v4+";
  } else {
    VEXAL_LOG(status) << "Client version " << client << ". Using basic protocol for qvAPI v1";
  }

  const VersionInfo server = currentVersionInfo();
  // `transfer` sends what this buffer holds, so the three 16-bit fields have to be in place before
  // it is called.
  auto& payload = socket.payloadBuffer();
  payload.resize(6);
  storeLittleEndian<uint16_t>(payload.data(), static_cast<uint16_t>(server.major));
  storeLittleEndian<uint16_t>(payload.data() + 2, static_cast<uint16_t>(server.minor));
  // Only the low 16 bits of the revision travel: 26577 fits, while a revision of 65536 or more
  // would lose its upper bits.
  storeLittleEndian<uint16_t>(payload.data() + 4, static_cast<uint16_t>(server.revision & 0xFFFF));
  socket.transfer(binmsg::hello, 0);
  socket.flush();
  return extended;
}

}  // namespace vexal::test

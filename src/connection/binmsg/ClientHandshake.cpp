#include "connection/binmsg/ClientHandshake.h"

#include <boost/regex.hpp>
#include <charconv>
#include <limits>

#include "connection/binmsg/socket/ClientSocket.h"
#include "connection/binmsg/framing/LittleEndian.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"

namespace vexal::session_protocol {

namespace {

constexpr MessageType helloMessage = 1;

VersionInfo versionFromRevisionText(const boost::ssub_match& group) {
  if (!group.matched)
    return VersionInfo();
  const std::string text = group.str();
  uint32_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size())
    return VersionInfo();
  return VersionInfo::fromRevisionNumber(number);
}

std::string packedClientVersion() { return std::to_string(currentVersionInfo().toPacked()); }

}  // namespace

std::optional<ServerBanner> parseServerBanner(const std::string& banner) {
  static const boost::regex legacyPattern("qvServer V([0-9]+)\\.([0-9]+) revision ([0-9]+).*");
  static const boost::regex currentPattern("qvDataServer V([0-9]+)\\.([0-9]+) revision ([0-9]+).*");
  boost::smatch match;
  if (boost::regex_match(banner, match, legacyPattern))
    return ServerBanner{true, versionFromRevisionText(match[3])};
  if (boost::regex_match(banner, match, currentPattern))
    return ServerBanner{false, versionFromRevisionText(match[3])};
  return std::nullopt;
}

const std::string& clientRequestLine(int apiLevel) {
  static const std::string extended = "proto bin v4 r" + packedClientVersion() + "\n";
  static const std::string basic = "proto bin r" + packedClientVersion() + "\n";
  return apiLevel >= 4 ? extended : basic;
}

const std::string& legacyClientRequestLine(int apiLevel) {
  static const std::string levelZero = "proto bin 0\n";
  static const std::string levelOne = "proto bin\n";
  return apiLevel == 0 ? levelZero : levelOne;
}

const std::string& serverBanner() {
  static const std::string banner = "qvDataServer V22.02 revision " +
                                    std::to_string(currentVersionInfo().toRevisionNumber()) +
                                    ", vexal binary message protocol\r\n";
  return banner;
}

bool sendHelloMsg(ClientSocket& socket) {
  const std::string& banner = serverBanner();
  socket.transfer(banner.data(), static_cast<uint32_t>(banner.size()));
  socket.flush();

  std::string reply;
  socket.readLine(reply);
  VEXAL_LOG(debug) << "Binary protocol handshake client reply: '" << reply << "', length=" << reply.size();

  static const boost::regex replyPattern("proto bin(?<V> v4)?(?: r(?<R>[0-9]+))?");
  boost::smatch match;
  if (!boost::regex_match(reply, match, replyPattern))
    VEXAL_THROW(QVIOException("Unknown client reply in binary protocol handshake: " + reply));
  if (!match["R"].matched)
    VEXAL_THROW(QVIOException(
        "Client reply in binary protocol handshake does not contain revision number. Client is too old, min v" +
        minimumClientVersion().toString() + " required."));

  const std::string revisionText = match["R"].str();
  uint32_t packed = 0;
  const auto [end, error] = std::from_chars(revisionText.data(), revisionText.data() + revisionText.size(), packed);
  if (error != std::errc() || end != revisionText.data() + revisionText.size())
    VEXAL_THROW(QVIOException("Client reply in binary protocol handshake carries an invalid revision number: " +
                              revisionText));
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
  auto& payload = socket.payloadBuffer();
  payload.resize(6);
  storeLittleEndian<uint16_t>(payload.data(), static_cast<uint16_t>(server.major));
  storeLittleEndian<uint16_t>(payload.data() + 2, static_cast<uint16_t>(server.minor));
  storeLittleEndian<uint16_t>(payload.data() + 4, static_cast<uint16_t>(server.revision & 0xFFFF));
  socket.transfer(helloMessage, 0);
  socket.flush();
  return extended;
}

}  // namespace vexal::session_protocol

/*
 * Tells a legacy server from a current one by its greeting line, turns the revision digits into a
 * version, and supplies the request line that answers each kind for the client's API level.
 */
#include "connection/binmsg/ClientHandshake.h"

#include <boost/regex.hpp>
#include <charconv>

namespace vexal::session_protocol {

namespace {

VersionInfo versionFromRevisionText(const boost::ssub_match& group) {
  if (!group.matched) return VersionInfo();
  const std::string text = group.str();
  uint32_t number = 0;
  // The pattern lets only digits through, so what fails here is a number beyond 32 bits:
  // 4294967296 sets the error and gives the default version, while the banner still counts as
  // matched.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  if (error != std::errc() || end != text.data() + text.size()) return VersionInfo();
  return VersionInfo::fromRevisionNumber(number);
}

std::string packedClientVersion() { return std::to_string(currentVersionInfo().toPacked()); }

}  // namespace

std::optional<ServerBanner> parseServerBanner(const std::string& banner) {
  static const boost::regex legacyPattern("qvServer V([0-9]+)\\.([0-9]+) revision ([0-9]+).*");
  static const boost::regex currentPattern("qvDataServer V([0-9]+)\\.([0-9]+) revision ([0-9]+).*");
  boost::smatch match;
  if (boost::regex_match(banner, match, legacyPattern)) return ServerBanner{true, versionFromRevisionText(match[3])};
  if (boost::regex_match(banner, match, currentPattern)) return ServerBanner{false, versionFromRevisionText(match[3])};
  return std::nullopt;
}

const std::string& clientRequestLine(int apiLevel) {
  // Both lines are built on the first call and kept, so the returned reference stays valid for
  // later use.
  static const std::string extended = "proto bin v4 r" + packedClientVersion() + "\n";
  static const std::string basic = "proto bin r" + packedClientVersion() + "\n";
  return apiLevel >= 4 ? extended : basic;
}

const std::string& legacyClientRequestLine(int apiLevel) {
  static const std::string levelZero = "proto bin 0\n";
  static const std::string levelOne = "proto bin\n";
  return apiLevel == 0 ? levelZero : levelOne;
}

}  // namespace vexal::session_protocol

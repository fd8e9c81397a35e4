// Parsing of device addresses as users type them.
#include <boost/algorithm/string/predicate.hpp>
#include <boost/lexical_cast.hpp>
#include <boost/regex.hpp>

#include "discovery/DeviceRequestInfo.h"
#include "foundation/Exceptions.h"
#include "foundation/logging/Logging.h"
#include "nodeprops/devicetypes/DeviceType.h"
#include "qvAPIResult.h"

namespace vexal {

namespace {

// Checks only the shape, one to three digits per group, not that a group is at most 255. The
// static pattern is compiled once, on the first call.
const boost::regex& ipPattern() {
  static const boost::regex pattern(R"(^(?<ip>(?:[0-9]{1,3}\.){3}[0-9]{1,3})(?::(?<port>[0-9]+))?$)",
                                    boost::regex::perl);
  return pattern;
}

// The domain starts at the first dot after the serial and stops before a colon, which leaves the
// port to its own group. Text such as "dev12x" does not match and is taken as a host name.
const boost::regex& deviceNamePattern() {
  static const boost::regex pattern(
      R"(^(?<prefix>(arvel-|bralo-|cimra-|dorvik-|fenwy-|esmor-))?(?<dev>(dev))(?<serial>([0-9]+))(?<domain>(\.[^:]*))?(?::(?<port>([0-9]+)))?$)",
      boost::regex::perl | boost::regex::icase);
  return pattern;
}

// Accepts any non-empty text without a colon, plus an optional port, so it also covers most of
// what the other two patterns match and must be tried last.
const boost::regex& hostNamePattern() {
  static const boost::regex pattern(R"(^(?<host>([^:]+))(?::(?<port>([0-9]+)))?$)",
                                    boost::regex::perl | boost::regex::icase);
  return pattern;
}

[[noreturn]] void throwAddressError(const char* message) {
  VEXAL_THROW(QVAPIException(message, QV_ERROR_DEVICE_NOT_FOUND));
}

// Expects one of the prefixes of deviceNamePattern, since whatever is not tested here counts as
// BRALO. Only "fenwy-" needs the serial, to tell instruments from accessories.
DeviceFamily familyOfPrefix(const std::string& prefix, std::uint32_t serial) {
  if (boost::algorithm::iequals(prefix, "cimra-")) {
    return DeviceFamily::CIMRA;
  }
  if (boost::algorithm::iequals(prefix, "dorvik-")) {
    return DeviceFamily::DORVIK;
  }
  if (boost::algorithm::iequals(prefix, "arvel-")) {
    return DeviceFamily::ARVEL;
  }
  if (boost::algorithm::iequals(prefix, "fenwy-")) {
    if (isFenwySerial(serial)) {
      return DeviceFamily::FENWY;
    }
    return isFenwyAccessorySerial(serial) ? DeviceFamily::FENWYACC : DeviceFamily::none;
  }
  if (boost::algorithm::iequals(prefix, "esmor-")) {
    return DeviceFamily::ESMOR;
  }
  return DeviceFamily::BRALO;
}

DeviceFamily familyOfSerial(std::uint32_t serial) {
  struct Range {
    bool (*test)(std::uint32_t);
    DeviceFamily family;
  };
  static constexpr Range ranges[] = {
      {isArvelSerial, DeviceFamily::ARVEL},
      {isBraloSerial, DeviceFamily::BRALO},
      {isCimraSerial, DeviceFamily::CIMRA},
      {isDorvikSerial, DeviceFamily::DORVIK},
      {isEsmorSerial, DeviceFamily::ESMOR},
      {isFenwySerial, DeviceFamily::FENWY},
      {isFenwyAccessorySerial, DeviceFamily::FENWYACC},
  };
  // The first range that accepts the serial decides, so the table order would matter if ranges
  // overlapped.
  for (const Range& range : ranges) {
    if (range.test(serial)) {
      return range.family;
    }
  }
  return DeviceFamily::none;
}

// Needs a matched port group. It adds its bit to the flags, so call it after they are assigned, or
// the assignment would wipe the bit. Port 65535 converts; 65536 throws.
void forcePort(DeviceRequestInfo& request, const boost::smatch& match) {
  request.flags |= DeviceRequestInfo::portForced;
  request.port = boost::lexical_cast<std::uint16_t>(match.str("port"));
}

}  // namespace

DeviceRequestInfo parseDeviceAddress(const std::string& address) {
  DeviceRequestInfo request;
  boost::smatch match;
  // Tried first, because the host pattern would accept a bare IP and the demand for a port would
  // be lost.
  if (boost::regex_match(address, match, ipPattern())) {
    if (!match["port"].matched) {
      throwAddressError("Plain IP should be provided with explicit port number.");
    }
    request.flags = DeviceRequestInfo::hostKnown;
    request.host = match.str("ip");
    forcePort(request, match);
    return request;
  }
  if (boost::regex_match(address, match, deviceNamePattern())) {
    request.flags = DeviceRequestInfo::familyKnown | DeviceRequestInfo::serialKnown;
    request.serial = boost::lexical_cast<std::uint32_t>(match.str("serial"));
    if (match["prefix"].matched) {
      request.family = familyOfPrefix(match.str("prefix"), request.serial);
    } else {
      request.family = familyOfSerial(request.serial);
      if (request.family == DeviceFamily::none) {
        // The complement is taken in 64 bits so that only this bit is cleared: flags 3 become 2,
        // and the serial stays known.
        request.flags &= ~std::uint64_t{DeviceRequestInfo::familyKnown};
      }
    }
    // A domain makes the name a network host, which lets find skip the search.
    // "cimra-dev1234.lab:8010" gives host "cimra-dev1234.lab", serial 1234, port 8010 and flags 1
    // + 2 + 4 + 8 = 15.
    if (match["domain"].matched) {
      if (!match["prefix"].matched) {
        throwAddressError("Use prefixed device name (e.g. 'cimra-devNNN') in hostname context.");
      }
      request.flags |= DeviceRequestInfo::hostKnown;
      request.host = match.str("prefix") + match.str("dev") + match.str("serial") + match.str("domain");
    }
    if (match["port"].matched) {
      forcePort(request, match);
    }
    return request;
  }
  if (boost::regex_match(address, match, hostNamePattern())) {
    request.flags = DeviceRequestInfo::hostKnown;
    request.host = match.str("host");
    if (match["port"].matched) {
      VEXAL_LOG(debug) << "Port is specified. Will force port.";
      forcePort(request, match);
    }
    return request;
  }
  // Reached by an empty address or one with a second colon, such as "a:b:1".
  throwAddressError("No valid device serial string.");
}

}  // namespace vexal

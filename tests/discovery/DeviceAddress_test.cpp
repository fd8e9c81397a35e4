// Device addresses: the three patterns, family detection, the default connection rules and filling from discovery.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <boost/lexical_cast.hpp>

#include "discovery/DeviceRequestInfo.h"
#include "discovery/detail/DiscoveryJson.h"
#include "foundation/Exceptions.h"
#include "support/LogCapture.h"
#include "support/ThrownText.h"

namespace vexal {
namespace {

using Info = DeviceRequestInfo;
// The bits tell which parts the parser found in the text; a field without its bit keeps its empty
// or zero value.
constexpr std::uint64_t F = Info::familyKnown, S = Info::serialKnown, H = Info::hostKnown, P = Info::portForced;

struct AddressCase {
  std::string address;
  std::uint64_t flags;
  DeviceFamily family;
  std::uint32_t serial;
  std::string host;
  std::uint16_t port;
  // The default rules applied to the parsed request.
  std::string serverAddress;
  std::uint16_t serverPort;
  std::int32_t apiLevel;
  std::vector<std::string> interfaces;
};

TEST(DeviceAddress, PatternsFamiliesAndDefaultRules) {
  using D = DeviceFamily;
  // A bare serial gets its family from number ranges: 3000 is CIMRA, 1234 and 18500 are ARVEL, and
  // 15000 is in no range, so familyKnown stays clear. A prefix sets the flag and overrides the
  // range, as in cimra-dev10, yet fenwy-dev16001 becomes FENWYACC by its number and fenwy-dev3000
  // has the flag set with no family. The rules then branch on the family: ARVEL gets port 8005 and
  // level 1, and a CIMRA without a host is addressed by its own name instead of 127.0.0.1.
  const AddressCase cases[] = {
      {"192.168.0.7:8004", H | P, D::none, 0, "192.168.0.7", 8004, "192.168.0.7", 8004, 6, {}},
      {"999.1.2.3:80", H | P, D::none, 0, "999.1.2.3", 80, "999.1.2.3", 80, 6, {}},
      {"dev3000", F | S, D::CIMRA, 3000, "", 0, "cimra-dev3000", 8004, 6, {"PCIe"}},
      {"DEV3000", F | S, D::CIMRA, 3000, "", 0, "cimra-dev3000", 8004, 6, {"PCIe"}},
      {"dev0123", F | S, D::ARVEL, 123, "", 0, "127.0.0.1", 8005, 1, {"USB"}},
      {"dev1234", F | S, D::ARVEL, 1234, "", 0, "127.0.0.1", 8005, 1, {"USB"}},
      {"dev15000", S, D::none, 15000, "", 0, "127.0.0.1", 8004, 6, {}},
      {"DEV2001:8010", F | S | P, D::BRALO, 2001, "", 8010, "127.0.0.1", 8010, 6, {"USB", "1GbE"}},
      {"dev8500", F | S, D::DORVIK, 8500, "", 0, "127.0.0.1", 8004, 6, {"USB", "1GbE"}},
      {"dev10500", F | S, D::ESMOR, 10500, "", 0, "127.0.0.1", 8004, 6, {"USB", "1GbE"}},
      {"dev12500", F | S, D::FENWY, 12500, "", 0, "127.0.0.1", 8004, 6, {"USB", "1GbE"}},
      {"dev16500", F | S, D::FENWYACC, 16500, "", 0, "127.0.0.1", 8004, 6, {}},
      {"dev18500", F | S, D::ARVEL, 18500, "", 0, "127.0.0.1", 8005, 1, {"USB"}},
      {"dev20500", F | S, D::BRALO, 20500, "", 0, "127.0.0.1", 8004, 6, {"USB", "1GbE"}},
      {"bralo-dev2001.local",
       F | S | H,
       D::BRALO,
       2001,
       "bralo-dev2001.local",
       0,
       "bralo-dev2001.local",
       8004,
       6,
       {"USB", "1GbE"}},
      {"CIMRA-Dev3000.Lab:9000",
       F | S | H | P,
       D::CIMRA,
       3000,
       "CIMRA-Dev3000.Lab",
       9000,
       "CIMRA-Dev3000.Lab",
       9000,
       6,
       {"PCIe"}},
      {"cimra-dev10", F | S, D::CIMRA, 10, "", 0, "cimra-dev10", 8004, 6, {"PCIe"}},
      {"fenwy-dev16001", F | S, D::FENWYACC, 16001, "", 0, "127.0.0.1", 8004, 6, {}},
      {"fenwy-dev12001", F | S, D::FENWY, 12001, "", 0, "127.0.0.1", 8004, 6, {"USB", "1GbE"}},
      {"fenwy-dev3000", F | S, D::none, 3000, "", 0, "127.0.0.1", 8004, 6, {}},
      {"arvel-dev5000", F | S, D::ARVEL, 5000, "", 0, "127.0.0.1", 8005, 1, {"USB"}},
      {"dorvik-dev1", F | S, D::DORVIK, 1, "", 0, "127.0.0.1", 8004, 6, {"USB", "1GbE"}},
      {"esmor-dev1", F | S, D::ESMOR, 1, "", 0, "127.0.0.1", 8004, 6, {"USB", "1GbE"}},
      {"Bralo-dev1", F | S, D::BRALO, 1, "", 0, "127.0.0.1", 8004, 6, {"USB", "1GbE"}},
      {"myhost", H, D::none, 0, "myhost", 0, "myhost", 8004, 6, {}},
      {"myhost:8004", H | P, D::none, 0, "myhost", 8004, "myhost", 8004, 6, {}},
      {"192.168.0.7.5:99", H | P, D::none, 0, "192.168.0.7.5", 99, "192.168.0.7.5", 99, 6, {}},
      {"dev3000x", H, D::none, 0, "dev3000x", 0, "dev3000x", 8004, 6, {}},
  };
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.address);
    const Info info = parseDeviceAddress(c.address);
    EXPECT_EQ(info.flags, c.flags);
    EXPECT_EQ(info.family, c.family);
    EXPECT_EQ(info.serial, c.serial);
    EXPECT_EQ(info.host, c.host);
    EXPECT_EQ(info.port, c.port);
    EXPECT_EQ(defaultServerAddress(info), c.serverAddress);
    EXPECT_EQ(defaultServerPort(info), c.serverPort);
    EXPECT_EQ(defaultApiLevel(info), c.apiLevel);
    EXPECT_EQ(defaultInterfaces(info), c.interfaces);
  }
}

TEST(DeviceAddress, MalformedAddressesFailWithTheirTexts) {
  struct Case {
    std::string address;
    std::string message;
  };
  // An IP address without a port and a dotted device name without a prefix have texts of their
  // own. The others match no pattern: an empty string, an empty or non-numeric port, a second
  // colon.
  const Case cases[] = {
      {"192.168.0.7", "Plain IP should be provided with explicit port number."},
      {"dev2001.local", "Use prefixed device name (e.g. 'cimra-devNNN') in hostname context."},
      {"", "No valid device serial string."},
      {"myhost:", "No valid device serial string."},
      {"a:b:1", "No valid device serial string."},
      {"myhost:80x", "No valid device serial string."},
  };
  for (const Case& c : cases) {
    try {
      parseDeviceAddress(c.address);
      // Reached when the parser throws nothing; without it an accepted address would go unnoticed.
      ADD_FAILURE() << "accepted " << c.address;
    } catch (const QVAPIException& e) {
      EXPECT_EQ(std::string(e.what()), c.message) << c.address;
      EXPECT_EQ(e.errorCode(), 0x801B);
    }
  }
}

TEST(DeviceAddress, NumbersBeyondTheirTypeFailInTheConversion) {
  // Each address fits a pattern, which does not limit the size of its numbers, and then overflows:
  // 99999999999 is above the 32-bit limit of 4294967295, the ports are above 65535. The
  // conversion's own exception comes out, so a handler for QVAPIException alone does not see it.
  for (const std::string address : {"dev99999999999", "myhost:70000", "1.2.3.4:65536", "dev1:99999"}) {
    EXPECT_EQ(test::thrownText<boost::bad_lexical_cast>([&] { parseDeviceAddress(address); }),
              "bad lexical cast: source type value could not be interpreted as target")
        << address;
  }
}

TEST(DeviceAddress, AForcedPortOfAHostIsLogged) {
  // The capture has to be in place before the parse that writes the message.
  test::LogCapture log;
  parseDeviceAddress("myhost:8004");
  EXPECT_TRUE(log.contains(logging::Severity::debug, "Port is specified. Will force port."));
}

// The text must be a JSON object, since as_object accepts no other kind of value.
DiscoveredDevice deviceOf(const std::string& json) {
  return detail::parseDiscoveredDevice(boost::json::parse(json).as_object());
}

// The type is fixed to a data server; a test that needs another kind overwrites it afterwards.
// With the two defaults the server brings no version or revision.
DiscoveredServer serverWith(const std::string& uid, std::vector<DiscoveredDevice> devices,
                            const std::string& version = {}, std::int32_t minClientRev = 0) {
  DiscoveredServer server;
  server.uid = uid;
  server.type = "dataserver";
  server.devices = std::move(devices);
  server.serverVersion = version;
  server.minClientRev = minClientRev;
  return server;
}

TEST(RequestFromDiscovery, TakesTheDeviceAndItsServersFacts) {
  const DiscoveredDevice device = deviceOf(
      R"({"serial":"dev8001","type":"DORVIK2","address":"10.0.0.7","interfaces":["1GbE","USB","x"],)"
      R"("connected":"1GbE","connectedServerUid":"s2","available":1,"owner":"lab","status":"free","statusFlags":-1,)"
      R"("options":"\nMD\nPID\n","firmwareRev":69000})");
  // Two servers carry the uid s2 that the device names, and the later one counts: 22.08 and 7, not
  // 22.02.1 and 5.
  const std::vector<DiscoveredServer> servers = {serverWith("s2", {}, "22.02.1", 5), serverWith("s1", {}),
                                                 serverWith("s2", {}, "22.08", 7)};
  Info request = parseDeviceAddress("dev8001:9000");
  requestInfoFromDiscovery(request, device, servers);
  // The flags are set anew, not merged, so serialKnown and portForced from the typed address are
  // gone.
  EXPECT_EQ(request.flags, Info::familyKnown | Info::hostKnown | Info::discovered);
  EXPECT_EQ(request.host, "10.0.0.7");
  EXPECT_EQ(request.deviceType, "DORVIK2");
  EXPECT_EQ(request.family, DeviceFamily::DORVIK);
  // The names come back in order of preference, not as reported, and the unrecognised x turns into
  // unknown instead of being dropped.
  EXPECT_EQ(request.interfaces, (std::vector<std::string>{"USB", "1GbE", "unknown"}));
  EXPECT_EQ(request.connected, "1GbE");
  EXPECT_TRUE(request.available);
  EXPECT_EQ(request.owner, "lab");
  EXPECT_EQ(request.status, "Available");
  // -1 wraps to the largest unsigned 32-bit number. minServerRev below has the same value for
  // another reason: the device does not report it.
  EXPECT_EQ(request.statusFlags, 0xFFFFFFFFu);
  EXPECT_EQ(request.options, (std::vector<std::string>{"MD", "PID"}));
  EXPECT_EQ(request.serverVersion, "22.08");
  EXPECT_EQ(request.minClientRev, 7u);
  EXPECT_EQ(request.firmwareRev, 69000u);
  EXPECT_EQ(request.minServerRev, 4294967295u);
  // The typed port no longer counts once discovery has filled the request.
  EXPECT_EQ(defaultServerPort(request), 8004);
  EXPECT_EQ(defaultServerAddress(request), "10.0.0.7");
  EXPECT_EQ(defaultInterfaces(request), request.interfaces);
}

TEST(RequestFromDiscovery, OptionsSplitAtEveryLineFeed) {
  struct Case {
    std::string options;
    std::vector<std::string> list;
  };
  // Line feeds at the two ends are dropped before the split. What remains gives at least one
  // entry, so empty text yields a list with one empty string, and an empty line in the middle is
  // kept.
  const Case cases[] = {{"", {""}}, {"\n\n", {""}}, {"MD", {"MD"}}, {"MD\n\nPID", {"MD", "", "PID"}}};
  for (const Case& c : cases) {
    DiscoveredDevice device;
    device.options = c.options;
    Info request;
    requestInfoFromDiscovery(request, device, {});
    EXPECT_EQ(request.options, c.list);
  }
}

TEST(RequestFromDiscovery, CimraInterfacesMergeOverAllServersBestFirst) {
  const DiscoveredDevice viaUsb = deviceOf(R"({"serial":"dev3001","type":"CIMRA4","interfaces":["USB","foo"]})");
  const DiscoveredDevice viaPcie = deviceOf(R"({"serial":"dev3001","type":"CIMRA4","interfaces":["PCIe","bar"]})");
  const DiscoveredDevice otherCase = deviceOf(R"({"serial":"DEV3001","interfaces":["1GbE"]})");
  // The web server's entry still adds PCIe to the merged list, so the server's type is no filter
  // here. DEV3001 differs from dev3001 in case and its 1GbE is left out, so serials are compared
  // exactly. foo and bar both become unknown, which appears once.
  DiscoveredServer notData = serverWith("n", {viaPcie});
  notData.type = "webserver";
  const std::vector<DiscoveredServer> servers = {serverWith("a", {viaUsb, otherCase}), notData};
  Info request;
  requestInfoFromDiscovery(request, viaUsb, servers);
  EXPECT_EQ(request.interfaces, (std::vector<std::string>{"PCIe", "USB", "unknown"}));
}

TEST(InterfacePreference, RanksPcieFirst) {
  // Lower is better. none stands ahead of unknown, so an interface with an unrecognised name ends
  // up last in a sorted list.
  EXPECT_EQ(interfacePreference(DeviceInterfaceType::PCIe), 0);
  EXPECT_EQ(interfacePreference(DeviceInterfaceType::USB), 1);
  EXPECT_EQ(interfacePreference(DeviceInterfaceType::GbE1), 2);
  EXPECT_EQ(interfacePreference(DeviceInterfaceType::none), 3);
  EXPECT_EQ(interfacePreference(DeviceInterfaceType::unknown), 4);
}

}  // namespace
}  // namespace vexal

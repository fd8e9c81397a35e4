// Discovered device and server records: field defaults, normalisations and the interface-type names.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>

#include "discovery/DiscoveryRecords.h"
#include "discovery/detail/DiscoveryJson.h"

namespace vexal {
namespace {

using Type = DeviceInterfaceType;

// Goes straight to the record parser, so neither the newline repair nor the header checks apply.
// Text that is not a JSON object makes Boost.JSON throw, which GoogleTest reports as a failure of
// the test.
DiscoveredDevice device(const std::string& json) {
  return detail::parseDiscoveredDevice(boost::json::parse(json).as_object());
}

// Pins what a consumer sees when a server leaves members out. The minimum server revision is the
// one integer here whose default is -1 and not 0, and a device without a connected interface
// counts as disconnected.
TEST(DiscoveredDeviceRecord, EmptyObjectGivesTheDefaults) {
  const DiscoveredDevice d = device("{}");
  EXPECT_EQ(d.serial, "");
  EXPECT_EQ(d.type, "");
  EXPECT_EQ(d.address, "");
  EXPECT_TRUE(d.interfaces.empty());
  EXPECT_EQ(d.connected, Type::none);
  EXPECT_TRUE(d.isDisconnected());
  EXPECT_FALSE(d.available);
  EXPECT_EQ(d.owner, "");
  EXPECT_EQ(d.status, "");
  EXPECT_EQ(d.statusFlags, 0);
  EXPECT_EQ(d.firmwareRev, 0);
  EXPECT_EQ(d.minServRev, -1);
  EXPECT_EQ(d.qvComVersion, 0);
  EXPECT_EQ(d.lastRefresh, 0);
}

// Integers arrive both as texts and as JSON numbers, and the two forms are mixed on purpose within
// one record: "69000" is quoted while 220100000 is not.
TEST(DiscoveredDeviceRecord, ReadsEveryMember) {
  const DiscoveredDevice d = device(
      R"({"serial":"dev3001","type":"CIMRA4","address":"10.0.0.5","interfaces":["PCIe","USB"],"connected":"PCIe",)"
      R"("connectedServerUid":"srv-1","available":"1","owner":"lab","status":"busy","statusFlags":3,)"
      R"("options":"MD\nPID","firmwareRev":"69000","minServRev":220100000,"qvComVersion":"5","lastRefresh":12})");
  EXPECT_EQ(d.serial, "dev3001");
  EXPECT_EQ(d.type, "CIMRA4");
  EXPECT_EQ(d.address, "10.0.0.5");
  // The interfaces are held in a set, so the order in which the server lists them is lost and a
  // repeated name stands once.
  EXPECT_EQ(d.interfaces, (std::set<Type>{Type::USB, Type::PCIe}));
  EXPECT_EQ(d.connected, Type::PCIe);
  EXPECT_FALSE(d.isDisconnected());
  EXPECT_EQ(d.connectedServerUid, "srv-1");
  EXPECT_TRUE(d.available);
  EXPECT_EQ(d.owner, "lab");
  EXPECT_EQ(d.status, "busy");
  EXPECT_EQ(d.statusFlags, 3);
  // Inside the raw string literal the backslash and n are two characters, a valid JSON escape. The
  // parser turns them into the line feed expected here.
  EXPECT_EQ(d.options, "MD\nPID");
  EXPECT_EQ(d.firmwareRev, 69000);
  EXPECT_EQ(d.minServRev, 220100000);
  EXPECT_EQ(d.qvComVersion, 5);
  EXPECT_EQ(d.lastRefresh, 12);
}

TEST(DiscoveredDeviceRecord, Normalisations) {
  // The owner text "NONE" stands for no owner and becomes empty; other names such as "nobody" pass
  // through unchanged.
  EXPECT_EQ(device(R"({"owner":"NONE"})").owner, "");
  EXPECT_EQ(device(R"({"owner":"nobody"})").owner, "nobody");
  // The comparison is case-sensitive: "free" becomes "Available", while "FREE" and "Free" are kept
  // as sent.
  EXPECT_EQ(device(R"({"status":"free"})").status, "Available");
  EXPECT_EQ(device(R"({"status":"FREE"})").status, "FREE");
  EXPECT_EQ(device(R"({"status":"Free"})").status, "Free");
  // A zero and an unreadable text both end as -1, the value of a missing member, so the three
  // cannot be told apart afterwards. Other negative values such as -5 are kept.
  EXPECT_EQ(device(R"({"minServRev":"0"})").minServRev, -1);
  EXPECT_EQ(device(R"({"minServRev":"x"})").minServRev, -1);
  EXPECT_EQ(device(R"({"minServRev":"-5"})").minServRev, -5);
  // Six names give three entries: "none" and the empty name add nothing, and "foo" and "bar" both
  // map to unknown, which the set holds once. Names are matched after trimming and without regard
  // to case.
  EXPECT_EQ(device(R"({"interfaces":["1GbE"," pcie ","none","foo","bar",""]})").interfaces,
            (std::set<Type>{Type::GbE1, Type::PCIe, Type::unknown}));
  EXPECT_EQ(device(R"({"connected":"usb"})").connected, Type::USB);
  // For the connected interface an empty name means none, that is disconnected, while an
  // unrecognised name gives unknown.
  EXPECT_EQ(device(R"({"connected":""})").connected, Type::none);
  EXPECT_EQ(device(R"({"connected":"wifi"})").connected, Type::unknown);
}

TEST(DiscoveredServerRecord, ReadsMembersAndNestedDevicesAndRecognisesDataServers) {
  // The port is given as a text and the API version as a number, since server integers accept both
  // forms as device integers do.
  const DiscoveredServer s = detail::parseDiscoveredServer(
      boost::json::parse(R"({"uid":"u","type":"DataServer","addresses":["a","b"],"port":"8004","apiVersion":6,)"
                         R"("serverVersion":"22.02","minClientRev":7,"devices":[{"serial":"dev1"},{"serial":"dev2"}]})")
          .as_object());
  EXPECT_EQ(s.uid, "u");
  EXPECT_TRUE(s.isDataServer());
  EXPECT_EQ(s.addresses, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.port, 8004);
  EXPECT_EQ(s.apiVersion, 6);
  EXPECT_EQ(s.serverVersion, "22.02");
  EXPECT_EQ(s.minClientRev, 7);
  ASSERT_EQ(s.devices.size(), 2u);
  // Nested devices keep the order of the JSON array, unlike the interfaces of a device.
  EXPECT_EQ(s.devices[1].serial, "dev2");
  // The type is set directly on the record, which shows that isDataServer looks at the stored
  // text. The spelling with a blank and small letters is not recognised.
  DiscoveredServer spaced;
  spaced.type = "data server";
  EXPECT_FALSE(spaced.isDataServer());
}

TEST(InterfaceTypeNames, NameLookupIsTrimmedAndCaseBlind) {
  struct Case {
    std::string name;
    Type type;
  };
  // An empty name is none, but a name of blanks alone is unknown, so trimming does not turn it
  // into the empty name. A lookup that trimmed first and then tested for emptiness would break
  // that case.
  const Case cases[] = {{"", Type::none},     {"none", Type::none},  {"NONE", Type::none},
                        {"usb", Type::USB},   {" USB\t", Type::USB}, {"1gbe", Type::GbE1},
                        {"PCIe", Type::PCIe}, {"  ", Type::unknown}, {"wifi", Type::unknown}};
  for (const Case& c : cases) EXPECT_EQ(interfaceTypeFromName(c.name), c.type) << '"' << c.name << '"';
}

TEST(InterfaceTypeNames, CodesAndBitSetsAsText) {
  EXPECT_EQ(interfaceTypeName(Type::none), "none");
  EXPECT_EQ(interfaceTypeName(Type::GbE1), "1GbE");
  // The value 4 lies between the codes in use and names no type, so it falls back to "unknown"
  // instead of failing.
  EXPECT_EQ(interfaceTypeName(static_cast<Type>(4)), "unknown");
  struct Case {
    std::uint32_t mask;
    std::string types, maskText;
  };
  // The masks add up type bits: 10 is 8 + 2 and gives PCIe and 1GbE, 19 is 16 + 2 + 1. Names come
  // out from the lowest bit up, whatever the mask. The two functions differ in the cases just for
  // 0, where one writes "none" and the other an empty text.
  const Case cases[] = {{0, "none", ""},
                        {1, "USB", "USB"},
                        {10, "1GbE,PCIe", "1GbE,PCIe"},
                        {16, "unknown", "unknown"},
                        {19, "USB,1GbE,unknown", "USB,1GbE,unknown"},
                        {11, "USB,1GbE,PCIe", "USB,1GbE,PCIe"}};
  for (const Case& c : cases) {
    EXPECT_EQ(interfaceTypesText(c.mask), c.types) << c.mask;
    EXPECT_EQ(interfaceMaskText(c.mask), c.maskText) << c.mask;
  }
}

}  // namespace
}  // namespace vexal

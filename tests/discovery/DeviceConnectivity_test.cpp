// The device connectivity service against the simulated responder: find, findAll, get and the property getters.
#include <gtest/gtest.h>

#include "discovery/CoreDefaultDeviceConnectivity.h"
#include "foundation/Exceptions.h"
#include "support/LogCapture.h"
#include "support/ResponderFixture.h"

namespace vexal {
namespace {

using boost::json::array;
using boost::json::object;
using test::dataServer;
using test::reply;

// Each test of this fixture scripts the simulated replies with start before it takes settings for
// a service, then checks what the service stored and, through received, what it sent.
class DeviceConnectivityTest : public test::ResponderFixture {
 protected:
  std::unique_ptr<CoreDefaultDeviceConnectivity> service(std::int64_t timeoutMs = 400) {
    return std::make_unique<CoreDefaultDeviceConnectivity>(settings(timeoutMs));
  }

  /// The message and code of the QVAPIException an action throws.
  template <typename Action>
  static std::pair<std::string, int32_t> failure(Action action) {
    // Only a QVAPIException becomes a result; an exception of another type leaves the helper and
    // fails the test.
    try {
      action();
    } catch (const QVAPIException& e) {
      return {e.what(), e.errorCode()};
    }
    // No caller expects this text and code, so a missing throw shows up as a failed comparison and
    // not as success.
    return {"<nothing thrown>", 0};
  }
};

object device(const std::string& serial, object extra = {}) {
  object result{{"serial", serial}, {"type", "CIMRA4"}, {"interfaces", array{"PCIe"}}, {"connected", "none"}};
  // Assignment through operator[] replaces a default or adds a member, so extra wins over the four
  // defaults, as where a test passes its own type or interfaces.
  for (const auto& member : extra) result[member.key()] = member.value();
  return result;
}

TEST_F(DeviceConnectivityTest, FindWithoutAnswersStoresTheDefaultRules) {
  start({});
  auto connectivity = service();
  EXPECT_EQ(connectivity->find("dev3000"), "DEV3000");
  // Three requests went out, so the default rules are applied after an unanswered search and not
  // in place of one.
  EXPECT_EQ(received(3).size(), 3u);
  const CoreDiscoveryProperty record = connectivity->get("dev3000");
  EXPECT_EQ(record.deviceid, "DEV3000");
  // 3000 is in the CIMRA number range, which is why the device's own name serves as the address
  // instead of 127.0.0.1.
  EXPECT_EQ(record.serveraddress, "cimra-dev3000");
  EXPECT_EQ(record.serverport, 8004);
  EXPECT_EQ(record.apilevel, 6);
  EXPECT_EQ(record.interfaces, std::vector<std::string>{"PCIe"});
  // Marks a record made from the address alone, with no reply behind it.
  EXPECT_FALSE(record.discoverable);
  // Neither the letter case nor the family prefix enters the id, so all three spellings lead to
  // the same one.
  EXPECT_EQ(connectivity->find("DEV3000"), "DEV3000");
  EXPECT_EQ(connectivity->find("cimra-dev3000"), "DEV3000");
}

TEST_F(DeviceConnectivityTest, HostAddressesNeedNoSearch) {
  start({});
  auto connectivity = service();
  // The dot makes this name a host as well as a serial. The id comes from the serial and the
  // address is the host as typed; a known host is enough to skip the search, even though the
  // serial would allow one.
  EXPECT_EQ(connectivity->find("cimra-dev3000.local"), "DEV3000");
  EXPECT_EQ(connectivity->getPropString("DEV3000", "serveraddress"), "cimra-dev3000.local");
  // Without a serial the upper-cased host becomes the id, while the stored address keeps the typed
  // case. The lookups below use three different spellings and must reach the same record.
  EXPECT_EQ(connectivity->find("myhost"), "MYHOST");
  EXPECT_EQ(connectivity->getPropString("myhost", "serveraddress"), "myhost");
  EXPECT_EQ(connectivity->getPropInteger("MyHost", "serverport"), 8004);
  EXPECT_EQ(connectivity->getPropInteger("MYHOST", "apilevel"), 6);
  // The port is split off before the id is formed, so later lookups use the bare address.
  EXPECT_EQ(connectivity->find("192.168.1.10:8004"), "192.168.1.10");
  EXPECT_EQ(connectivity->getPropInteger("192.168.1.10", "serverport"), 8004);
  // Checked last so that it covers the finds and lookups above together.
  EXPECT_TRUE(received().empty());
}

TEST_F(DeviceConnectivityTest, FindTakesTheDeviceFromTheServerThatHoldsItsConnection) {
  // Two data servers report dev3001; the device names server "owner" as the holder of its
  // connection, so only that server's addresses are candidates.
  const object owned = device("DEV3001", {{"connected", "PCIe"},
                                          {"connectedServerUid", "owner"},
                                          {"options", "\nMD\nPID\n"},
                                          {"firmwareRev", 69000},
                                          {"available", "1"},
                                          {"owner", "none"},
                                          {"status", "free"}});
  start({reply({dataServer("other", {device("dev3001", {{"address", "127.0.0.1"}})})},
               {{"on", {0}}, {"origin", "10.0.0.2"}}),
         reply({dataServer("owner", {owned}, {{"serverVersion", "22.08.3"}, {"minClientRev", 7}})},
               {{"on", {1}}, {"origin", "10.0.0.1"}}),
         reply({object{{"uid", "web"}, {"type", "webserver"}, {"devices", array{device("dev3001")}}}},
               {{"on", {2}}, {"origin", "10.0.0.3"}})});
  auto connectivity = service();
  EXPECT_EQ(connectivity->find("dev3001"), "DEV3001");
  const CoreDiscoveryProperty record = connectivity->get("DEV3001");
  EXPECT_EQ(record.serveraddress, "10.0.0.1");
  EXPECT_EQ(record.serverport, 8004);
  EXPECT_EQ(record.apilevel, 6);
  EXPECT_EQ(record.devicetype, "CIMRA4");
  // Version and revision are facts of the server, found through the uid that the device names; the
  // device's own entry does not contain them.
  EXPECT_EQ(record.serverversion, "22.08.3");
  EXPECT_EQ(record.minclientrev, 7u);
  EXPECT_TRUE(record.discoverable);
  EXPECT_TRUE(record.available);
  EXPECT_EQ(record.connected, "PCIe");
  EXPECT_EQ(record.owner, "");
  EXPECT_EQ(record.status, "Available");
  EXPECT_EQ(record.options, (std::vector<std::string>{"MD", "PID"}));
  EXPECT_EQ(record.firmwarerev, 69000u);
  // The reply has no such member, and a discovered device then gets the largest 32-bit number, not
  // 0.
  EXPECT_EQ(record.minserverrev, 4294967295u);
  EXPECT_EQ(record.interfaces, std::vector<std::string>{"PCIe"});
}

TEST_F(DeviceConnectivityTest, FindPrefersAFreeDeviceOnTheLocalServer) {
  // Without a holding server, disconnected candidates come first, "127.0.0.1" before other addresses.
  start({reply({dataServer("remote", {device("dev3002")})}, {{"on", {0}}, {"origin", "10.0.0.5"}}),
         reply({dataServer("local", {device("dev3002", {{"type", "CIMRA2"}})})}, {{"on", {1}}})});
  auto connectivity = service();
  connectivity->find("dev3002");
  EXPECT_EQ(connectivity->getPropString("dev3002", "serveraddress"), "127.0.0.1");
  EXPECT_EQ(connectivity->getPropString("dev3002", "devicetype"), "CIMRA2");
}

TEST(CandidateRanking, OrdersByOwnerConnectionInterfaceAndAddress) {
  const auto make = [](std::string uid, DeviceInterfaceType connected, std::set<DeviceInterfaceType> interfaces,
                       std::string address) {
    DiscoveredDevice d;
    d.connectedServerUid = std::move(uid);
    d.connected = connected;
    d.interfaces = std::move(interfaces);
    d.address = std::move(address);
    return d;
  };
  using T = DeviceInterfaceType;
  const DiscoveredDevice ownedUsb = make("s", T::USB, {T::USB}, "x");
  const DiscoveredDevice freeRemote = make("", T::none, {T::PCIe}, "10.0.0.1");
  const DiscoveredDevice freeLocal = make("", T::none, {}, "127.0.0.1");
  const DiscoveredDevice freeNoAddress = make("", T::none, {}, "");
  const DiscoveredDevice connectedPcie = make("", T::USB, {T::PCIe, T::GbE1}, "y");
  const DiscoveredDevice connectedGbe = make("", T::GbE1, {T::GbE1}, "z");
  const DiscoveredDevice connectedNoInterface = make("", T::GbE1, {}, "z");

  // The owned device wins although it is connected and its rival is free and local. The reversed
  // call below must be false, or the order would contradict itself.
  EXPECT_TRUE(candidateBefore(ownedUsb, freeLocal));
  EXPECT_FALSE(candidateBefore(freeLocal, ownedUsb));
  // Both can be reached over PCIe, so being free is what puts the first one ahead.
  EXPECT_TRUE(candidateBefore(freeRemote, connectedPcie));
  // Among connected devices the best interface of the set decides: PCIe together with 1GbE beats
  // 1GbE alone, and an empty set comes last.
  EXPECT_TRUE(candidateBefore(connectedPcie, connectedGbe));
  EXPECT_TRUE(candidateBefore(connectedGbe, connectedNoInterface));
  EXPECT_TRUE(candidateBefore(freeLocal, freeNoAddress));
  EXPECT_TRUE(candidateBefore(freeNoAddress, freeRemote));
  // An ordering has to be false for an element compared with itself; the standard sorting
  // algorithms have undefined behaviour otherwise.
  EXPECT_FALSE(candidateBefore(freeRemote, freeRemote));
}

TEST_F(DeviceConnectivityTest, FindAllListsEveryDeviceOnceSortedAndGetFindsEachId) {
  // Both servers report dev3001, and the second copy names b as its holder, so the device must be
  // listed once and carry the address of b's reply. dev10000 brings an address of its own, which
  // must not be replaced by the origin.
  start({reply({dataServer("a", {device("dev3001"), device("DEV2000", {{"type", "BRALO4"}}),
                                 device("dev10000", {{"type", "ESMOR1"}, {"address", "192.0.2.44"}})})},
               {{"on", {0}}}),
         reply({dataServer("b", {device("dev3001", {{"connectedServerUid", "b"}, {"connected", "PCIe"}})})},
               {{"on", {1}}, {"origin", "10.0.0.8"}}),
         reply({object{{"uid", "w"}, {"type", "web"}, {"devices", array{device("dev9999")}}}}, {{"on", {2}}})});
  auto connectivity = service();
  const std::vector<std::string> ids = connectivity->findAll();
  // This is plain string order: upper-case D sorts before lower-case d, and then 1 before 3, so
  // dev10000 precedes dev3001 despite its larger number. dev9999 is absent because its server is
  // not a data server.
  EXPECT_EQ(ids, (std::vector<std::string>{"DEV2000", "dev10000", "dev3001"}));
  // Ids come back as discovery reported them; every one of them is found again.
  for (const std::string& id : ids) EXPECT_EQ(connectivity->get(id).deviceid, id);
  EXPECT_EQ(connectivity->get("DEV3001").serveraddress, "10.0.0.8");
  // Devices nested in a server keep the address they were reported with.
  EXPECT_EQ(connectivity->get("dev10000").serveraddress, "192.0.2.44");
  EXPECT_EQ(connectivity->get("Dev2000").interfaces, (std::vector<std::string>{"PCIe"}));
  // The web server's device was not stored, so asking for it fails like any unknown name.
  EXPECT_EQ(failure([&] { connectivity->get("dev9999"); }), std::make_pair(std::string("Device not found."), 0x801B));
}

TEST_F(DeviceConnectivityTest, FindAllWithoutAnswersIsEmpty) {
  start({});
  // Silence gives an empty list and no error. Unlike find, this call has no address from which
  // default rules could build a record.
  EXPECT_TRUE(service()->findAll().empty());
}

TEST_F(DeviceConnectivityTest, PropertyGettersAndTheirFailures) {
  // The device names no connectedServerUid, although a data server reports it. That is why
  // serverversion is empty and minclientrev is 0 in the tables below, where the JSON test, which
  // does name the server, gets both values.
  start({reply({dataServer("a", {device("dev3001", {{"options", "MD\nPID"},
                                                    {"address", "192.0.2.50"},
                                                    {"statusFlags", 5},
                                                    {"available", 1},
                                                    {"owner", "lab"},
                                                    {"status", "busy"},
                                                    {"minServRev", 220000000}})})},
               {{"on", {0}}})});
  auto connectivity = service();
  // The getters read stored records, so this search has to run before them.
  connectivity->findAll();
  struct IntegerCase {
    std::string name;
    std::int64_t value;
  };
  // Booleans are read as 0 or 1, and the reply's minServRev is found under the name minserverrev.
  // The port and level are the defaults of the device's family, as the reply gives neither.
  for (const IntegerCase& c : std::vector<IntegerCase>{{"timestamp", 0},
                                                       {"serverport", 8004},
                                                       {"apilevel", 6},
                                                       {"discoverable", 1},
                                                       {"available", 1},
                                                       {"statusflags", 5},
                                                       {"minclientrev", 0},
                                                       {"firmwarerev", 0},
                                                       {"minserverrev", 220000000}})
    EXPECT_EQ(connectivity->getPropInteger("dev3001", c.name), c.value) << c.name;
  struct StringCase {
    std::string name, value;
  };
  // A list is returned as one string joined with line feeds, as options shows. connected turns
  // from none into an empty string, and the status busy passes unchanged, where free would read
  // Available.
  for (const StringCase& c : std::vector<StringCase>{{"deviceid", "dev3001"},
                                                     {"devicetype", "CIMRA4"},
                                                     {"serveraddress", "192.0.2.50"},
                                                     {"interfaces", "PCIe"},
                                                     {"connected", ""},
                                                     {"owner", "lab"},
                                                     {"status", "busy"},
                                                     {"options", "MD\nPID"},
                                                     {"serverversion", ""}})
    EXPECT_EQ(connectivity->getPropString("dev3001", c.name), c.value) << c.name;

  // A property of the other type counts as not found. The code equals that of an unknown name, so
  // only the message, which names the requested type, gives a hint at the cause.
  EXPECT_EQ(failure([&] { connectivity->getPropInteger("dev3001", "serveraddress"); }),
            std::make_pair(std::string("Property 'serveraddress' of type Integer not found."), 0x800E));
  EXPECT_EQ(failure([&] { connectivity->getPropString("dev3001", "serverport"); }),
            std::make_pair(std::string("Property 'serverport' of type String not found."), 0x800E));
  // Unlike device ids, property names are matched with their letter case.
  EXPECT_EQ(failure([&] { connectivity->getPropString("dev3001", "DeviceId"); }).second, 0x800E);
  // A missing device has its own code, 0x801B against 0x800E for a missing property, so a caller
  // can tell the two failures apart.
  EXPECT_EQ(failure([&] { connectivity->getPropString("dev1", "deviceid"); }),
            std::make_pair(std::string("Device not found."), 0x801B));
  EXPECT_EQ(failure([&] { connectivity->getAsJson("dev1"); }).second, 0x801B);
}

TEST_F(DeviceConnectivityTest, JsonTextOfADiscoveredDevice) {
  // The owner holds a slash, a quote, a backslash, a tab and a control character, one for each
  // kind of escape expected below. The interfaces are given with USB first to show that the output
  // is sorted by preference.
  start({reply({dataServer("a", {device("dev3001", {{"options", "MD\n\nPID"},
                                                    {"available", "1"},
                                                    {"owner", "a/b\"c\\d\te\x01"},
                                                    {"status", "free"},
                                                    {"connectedServerUid", "a"},
                                                    {"connected", "PCIe"},
                                                    {"interfaces", array{"USB", "PCIe"}}})})},
               {{"on", {0}}, {"origin", "10.0.0.1"}})});
  auto connectivity = service();
  connectivity->find("dev3001");
  // Numbers and booleans are written as quoted strings and the members have a fixed order, so the
  // text is compared as a whole. The empty line between MD and PID does not become an array
  // element. The id is in upper case because find made this record; findAll would keep the
  // reported case.
  EXPECT_EQ(connectivity->getAsJson("dev3001"), "{\n"
                                                "    \"timestamp\": \"0\",\n"
                                                "    \"deviceid\": \"DEV3001\",\n"
                                                "    \"devicetype\": \"CIMRA4\",\n"
                                                "    \"serveraddress\": \"10.0.0.1\",\n"
                                                "    \"serverport\": \"8004\",\n"
                                                "    \"apilevel\": \"6\",\n"
                                                "    \"serverversion\": \"22.02.1\",\n"
                                                "    \"minclientrev\": \"220100000\",\n"
                                                "    \"discoverable\": \"true\",\n"
                                                "    \"interfaces\": [\n"
                                                "        \"PCIe\",\n"
                                                "        \"USB\"\n"
                                                "    ],\n"
                                                "    \"connected\": \"PCIe\",\n"
                                                "    \"available\": \"true\",\n"
                                                "    \"owner\": \"a\\/b\\\"c\\\\d\\te\\u0001\",\n"
                                                "    \"status\": \"Available\",\n"
                                                "    \"statusflags\": \"0\",\n"
                                                "    \"options\": [\n"
                                                "        \"MD\",\n"
                                                "        \"PID\"\n"
                                                "    ],\n"
                                                "    \"firmwarerev\": \"0\",\n"
                                                "    \"minserverrev\": \"4294967295\"\n"
                                                "}\n");
}

TEST_F(DeviceConnectivityTest, JsonTextOfAnUndiscoveredDevice) {
  start({});
  auto connectivity = service();
  connectivity->find("myhost:8010");
  // An empty list is written as an empty string and not as an empty array, so a reader has to
  // accept both forms for interfaces and options. minserverrev is 0 because no device report was
  // read; the discovered device above has 4294967295 there.
  EXPECT_EQ(connectivity->getAsJson("MYHOST"), "{\n"
                                               "    \"timestamp\": \"0\",\n"
                                               "    \"deviceid\": \"MYHOST\",\n"
                                               "    \"devicetype\": \"\",\n"
                                               "    \"serveraddress\": \"myhost\",\n"
                                               "    \"serverport\": \"8010\",\n"
                                               "    \"apilevel\": \"6\",\n"
                                               "    \"serverversion\": \"\",\n"
                                               "    \"minclientrev\": \"0\",\n"
                                               "    \"discoverable\": \"false\",\n"
                                               "    \"interfaces\": \"\",\n"
                                               "    \"connected\": \"\",\n"
                                               "    \"available\": \"false\",\n"
                                               "    \"owner\": \"\",\n"
                                               "    \"status\": \"\",\n"
                                               "    \"statusflags\": \"0\",\n"
                                               "    \"options\": \"\",\n"
                                               "    \"firmwarerev\": \"0\",\n"
                                               "    \"minserverrev\": \"0\"\n"
                                               "}\n");
}

TEST_F(DeviceConnectivityTest, AFailedSearchFallsBackToTheDefaultRules) {
  start({});
  DiscoverySettings broken = settings();
  // no-ip is not a valid address, so the search itself fails with an exception, which is a
  // different case from a search that gets no answer.
  broken.localAddresses = [] { return std::vector<LocalAddress>{{LocalAddressKind::other, "no-ip"}}; };
  CoreDefaultDeviceConnectivity connectivity(broken);
  // Set up directly before find, so that the one record counted below belongs to the failed
  // search.
  test::LogCapture log;
  EXPECT_EQ(connectivity.find("dev1234"), "DEV1234");
  const auto records = log.records();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].first, logging::Severity::warning);
  // rfind with position 0 can match only at the start of the text, which makes this a prefix test;
  // what follows the prefix is left open.
  EXPECT_EQ(records[0].second.rfind("Discovery failed. Will fall back to access device by name resolution. ", 0), 0u)
      << records[0].second;
  // 1234 is in the ARVEL range, hence port 8005 and level 1. The failed search leaves the same
  // defaults that an unanswered one would.
  EXPECT_EQ(connectivity.getPropString("DEV1234", "serveraddress"), "127.0.0.1");
  EXPECT_EQ(connectivity.getPropInteger("DEV1234", "serverport"), 8005);
  EXPECT_EQ(connectivity.getPropInteger("DEV1234", "apilevel"), 1);
  // findAll has no address to fall back on, so the error of the search reaches the caller instead
  // of being logged and replaced.
  EXPECT_THROW(connectivity.findAll(), boost::system::system_error);
}

TEST_F(DeviceConnectivityTest, MalformedAddressesStoreNothing) {
  start({});
  auto connectivity = service();
  // The address is parsed before anything is sent, so a malformed one costs no search, as the
  // empty list of requests at the end confirms.
  EXPECT_EQ(failure([&] { connectivity->find("192.168.0.7"); }),
            std::make_pair(std::string("Plain IP should be provided with explicit port number."), 0x801B));
  // The rejected text left no record behind, so looking it up fails as well.
  EXPECT_EQ(failure([&] { connectivity->get("192.168.0.7"); }).second, 0x801B);
  EXPECT_TRUE(received().empty());
}

}  // namespace
}  // namespace vexal

// Local host facts: classification and order of local addresses, host name, instrument check.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include "discovery/LocalHostInfo.h"

namespace vexal {
namespace {

using Kind = LocalAddressKind;

// Suffix and description default to empty, which makes the addresses of an adapter that is not a
// loopback classify as other.
AdapterInfo adapter(std::string name, bool up, bool loopback, std::vector<AdapterInfo::Address> addresses,
                    std::string dnsSuffix = {}, std::string description = {}) {
  AdapterInfo result;
  result.name = std::move(name);
  result.up = up;
  result.loopback = loopback;
  result.addresses = std::move(addresses);
  result.dnsSuffix = std::move(dnsSuffix);
  result.description = std::move(description);
  return result;
}

AdapterInfo::Address v4(std::string text) { return {false, std::move(text), false}; }

const std::vector<AdapterInfo> kMachine = {
    adapter("eth0", true, false, {v4("192.168.1.20"), {true, "fe80::1%2", false}, {false, "192.168.1.99", true}}),
    adapter("lo", true, true, {v4("127.0.0.1"), {true, "::1", false}}),
    adapter("eth1", false, false, {v4("10.0.0.1")}),
};

// Two filters work together: the mask chooses the kinds and the options choose what is collected.
// Mask 15 admits loopback, yet without option bit 0x10 the loopback address is missing; mask 1
// with that bit leaves loopback alone.
TEST(LocalAddresses, DiscoveryTakesIpv4OfEveryUpAdapterLoopbackFirst) {
  EXPECT_EQ(classifyLocalAddresses(kMachine, 15, 0x11, "h"),
            (std::vector<LocalAddress>{{Kind::loopback, "127.0.0.1"}, {Kind::other, "192.168.1.20"}}));
  EXPECT_EQ(classifyLocalAddresses(kMachine, 15, 0x01, "h"),
            (std::vector<LocalAddress>{{Kind::other, "192.168.1.20"}}));
  EXPECT_EQ(classifyLocalAddresses(kMachine, 1, 0x10, "h"), (std::vector<LocalAddress>{{Kind::loopback, "127.0.0.1"}}));
}

TEST(LocalAddresses, Ipv6OnlyWithItsOption) {
  EXPECT_EQ(classifyLocalAddresses(kMachine, 15, 0x12, "h"), (std::vector<LocalAddress>{{Kind::loopback, "127.0.0.1"},
                                                                                        {Kind::loopback, "::1"},
                                                                                        {Kind::other, "192.168.1.20"},
                                                                                        {Kind::other, "fe80::1%2"}}));
}

TEST(LocalAddresses, KindsByDnsSuffixAndDescription) {
  // A USB link needs both the exact suffix "usb_local" and "RNDIS" in capitals within the
  // description. u2 to u4 each miss one of these and fall back to the suffix kind, since their
  // suffix is not empty; the last adapter has none and is other.
  const std::vector<AdapterInfo> adapters = {
      adapter("u1", true, false, {v4("172.16.0.2")}, "usb_local", "Remote NDIS (RNDIS) device"),
      adapter("u2", true, false, {v4("172.16.1.2")}, "usb_local", "Ethernet gadget"),
      adapter("u3", true, false, {v4("172.16.2.2")}, "USB_LOCAL", "RNDIS"),
      adapter("u4", true, false, {v4("172.16.3.2")}, "usb_local", "rndis"),
      adapter("e", true, false, {v4("10.0.0.9")}),
  };
  EXPECT_EQ(classifyLocalAddresses(adapters, 15, 0x11, "h"), (std::vector<LocalAddress>{{Kind::usbLink, "172.16.0.2"},
                                                                                        {Kind::dnsSuffix, "172.16.1.2"},
                                                                                        {Kind::dnsSuffix, "172.16.2.2"},
                                                                                        {Kind::dnsSuffix, "172.16.3.2"},
                                                                                        {Kind::other, "10.0.0.9"}}));
  // Mask 4 selects the suffix kind alone, which leaves u2, u3 and u4; the USB link is not counted
  // among them although it has a suffix too.
  EXPECT_EQ(classifyLocalAddresses(adapters, 4, 0x11, "h").size(), 3u);
}

TEST(LocalAddresses, DuplicatesStandOnceAndTextsSortByteWise) {
  const std::vector<AdapterInfo> adapters = {
      adapter("a", true, false, {v4("10.0.0.10"), v4("10.0.0.9")}),
      adapter("b", true, false, {v4("10.0.0.10"), v4("10.0.0.1")}),
  };
  EXPECT_EQ(
      classifyLocalAddresses(adapters, 8, 0, "h"),
      (std::vector<LocalAddress>{{Kind::other, "10.0.0.1"}, {Kind::other, "10.0.0.10"}, {Kind::other, "10.0.0.9"}}));
}

// The options 0x0C add the bare host name and the name with ".local", even with no adapters at
// all. Both entries are of kind other, so mask 7, which lacks bit 8, removes them.
TEST(LocalAddresses, HostNameEntriesOnlyWhenTheMaskHoldsOther) {
  EXPECT_EQ(classifyLocalAddresses({}, 8, 0x0C, "box"),
            (std::vector<LocalAddress>{{Kind::other, "box"}, {Kind::other, "box.local"}}));
  EXPECT_TRUE(classifyLocalAddresses({}, 7, 0x0C, "box").empty());
}

TEST(LocalHost, HostNameIsTheSystemsAndNotAnInstrument) {
  // The buffer is zeroed and its last byte is withheld from gethostname, so the name ends in a
  // zero byte even if it was cut off.
  char name[1024] = {};
  ASSERT_EQ(::gethostname(name, sizeof name - 1), 0);
  // An empty system name is replaced by "unknown", so callers get a text that is not empty.
  EXPECT_EQ(getHostName(), name[0] ? std::string(name) : "unknown");
  // Holds on an ordinary development or build machine; the test would fail if it were run on an
  // instrument.
  EXPECT_FALSE(runsOnInstrument());
}

// Reads the real adapters, so it needs a machine whose loopback adapter is up and carries
// 127.0.0.1.
TEST(LocalHost, SystemAdaptersListTheLoopbackAddress) {
  bool found = false;
  for (const AdapterInfo& a : readSystemAdapters())
    for (const auto& address : a.addresses) found = found || (a.loopback && address.text == "127.0.0.1");
  EXPECT_TRUE(found);
  const auto loopbackOnly = getLocalAddresses(1, 0x10);
  // Searches for the entry instead of comparing the whole list, because a machine may have further
  // loopback addresses.
  EXPECT_NE(std::find(loopbackOnly.begin(), loopbackOnly.end(), LocalAddress{Kind::loopback, "127.0.0.1"}),
            loopbackOnly.end());
}

}  // namespace
}  // namespace vexal

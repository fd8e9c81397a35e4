// The discovery search against the simulated responder on loopback: requests, answers and misbehaving peers.
#include <gtest/gtest.h>

#include <boost/regex.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <set>

#include "discovery/LocalHostInfo.h"
#include "discovery/MulticastDiscovery.h"
#include "support/LogCapture.h"
#include "support/ResponderFixture.h"

namespace vexal {
namespace {

using boost::json::array;
using boost::json::object;
using logging::Severity;
using test::dataServer;
using test::reply;

class MulticastDiscoveryTest : public test::ResponderFixture {
 protected:
  // Returns the uids in the order servers() gives them and keeps repeats, so a test can compare
  // both the ranking of answers and how often a server was kept.
  static std::vector<std::string> uids(const MulticastDiscovery& discovery) {
    std::vector<std::string> result;
    for (const DiscoveredServer& server : discovery.servers()) result.push_back(server.uid);
    return result;
  }
};

// Runs one search through findAll() and one through find(), against a responder with no replies.
// Both must send the same kind of request, so the datagrams of both go through the same checks.
TEST_F(MulticastDiscoveryTest, SendsOneCompactRequestPerPortWithAFreshVersion4Id) {
  start({});
  MulticastDiscovery discovery(settings(200));
  discovery.findAll();
  discovery.find("dev3000", 200);

  // Two searches over three ports make six datagrams. The wait is needed because the responder
  // writes its record in its own process, and the last lines may appear after find() has returned.
  const auto datagrams = received(6);
  ASSERT_EQ(datagrams.size(), 6u);
  // The host name is followed by a UUID: the fixed 4 is its version digit, and [89ab] holds the
  // variant bits that a random UUID carries.
  const boost::regex idPattern(getHostName() + "-[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // regex_match has to cover the whole text, so a space, a further member or another member order
  // would fail here. The one group captures the id.
  const boost::regex requestPattern(
      R"re(\{"request":"qv-discovery-request","version":"3","id":"([^"]+)","servers":\[\]\})re");
  std::set<std::string> ids;
  for (std::size_t search = 0; search < 2; ++search) {
    std::set<std::uint16_t> portsHit;
    std::set<std::string> sources;
    // Datagrams 0 to 2 belong to the first search and 3 to 5 to the second. Within a search the
    // order of the ports is left open, which is why the values are gathered in sets.
    for (std::size_t i = search * 3; i < search * 3 + 3; ++i) {
      const std::string text(datagrams[i].at("text").as_string());
      boost::smatch match;
      ASSERT_TRUE(boost::regex_match(text, match, requestPattern)) << text;
      EXPECT_TRUE(boost::regex_match(match.str(1), idPattern)) << match.str(1);
      ids.insert(match.str(1));
      portsHit.insert(static_cast<std::uint16_t>(datagrams[i].at("port").as_int64()));
      sources.insert(std::string(datagrams[i].at("source").as_string()));
      EXPECT_EQ(datagrams[i].at("destination").as_string(), "127.0.0.1") << "a loopback socket sends to 127.0.0.1";
    }
    EXPECT_EQ(portsHit, std::set<std::uint16_t>(ports_.begin(), ports_.end()));
    EXPECT_EQ(sources.size(), 3u) << "one socket per port";
  }
  EXPECT_EQ(ids.size(), 2u) << "one id per search, a new one for every search";
  EXPECT_TRUE(discovery.servers().empty());
}

TEST_F(MulticastDiscoveryTest, KeepsTheServersOfAnswersUnderTheAnswerAddress) {
  // dataServer() lists a different address for both servers. The expected values below show that
  // this list is replaced: by the sender's address for srv-a, and by the "origin" of the reply for
  // srv-b.
  start({reply({dataServer("srv-a", {object{{"serial", "dev3001"}, {"address", "10.9.9.9"}}})}, {{"on", {0}}}),
         reply({dataServer("srv-b", {})}, {{"on", {1}}, {"origin", "10.1.2.3"}})});
  MulticastDiscovery discovery(settings());
  discovery.findAll();
  ASSERT_EQ(discovery.servers().size(), 2u);
  // srv-b stands at index 0 because it answers on the second port, and the loopback socket of a
  // later port puts its results in front.
  const DiscoveredServer& a = discovery.servers()[1];
  const DiscoveredServer& b = discovery.servers()[0];
  EXPECT_EQ(a.uid, "srv-a");
  EXPECT_EQ(a.addresses, std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(a.port, 8004);
  EXPECT_EQ(a.serverVersion, "22.02.1");
  ASSERT_EQ(a.devices.size(), 1u);
  EXPECT_EQ(a.devices[0].address, "10.9.9.9") << "nested devices keep the address they came with";
  EXPECT_EQ(b.uid, "srv-b");
  EXPECT_EQ(b.addresses, std::vector<std::string>{"10.1.2.3"});
  // The device nested in srv-a is reached through its server and does not show up in devices().
  EXPECT_TRUE(discovery.devices().empty());
}

TEST_F(MulticastDiscoveryTest, LoopbackInterfacesPutTheirResultsInFront) {
  // Each loopback socket inserts its answers before all earlier ones: the results stand in the
  // reverse of the socket order (addresses in list order, ports in setting order).
  start({reply({dataServer("p0", {})}, {{"on", {0}}}), reply({dataServer("p1", {})}, {{"on", {1}}}),
         reply({dataServer("p2", {})}, {{"on", {2}}})});
  // Two addresses and three ports give six sockets, and the responder answers the request of each
  // one.
  DiscoverySettings twoAddresses = settings();
  twoAddresses.localAddresses = [] {
    return std::vector<LocalAddress>{{LocalAddressKind::loopback, "127.0.0.1"},
                                     {LocalAddressKind::loopback, "127.0.0.2"}};
  };
  MulticastDiscovery discovery(twoAddresses);
  discovery.findAll();
  // The sockets run p0, p1, p2 for the first address, then p0, p1, p2 for the second. Reversed,
  // the first three results come from the second address. Equal uids from different sockets are
  // not merged.
  EXPECT_EQ(uids(discovery), (std::vector<std::string>{"p2", "p1", "p0", "p2", "p1", "p0"}));
}

TEST_F(MulticastDiscoveryTest, RepeatedAnswersStandOncePerAnswerLaterFirst) {
  // Both replies go out on the same port and so reach the same socket; the delay of 150 ms fixes
  // which one comes later. The wide window keeps the second answer inside the search on a slow
  // machine.
  start({reply({dataServer("first", {})}, {{"on", {0}}}),
         reply({dataServer("second", {})}, {{"on", {0}}, {"delay_ms", 150}})});
  MulticastDiscovery discovery(settings(2500));
  discovery.findAll();
  EXPECT_EQ(uids(discovery), (std::vector<std::string>{"second", "first"}));
}

TEST_F(MulticastDiscoveryTest, MisbehavingAnswersAreIgnoredAndReceptionGoesOn) {
  // The owner string holds a raw line break, which strict JSON forbids inside a string. The answer
  // must still be read, and the break must survive into the owner field.
  const std::string good = R"({"request":"qv-discovery-answer","version":"3","id":"{id}","servers":[{"uid":"good",)"
                           R"("type":"dataserver","devices":[{"serial":"dev3001","owner":"a)"
                           "\n"
                           R"(b"}]}]})";
  int delay = 0;
  // Raises the shared delay by 20 ms per call. The elements of a braced list are evaluated left to
  // right, so the replies leave in the order written: the first after 20 ms, the good one,
  // eleventh, after 220 ms.
  const auto next = [&delay](object fields) {
    fields["on"] = array{0};
    fields["delay_ms"] = delay += 20;
    return fields;
  };
  // The good answer follows all the bad ones, so finding it proves that none of them ended
  // reception. The last reply, at 6000 ms, lies beyond the window of 2500 ms.
  start({
      next({{"raw", "stray text"}}),
      next({{"raw", " {\"request\":\"qv-discovery-answer\",\"id\":\"{id}\"}"}}),
      next({{"raw", "[]"}}),
      next({{"raw", "{}"}}),
      next({{"raw", "{\"request\":\"qv-discovery-answer\",\"id\":\"{id}\",\"servers\":[{]}"}}),
      next({{"raw", "{\"request\":\"qv-discovery-request\",\"version\":\"3\",\"id\":\"{id}\",\"servers\":[]}"}}),
      next(reply({dataServer("wrong-id", {})}, {{"id", "other"}})),
      next(reply({dataServer("upper-id", {})}, {{"id", "upper"}})),
      next(reply({dataServer("oversized", {})}, {{"pad_to", 6000}})),
      next({{"raw", ""}}),
      next({{"raw", good}}),
      reply({dataServer("late", {})}, {{"on", {0}}, {"delay_ms", 6000}}),
  });
  test::LogCapture log;
  MulticastDiscovery discovery(settings(2500));
  discovery.findAll();
  ASSERT_EQ(uids(discovery), std::vector<std::string>{"good"});
  ASSERT_EQ(discovery.servers()[0].devices.size(), 1u);
  EXPECT_EQ(discovery.servers()[0].devices[0].owner, "a\nb");
  // The malformed and the cut datagram are reported; the others are dropped silently.
  EXPECT_EQ(log.count("Error parsing discovery JSON: "), 2u);
}

TEST_F(MulticastDiscoveryTest, OneSearchKeepsAtMostItsAllowanceOfAnswers) {
  // A flood of valid answers: every one was kept (69,333 in 1.8 s gave 8,168 ids).
  struct Case {
    const char* name;
    std::size_t maxAnswers;
    std::size_t maxAnswerBytes;
    int padTo;
    std::size_t kept;
  };
  // Each case lets one limit bind. By count, 40 small answers stay far below 1 MiB. By bytes, ten
  // answers of 1000 bytes reach 10,000 exactly and are still kept, while the count limit of 1000
  // is far away.
  for (const Case& c : {Case{"by count", 40, 1 << 20, 0, 40}, Case{"by bytes", 1000, 10 * 1000, 1000, 10}}) {
    object fields{{"on", {0}}, {"repeat", 400}};
    // Padding gives the datagrams a known size, without which the number kept under the byte limit
    // could not be predicted.
    if (c.padTo > 0) fields["pad_to"] = c.padTo;
    start({reply({dataServer("flood", {object{{"serial", "dev3001"}}})}, fields)});
    DiscoverySettings limited = settings(2500);
    limited.maxAnswers = c.maxAnswers;
    limited.maxAnswerBytes = c.maxAnswerBytes;
    test::LogCapture log;
    MulticastDiscovery discovery(limited);
    discovery.findAll();
    EXPECT_EQ(discovery.servers().size(), c.kept) << c.name;
    // One line per search, however many answers are dropped. It is counted before the second
    // search, which may log the same text again.
    EXPECT_EQ(log.count("Discovery received more answers than one search keeps; further answers of this search "
                        "are dropped."),
              1u)
        << c.name;
    // The allowance is per search: the next one starts afresh.
    discovery.findAll();
    // The size equals one allowance, not two, so the second search also replaces the results of
    // the first.
    EXPECT_EQ(discovery.servers().size(), c.kept) << c.name;
  }
}

TEST_F(MulticastDiscoveryTest, DevicesWhoseSerialIsNoPlainIdAreLeftOut) {
  // Written as raw JSON text: escapes such as \n reach the parser as they stand.
  const struct {
    std::string serial;
    bool kept;
  } cases[] = {
      {"dev3001", true},
      {"DEV_3-2", true},
      {std::string(DiscoveredDevice::kMaxSerialLength, 'd'), true},
      {"dev1\\ndev2", false},
      {"dev3\\n", false},
      {"dev 4", false},
      {"dev5/..", false},
      {"dev\\u00e96", false},
      {"", false},
      {std::string(DiscoveredDevice::kMaxSerialLength + 1, 'd'), false},
      {std::string(300, 'd'), false},
  };
  std::string text = R"({"request":"qv-discovery-answer","version":"3","id":"{id}","servers":[{"uid":"srv",)"
                     R"("type":"dataserver","devices":[)";
  std::vector<std::string> expected;
  std::size_t refused = 0;
  for (const auto& c : cases) {
    // Comparing the address of c with the start of the array finds the first entry, the one that
    // takes no comma before it.
    text += (&c == cases ? "{\"serial\":\"" : ",{\"serial\":\"") + c.serial + "\"}";
    if (c.kept)
      expected.push_back(c.serial);
    else
      ++refused;
  }
  text += "]}]}";
  start({object{{"on", {0}}, {"raw", text}}});
  test::LogCapture log;
  MulticastDiscovery discovery(settings());
  discovery.findAll();
  // Refused devices do not cost the server its place: it stays, with the accepted devices in their
  // original order.
  ASSERT_EQ(discovery.servers().size(), 1u);
  std::vector<std::string> kept;
  for (const DiscoveredDevice& device : discovery.servers()[0].devices) kept.push_back(device.serial);
  EXPECT_EQ(kept, expected);
  // The eight refused devices are reported together in one message that carries their number.
  EXPECT_TRUE(log.contains("Discovery answer names " + std::to_string(refused) +
                           " device(s) whose serial is no device id (empty, longer than 64 characters, or with "
                           "characters other than letters, digits, '_' and '-'); they are left out."));
}

TEST_F(MulticastDiscoveryTest, ADatagramOfExactlyTheBufferSizeIsRead) {
  // 4096 bytes is the largest datagram that is read whole. The padding to 6000 in the test of
  // misbehaving answers covers the other side of this limit.
  start({reply({dataServer("fits", {})}, {{"on", {0}}, {"pad_to", 4096}})});
  MulticastDiscovery discovery(settings());
  discovery.findAll();
  EXPECT_EQ(uids(discovery), std::vector<std::string>{"fits"});
}

TEST_F(MulticastDiscoveryTest, AnswersAfterTheDeadlineAreNotResults) {
  start({reply({dataServer("late", {})}, {{"delay_ms", 2500}})});
  MulticastDiscovery discovery(settings(300));
  const auto begin = std::chrono::steady_clock::now();
  discovery.findAll();
  // The search lasts its whole window even when nothing arrives. The steady clock is used because
  // a change of the system time must not affect the measurement.
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));
  EXPECT_TRUE(discovery.servers().empty());
}

TEST_F(MulticastDiscoveryTest, NoLocalAddressKeepsThePreviousResults) {
  start({reply({dataServer("kept", {})}, {{"on", {0}}})});
  bool haveAddress = true;
  DiscoverySettings switchable = settings();
  // The flag is captured by reference and changed between the searches. This works because the
  // address list is asked for again in each search, not once at construction.
  switchable.localAddresses = [&haveAddress] {
    return haveAddress ? std::vector<LocalAddress>{{LocalAddressKind::loopback, "127.0.0.1"}}
                       : std::vector<LocalAddress>{};
  };
  MulticastDiscovery discovery(switchable);
  discovery.findAll();
  ASSERT_EQ(uids(discovery), std::vector<std::string>{"kept"});
  haveAddress = false;
  test::LogCapture log;
  discovery.findAll();
  EXPECT_TRUE(log.contains(Severity::debug, "No local adresses to discover on"));
  EXPECT_EQ(uids(discovery), std::vector<std::string>{"kept"});
  // Three datagrams are the one request per port of the first search; the search without an
  // address adds none.
  EXPECT_EQ(received(3).size(), 3u);
}

TEST_F(MulticastDiscoveryTest, AnAddressThatIsNoIpLeavesTheSearchAndTheServiceStaysUsable) {
  start({reply({dataServer("srv", {})}, {{"on", {0}}})});
  bool broken = true;
  DiscoverySettings faulty = settings();
  faulty.localAddresses = [&broken] {
    std::vector<LocalAddress> list{{LocalAddressKind::loopback, "127.0.0.1"}};
    // The bad entry follows a valid one, so the failure comes while the list already holds a
    // usable address. No result of that address may remain after the exception.
    if (broken) list.push_back({LocalAddressKind::other, "not-an-address"});
    return list;
  };
  MulticastDiscovery discovery(faulty);
  EXPECT_THROW(discovery.findAll(), boost::system::system_error);
  EXPECT_TRUE(discovery.servers().empty());
  broken = false;
  // The same object is used again on purpose: the exception must not leave behind anything that
  // blocks the next search.
  discovery.findAll();
  EXPECT_EQ(uids(discovery), std::vector<std::string>{"srv"});
}

TEST_F(MulticastDiscoveryTest, AnAddressThatCannotBeBoundIsLoggedAndSkipped) {
  start({reply({dataServer("srv", {})}, {{"on", {0}}})});
  DiscoverySettings withForeign = settings();
  // 192.0.2.1 (a documentation address) is not local, so binding fails before anything is sent.
  withForeign.localAddresses = [] {
    return std::vector<LocalAddress>{{LocalAddressKind::loopback, "127.0.0.1"}, {LocalAddressKind::other, "192.0.2.1"}};
  };
  test::LogCapture log;
  MulticastDiscovery discovery(withForeign);
  discovery.findAll();
  EXPECT_EQ(uids(discovery), std::vector<std::string>{"srv"});
  // The failure is logged per socket, and three ports make three sockets on that address. The 0
  // after the colon is the port asked for in bind, which lets the system choose a free one.
  EXPECT_EQ(log.count("Failed to bind socket for discovery on interface 192.0.2.1:0: "), 3u);
  EXPECT_EQ(log.count("Discovery interface 192.0.2.1 not connected"), 3u);
}

TEST_F(MulticastDiscoveryTest, ASendFailureIsLoggedAndTheSocketKeepsListening) {
  start({});
  DiscoverySettings unreachable = settings();
  unreachable.ports = {0};  // port 0 cannot be a destination
  test::LogCapture log;
  MulticastDiscovery discovery(unreachable);
  // findAll() returns normally here: a failed send is logged, whereas an address that cannot be
  // parsed leaves the search as an exception.
  discovery.findAll();
  EXPECT_TRUE(log.contains("Failed to send discovery request: "));
  EXPECT_TRUE(discovery.servers().empty());
}

}  // namespace
}  // namespace vexal

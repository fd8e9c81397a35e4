// The discovery datagrams: the request text, the newline repair, and reading answers leniently.
#include <gtest/gtest.h>

#include <boost/json/parse.hpp>
#include <cstdint>
#include <string>

#include "discovery/DiscoveryDatagrams.h"
#include "discovery/detail/DiscoveryJson.h"
#include "discovery/detail/DiscoveryValueRules.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

using logging::Severity;

// The id that the reading tests pass as the expected request id, except where one supplies its
// own. The id has to match byte for byte, so changing the "host-" prefix also means changing the
// test that rewrites it to "HOST-".
constexpr const char* kId = "host-5c1f2a6e-0d4b-4c8e-9a3f-2b7d1e0c9f84";

/// An answer datagram to kId with the given extra members after the header.
std::string answerWith(const std::string& members, const std::string& version = R"("version":"3",)") {
  // The version argument carries its own trailing comma, so an empty string drops the member and
  // still leaves valid JSON. Extra members get their leading comma here, so callers pass them
  // without one.
  return std::string(R"({"request":"qv-discovery-answer",)") + version + R"("id":")" + kId + "\"" +
         (members.empty() ? "" : "," + members) + "}";
}

/// The first device of the first server of an answer whose single device has these members.
DiscoveredDevice deviceOf(const std::string& deviceMembers) {
  // The members are wrapped in one device inside one server and go through the full datagram path,
  // so the newline repair, the header checks and the id comparison run before the device is read.
  const auto received =
      readDiscoveryDatagram(answerWith(R"("servers":[{"devices":[{)" + deviceMembers + "}]}]"), "127.0.0.1", kId);
  // EXPECT and not ASSERT, because a fatal GoogleTest assertion can only stand in a function that
  // returns void. The check below therefore has to stop the indexing itself, and it returns a
  // default record instead.
  EXPECT_TRUE(received.has_value());
  if (!received || received->answer.servers.empty() || received->answer.servers[0].devices.empty()) return {};
  return received->answer.servers[0].devices[0];
}

// Works as deviceOf does, one level higher: the members belong to the single server of the answer.
DiscoveredServer serverOf(const std::string& serverMembers) {
  const auto received = readDiscoveryDatagram(answerWith(R"("servers":[{)" + serverMembers + "}]"), "127.0.0.1", kId);
  EXPECT_TRUE(received.has_value());
  if (!received || received->answer.servers.empty()) return {};
  return received->answer.servers[0];
}

// The whole text is compared, so the order of the members counts as well as their values. With the
// content left at its default the servers list is written even though it is empty, while devices
// and minDiscoveryVersion are absent.
TEST(DiscoveryRequestText, HasFourMembersInOrderAndAnEmptyServerFilter) {
  DiscoveryRequest request;
  request.id = kId;
  EXPECT_EQ(request.toJson(),
            std::string(R"({"request":"qv-discovery-request","version":"3","id":")") + kId + R"(","servers":[]})");
}

TEST(DiscoveryRequestText, WritesMinimumVersionAndBothFiltersWithoutEmptyEntries) {
  DiscoveryRequest request;
  request.id = "x";
  request.minDiscoveryVersion = 2;
  // The content bits, not the filters, decide which lists are written. Both are set here, so the
  // server list appears although nothing is left in it.
  request.content = DiscoveryContent::devices | DiscoveryContent::servers;
  // Empty entries are dropped on writing: three entries become ["dev1","dev2"], and the single
  // empty server entry becomes [].
  request.deviceFilter = {"dev1", "", "dev2"};
  request.serverFilter = {""};
  EXPECT_EQ(request.toJson(), R"({"request":"qv-discovery-request","version":"3","id":"x","minDiscoveryVersion":"2",)"
                              R"("devices":["dev1","dev2"],"servers":[]})");
  // A request of kind none still writes the request member, with an empty text. Clearing the
  // content removes both lists although the filters are still filled, and the minimum version
  // stays.
  request.kind = DiscoveryMessageKind::none;
  request.content = 0;
  EXPECT_EQ(request.toJson(), R"({"request":"","version":"3","id":"x","minDiscoveryVersion":"2"})");
}

TEST(NewlineRepair, EscapesLineFeedsOnlyBetweenQuotePairs) {
  struct Case {
    std::string in, out;
  };
  // Quotes are paired in the order they occur. In the second case the pairs enclose a and then
  // x..y, so just the two line feeds between x and y become backslash-n, and the ones after the
  // opening brace and before the closing one stay raw.
  const Case cases[] = {
      {"{\"owner\":\"a\nb\"}", "{\"owner\":\"a\\nb\"}"},
      {"{\n\"a\":\"x\n\ny\"\n}", "{\n\"a\":\"x\\n\\ny\"\n}"},
      {"\"a\n\" \n \"b\n\"", "\"a\\n\" \n \"b\\n\""},
      {"{\"open\n", "{\"open\n"},        // no closing quote: no run, copied unchanged
      {"\"a\\\"\nb\"", "\"a\\\"\nb\""},  // an escaped quote ends the run: the line feed lies between runs
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(escapeNewlinesInStrings(c.in), c.out) << c.in;
}

TEST(DiscoveryAnswerReading, RepairsARawLineFeedInsideAText) {
  // JSON forbids a raw line feed inside a string, so the datagram would not parse without the
  // repair. The parser then turns the escape back into a line feed, and the owner arrives exactly
  // as it was sent.
  EXPECT_EQ(deviceOf("\"owner\":\"a\nb\"").owner, "a\nb");
}

// Leading blanks and a plus sign are accepted and reading stops at the first character that is no
// digit, so "4abc" gives 4. This is looser than the rule for the other integer members. The
// version has to be a text: the JSON number 3 gives 0, the same as a missing member.
TEST(DiscoveryAnswerReading, VersionTextsReadAsStrtoulReadsThem) {
  struct Case {
    std::string member;
    std::uint32_t version;
  };
  // 99999999999 does not fit 32 bits and gives 0. Truncating it would give 1215752191, so the case
  // tells the two behaviours apart; 4294967295 is the largest value that is kept.
  const Case cases[] = {
      {"", 0},
      {R"("version":3,)", 0},
      {R"("version":"4abc",)", 4},
      {R"("version":"abc",)", 0},
      {R"("version":"99999999999",)", 0},
      {R"("version":" +7",)", 7},
      {R"("version":"4294967295",)", 4294967295u},
  };
  for (const Case& c : cases) {
    const auto received = readDiscoveryDatagram(answerWith("", c.member), "127.0.0.1", kId);
    ASSERT_TRUE(received.has_value()) << c.member;
    EXPECT_EQ(received->answer.version, c.version) << c.member;
  }
}

// The answers are measured against version 3, the one the requests carry. A missing version reads
// as 0 and so counts as outdated, 4 counts as newer, and neither causes the answer to be dropped.
TEST(DiscoveryAnswerReading, OutdatedAndNewerServersAreLoggedAndStillUsed) {
  test::LogCapture log;
  EXPECT_TRUE(readDiscoveryDatagram(answerWith("", ""), "127.0.0.1", kId).has_value());
  EXPECT_TRUE(log.contains(Severity::debug, "Discovery answer sent by an outdated server"));
  EXPECT_TRUE(readDiscoveryDatagram(answerWith("", R"("version":"4",)"), "127.0.0.1", kId).has_value());
  EXPECT_TRUE(log.contains(Severity::debug, "Discovery answer sent by a newer server. Please upgrade client."));
  // The capture already holds the records of the two answers above, so the silent case compares
  // the count before and after instead of expecting an empty log.
  const std::size_t before = log.records().size();
  EXPECT_TRUE(readDiscoveryDatagram(answerWith(""), "127.0.0.1", kId).has_value());
  EXPECT_EQ(log.records().size(), before);
}

// A text has to be a decimal number from its first to its last character, with an optional sign,
// and has to fit the member's type; otherwise the result is 0. A JSON integer is cut to its low
// bits instead: 4294967297 is 2^32 + 1 and gives 1, whereas the text "2147483648" gives 0.
TEST(DiscoveryAnswerReading, IntegerMembersTakeWholeDecimalsAndLow32Bits) {
  struct Case {
    std::string value;
    std::int32_t statusFlags;
  };
  // 1.0 and 1e3 are floating-point values to the parser and give 0 although they are whole.
  // 18446744073709551615 lies above the signed 64-bit range, where Boost.JSON stores an unsigned
  // value; it gives 0, not the -1 its low 32 bits would make.
  const Case cases[] = {
      {R"("12")", 12},
      {R"(" 12")", 0},
      {R"("12a")", 0},
      {"1.0", 0},
      {"1e3", 0},
      {"true", 0},
      {R"("")", 0},
      {R"("-5")", -5},
      {R"("+5")", 5},
      {"-5", -5},
      {"4294967297", 1},
      {R"("2147483648")", 0},
      {R"("-2147483648")", INT32_MIN},
      {"18446744073709551615", 0},
      {"null", 0},
      {"[1]", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(deviceOf(R"("statusFlags":)" + c.value).statusFlags, c.statusFlags) << c.value;
}

TEST(DiscoveryAnswerReading, SixtyFourBitAndPortMembers) {
  // Both ends of the signed 64-bit range are read exactly. One above the maximum gives 0, as a
  // text and as a JSON number alike.
  EXPECT_EQ(deviceOf(R"("lastRefresh":"9223372036854775807")").lastRefresh, INT64_MAX);
  EXPECT_EQ(deviceOf(R"("lastRefresh":"-9223372036854775808")").lastRefresh, INT64_MIN);
  EXPECT_EQ(deviceOf(R"("lastRefresh":"9223372036854775808")").lastRefresh, 0);
  EXPECT_EQ(deviceOf(R"("lastRefresh":9223372036854775808)").lastRefresh, 0);
  EXPECT_EQ(deviceOf(R"("lastRefresh":1700000000123)").lastRefresh, 1700000000123);

  struct Case {
    std::string value;
    std::uint16_t port;
  };
  // The same split between numbers and texts at 16 bits: the number 70000 keeps 70000 - 65536 =
  // 4464 and -1 wraps to 65535, but the text "70000" is out of range and gives 0.
  const Case cases[] = {{"70000", 4464}, {"8004", 8004}, {R"("8005")", 8005}, {R"("70000")", 0},
                        {"-1", 65535},   {"8004.0", 0},  {R"("")", 0}};
  for (const Case& c : cases) EXPECT_EQ(serverOf(R"("port":)" + c.value).port, c.port) << c.value;
}

TEST(DiscoveryAnswerReading, AvailableReadsAsBooleanByItsDigits) {
  struct Case {
    std::string value;
    bool available;
  };
  // For a JSON integer the cases take any nonzero value as true, so 2 is true. The texts that
  // count as true are an optional plus, leading zeros and a final 1, which makes "0001" true but
  // "10", "-1" and "1 " false. The JSON literal true reads as false.
  const Case cases[] = {
      {"true", false},     {"1", true},         {"2", true},        {"0", false},       {R"("1")", true},
      {R"("0001")", true}, {R"("+1")", true},   {R"("0")", false},  {R"("-0")", false}, {R"("+00")", false},
      {R"("-1")", false},  {R"("1 ")", false},  {R"("10")", false}, {R"("")", false},   {"1.0", false},
      {R"("yes")", false}, {R"("0+1")", false},
  };
  for (const Case& c : cases) EXPECT_EQ(deviceOf(R"("available":)" + c.value).available, c.available) << c.value;
}

// A number in the list becomes an empty text, so the list keeps its length and the positions of
// its entries. A lone text is not taken as a list of one.
TEST(DiscoveryAnswerReading, TextListsKeepNonTextElementsAsEmptyTexts) {
  EXPECT_EQ(serverOf(R"("addresses":["10.0.0.2",5])").addresses, (std::vector<std::string>{"10.0.0.2", ""}));
  EXPECT_TRUE(serverOf(R"("addresses":"10.0.0.2")").addresses.empty());
}

// Unlike text lists, object lists close up: 5 and "s" leave no empty servers, and "x" and null
// leave no empty devices. An index into the result is therefore not an index into the JSON array.
TEST(DiscoveryAnswerReading, ArrayElementsThatAreNoObjectsAreSkipped) {
  const auto received = readDiscoveryDatagram(
      answerWith(R"("servers":[5,{"uid":"a","devices":["x",{"serial":"dev1"},null]},"s"])"), "127.0.0.1", kId);
  ASSERT_TRUE(received.has_value());
  ASSERT_EQ(received->answer.servers.size(), 1u);
  EXPECT_EQ(received->answer.servers[0].uid, "a");
  ASSERT_EQ(received->answer.servers[0].devices.size(), 1u);
  EXPECT_EQ(received->answer.servers[0].devices[0].serial, "dev1");
}

TEST(DiscoveryAnswerReading, KeepsOnlyAnswersToThisRequestAndDropsOtherKindsSilently) {
  test::LogCapture log;
  std::string otherCase = answerWith("");
  // The answer stays the same apart from the letter case of its id, so the rejection can come only
  // from the id comparison.
  otherCase.replace(otherCase.find("host-"), 5, "HOST-");
  EXPECT_FALSE(readDiscoveryDatagram(otherCase, "127.0.0.1", kId).has_value());
  EXPECT_FALSE(readDiscoveryDatagram("{}", "127.0.0.1", kId).has_value());
  // The id matches the expected one here and in the cases below, so it is the request member that
  // causes the drop: another kind, the right kind in capitals, or a value that is no text.
  EXPECT_FALSE(
      readDiscoveryDatagram(R"({"request":"qv-discovery-request","version":"3","id":"host-5c1f","servers":[]})",
                            "127.0.0.1", "host-5c1f")
          .has_value());
  EXPECT_FALSE(readDiscoveryDatagram(R"({"request":"qv-discovery-identify","id":"x"})", "127.0.0.1", "x").has_value());
  EXPECT_FALSE(readDiscoveryDatagram(R"({"request":"QV-DISCOVERY-ANSWER","id":"x"})", "127.0.0.1", "x").has_value());
  EXPECT_FALSE(readDiscoveryDatagram(R"({"request":2,"id":"x"})", "127.0.0.1", "x").has_value());
  // Datagrams of other kinds or for other requests are not errors, so they leave no log record, in
  // contrast to text that fails to parse.
  EXPECT_TRUE(log.records().empty());
}

TEST(DiscoveryAnswerReading, AnswerAddressIsTheOriginWhenGivenElseTheSender) {
  auto received = readDiscoveryDatagram(answerWith(R"("origin":"10.1.2.3")"), "127.0.0.1", kId);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->address, "10.1.2.3");
  // An empty origin counts as not given, so the sender address passed by the caller is used.
  received = readDiscoveryDatagram(answerWith(R"("origin":"")"), "192.0.2.7", kId);
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ(received->address, "192.0.2.7");
}

TEST(DiscoveryAnswerReading, DatagramsThatAreNoJsonObjectAreLoggedAndDropped) {
  struct Case {
    std::string text;
    std::string logged;
  };
  // Builds 33 nested objects around a 1, one level more than the 32 that the nesting test below
  // expects to parse.
  std::string deep;
  for (int i = 0; i < 33; ++i) deep += R"({"a":)";
  deep += "1" + std::string(33, '}');
  // Parsing is strict: a trailing comma, a comment, bytes that are not UTF-8 and text after the
  // closing brace are each refused. An array is valid JSON but no object, and it has a message of
  // its own.
  const Case cases[] = {
      {"[]", "Error parsing discovery JSON: not an object"},
      {"{", "Error parsing discovery JSON: "},
      {R"({"request":"qv-discovery-answer",})", "Error parsing discovery JSON: "},
      {R"({"request":"qv-discovery-answer"} // note)", "Error parsing discovery JSON: "},
      {"{\"owner\":\"\xff\xfe\"}", "Error parsing discovery JSON: "},
      {deep, "Error parsing discovery JSON: "},
      {answerWith("") + "x", "Error parsing discovery JSON: "},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so that the count of one record below belongs to this datagram
    // alone.
    test::LogCapture log;
    EXPECT_FALSE(readDiscoveryDatagram(c.text, "127.0.0.1", kId).has_value()) << c.text;
    const auto records = log.records();
    ASSERT_EQ(records.size(), 1u) << c.text;
    EXPECT_EQ(records[0].first, Severity::error);
    // rfind with position 0 tests for a prefix. The cases that fail in the parser leave the rest
    // of the message open, since that wording is not fixed here.
    EXPECT_EQ(records[0].second.rfind(c.logged, 0), 0u) << records[0].second;
  }
}

TEST(DiscoveryAnswerReading, NestingUpToThirtyTwoLevelsParses) {
  std::string nested = "1";
  // The 31 arrays sit inside the answer object, which is itself a level, so the text reaches
  // exactly 32.
  for (int i = 0; i < 31; ++i) nested = "[" + nested + "]";
  EXPECT_TRUE(readDiscoveryDatagram(answerWith(R"("extra":)" + nested), "127.0.0.1", kId).has_value());
}

// Calls the header parser directly, without kind or id checks. The presence of a servers member
// sets its flag even when the value, here 5, is no array and the list stays empty. A devices
// member sets no flag, though its devices are still read.
TEST(DiscoveryHeader, ContentFlagsRecordServersOnlyOnAClient) {
  DiscoveryAnswer answer =
      detail::parseDiscoveryAnswer(boost::json::parse(R"({"servers":5,"devices":[{"serial":"d"}]})").as_object());
  EXPECT_EQ(answer.content, DiscoveryContent::servers);
  EXPECT_EQ(answer.devices.size(), 1u);
  EXPECT_TRUE(answer.servers.empty());
  EXPECT_EQ(detail::parseDiscoveryAnswer(boost::json::parse(R"({"devices":[]})").as_object()).content, 0);
}

}  // namespace
}  // namespace vexal

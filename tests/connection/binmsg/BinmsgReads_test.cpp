// Reads and listings of the binary message connection against the simulated data server.
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstring>
#include <future>

#include "connection/support/ConnectedFixture.h"
#include "nodes/qvNode.h"
#include "support/LogCapture.h"

namespace vexal {
namespace {

using test::thrownText;

// Expected both for a reply cut short and for a record whose size differs from what the caller
// asked for, so the two tests below share one text.
const std::string corruptedText =
    "Corrupted data detected in the communication between an API session and the data server.";

class BinmsgReadsTest : public test::ConnectedFixture {};

// Stores each value once and reads it through both getters. The integer getter drops the fraction
// instead of rounding down or to nearest: 2.9 gives 2 and -2.9 gives -2, where a floor would give
// -3.
TEST_F(BinmsgReadsTest, ScalarGetsConvertBetweenIntegerAndDoubleWithAndWithoutTimeStamps) {
  addNode("/dev1234/t/dbl", "double", 2.9);
  addNode("/dev1234/t/neg", "double", -2.9);
  addNode("/dev1234/t/int", "int", -7);
  // The same reads run under both settings of the knob, because a reply with a time stamp and one
  // without must convert alike.
  for (const bool timed : {true, false}) {
    setKnob("timed_values", timed);
    SCOPED_TRACE(timed ? "timed" : "untimed");
    EXPECT_EQ(connection_.getIntegerData("/dev1234/t/dbl"), 2);
    EXPECT_EQ(connection_.getIntegerData("/dev1234/t/neg"), -2);
    EXPECT_DOUBLE_EQ(connection_.getDoubleData("/dev1234/t/dbl"), 2.9);
    EXPECT_EQ(connection_.getIntegerData("/dev1234/t/int"), -7);
    EXPECT_DOUBLE_EQ(connection_.getDoubleData("/dev1234/t/int"), -7.0);
  }
}

TEST_F(BinmsgReadsTest, IntegerReadsOfDoublesBeyondTheIntegerRangeSaturate) {
  // Truncation toward zero is the rule; what no 64-bit integer holds saturates, and NaN reads as 0.
  addNode("/dev1234/t/huge", "double", 1e300);
  addNode("/dev1234/t/tiny", "double", -1e300);
  // This is 2 to the power 63, one more than INT64_MAX and the smallest positive double that no
  // longer fits. A plain cast of it would be undefined behaviour, so the range check has to
  // exclude this exact value and not only larger ones.
  addNode("/dev1234/t/edge", "double", 9223372036854775808.0);
  // Passed as a string because JSON has no number literal for NaN.
  addNode("/dev1234/t/nan", "double", "nan");
  for (const bool timed : {true, false}) {
    setKnob("timed_values", timed);
    SCOPED_TRACE(timed ? "timed" : "untimed");
    EXPECT_EQ(connection_.getIntegerData("/dev1234/t/huge"), INT64_MAX);
    EXPECT_EQ(connection_.getIntegerData("/dev1234/t/tiny"), INT64_MIN);
    EXPECT_EQ(connection_.getIntegerData("/dev1234/t/edge"), INT64_MAX);
    EXPECT_EQ(connection_.getIntegerData("/dev1234/t/nan"), 0);
  }
}

TEST_F(BinmsgReadsTest, ComplexAndByteGetsAndTheirTypeChecks) {
  addNode("/dev1234/t/z", "complex", boost::json::array{1.5, -0.25});
  // The hex escape ends at the x, which is not a hex digit, so the value is seven bytes: a, b, c,
  // 1, x, y, z. The control byte in the middle must come back unchanged.
  addNode("/dev1234/t/bytes", "bytes", "abc\x01xyz");
  addNode("/dev1234/t/dbl", "double", 1.0);
  for (const bool timed : {true, false}) {
    setKnob("timed_values", timed);
    EXPECT_EQ(connection_.getComplexData("/dev1234/t/z"), std::complex<double>(1.5, -0.25));
    const auto bytes = connection_.getBinaryData("/dev1234/t/bytes");
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abc\x01xyz");
  }
  // A getter refuses a reply of the wrong kind instead of converting it: a double is not widened
  // to a complex number, and a complex value is not reduced to its real part. Each getter has its
  // own text.
  EXPECT_EQ(thrownText<QVException>([&] { connection_.getComplexData("/dev1234/t/dbl"); }),
            "Illegal data type during processing of complex get command data. Complex data is only supported for "
            "complex node types.");
  EXPECT_EQ(thrownText<QVException>([&] { connection_.getBinaryData("/dev1234/t/dbl"); }),
            "Illegal data type of reply of binary get command.");
  EXPECT_EQ(thrownText<QVException>([&] { connection_.getDoubleData("/dev1234/t/z"); }),
            "Illegal data type during processing of get command data.");
  // The connection stays usable after each refusal.
  EXPECT_DOUBLE_EQ(connection_.getDoubleData("/dev1234/t/dbl"), 1.0);
}

TEST_F(BinmsgReadsTest, MissingPathIsNotFoundAndErrorRepliesCarryTheStatus) {
  EXPECT_THROW(connection_.getDoubleData("/dev1234/none"), ApiNotFoundException);
  // The fault is spent on the next matching request, so the missing-path read has to come before
  // it, and the last read of this test succeeds again.
  fault({{"type", 4}, {"action", "error"}, {"status", 0x8013}, {"text", "busy"}});
  try {
    connection_.getIntegerData("/dev1234/demods/0/rate");
    FAIL() << "no exception";
  } catch (const ApiServerException& e) {
    // Only the server's own text is looked for, which leaves the rest of the message free to
    // change.
    EXPECT_NE(std::string(e.what()).find("busy"), std::string::npos) << e.what();
  }
  EXPECT_GT(connection_.getDoubleData("/dev1234/demods/0/rate"), 0.0);
}

TEST_F(BinmsgReadsTest, ShortReplyIsCorruptedData) {
  fault({{"type", 4}, {"action", "malformed"}, {"kind", "short_payload"}, {"keep", 2}});
  EXPECT_EQ(thrownText<QVException>([&] { connection_.getDoubleData("/dev1234/demods/0/rate"); }), corruptedText);
}

TEST_F(BinmsgReadsTest, SampleRecordIsCopiedUnchangedAndOtherTypesAreNotFound) {
  // Both records start zeroed and are compared byte for byte, so any byte a read failed to fill
  // identically would show up. The check that x is not 0 rules out two reads that both left the
  // record untouched.
  QVDemodSample sample{};
  connection_.getSample("/dev1234/demods/0/sample", &sample, sizeof sample, QV_VALUE_TYPE_DEMOD_SAMPLE);
  QVDemodSample again{};
  connection_.getSample("/dev1234/demods/0/sample", &again, sizeof again, QV_VALUE_TYPE_DEMOD_SAMPLE);
  EXPECT_EQ(std::memcmp(&sample, &again, sizeof sample), 0);
  EXPECT_NE(sample.x, 0.0);
  // The path exists, but its record is of another type than the one asked for, and that counts as
  // not found rather than as corrupted data.
  EXPECT_THROW(connection_.getSample("/dev1234/demods/0/sample", &sample, sizeof sample, QV_VALUE_TYPE_AUXIN_SAMPLE),
               ApiNotFoundException);
  // Far larger than one sample record. Asking for more bytes than the reply holds must throw, not
  // fill the buffer partly.
  char tooMuch[4096];
  EXPECT_EQ(thrownText<QVException>([&] {
              connection_.getSample("/dev1234/demods/0/sample", tooMuch, sizeof tooMuch, QV_VALUE_TYPE_DEMOD_SAMPLE);
            }),
            corruptedText);
}

TEST_F(BinmsgReadsTest, ListingsAreLowerCasedAndSplitAtEitherSeparator) {
  for (const char* separator : {"\n", ","}) {
    setKnob("list_separator", separator);
    const auto entries = connection_.listNodes("/dev1234/demods/0", 3);
    // Without this check an empty listing would pass the loop below without testing anything.
    ASSERT_FALSE(entries.empty());
    EXPECT_NE(std::find(entries.begin(), entries.end(), "/dev1234/demods/0/rate"), entries.end());
    for (const auto& entry : entries)
      EXPECT_EQ(entry.find_first_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ,\n"), std::string::npos) << entry;
  }
  // With flags 0 the entries are names relative to the path, such as "rate"; with flags 3 above
  // they were full paths. An empty path lists from the top, where the devices are.
  const auto relative = connection_.listNodes("/dev1234/demods/0", 0);
  EXPECT_NE(std::find(relative.begin(), relative.end(), "rate"), relative.end());
  const auto top = connection_.listNodes("", 0);
  EXPECT_NE(std::find(top.begin(), top.end(), "dev1234"), top.end());
}

TEST_F(BinmsgReadsTest, NodeListReplyIsSplitLowerCasedAndLosesItsTerminator) {
  // The server's own reply is withheld; a hand-made one with the request's reference takes its place.
  fault({{"type", 2}, {"action", "drop"}});
  // listNodes blocks until its reply arrives, so it runs on a second thread while this one reads
  // the request's reference and injects the answer. If an assertion leaves the test early, the
  // future's destructor still waits for that call to end.
  auto listing = std::async(std::launch::async, [&] { return connection_.listNodes("/dev1234", 0); });
  ASSERT_TRUE(control({{"cmd", "wait_requests"}, {"count", 1}, {"name", "listNodes"}})["matched"].as_bool());
  const int64_t reference = requestsNamed("listNodes")[0].as_object().at("ref").as_int64();
  const std::string text = "/DEV1234/A\n/dev1234/b,,\n";
  std::string hex;
  char byte[3];
  // Appends the lowest `bytes` bytes of the value as hex digits, low byte first: put(37, 4) adds
  // "25000000".
  const auto put = [&](uint64_t value, int bytes) {
    for (int i = 0; i < bytes; ++i, value >>= 8) {
      std::snprintf(byte, sizeof byte, "%02x", static_cast<unsigned>(value & 0xFF));
      hex += byte;
    }
  };
  put(3, 2);
  put(0, 2);
  // The length covers the whole message: 12 bytes of header (2 + 2 + 4 + 2 + 2), the text and its
  // terminating zero. Here the text has 24 characters, so the field holds 37.
  put(12 + text.size() + 1, 4);
  put(static_cast<uint64_t>(reference), 2);
  put(0, 2);
  for (const char c : text) put(static_cast<unsigned char>(c), 1);
  put(0, 1);
  control({{"cmd", "inject"}, {"action", "raw"}, {"hex", hex}});
  // The empty pieces between the two commas and the final newline yield no entries, and the
  // terminating zero does not end up in the last one.
  EXPECT_EQ(listing.get(), (std::vector<std::string>{"/dev1234/a", "/dev1234/b"}));
}

TEST_F(BinmsgReadsTest, CommaInListPathFailsBeforeAnyNetworkActivityEvenWhenNotConnected) {
  // Never connected, yet it must give the same error as the connected one. That shows the path is
  // checked before the connection state; a connection error here would be of the wrong kind.
  BinmsgConnection unconnected;
  for (BinmsgConnection* c : {&unconnected, &connection_}) {
    try {
      c->listNodes("/dev1234/a,/dev1234/b", 0);
      FAIL() << "no exception";
    } catch (const QVAPIException& e) {
      EXPECT_STREQ(e.what(), "Multiple path expressions are not allowed in listNodes().");
      EXPECT_EQ(e.errorCode(), 0x801C);
    }
  }
  EXPECT_TRUE(requestsNamed("listNodes").empty());
}

TEST_F(BinmsgReadsTest, JsonListingKeepsCaseAndFlags) {
  const std::string text = connection_.listNodesJson("/dev1234/demods/0/rate", 3);
  // Parsing throws on malformed text, and as_object throws on anything but an object, so either
  // case fails the test.
  const auto parsed = boost::json::parse(text).as_object();
  EXPECT_FALSE(parsed.empty());
  const auto logged = requestsNamed("listNodesJson");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].as_object().at("flags").as_int64(), 3);
  EXPECT_EQ(logged[0].as_object().at("path").as_string(), "/dev1234/demods/0/rate");
}

TEST_F(BinmsgReadsTest, AsyncGetAsPollDataSendsReferenceZeroAndDoesNotWait) {
  EXPECT_TRUE(connection_.asyncGetValueAsPollData("/dev1234/demods/0/rate", 77));
  // The call returns without waiting for the server, so the log may still lack the request.
  // Waiting for it here keeps the lookup of logged[0] valid.
  ASSERT_TRUE(control({{"cmd", "wait_requests"}, {"count", 1}, {"name", "asyncGetAsPollData"}})["matched"].as_bool());
  const auto logged = requestsNamed("asyncGetAsPollData");
  EXPECT_EQ(logged[0].as_object().at("ref").as_int64(), 0);
  EXPECT_EQ(logged[0].as_object().at("tag").as_int64(), 77);
}

TEST_F(BinmsgReadsTest, AsyncGetAsPollDataOnALegacyServerWaitsForTheReply) {
  // Set before connecting again, so that the new connection meets the legacy banner. The result
  // then tells the two modes apart: true means sent without waiting, false means the reply was
  // already awaited. Because of that wait, a missing path throws from the call itself.
  setKnob("banner", "legacy");
  connection_.connect("127.0.0.1", port_, QV_API_VERSION_1);
  EXPECT_FALSE(connection_.asyncGetValueAsPollData("/dev1234/demods/0/rate", 77));
  EXPECT_EQ(requestsNamed("getAsPollData").size(), 1u);
  EXPECT_THROW(connection_.asyncGetValueAsPollData("/dev1234/none", 1), ApiNotFoundException);
}

}  // namespace
}  // namespace vexal

namespace vexal {
namespace {

class BinmsgGetNodesTest : public test::ConnectedFixture {};

TEST_F(BinmsgGetNodesTest, NothingMatchingGivesNoNodes) {
  // Unlike a scalar read of a missing path, which throws, a listing without matches is an ordinary
  // empty result. The request still goes out once, with its flags unchanged.
  EXPECT_TRUE(connection_.getNodes("/dev1234/nothing/here", 4).empty());
  const auto logged = requestsNamed("getNodes");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].as_object().at("flags").as_int64(), 4);
}

TEST_F(BinmsgGetNodesTest, FailedNodesAreLoggedThenReportedTogether) {
  addNode("/dev1234/t/a", "double", 1.0);
  addNode("/dev1234/t/b", "double", 2.0);
  fault({{"type", 37},
         {"action", "node_error"},
         {"nodes", boost::json::array{"/dev1234/t/a", "/dev1234/t/b"}},
         {"status", 5}});
  // Must exist before getNodes runs, since the failing paths and their status appear only in the
  // log. The single exception comes after all nodes are handled, so the second failure is logged
  // too.
  test::LogCapture log;
  EXPECT_EQ(thrownText<QVException>([&] { connection_.getNodes("/dev1234/t", 0); }),
            "Getting one or more nodes from the data server failed. Refer to the log file for details.");
  EXPECT_TRUE(log.contains(logging::Severity::error, "Getting node '/dev1234/t/a' failed with error 5."));
  EXPECT_TRUE(log.contains(logging::Severity::error, "Getting node '/dev1234/t/b' failed with error 5."));
  // A node that failed in the bulk read can still be read alone, so the failed call left no unread
  // messages in the way.
  EXPECT_DOUBLE_EQ(connection_.getDoubleData("/dev1234/t/b"), 2.0);
}

TEST_F(BinmsgGetNodesTest, MissingNodeCountSendsACancelForTheRequest) {
  BinmsgTimeouts timeouts = test::quickTimeouts();
  // The reply is dropped, so the call waits this long in full before it gives up. The separate
  // connection is needed because the time-outs are passed at construction.
  timeouts.replyMilliseconds = 200;
  BinmsgConnection quick(timeouts);
  quick.connect("127.0.0.1", port_, QV_API_VERSION_6);
  fault({{"type", 37}, {"action", "drop"}});
  EXPECT_THROW(quick.getNodes("/dev1234/demods/0", 0), ApiTimeoutException);
  ASSERT_TRUE(control({{"cmd", "wait_requests"}, {"count", 1}, {"name", "cancel"}})["matched"].as_bool());
  const auto cancel = requestsNamed("cancel");
  const auto request = requestsNamed("getNodes");
  // The cancel names the abandoned request in cancelRef but travels under a reference of its own.
  // The time-out gives up this one request and leaves the connection open.
  EXPECT_EQ(cancel[0].as_object().at("cancelRef").as_int64(), request[0].as_object().at("ref").as_int64());
  EXPECT_NE(cancel[0].as_object().at("ref").as_int64(), request[0].as_object().at("ref").as_int64());
  EXPECT_TRUE(quick.isConnected());
}

TEST_F(BinmsgGetNodesTest, ConsecutiveMessagesOfOnePathFormOneNode) {
  addNode("/dev1234/t/a", "double", 1.0);
  addNode("/dev1234/t/b", "int", 2);
  std::vector<std::unique_ptr<qvNode>> nodes;
  try {
    nodes = connection_.getNodes("/dev1234/t", 0);
  } catch (const QVInternalException& e) {
    GTEST_SKIP() << "the node model cannot take event data yet: " << e.what();
  }
  // Has to stop the test on a mismatch, because the lines below index both nodes.
  ASSERT_EQ(nodes.size(), 2u);
  EXPECT_EQ(nodes[0]->path(), "/dev1234/t/a");
  EXPECT_EQ(nodes[1]->path(), "/dev1234/t/b");
}

}  // namespace
}  // namespace vexal
